// Checks that ask CAPA, LIST and UIDL without an argument, and pipelined
// TOP n 0: what the server sends, the lines the client must send back, what
// each check says (its alert) and the table it leaves.
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/account.h"
#include "tests/mail/table_reader.h"
#include "tests/support/conversation.h"
#include "tests/support/scripted_server.h"

namespace {

const char CAPA_ALL[] = "+OK\r\nTOP\r\nUIDL\r\nPIPELINING\r\nUSER\r\n.\r\n";
const char CAPA_SERIAL_UIDL[] = "+OK\r\nTOP\r\nUIDL\r\nUSER\r\n.\r\n";
const char CAPA_PIPELINING[] = "+OK\r\nTOP\r\nPIPELINING\r\nUSER\r\n.\r\n";
const char CAPA_NO_TOP[] = "+OK\r\nUIDL\r\nPIPELINING\r\nUSER\r\n.\r\n";

// One message on the server: its size, Message-ID and unique-id.
struct Mail {
    int size;
    std::string id;
    std::string uid;
};

std::string headerOf(const Mail& mail)
{
    return header(mail.id + "-from@x", mail.id);
}

std::string topReply(const Mail& mail)
{
    return "+OK\r\n" + headerOf(mail) + "\r\n.\r\n";
}

std::string retrReply(const Mail& mail)
{
    return "+OK\r\n" + headerOf(mail) + "\r\nThe body.\r\n.\r\n";
}

std::string listReply(const std::vector<Mail>& mails)
{
    std::string reply = "+OK\r\n";
    for (size_t i = 0; i < mails.size(); i++)
        reply += std::to_string(i + 1) + " " + std::to_string(mails[i].size) + "\r\n";
    return reply + ".\r\n";
}

std::string uidlReply(const std::vector<Mail>& mails)
{
    std::string reply = "+OK\r\n";
    for (size_t i = 0; i < mails.size(); i++)
        reply += std::to_string(i + 1) + " " + mails[i].uid + "\r\n";
    return reply + ".\r\n";
}

enum Reading { ONE_BY_ONE, PIPELINED, PIPELINED_RETR };

bool pipelines(const std::string& capabilities)
{
    return capabilities.find("PIPELINING") != std::string::npos;
}

// The login, STAT and the listings: in one batch where CAPA lists
// PIPELINING, else one command at a time, UIDL only where uidl is not empty.
void logInAndList(Conversation* c, const char* capabilities, int count, const std::string& list,
                  const std::string& uidl, Turn turn)
{
    if (pipelines(capabilities)) {
        c->batchedLogIn(capabilities, count, list, uidl, turn);
        return;
    }
    c->logIn("+OK ready\r\n", capabilities);
    c->stat(count);
    c->hears("LIST\r\n");
    c->says(list);
    if (!uidl.empty()) {
        c->hears("UIDL\r\n");
        c->says(uidl);
    }
}

// A check through the listings: LIST, UIDL unless uidl is empty, then the
// messages numbered in reads (from 1), read the given way; a batch of them
// goes out with QUIT.
Conversation listed(const char* capabilities, const std::vector<Mail>& mails, const std::vector<int>& reads,
                    Reading reading, const std::string& uidl, Turn turn = FIRST_CHECK)
{
    Conversation c;
    logInAndList(&c, capabilities, (int)mails.size(), listReply(mails), uidl, turn);
    std::string replies;
    for (int number : reads) {
        const Mail& mail = mails[number - 1];
        std::string n = std::to_string(number);
        if (reading == ONE_BY_ONE) {
            c.top(number, headerOf(mail));
        } else {
            c.hears(reading == PIPELINED ? "TOP " + n + " 0\r\n" : "RETR " + n + "\r\n");
            replies += reading == PIPELINED ? topReply(mail) : retrReply(mail);
        }
    }
    if (replies.empty()) {
        c.quit();
    } else {
        c.hears("QUIT\r\n");
        c.says(replies + "+OK bye\r\n");
    }
    return c;
}

Conversation listed(const char* capabilities, const std::vector<Mail>& mails, const std::vector<int>& reads,
                    Reading reading)
{
    return listed(capabilities, mails, reads, reading, uidlReply(mails));
}

// The same on a check after one that succeeded.
Conversation listedAgain(const char* capabilities, const std::vector<Mail>& mails, const std::vector<int>& reads,
                         Reading reading, const std::string& uidl)
{
    return listed(capabilities, mails, reads, reading, uidl, LATER_CHECK);
}

Conversation listedAgain(const char* capabilities, const std::vector<Mail>& mails, const std::vector<int>& reads,
                         Reading reading)
{
    return listedAgain(capabilities, mails, reads, reading, uidlReply(mails));
}

// Today's way: LIST n and TOP n 0 for every message, after a LIST that the
// server refused with listRefusal (where it is not empty; a pipelining
// server has UIDL's reply in the batch too).
Conversation serial(const char* capabilities, const std::vector<Mail>& mails, const std::string& listRefusal = "",
                    Turn turn = FIRST_CHECK)
{
    Conversation c;
    if (!listRefusal.empty()) {
        logInAndList(&c, capabilities, (int)mails.size(), listRefusal, pipelines(capabilities) ? uidlReply(mails) : "",
                     turn);
    } else {
        c.logIn("+OK ready\r\n", capabilities);
        c.stat((int)mails.size());
    }
    for (size_t i = 0; i < mails.size(); i++) {
        c.list((int)i + 1, mails[i].size);
        c.top((int)i + 1, headerOf(mails[i]));
    }
    c.quit();
    return c;
}

const std::vector<Mail> THREE = {{300, "a@x", "u-a"}, {310, "b@x", "u-b"}, {320, "c@x", "u-c"}};
const std::vector<int> ALL = {1, 2, 3};

struct Step {
    Conversation conversation;
    int result;
    std::vector<std::string> ids;  // the table's Message-IDs afterwards
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

void play(const Case& c, const char* address)
{
    SCOPED_TRACE(c.name);
    std::vector<Script> scripts;
    for (const Step& step : c.steps) scripts.push_back(step.conversation.script);
    ScriptedServer server(address, scripts);
    Account account("joe", "secret", address);
    for (size_t i = 0; i < c.steps.size(); i++) {
        SCOPED_TRACE("check " + std::to_string(i + 1));
        EXPECT_EQ(account.check(), c.steps[i].result);
        EXPECT_EQ(server.received((int)i), c.steps[i].conversation.client);
        EXPECT_EQ(readMessageIds(account), c.steps[i].ids);
        EXPECT_EQ(account.status, 1);
    }
}

const std::vector<std::string> THREE_IDS = {"a@x", "b@x", "c@x"};

}  // namespace

TEST(AccountListings, WaysOfReading)
{
    std::string errUidl = "-ERR no UIDL\r\n";
    std::string erring = "-ERR not that way\r\n";
    Case cases[] = {
        {"pipelining: the cold check reads all in one batch, the warm one none",
         {{listed(CAPA_ALL, THREE, ALL, PIPELINED), 1, THREE_IDS}, {listedAgain(CAPA_ALL, THREE, {}, PIPELINED), 0, THREE_IDS}}},
        {"UIDL without PIPELINING: one TOP at a time, and only of the new",
         {{listed(CAPA_SERIAL_UIDL, THREE, ALL, ONE_BY_ONE), 1, THREE_IDS},
          {listed(CAPA_SERIAL_UIDL, THREE, {}, ONE_BY_ONE), 0, THREE_IDS}}},
        {"PIPELINING without UIDL: every message read every time, by size and Message-ID",
         {{listed(CAPA_PIPELINING, THREE, ALL, PIPELINED, ""), 1, THREE_IDS},
          {listedAgain(CAPA_PIPELINING, THREE, ALL, PIPELINED, ""), 0, THREE_IDS}}},
        {"CAPA without TOP: RETR n in the batch",
         {{listed(CAPA_NO_TOP, THREE, ALL, PIPELINED_RETR), 1, THREE_IDS}}},
        {"no CAPA: LIST and UIDL one at a time, then TOP n 0 of the new alone",
         {{listed(CAPA_UNKNOWN, THREE, ALL, ONE_BY_ONE), 1, THREE_IDS},
          {listed(CAPA_UNKNOWN, THREE, {}, ONE_BY_ONE), 0, THREE_IDS}}},
        {"no CAPA, UIDL refused: every message read, by size and Message-ID",
         {{listed(CAPA_UNKNOWN, THREE, ALL, ONE_BY_ONE, errUidl), 1, THREE_IDS},
          {listed(CAPA_UNKNOWN, THREE, ALL, ONE_BY_ONE, errUidl), 0, THREE_IDS}}},
        {"no CAPA, LIST refused: LIST n and TOP n 0 as before",
         {{serial(CAPA_UNKNOWN, THREE, "-ERR unknown command\r\n"), 1, THREE_IDS},
          {serial(CAPA_UNKNOWN, THREE, "-ERR unknown command\r\n"), 0, THREE_IDS}}},
        {"CAPA of TOP alone: LIST n and TOP n 0 as before", {{serial(CAPA_TOP, THREE), 1, THREE_IDS}}},
        {"LIST refused in the batch: LIST n and TOP n 0 as before", {{serial(CAPA_ALL, THREE, erring), 1, THREE_IDS},
                                                         {serial(CAPA_ALL, THREE, erring, LATER_CHECK), 0, THREE_IDS}}},
        {"UIDL refused: every message read, by size and Message-ID",
         {{listed(CAPA_ALL, THREE, ALL, PIPELINED, errUidl), 1, THREE_IDS},
          {listedAgain(CAPA_ALL, THREE, ALL, PIPELINED, errUidl), 0, THREE_IDS}}},
        {"a new message among known ones is the only one read; it joins the table's end",
         {{listed(CAPA_ALL, {THREE[0], THREE[2]}, {1, 2}, PIPELINED), 1, {"a@x", "c@x"}},
          {listedAgain(CAPA_ALL, THREE, {2}, PIPELINED), 1, {"a@x", "c@x", "b@x"}}}},
    };
    for (const Case& c : cases) play(c, "127.0.0.66");
}

// The unique-ids as servers write them, and the identity they give.
TEST(AccountListings, UniqueIds)
{
    const std::string id70(70, '7');
    std::vector<Mail> odd = {{300, "a@x", "u-a"}, {310, "b@x", id70}, {320, "c@x", "u-c"}};
    std::string oddUidl = "+OK\r\n1\t u-a \r\n  2  " + id70 + "\r\n3 u-c\t\r\n.\r\n";
    std::vector<Mail> reused = {{300, "a@x", "u-a"}, {350, "z@x", "u-b"}, {320, "c@x", "u-c"}};
    std::vector<Mail> grown = {{300, "a@x", "u-a"}, {331, "b@x", "u-b"}, {320, "c@x", "u-c"}};
    std::vector<Mail> renamed = {{300, "a@x", "u-a"}, {310, "b@x", "new-b"}, {320, "c@x", "u-c"}};
    // An id of 71 characters is none: the message is read every time.
    std::vector<Mail> tooLong = {{300, "a@x", std::string(71, 'l')}};
    Case cases[] = {
        {"odd spacing and an id of 70 characters: known on the next check",
         {{listed(CAPA_ALL, odd, ALL, PIPELINED, oddUidl), 1, THREE_IDS},
          {listedAgain(CAPA_ALL, odd, {}, PIPELINED, oddUidl), 0, THREE_IDS}}},
        {"a unique-id given to another message (its size differs): read again, new",
         {{listed(CAPA_ALL, THREE, ALL, PIPELINED), 1, THREE_IDS},
          {listedAgain(CAPA_ALL, reused, {2}, PIPELINED), 1, {"a@x", "c@x", "z@x"}}}},
        {"a message that grew under its unique-id: read once more, not new, then known",
         {{listed(CAPA_ALL, THREE, ALL, PIPELINED), 1, THREE_IDS},
          {listedAgain(CAPA_ALL, grown, {2}, PIPELINED), 0, THREE_IDS},
          {listedAgain(CAPA_ALL, grown, {}, PIPELINED), 0, THREE_IDS}}},
        {"a known message under a new unique-id: read, known by size and Message-ID, then by its id",
         {{listed(CAPA_ALL, THREE, ALL, PIPELINED), 1, THREE_IDS},
          {listedAgain(CAPA_ALL, renamed, {2}, PIPELINED), 0, THREE_IDS},
          {listedAgain(CAPA_ALL, renamed, {}, PIPELINED), 0, THREE_IDS}}},
        {"an id of 71 characters", {{listed(CAPA_ALL, tooLong, {1}, PIPELINED), 1, {"a@x"}},
                                    {listedAgain(CAPA_ALL, tooLong, {1}, PIPELINED), 0, {"a@x"}}}},
    };
    for (const Case& c : cases) play(c, "127.0.0.67");
}

// The requests of every new message go out together with QUIT before the
// client waits for any reply: a server that answers only once it has read
// them all is answered.
TEST(AccountListings, EveryRequestGoesOutWithQuit)
{
    std::vector<Mail> mails;
    for (int i = 1; i <= 40; i++) mails.push_back({300 + i, std::to_string(i) + "@x", "u" + std::to_string(i)});
    Conversation c;
    c.batchedLogIn(CAPA_ALL, 40, listReply(mails), uidlReply(mails));
    std::string replies;
    for (int n = 1; n <= 40; n++) {
        c.hears("TOP " + std::to_string(n) + " 0\r\n");
        replies += topReply(mails[n - 1]);
    }
    c.batch({"QUIT\r\n"}, replies + "+OK bye\r\n");
    ScriptedServer server("127.0.0.68", c.script);
    Account account("joe", "secret", "127.0.0.68");
    EXPECT_EQ(account.check(), 1);
    EXPECT_EQ(server.received(), c.client);
    EXPECT_EQ(account.entryCount, 40);
    EXPECT_EQ(readMessageIds(account).back(), "40@x");
}

// A reply cut in the middle of a batch ends the conversation: the check
// fails, the table stays as it was, and the next check reads the messages.
TEST(AccountListings, ABatchCutInTheMiddle)
{
    std::vector<Mail> five = THREE;
    five.push_back({330, "d@x", "u-d"});
    five.push_back({340, "e@x", "u-e"});
    Conversation cut;
    cut.batchedLogIn(CAPA_ALL, 5, listReply(five), uidlReply(five), LATER_CHECK);
    cut.hears("TOP 4 0\r\n");
    cut.hears("TOP 5 0\r\n");
    cut.hears("QUIT\r\n");
    std::string half = topReply(five[4]);
    cut.says(topReply(five[3]) + half.substr(0, half.size() / 2));
    cut.script.push_back(hangUp());

    ScriptedServer server("127.0.0.69", {listed(CAPA_ALL, THREE, ALL, PIPELINED).script, cut.script,
                                         listedAgain(CAPA_ALL, five, {4, 5}, PIPELINED).script});
    Account account("joe", "secret", "127.0.0.69");
    ASSERT_EQ(account.check(), 1);
    EXPECT_EQ(account.check(), -1);
    EXPECT_EQ(server.received(1), cut.client);
    EXPECT_EQ(account.status, 1);
    EXPECT_EQ(account.messageCount, 3);
    EXPECT_EQ(readMessageIds(account), THREE_IDS);
    EXPECT_EQ(account.check(), 1);
    EXPECT_EQ(readMessageIds(account), (std::vector<std::string>{"a@x", "b@x", "c@x", "d@x", "e@x"}));
}

// The quick view of an entry that carries a unique-id, on a server that
// gives them: UIDL n says whether the message at the entry's number is the
// entry's, whatever its size became; without an answer, LIST n as before.
TEST(AccountListings, QuickViewByUniqueId)
{
    const std::string bob = headerOf(THREE[1]) + "\r\nHello Bob.\r\n";
    struct Row {
        const char* what;
        std::vector<std::string> exchange;  // client line, server reply, ...
        int expected;
    } rows[] = {
        {"the same unique-id, the size grown",
         {"UIDL 2\r\n", "+OK 2 u-b\r\n", "RETR 2\r\n", "+OK\r\n" + bob + ".\r\n"}, FETCH_DONE},
        {"another unique-id at that number", {"UIDL 2\r\n", "+OK 2 u-z\r\n"}, FETCH_GONE},
        {"UIDL n refused: LIST n decides",
         {"UIDL 2\r\n", "-ERR no\r\n", "LIST 2\r\n", "+OK 2 310\r\n", "RETR 2\r\n", "+OK\r\n" + bob + ".\r\n"},
         FETCH_DONE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Conversation c;
        c.logIn("+OK ready\r\n", CAPA_ALL);
        for (size_t i = 0; i + 1 < row.exchange.size(); i += 2) {
            c.hears(row.exchange[i]);
            c.says(row.exchange[i + 1]);
        }
        c.quit();
        ScriptedServer server("127.0.0.64", c.script);
        Account account("joe", "secret", "127.0.0.64");
        MessageEntry entry;
        entry.number = 2;
        entry.size = 310;
        snprintf(entry.messageId, sizeof entry.messageId, "b@x");
        snprintf(entry.uniqueId, sizeof entry.uniqueId, "u-b");
        char buffer[2048] = "";
        entry.lendText(buffer, sizeof buffer);
        EXPECT_EQ(account.fetchMessage(&entry), row.expected);
        entry.takeText();
        EXPECT_EQ(server.received(), c.client);
        if (row.expected == FETCH_DONE) {
            EXPECT_NE(std::string(buffer).find("Hello Bob."), std::string::npos);
        }
    }
}

namespace {

// Two mails of cron: the same size, the same sender, no Message-ID.
const std::string CRON = "Return-Path: <cron@x>\r\nSubject: Cron <root@host> backup\r\n";

// A check of a mailbox of cron mails, one per unique-id (none: no CAPA, LIST
// refused, LIST n and TOP n 0 for each), where TOP n 0 goes out for the
// numbers in reads.
Conversation cronCheck(const std::vector<std::string>& uids, const std::vector<int>& reads)
{
    Conversation c;
    int count = (int)uids.size();
    bool listings = !uids.empty() && !uids[0].empty();
    c.logIn("+OK ready\r\n", listings ? CAPA_SERIAL_UIDL : CAPA_UNKNOWN);
    c.stat(count);
    if (!listings) {
        c.hears("LIST\r\n");
        c.says("-ERR unknown command\r\n");
    } else {
        std::string list = "+OK\r\n", uidl = "+OK\r\n";
        for (int n = 1; n <= count; n++) {
            list += std::to_string(n) + " 500\r\n";
            uidl += std::to_string(n) + " " + uids[n - 1] + "\r\n";
        }
        c.hears("LIST\r\n");
        c.says(list + ".\r\n");
        c.hears("UIDL\r\n");
        c.says(uidl + ".\r\n");
    }
    for (int n : reads) {
        if (!listings) c.list(n, 500);
        c.top(n, CRON);
    }
    c.quit();
    return c;
}

std::vector<std::string> readUniqueIds(Account& account)
{
    std::vector<std::string> ids;
    for (const MessageEntry& entry : readTable(account))
        ids.push_back(entry.uniqueId);
    return ids;
}

}  // namespace

// One cron mail, then a second one equal to it: the second is new once, each
// keeps an entry of its own, and a check after that reads nothing again.
TEST(AccountListings, EqualMessagesEachClaimAnEntryOfTheirOwn)
{
    struct Check {
        Conversation conversation;
        int result;
        std::vector<std::string> uids;  // the table's unique-ids afterwards
    };
    struct Row {
        const char* what;
        std::vector<Check> checks;
    } rows[] = {
        {"unique-ids a1, then b2",
         {{cronCheck({"a1"}, {1}), 1, {"a1"}},
          {cronCheck({"a1", "b2"}, {2}), 1, {"a1", "b2"}},
          {cronCheck({"a1", "b2"}, {}), 0, {"a1", "b2"}},
          {cronCheck({"a1", "b2"}, {}), 0, {"a1", "b2"}}}},
        {"no unique-ids",
         {{cronCheck({""}, {1}), 1, {""}},
          {cronCheck({"", ""}, {1, 2}), 1, {"", ""}},
          {cronCheck({"", ""}, {1, 2}), 0, {"", ""}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<Script> scripts;
        for (const Check& check : row.checks) scripts.push_back(check.conversation.script);
        ScriptedServer server("127.0.0.121", scripts);
        Account account("joe", "secret", "127.0.0.121");
        for (size_t i = 0; i < row.checks.size(); i++) {
            SCOPED_TRACE("check " + std::to_string(i + 1));
            EXPECT_EQ(account.check(), row.checks[i].result);
            EXPECT_EQ(server.received((int)i), row.checks[i].conversation.client);
            EXPECT_EQ(readUniqueIds(account), row.checks[i].uids);
        }
    }
}

namespace {

// The same conversation with another password on the PASS line.
Conversation withPassword(Conversation c, const std::string& password)
{
    const std::string was = "PASS secret\r\n", now = "PASS " + password + "\r\n";
    for (auto& step : c.script)
        for (std::string& piece : step.pieces)
            if (piece == was) piece = now;
    c.client.replace(c.client.find(was), was.size(), now);
    return c;
}

}  // namespace

// A reload makes every account anew. One that logs in to the same mailbox
// keeps the table of the one before: its next check reads nothing and
// announces nothing. One whose login changed in any way starts empty and
// announces the mailbox, as at start-up.
TEST(AccountReload, OnlyAnUnchangedLoginKeepsItsTable)
{
    struct Row {
        const char* what;
        const char* userId;
        const char* password;
        const char* host;
        int security;
        unsigned short port;
        int kept;
    } rows[] = {
        {"nothing changed", "joe", "secret", "127.0.0.122", SECURITY_NONE, 110, 1},
        {"another password", "joe", "other", "127.0.0.122", SECURITY_NONE, 110, 0},
        {"another user id", "joe2", "secret", "127.0.0.122", SECURITY_NONE, 110, 0},
        {"another server", "joe", "secret", "127.0.0.123", SECURITY_NONE, 110, 0},
        {"another port", "joe", "secret", "127.0.0.122", SECURITY_NONE, 1110, 0},
        {"another security", "joe", "secret", "127.0.0.122", SECURITY_STLS, 110, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Account before("joe", "secret", "127.0.0.122");
        before.messages[0] = new MessageEntry();
        before.entryCount = 1;
        before.messageCount = 1;
        Account after(row.userId, row.password, row.host);
        after.security = row.security;
        after.port = row.port;

        EXPECT_EQ(after.takeOverTable(before), row.kept);
        EXPECT_EQ(after.entryCount, row.kept);
        EXPECT_EQ(after.messageCount, row.kept);
        EXPECT_EQ(before.entryCount, 1 - row.kept);
    }

    ScriptedServer server("127.0.0.122",
                          {listed(CAPA_ALL, THREE, ALL, PIPELINED).script, listedAgain(CAPA_ALL, THREE, {}, PIPELINED).script,
                           withPassword(listed(CAPA_ALL, THREE, ALL, PIPELINED), "other").script});
    Account started("joe", "secret", "127.0.0.122");
    ASSERT_EQ(started.check(), 1);
    Account reloaded("joe", "secret", "127.0.0.122");
    ASSERT_EQ(reloaded.takeOverTable(started), 1);
    EXPECT_EQ(reloaded.messageCount, 3);
    EXPECT_EQ(reloaded.check(), 0);
    EXPECT_EQ(server.received(1), listedAgain(CAPA_ALL, THREE, {}, PIPELINED).client);
    EXPECT_EQ(readMessageIds(reloaded), THREE_IDS);

    Account changed("joe", "other", "127.0.0.122");
    ASSERT_EQ(changed.takeOverTable(reloaded), 0);
    EXPECT_EQ(changed.check(), 1);
    EXPECT_EQ(server.received(2), withPassword(listed(CAPA_ALL, THREE, ALL, PIPELINED), "other").client);
    EXPECT_EQ(readMessageIds(changed), THREE_IDS);
}

// A LIST line that is odd for one message costs that message alone: a size
// of 2 GiB or more is listed like any other, a line that cannot be read is
// asked again with LIST n, and the other messages are neither listed nor
// read one by one. The next check knows them all by unique-id.
TEST(AccountListings, OddListLines)
{
    auto check = [](const std::string& list, const std::vector<std::string>& alone, const std::vector<int>& reads,
                    Turn turn = FIRST_CHECK) {
        Conversation c;
        c.batchedLogIn(CAPA_ALL, 3, "+OK\r\n" + list + ".\r\n", uidlReply(THREE), turn);
        for (size_t i = 0; i + 1 < alone.size(); i += 2) {
            c.hears(alone[i]);
            c.says(alone[i + 1]);
        }
        std::string replies;
        for (int number : reads) {
            c.hears("TOP " + std::to_string(number) + " 0\r\n");
            replies += topReply(THREE[number - 1]);
        }
        if (replies.empty()) {
            c.quit();
        } else {
            c.batch({"QUIT\r\n"}, replies + "+OK bye\r\n");
        }
        return c;
    };
    const std::string huge = "1 300\r\n2 3221225472\r\n3 18446744073709551616\r\n";
    const std::string unreadable = "1 300\r\n2 3l0\r\n3 320\r\n";
    const std::vector<std::string> listTwo = {"LIST 2\r\n", "+OK 2 310\r\n"};
    Case cases[] = {
        {"sizes of 3 GiB and 2^64 bytes",
         {{check(huge, {}, ALL), 1, THREE_IDS}, {check(huge, {}, {}, LATER_CHECK), 0, THREE_IDS}}},
        {"an unreadable line: LIST n for its message alone",
         {{check(unreadable, listTwo, ALL), 1, THREE_IDS}, {check(unreadable, listTwo, {}, LATER_CHECK), 0, THREE_IDS}}},
        {"a line missing: LIST n for its message alone",
         {{check("1 300\r\n3 320\r\n", listTwo, ALL), 1, THREE_IDS}}},
        {"LIST n refused too: that message waits for the next check",
         {{check(unreadable, {"LIST 2\r\n", "-ERR no such message\r\n"}, {1, 3}), 1, {"a@x", "c@x"}},
          {check("1 300\r\n2 310\r\n3 320\r\n", {}, {2}, LATER_CHECK), 1, {"a@x", "c@x", "b@x"}}}},
    };
    for (const Case& c : cases) play(c, "127.0.0.200");
}
