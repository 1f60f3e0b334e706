// Account checks and quick-view fetches against a scripted POP3 server: what
// the server sends, the lines the client must send back, and the table the
// tray menu then reads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mail/account.h"
#include "tests/mail/table_reader.h"
#include "tests/support/conversation.h"
#include "tests/support/scripted_server.h"

namespace {

struct Message {
    int size;
    std::string header;  // header lines, each ended by CR LF
};

// A whole check of a mailbox that answers every command.
Conversation mailbox(const std::vector<Message>& messages)
{
    Conversation c;
    c.logIn();
    c.stat((int)messages.size());
    for (size_t i = 0; i < messages.size(); i++) {
        c.list((int)i + 1, messages[i].size);
        c.top((int)i + 1, messages[i].header);
    }
    c.quit();
    return c;
}

const std::vector<Message> THREE = {
    {300, header("ann@example.org", "1@example.org")},
    {310, header("bob@example.org", "2@example.org")},
    {320, header("cy@example.org", "3@example.org")},
};

}  // namespace

// Each row is one message of a single check; the table then holds one entry
// per message, in order, with these values.
TEST(AccountHeaders, TakesEachMessagesOwnValues)
{
    const std::string longName(200, 'n');
    struct Row {
        const char* what;
        std::string header;
        std::string sender;
        std::string messageId;
    } rows[] = {
        {"bare postmaster", "Return-Path: <postmaster>\r\nMessage-ID: <a@x>\r\n",
         "postmaster@127.0.0.60", "a@x"},
        {"empty brackets (a bounce)", "Return-Path: <>\r\nMessage-ID: <b@x>\r\n",
         "@127.0.0.60", "b@x"},
        {"lower-case p: no sender, own id", "Return-path: <c@x>\r\nMessage-ID: <c@x>\r\n",
         "", "c@x"},
        {"Message-Id", "Return-Path: <d@x>\r\nMessage-Id: <d@x>\r\n", "d@x", "d@x"},
        {"Message-id is not found", "Return-Path: <e@x>\r\nMessage-id: <e@x>\r\n", "e@x", ""},
        {"no brackets: the later From address",
         "Return-Path: f@x\r\nFrom: Fay <fay@x>\r\nMessage-ID: <f@x>\r\n", "fay@x", "f@x"},
        {"no header at all", "Subject: nothing\r\n", "", ""},
        {"over-long values keep 127 characters",
         "Return-Path: <" + longName + "@x>\r\nMessage-ID: <" + longName + ">\r\n",
         longName.substr(0, 127), longName.substr(0, 127)},
        {"the completion with the host is cut at 127 characters",
         "Return-Path: <" + longName.substr(0, 120) + ">\r\nMessage-ID: <h@x>\r\n",
         longName.substr(0, 120) + "@127.0.", "h@x"},
    };
    std::vector<Message> messages;
    for (const Row& row : rows)
        messages.push_back({(int)(400 + messages.size()), row.header});
    Conversation c = mailbox(messages);
    ScriptedServer server("127.0.0.60", c.script);
    Account account("joe", "secret", "127.0.0.60");

    EXPECT_EQ(account.check(), 1);
    EXPECT_EQ(server.received(), c.client);
    std::vector<MessageEntry> table = readTable(account);
    ASSERT_EQ(table.size(), messages.size());
    for (size_t i = 0; i < table.size(); i++) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_EQ(table[i].sender, rows[i].sender);
        EXPECT_EQ(table[i].messageId, rows[i].messageId);
        EXPECT_EQ(table[i].number, (int)i + 1);
        EXPECT_EQ(table[i].size, messages[i].size);
        EXPECT_STREQ(table[i].accountAddress, "joe@127.0.0.60");
    }
}

// A STAT that is refused, or that names no count of messages, fails the
// check after the login: -1, QUIT, status 1 (the server took the password),
// and the table, messageCount and newMail of the check before.
TEST(AccountCheck, StatWithoutACountFailsAfterTheLogin)
{
    const char* replies[] = {
        "-ERR mailbox locked\r\n", "+OK\r\n", "+OK -1 0\r\n", "+OK 99999999999 0\r\n",
        "+OK 2147483648 0\r\n", "+OK many\r\n", "+OK 12x 0\r\n",
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        Conversation first = mailbox(THREE);
        Conversation second;
        second.logIn();
        second.hears("STAT\r\n");
        second.says(reply);
        second.quit();
        ScriptedServer server("127.0.0.61", std::vector<Script>{first.script, second.script});
        Account account("joe", "secret", "127.0.0.61");
        ASSERT_EQ(account.check(), 1);

        EXPECT_EQ(account.check(), -1);
        EXPECT_EQ(server.received(1), second.client);
        EXPECT_EQ(account.status, 1);
        EXPECT_EQ(account.newMail, 1);
        EXPECT_EQ(account.messageCount, 3);
        EXPECT_EQ(readSenders(account), (std::vector<std::string>{
                      "ann@example.org", "bob@example.org", "cy@example.org"}));
    }
}

// Any count reads one window at most: of 2^31 - 1 messages the newest 256,
// up to the last number, and then QUIT. The count is the server's.
TEST(AccountCheck, CountsAtTheirLimits)
{
    struct Row {
        int count;
        int result;
    } rows[] = {{0, 0}, {1, 1}, {2147483647, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count);
        Conversation c;
        c.logIn();
        c.stat(row.count);
        int window = row.count < MAX_MESSAGES ? row.count : MAX_MESSAGES;
        for (int i = 0; i < window; i++) {
            int number = row.count - window + 1 + i;
            c.list(number, 300);
            c.top(number, header("s@x", std::to_string(number) + "@x"));
        }
        c.quit();
        ScriptedServer server("127.0.0.71", c.script);
        Account account("joe", "secret", "127.0.0.71");

        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(account.check(), row.result);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds((int)HANG_FACTOR * 3));
        EXPECT_EQ(server.received(), c.client);
        EXPECT_EQ(account.messageCount, row.count);
        EXPECT_EQ(account.entryCount, window);
    }
}

namespace {

// A check of a mailbox that holds the messages named by these ids, in this
// order: the newest 256 of them are read.
Conversation mailboxOf(const std::vector<int>& ids)
{
    int count = (int)ids.size();
    int window = count < MAX_MESSAGES ? count : MAX_MESSAGES;
    Conversation c;
    c.logIn();
    c.stat(count);
    for (int number = count - window + 1; number <= count; number++) {
        std::string id = std::to_string(ids[number - 1]);
        c.list(number, 300);
        c.top(number, header("m" + id + "@x", id + "@x"));
    }
    c.quit();
    return c;
}

std::vector<int> idsUpTo(int last)
{
    std::vector<int> ids;
    for (int id = 1; id <= last; id++)
        ids.push_back(id);
    return ids;
}

}  // namespace

// A mailbox of 300 messages, then one of its newest 256 deleted: message 44,
// older than the window, slides into it from below. It joins the table but
// is not new mail; only what arrives above is.
TEST(AccountCheck, DeletionAboveTheWindowIsNotNewMail)
{
    struct Row {
        const char* what;
        std::vector<int> deleted;
        int arrived;  // how many messages arrive at the end
        int result;
        std::string firstSender;
    } rows[] = {
        {"one deleted", {200}, 0, 0, "m44@x"},
        {"the newest deleted", {300}, 0, 0, "m44@x"},
        {"three deleted", {45, 100, 299}, 0, 0, "m42@x"},
        {"one deleted, one arrived", {150}, 1, 1, "m45@x"},
        {"nothing deleted, one arrived", {}, 1, 1, "m46@x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<int> before = idsUpTo(300);
        std::vector<int> after;
        for (int id : before)
            if (std::find(row.deleted.begin(), row.deleted.end(), id) == row.deleted.end())
                after.push_back(id);
        for (int k = 1; k <= row.arrived; k++)
            after.push_back(300 + k);
        Conversation first = mailboxOf(before);
        Conversation second = mailboxOf(after);
        ScriptedServer server("127.0.0.72", std::vector<Script>{first.script, second.script});
        Account account("joe", "secret", "127.0.0.72");
        ASSERT_EQ(account.check(), 1);

        EXPECT_EQ(account.check(), row.result);
        EXPECT_EQ(server.received(1), second.client);
        EXPECT_EQ(account.newMail, row.result);
        EXPECT_EQ(account.messageCount, (int)after.size());
        std::vector<std::string> senders = readSenders(account);
        ASSERT_EQ(senders.size(), (size_t)MAX_MESSAGES);
        std::sort(senders.begin(), senders.end(), [](const std::string& a, const std::string& b) {
            return atoi(a.c_str() + 1) < atoi(b.c_str() + 1);
        });
        EXPECT_EQ(senders.front(), row.firstSender);
    }
}

// A message whose LIST or TOP fails is not read and not registered; the
// entries that this check could not find again are kept.
TEST(AccountCheck, MessageThatCannotBeReadIsSkipped)
{
    struct Row {
        const char* what;
        bool listFails;
    } rows[] = {{"LIST 2 refused", true}, {"TOP 2 0 refused", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Conversation first = mailbox(THREE);
        Conversation second;
        second.logIn();
        second.stat(3);
        second.list(1, 300);
        second.top(1, THREE[0].header);
        if (row.listFails) {
            second.hears("LIST 2\r\n");
            second.says("-ERR no such message\r\n");
            second.list(3, 320);
            second.top(3, THREE[2].header);
        } else {
            second.list(2, 310);
            second.hears("TOP 2 0\r\n");
            second.says("-ERR message is locked\r\n");
            second.list(3, 320);
            second.top(3, THREE[2].header);
        }
        second.quit();
        ScriptedServer server("127.0.0.62", std::vector<Script>{first.script, second.script});
        Account account("joe", "secret", "127.0.0.62");
        ASSERT_EQ(account.check(), 1);

        EXPECT_EQ(account.check(), 0);
        EXPECT_EQ(server.received(1), second.client);
        EXPECT_EQ(account.status, 1);
        EXPECT_EQ(account.messageCount, 3);
        EXPECT_EQ(readSenders(account), (std::vector<std::string>{
                      "ann@example.org", "bob@example.org", "cy@example.org"}));
    }
}

// Headers are read with TOP, which leaves a message unread, wherever the
// server offers it; RETR only where it does not. Three messages on a first
// check; each row is what the server says to CAPA and to each header
// request, and the command that the client must send for each.
TEST(AccountCheck, HeadersAreReadWithTopWhereverTheServerOffersIt)
{
    const std::string refused = "-ERR cannot read this message now\r\n";
    struct Row {
        const char* what;
        std::string capabilities;
        std::vector<std::string> commands;  // TOP, RETR or none, per message
        std::vector<bool> answered;
        std::vector<std::string> senders;
    } rows[] = {
        {"CAPA lists TOP, the first TOP refused", CAPA_TOP, {"TOP", "TOP", "TOP"},
         {false, true, true}, {"bob@example.org", "cy@example.org"}},
        {"CAPA lists TOP, a later TOP refused", CAPA_TOP, {"TOP", "TOP", "TOP"},
         {true, false, true}, {"ann@example.org", "cy@example.org"}},
        {"CAPA without TOP", "+OK\r\nUSER\r\n.\r\n", {"RETR", "RETR", "RETR"},
         {true, true, true}, {"ann@example.org", "bob@example.org", "cy@example.org"}},
        {"no CAPA, the first TOP refused", CAPA_UNKNOWN, {"TOP+RETR", "RETR", "RETR"},
         {true, true, true}, {"ann@example.org", "bob@example.org", "cy@example.org"}},
        {"no CAPA, a later TOP refused", CAPA_UNKNOWN, {"TOP", "TOP", "TOP"},
         {true, false, true}, {"ann@example.org", "cy@example.org"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Conversation c;
        c.logIn("+OK ready\r\n", row.capabilities);
        c.stat(3);
        if (row.capabilities == CAPA_UNKNOWN) {
            c.hears("LIST\r\n");
            c.says("-ERR unknown command\r\n");
        }
        for (int i = 0; i < 3; i++) {
            std::string n = std::to_string(i + 1);
            const std::string& header = THREE[i].header;
            c.list(i + 1, THREE[i].size);
            if (row.commands[i] == "TOP+RETR") {
                c.hears("TOP " + n + " 0\r\n");
                c.says("-ERR unknown command\r\n");
            }
            if (row.commands[i] == "TOP") {
                c.hears("TOP " + n + " 0\r\n");
                c.says(row.answered[i] ? "+OK\r\n" + header + "\r\n.\r\n" : refused);
            } else {
                c.hears("RETR " + n + "\r\n");
                c.says("+OK\r\n" + header + "\r\nBody.\r\n.\r\n");
            }
        }
        c.quit();
        ScriptedServer server("127.0.0.73", c.script);
        Account account("joe", "secret", "127.0.0.73");

        EXPECT_EQ(account.check(), 1);
        EXPECT_EQ(server.received(), c.client);
        EXPECT_EQ(readSenders(account), row.senders);
        EXPECT_EQ(account.messageCount, (int)row.senders.size());
    }
}

// A server that stops answering in the middle of a check costs one time-out,
// not one for every message left: the check ends there, sends nothing more
// (a QUIT would meet the late reply), fails (the login stood, so status
// stays 1) and keeps the table as it was.
TEST(AccountCheck, ServerThatStopsAnsweringEndsTheCheck)
{
    Conversation first = mailbox(THREE);
    Conversation second;
    second.logIn();
    second.stat(3);
    second.list(1, 300);
    second.hears("TOP 1 0\r\n");
    second.script.push_back(stall());
    ScriptedServer server("127.0.0.69", std::vector<Script>{first.script, second.script});
    Account account("joe", "secret", "127.0.0.69");
    ASSERT_EQ(account.check(), 1);

    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(account.check(), -1);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, HANG_FACTOR * IO_TIMEOUT_SECONDS);
    EXPECT_EQ(server.received(1), second.client);
    EXPECT_EQ(account.status, 1);
    EXPECT_EQ(readSenders(account), (std::vector<std::string>{
                  "ann@example.org", "bob@example.org", "cy@example.org"}));
}

// On a first check, a message whose LIST fails is neither retrieved (its
// number is unknown) nor registered with another message's values, nor
// counted: the count is of the rows the tray menu shows.
TEST(AccountCheck, FirstListFailsOnFirstCheck)
{
    Conversation c;
    c.logIn();
    c.stat(2);
    c.hears("LIST 1\r\n");
    c.says("-ERR no such message\r\n");
    c.list(2, 310);
    c.top(2, THREE[1].header);
    c.quit();
    ScriptedServer server("127.0.0.63", c.script);
    Account account("joe", "secret", "127.0.0.63");

    EXPECT_EQ(account.check(), 1);
    EXPECT_EQ(server.received(), c.client);
    EXPECT_EQ(account.messageCount, 1);
    std::vector<MessageEntry> table = readTable(account);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_STREQ(table[0].messageId, "2@example.org");
    EXPECT_EQ(table[0].number, 2);
}

// The server refuses the password: 0, and no QUIT is sent.
TEST(AccountFetch, RefusedPasswordSendsNoQuit)
{
    Conversation c;
    c.says("+OK ready\r\n");
    c.capa(CAPA_TOP);
    c.hears("USER joe\r\n");
    c.says("+OK\r\n");
    c.hears("PASS secret\r\n");
    c.says("-ERR authentication failed\r\n");
    ScriptedServer server("127.0.0.64", c.script);
    Account account("joe", "secret", "127.0.0.64");
    MessageEntry entry;
    entry.number = 1;
    entry.size = 300;
    char buffer[600];
    entry.lendText(buffer, sizeof buffer);

    EXPECT_EQ(account.fetchMessage(&entry), 0);
    EXPECT_EQ(server.received(), c.client);
    entry.takeText();
}

// The message at the entry's number is its message only when its LIST size
// and its Message-ID are the entry's: a message deleted on the server since
// the check shifts every number after it.
TEST(AccountFetch, RetrievesTheWholeMessageWhenItIsStillTheEntrys)
{
    const std::string bob = THREE[1].header + "\r\nHello Bob.\r\n";
    const std::string cy = THREE[2].header + "\r\nHello Cy.\r\n";
    struct Row {
        const char* what;
        const char* listReply;
        std::string retrReply;  // empty: no RETR is sent
        int expected;
    } rows[] = {
        {"the same message", "+OK 2 310\r\n", "+OK 310 octets\r\n" + bob + ".\r\n", FETCH_DONE},
        {"another size at that number", "+OK 2 320\r\n", "", FETCH_GONE},
        {"no message at that number", "-ERR no such message\r\n", "", FETCH_GONE},
        {"the same size, another Message-ID", "+OK 2 310\r\n", "+OK 310 octets\r\n" + cy + ".\r\n",
         FETCH_GONE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Conversation c;
        c.logIn();
        c.hears("LIST 2\r\n");
        c.says(row.listReply);
        if (!row.retrReply.empty()) {
            c.hears("RETR 2\r\n");
            c.says(row.retrReply);
        }
        c.quit();
        ScriptedServer server("127.0.0.65", c.script);
        Account account("joe", "secret", "127.0.0.65");
        MessageEntry entry;
        entry.number = 2;
        entry.size = 310;
        snprintf(entry.messageId, sizeof entry.messageId, "2@example.org");
        char buffer[610] = "";
        entry.lendText(buffer, sizeof buffer);

        EXPECT_EQ(account.fetchMessage(&entry), row.expected);
        EXPECT_EQ(server.received(), c.client);
        if (row.expected == FETCH_DONE) {
            EXPECT_NE(std::string(buffer).find("Hello Bob."), std::string::npos);
        }
        EXPECT_EQ(account.status, 0);
        EXPECT_EQ(account.entryCount, 0);
        entry.takeText();
    }
}

// While a check of the account runs (here the server is slow to answer
// STAT), the quick view is refused at once and opens no connection: the
// check is still waiting for its reply when the refusal comes.
TEST(AccountFetch, RefusedWhileCheckRuns)
{
    Conversation c;
    c.logIn();
    c.hears("STAT\r\n");
    c.script.push_back(pause(3000));
    c.says("+OK 0 0\r\n");
    c.quit();
    ScriptedServer server("127.0.0.66", c.script);
    Account account("joe", "secret", "127.0.0.66");
    std::atomic<int> result(-2);
    std::thread worker([&] { result = account.check(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    MessageEntry entry;
    entry.number = 1;
    char buffer[64];
    entry.lendText(buffer, sizeof buffer);

    EXPECT_EQ(account.fetchMessage(&entry), 0);
    EXPECT_EQ(result.load(), -2);
    worker.join();
    entry.takeText();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.received(), c.client);
}

// An account that cannot log in as it stands: the settings gave it no
// usable login, its user id or password holds a line end, which would
// smuggle a command of its own into the conversation, or its user id is
// longer than a USER line holds. A check fails and a fetch is refused at
// once, and the server never sees a connection.
TEST(AccountUnusableLogin, NeitherChecksNorFetches)
{
    const std::string idTooLong(249, 'u');
    struct Row {
        const char* what;
        const char* userId;
        const char* password;
        int settingsError;
    } rows[] = {
        {"marked by the settings", "joe", "secret", 1},
        {"CR LF in the user id", "joe\r\nDELE 1", "secret", 0},
        {"LF in the user id", "joe\nDELE 1", "secret", 0},
        {"CR in the password", "joe", "se\rcret", 0},
        {"CR LF ending the password", "joe", "secret\r\n", 0},
        {"a user id of 249 characters", idTooLong.c_str(), "secret", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedServer server("127.0.0.70", goodCheck().script);
        Account account(row.userId, row.password, "127.0.0.70");
        account.settingsError = row.settingsError;
        MessageEntry entry;
        entry.number = 1;
        entry.size = 300;
        char buffer[600];
        entry.lendText(buffer, sizeof buffer);

        EXPECT_EQ(account.check(), -1);
        EXPECT_EQ(account.status, 0);
        EXPECT_EQ(account.fetchMessage(&entry), 0);
        EXPECT_EQ(server.connections(), 0);
        entry.takeText();
    }
}

// An address as the user id, a password of 255 characters and a server name
// of 253: the account holds each whole, and the login sends them whole. A
// user id of 248 characters makes a USER line of 255 octets, the most a
// command line may have.
TEST(AccountLogin, LongTextsAreHeldAndSentWhole)
{
    const std::string host = std::string(249, 'h') + ".org";
    Account held(std::string(254, 'u').c_str(), std::string(255, 'p').c_str(), host.c_str());
    EXPECT_EQ(std::string(held.userId), std::string(254, 'u'));
    EXPECT_EQ(std::string(held.password), std::string(255, 'p'));
    EXPECT_EQ(std::string(held.host), host);

    struct Row {
        std::string userId, password;
    } rows[] = {
        {"christopher.montgomery@outlook.com", std::string(255, 'p')},
        {std::string(248, 'u'), "secret"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.userId);
        Conversation c;
        c.says("+OK ready\r\n");
        c.capa(CAPA_TOP);
        c.hears("USER " + row.userId + "\r\n");
        c.says("+OK\r\n");
        c.hears("PASS " + row.password + "\r\n");
        c.says("+OK logged in\r\n");
        c.hears("STAT\r\n");
        c.says("+OK 0 0\r\n");
        c.quit();
        ScriptedServer server("127.0.0.202", c.script);
        Account account(row.userId.c_str(), row.password.c_str(), "127.0.0.202");
        int count = -1;
        EXPECT_EQ(account.test(&count), FAILURE_NONE);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(server.received(), c.client);
    }
}

// The tray menu copies the table on its own thread while checks change it:
// every copy gives a complete, consistent list (run under
// ThreadSanitizer as well).
TEST(AccountConcurrency, MenuReadsDuringChecks)
{
    const std::vector<Message> later = {
        THREE[0], THREE[2], {330, header("dee@example.org", "4@example.org")}};
    std::vector<Script> scripts;
    std::vector<std::string> clients;
    for (int round = 0; round < 6; round++) {
        Conversation c = mailbox(round % 2 == 0 ? THREE : later);
        scripts.push_back(c.script);
        clients.push_back(c.client);
    }
    ScriptedServer server("127.0.0.67", scripts);
    Account account("joe", "secret", "127.0.0.67");
    std::atomic<bool> done(false);
    std::atomic<int> reads(0);
    std::atomic<int> bad(0);
    std::thread menu([&] {
        std::vector<MessageEntry> rows(MAX_MESSAGES);
        while (!done) {
            int n = account.copyEntries(rows.data(), MAX_MESSAGES);
            if (n != 0 && n != 3)
                bad++;
            for (int j = 0; j < n; j++)
                if (rows[j].sender[0] == '\0')
                    bad++;
            MessageEntry entry;
            if (n == 3 && (account.copyEntry(2, &entry) != 1 || entry.sender[0] == '\0'))
                bad++;
            if (account.copyEntry(3, &entry) != 0)
                bad++;
            reads++;
        }
    });
    int results[6];
    for (int round = 0; round < 6; round++) {
        // Each check starts after a read of its own, however the threads
        // are scheduled on a loaded machine.
        int before = reads.load();
        while (reads.load() == before) std::this_thread::yield();
        results[round] = account.check();
    }
    done = true;
    menu.join();

    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(reads.load(), 0);
    for (int round = 0; round < 6; round++) {
        EXPECT_EQ(results[round], 1) << "round " << round;
        EXPECT_EQ(server.received(round), clients[round]) << "round " << round;
    }
    EXPECT_EQ(readSenders(account), (std::vector<std::string>{
                  "ann@example.org", "cy@example.org", "dee@example.org"}));
}
