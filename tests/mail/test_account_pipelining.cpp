// Checks against servers whose CAPA lists PIPELINING: the lines the client
// sends before it waits for any reply, the replies the server sends back to
// back, what each check says and the table it leaves. A script that takes
// several lines before it answers stalls a client that waits between them.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/account.h"
#include "tests/mail/table_reader.h"
#include "tests/support/conversation.h"
#include "tests/support/scripted_server.h"

namespace {

const char CAPA_PIPELINED[] = "+OK\r\nTOP\r\nUIDL\r\nPIPELINING\r\nUSER\r\n.\r\n";
// The account's first check counts before it lists; a later one, after a
// check whose CAPA listed PIPELINING, sends CAPA with the login and the
// listings.
const std::vector<std::string> FIRST_BATCH = {"USER joe\r\n", "PASS secret\r\n", "STAT\r\n"};
const std::vector<std::string> LISTINGS = {"LIST\r\n", "UIDL\r\n"};
const std::vector<std::string> LATER_BATCH = {"CAPA\r\n", "USER joe\r\n", "PASS secret\r\n",
                                              "STAT\r\n", "LIST\r\n",  "UIDL\r\n"};

std::string top(const std::string& id)
{
    return "+OK\r\n" + header(id + "-from@x", id) + "\r\n.\r\n";
}

// The first check of a mailbox of one message, a@x.
Conversation goodFirstCheck()
{
    Conversation c;
    c.says("+OK ready\r\n");
    c.capa(CAPA_PIPELINED);
    c.batch(FIRST_BATCH, "+OK\r\n+OK logged in\r\n+OK 1 300\r\n");
    c.batch(LISTINGS, "+OK\r\n1 300\r\n.\r\n+OK\r\n1 u-a\r\n.\r\n");
    c.batch({"TOP 1 0\r\n", "QUIT\r\n"}, top("a@x") + "+OK bye\r\n");
    return c;
}

}  // namespace

// The whole conversation of a cold and a warm check, byte for byte. The
// first: the greeting and CAPA, then USER, PASS and STAT in one batch, LIST
// and UIDL in the next, then the requests of the new messages with QUIT. A
// warm check sends CAPA, the login and the listings in one batch behind the
// greeting, and has only QUIT left to send.
TEST(AccountPipelining, ColdAndWarmCheck)
{
    const std::string listings = "+OK\r\n1 300\r\n2 310\r\n.\r\n+OK\r\n1 u-a\r\n2 u-b\r\n.\r\n";
    Conversation cold;
    cold.says("+OK ready\r\n");
    cold.capa(CAPA_PIPELINED);
    cold.batch(FIRST_BATCH, "+OK\r\n+OK logged in\r\n+OK 2 610\r\n");
    cold.batch(LISTINGS, listings);
    cold.batch({"TOP 1 0\r\n", "TOP 2 0\r\n", "QUIT\r\n"}, top("a@x") + top("b@x") + "+OK bye\r\n");
    Conversation warm;
    warm.says("+OK ready\r\n");
    warm.batch(LATER_BATCH, CAPA_PIPELINED + std::string("+OK\r\n+OK logged in\r\n+OK 2 610\r\n") + listings);
    warm.batch({"QUIT\r\n"}, "+OK bye\r\n");
    ASSERT_EQ(cold.client, "CAPA\r\nUSER joe\r\nPASS secret\r\nSTAT\r\nLIST\r\nUIDL\r\nTOP 1 0\r\nTOP 2 0\r\nQUIT\r\n");

    ScriptedServer server("127.0.0.209", {cold.script, warm.script});
    Account account("joe", "secret", "127.0.0.209");
    EXPECT_EQ(account.check(), 1);
    EXPECT_EQ(server.received(0), cold.client);
    EXPECT_EQ(readMessageIds(account), (std::vector<std::string>{"a@x", "b@x"}));
    EXPECT_EQ(account.check(), 0);
    EXPECT_EQ(server.received(1), warm.client);
    EXPECT_EQ(account.messageCount, 2);
    EXPECT_EQ(account.status, 1);
}

// A refused USER or PASS ends the conversation there: the replies still owed
// to the batch are neither trusted nor waited for, no message is read,
// nothing more is sent, the check fails with status 0 and the table stays.
TEST(AccountPipelining, RefusedLoginInTheBatch)
{
    struct Row {
        const char* what;
        std::string replies;
        int failure;
    } rows[] = {
        {"PASS refused", "+OK\r\n-ERR wrong password\r\n-ERR\r\n-ERR\r\n-ERR\r\n", FAILURE_PASSWORD_REFUSED},
        {"USER refused", "-ERR no such user\r\n-ERR\r\n-ERR\r\n-ERR\r\n-ERR\r\n", FAILURE_USER_REFUSED},
        {"PASS refused, and the server lists anyway",
         "+OK\r\n-ERR wrong password\r\n+OK 1 300\r\n+OK\r\n1 300\r\n.\r\n+OK\r\n1 u-a\r\n.\r\n", FAILURE_PASSWORD_REFUSED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Conversation good = goodFirstCheck();
        Conversation refused;
        refused.says("+OK ready\r\n");
        refused.batch(LATER_BATCH, CAPA_PIPELINED + row.replies);
        ScriptedServer server("127.0.0.210", {good.script, refused.script});
        Account account("joe", "secret", "127.0.0.210");
        ASSERT_EQ(account.check(), 1);

        EXPECT_EQ(account.check(), -1);
        EXPECT_EQ(server.received(1), refused.client);
        EXPECT_EQ(account.status, 0);
        EXPECT_EQ(account.connection.failure, row.failure);
        EXPECT_EQ(account.messageCount, 1);
        EXPECT_EQ(readMessageIds(account), std::vector<std::string>{"a@x"});
    }
}

// A server that lists PIPELINING but reads one line, answers it slowly a
// byte at a time, and only then reads the next: the client, whose lines are
// all on their way, reads each reply as it comes.
TEST(AccountPipelining, ServerThatAnswersOneLineAtATime)
{
    Conversation c;
    c.says("+OK ready\r\n");
    c.capa(CAPA_PIPELINED);
    const std::vector<std::pair<std::string, std::string>> exchange = {
        {"USER joe\r\n", "+OK\r\n"},
        {"PASS secret\r\n", "+OK logged in\r\n"},
        {"STAT\r\n", "+OK 2 610\r\n"},
        {"LIST\r\n", "+OK\r\n1 300\r\n2 310\r\n.\r\n"},
        {"UIDL\r\n", "+OK\r\n1 u-a\r\n2 u-b\r\n.\r\n"},
        {"TOP 1 0\r\n", top("a@x")},
        {"TOP 2 0\r\n", top("b@x")},
        {"QUIT\r\n", "+OK bye\r\n"},
    };
    for (const auto& step : exchange) {
        c.hears(step.first);
        c.script.push_back(trickle(step.second, 2));
    }
    ScriptedServer server("127.0.0.211", c.script);
    Account account("joe", "secret", "127.0.0.211");
    EXPECT_EQ(account.check(), 1);
    EXPECT_EQ(server.received(), c.client);
    EXPECT_EQ(readMessageIds(account), (std::vector<std::string>{"a@x", "b@x"}));
}

// A batch whose replies stop in the middle, after STAT's and inside LIST's:
// the check fails (the login stood, so status stays 1), sends nothing more,
// not even QUIT, and keeps the table as it was.
TEST(AccountPipelining, LoginBatchCutInTheMiddle)
{
    Conversation good = goodFirstCheck();
    Conversation cut;
    cut.says("+OK ready\r\n");
    cut.batch(LATER_BATCH, CAPA_PIPELINED + std::string("+OK\r\n+OK logged in\r\n+OK 2 610\r\n+OK\r\n1 300\r\n2 3"));
    cut.script.push_back(hangUp());
    ScriptedServer server("127.0.0.212", {good.script, cut.script});
    Account account("joe", "secret", "127.0.0.212");
    ASSERT_EQ(account.check(), 1);
    EXPECT_EQ(account.check(), -1);
    EXPECT_EQ(server.received(1), cut.client);
    EXPECT_EQ(account.status, 1);
    EXPECT_EQ(account.messageCount, 1);
    EXPECT_EQ(readMessageIds(account), std::vector<std::string>{"a@x"});
}

// STAT refused inside the batch: the listings behind it are read for
// nothing, so that QUIT meets its own reply, and the check fails. On the
// first check nothing was listed yet.
TEST(AccountPipelining, StatRefusedInTheBatch)
{
    Conversation first;
    first.says("+OK ready\r\n");
    first.capa(CAPA_PIPELINED);
    first.batch(FIRST_BATCH, "+OK\r\n+OK logged in\r\n-ERR mailbox locked\r\n");
    first.quit();
    Conversation later;
    later.says("+OK ready\r\n");
    later.batch(LATER_BATCH, CAPA_PIPELINED + std::string("+OK\r\n+OK logged in\r\n-ERR mailbox locked\r\n") +
                                 "+OK\r\n1 300\r\n.\r\n-ERR locked\r\n");
    later.quit();
    ScriptedServer server("127.0.0.213", {first.script, goodFirstCheck().script, later.script});
    Account account("joe", "secret", "127.0.0.213");
    EXPECT_EQ(account.check(), -1);
    EXPECT_EQ(server.received(0), first.client);
    EXPECT_EQ(account.status, 1);
    EXPECT_EQ(account.entryCount, 0);
    ASSERT_EQ(account.check(), 1);
    EXPECT_EQ(account.check(), -1);
    EXPECT_EQ(server.received(2), later.client);
    EXPECT_EQ(account.status, 1);
    EXPECT_EQ(readMessageIds(account), std::vector<std::string>{"a@x"});
}

// A cold check of a full window: 256 requests and QUIT go out as the socket
// takes them, against a server that reads one request, then sends every
// reply, each far larger than the header buffer (2 MiB in all, more than
// the sockets hold), before it reads the other requests. The client reads
// the replies while its own lines wait, so neither side waits on the other.
TEST(AccountPipelining, FullWindowAgainstAServerThatFillsTheSocket)
{
    const int count = 256;
    std::string list = "+OK\r\n", uidl = "+OK\r\n", replies, lines;
    const std::string padding = "X-Padding: " + std::string(8000, 'p') + "\r\n";
    for (int n = 1; n <= count; n++) {
        list += std::to_string(n) + " 9000\r\n";
        uidl += std::to_string(n) + " u" + std::to_string(n) + "\r\n";
        replies += "+OK\r\n" + header("s@x", std::to_string(n) + "@x") + padding + "\r\n.\r\n";
    }
    Conversation c;
    c.says("+OK ready\r\n");
    c.capa(CAPA_PIPELINED);
    c.batch(FIRST_BATCH, "+OK\r\n+OK logged in\r\n+OK 256 2304000\r\n");
    c.batch(LISTINGS, list + ".\r\n" + uidl + ".\r\n");
    c.batch({"TOP 1 0\r\n"}, replies);
    for (int n = 2; n <= count; n++) c.hears("TOP " + std::to_string(n) + " 0\r\n");
    c.batch({"QUIT\r\n"}, "+OK bye\r\n");
    ScriptedServer server("127.0.0.214", c.script);
    Account account("joe", "secret", "127.0.0.214");
    EXPECT_EQ(account.check(), 1);
    EXPECT_EQ(server.received(), c.client);
    EXPECT_EQ(account.entryCount, count);
    EXPECT_EQ(account.messageCount, count);
    std::vector<std::string> ids = readMessageIds(account);
    ASSERT_EQ(ids.size(), (size_t)count);
    EXPECT_EQ(ids.front(), "1@x");
    EXPECT_EQ(ids.back(), "256@x");
}

namespace {

// A large mailbox is the ids of its messages in their order: the message
// of id has Message-ID "<id>@x", unique-id "u<id>" and a size of its own.
std::string sizeOf(int id)
{
    return std::to_string(300 + id % 50);
}

// LIST n and UIDL n of the messages first to last (from 1) of the mailbox,
// as client lines and the server's replies; a number beyond it is refused.
void askedAlone(const std::vector<int>& mailbox, int first, int last, std::vector<std::string>* lines,
                std::string* replies)
{
    for (int n = first; n <= last; n++) {
        std::string number = std::to_string(n);
        lines->push_back("LIST " + number + "\r\n");
        lines->push_back("UIDL " + number + "\r\n");
        if (n > (int)mailbox.size()) {
            *replies += "-ERR no such message\r\n-ERR no such message\r\n";
            continue;
        }
        int id = mailbox[n - 1];
        *replies += "+OK " + number + " " + sizeOf(id) + "\r\n+OK " + number + " u" + std::to_string(id) + "\r\n";
    }
}

void requestsWithQuit(Conversation* c, const std::vector<int>& mailbox, const std::vector<int>& reads)
{
    if (reads.empty()) {
        c->quit();
        return;
    }
    std::vector<std::string> lines;
    std::string replies;
    for (int n : reads) {
        lines.push_back("TOP " + std::to_string(n) + " 0\r\n");
        replies += top(std::to_string(mailbox[n - 1]) + "@x");
    }
    lines.push_back("QUIT\r\n");
    c->batch(lines, replies + "+OK bye\r\n");
}

std::string statReply(const std::vector<int>& mailbox)
{
    return "+OK " + std::to_string(mailbox.size()) + " 9999\r\n";
}

// The account's first check: USER, PASS and STAT, then LIST n and UIDL n of
// the window of STAT's count in a batch of their own, and behind them, as
// every message of the window is new, its header requests and QUIT.
// Where refused is a number of the window, the server refuses its LIST n
// and UIDL n.
Conversation firstWindow(const std::vector<int>& mailbox, int refused = 0)
{
    Conversation c;
    c.says("+OK ready\r\n");
    c.capa(CAPA_PIPELINED);
    c.batch(FIRST_BATCH, "+OK\r\n+OK logged in\r\n" + statReply(mailbox));
    std::vector<std::string> lines;
    std::string replies;
    int count = (int)mailbox.size();
    askedAlone(mailbox, count - 255, count, &lines, &replies);
    if (refused > 0) {
        std::string number = std::to_string(refused);
        std::string listed = "+OK " + number + " " + sizeOf(mailbox[refused - 1]) + "\r\n+OK " + number + " u" +
                             std::to_string(mailbox[refused - 1]) + "\r\n";
        replies.replace(replies.find(listed), listed.size(), "-ERR busy\r\n-ERR busy\r\n");
    }
    for (int n = count - 255; n <= count; n++) {
        lines.push_back("TOP " + std::to_string(n) + " 0\r\n");
        replies += top(std::to_string(mailbox[n - 1]) + "@x");
    }
    lines.push_back("QUIT\r\n");
    c.batch(lines, replies + "+OK bye\r\n");
    return c;
}

// A later check whose login batch asks LIST n and UIDL n of the numbers
// first to last, then of the numbers in missing (a range) where the count
// changed.
Conversation windowAlone(const std::vector<int>& mailbox, int first, int last, std::pair<int, int> missing,
                         const std::vector<int>& reads)
{
    Conversation c;
    c.says("+OK ready\r\n");
    std::vector<std::string> lines = {"CAPA\r\n", "USER joe\r\n", "PASS secret\r\n", "STAT\r\n"};
    std::string replies = CAPA_PIPELINED + std::string("+OK\r\n+OK logged in\r\n") + statReply(mailbox);
    askedAlone(mailbox, first, last, &lines, &replies);
    c.batch(lines, replies);
    if (missing.first > 0) {
        lines.clear();
        replies.clear();
        askedAlone(mailbox, missing.first, missing.second, &lines, &replies);
        c.batch(lines, replies);
    }
    requestsWithQuit(&c, mailbox, reads);
    return c;
}

std::vector<int> range(int first, int last)
{
    std::vector<int> numbers;
    for (int n = first; n <= last; n++) numbers.push_back(n);
    return numbers;
}

}  // namespace

// A mailbox of 2,000 messages, far larger than the window of 256: the first
// check counts it with STAT and asks LIST n and UIDL n of the window's
// messages alone, with their header requests behind them, and the next ones
// ask those in the login's batch, so no check grows with the mailbox. The batch also asks the eight numbers above the
// count, so a new message costs no more turns; where the window has moved
// below what was asked, as when the first message was deleted, the one that
// slid into it is asked in one more batch.
TEST(AccountPipelining, ALargeMailboxListsTheWindowAlone)
{
    std::vector<int> mailbox = range(1, 2000);
    Conversation cold = firstWindow(mailbox);
    Conversation warm = windowAlone(mailbox, 1745, 2008, {0, 0}, {});
    std::vector<int> grown = range(1, 2001);
    Conversation arrived = windowAlone(grown, 1745, 2008, {0, 0}, {2001});
    std::vector<int> shrunk = range(2, 2001);
    Conversation deleted = windowAlone(shrunk, 1746, 2009, {1745, 1745}, {});
    ScriptedServer server("127.0.0.216", {cold.script, warm.script, arrived.script, deleted.script});
    Account account("joe", "secret", "127.0.0.216");

    EXPECT_EQ(account.check(), 1);
    EXPECT_EQ(server.received(0), cold.client);
    EXPECT_EQ(account.messageCount, 2000);
    EXPECT_EQ(account.check(), 0);
    EXPECT_EQ(server.received(1), warm.client);
    EXPECT_EQ(account.messageCount, 2000);
    EXPECT_EQ(account.check(), 1);
    EXPECT_EQ(server.received(2), arrived.client);
    EXPECT_EQ(account.messageCount, 2001);
    EXPECT_EQ(readMessageIds(account).back(), "2001@x");
    EXPECT_EQ(account.check(), 0);
    EXPECT_EQ(server.received(3), deleted.client);
    EXPECT_EQ(account.messageCount, 2000);
    std::vector<std::string> ids = readMessageIds(account);
    ASSERT_EQ(ids.size(), 256u);
    EXPECT_EQ(ids.front(), "1746@x");
    EXPECT_EQ(ids.back(), "2001@x");
}

// A check that sent CAPA with its login, as the last CAPA listed
// PIPELINING, meets a server whose CAPA now says otherwise: the replies to
// the batch that went out are read in order all the same, and the next check
// goes by what the server said last.
TEST(AccountPipelining, ACapaThatChangedSinceTheLastCheck)
{
    const std::string login = "+OK\r\n+OK logged in\r\n+OK 1 300\r\n";
    const std::string list = "+OK\r\n1 300\r\n.\r\n";
    const std::string uidl = "+OK\r\n1 u-a\r\n.\r\n";
    const char capaSerial[] = "+OK\r\nTOP\r\nUIDL\r\nUSER\r\n.\r\n";
    const char capaWithoutUidl[] = "+OK\r\nTOP\r\nPIPELINING\r\nUSER\r\n.\r\n";
    Conversation noPipelining;
    noPipelining.says("+OK ready\r\n");
    noPipelining.batch(LATER_BATCH, capaSerial + login + list + uidl);
    noPipelining.quit();
    Conversation serialAfter;
    serialAfter.logIn("+OK ready\r\n", capaSerial);
    serialAfter.stat(1);
    serialAfter.batch({"LIST\r\n"}, list);
    serialAfter.batch({"UIDL\r\n"}, uidl);
    serialAfter.quit();

    Conversation capaRefused;
    capaRefused.says("+OK ready\r\n");
    capaRefused.batch(LATER_BATCH, CAPA_UNKNOWN + login + list + uidl);
    capaRefused.quit();
    Conversation withoutCapaAfter;
    withoutCapaAfter.logIn("+OK ready\r\n", CAPA_UNKNOWN);
    withoutCapaAfter.stat(1);
    withoutCapaAfter.batch({"LIST\r\n"}, list);
    withoutCapaAfter.batch({"UIDL\r\n"}, uidl);
    withoutCapaAfter.quit();

    // The UIDL that went out is refused; the message, now without a
    // unique-id, is read and known by its size and Message-ID.
    Conversation uidlDropped;
    uidlDropped.says("+OK ready\r\n");
    uidlDropped.batch(LATER_BATCH, capaWithoutUidl + login + list + "-ERR unknown command\r\n");
    uidlDropped.batch({"TOP 1 0\r\n", "QUIT\r\n"}, top("a@x") + "+OK bye\r\n");
    Conversation withoutUidlAfter;
    withoutUidlAfter.says("+OK ready\r\n");
    withoutUidlAfter.batch({"CAPA\r\n", "USER joe\r\n", "PASS secret\r\n", "STAT\r\n", "LIST\r\n"},
                           capaWithoutUidl + login + list);
    withoutUidlAfter.batch({"TOP 1 0\r\n", "QUIT\r\n"}, top("a@x") + "+OK bye\r\n");

    struct Row {
        const char* what;
        Conversation changed;
        Conversation after;
    } rows[] = {
        {"PIPELINING no longer listed", noPipelining, serialAfter},
        {"CAPA refused", capaRefused, withoutCapaAfter},
        {"UIDL no longer listed", uidlDropped, withoutUidlAfter},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedServer server("127.0.0.217", {goodFirstCheck().script, row.changed.script, row.after.script});
        Account account("joe", "secret", "127.0.0.217");
        ASSERT_EQ(account.check(), 1);
        EXPECT_EQ(account.check(), 0);
        EXPECT_EQ(server.received(1), row.changed.client);
        EXPECT_EQ(account.check(), 0);
        EXPECT_EQ(server.received(2), row.after.client);
        EXPECT_EQ(account.messageCount, 1);
        EXPECT_EQ(readMessageIds(account), std::vector<std::string>{"a@x"});
    }
}

// An empty mailbox is counted once: the first check sends USER, PASS and
// STAT and has nothing to list, the next one knows the count and sends CAPA,
// the login and the listings in one batch, as for any other mailbox.
TEST(AccountPipelining, AnEmptyMailboxIsCountedOnce)
{
    Conversation first;
    first.says("+OK ready\r\n");
    first.capa(CAPA_PIPELINED);
    first.batch(FIRST_BATCH, "+OK\r\n+OK logged in\r\n+OK 0 0\r\n");
    first.quit();
    Conversation later;
    later.says("+OK ready\r\n");
    later.batch(LATER_BATCH, CAPA_PIPELINED + std::string("+OK\r\n+OK logged in\r\n+OK 0 0\r\n+OK\r\n.\r\n+OK\r\n.\r\n"));
    later.quit();
    ScriptedServer server("127.0.0.218", {first.script, later.script, later.script});
    Account account("joe", "secret", "127.0.0.218");
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE("check " + std::to_string(i + 1));
        EXPECT_EQ(account.check(), 0);
        EXPECT_EQ(server.received(i), i == 0 ? first.client : later.client);
        EXPECT_EQ(account.messageCount, 0);
        EXPECT_EQ(account.status, 1);
    }
}

// A first check whose listings leave one message of the window without a
// size: its header reply, already asked for, is read and left, the others
// join the table, and the next check reads that one as new, as it does any
// message that a check could not read.
TEST(AccountPipelining, AMessageTheFirstListingsLeaveOutWaits)
{
    std::vector<int> mailbox = range(1, 400);
    Conversation cold = firstWindow(mailbox, 200);
    // The count the first check left is one short: the window it asks
    // starts one lower.
    Conversation warm = windowAlone(mailbox, 144, 407, {0, 0}, {200});
    ScriptedServer server("127.0.0.217", {cold.script, warm.script});
    Account account("joe", "secret", "127.0.0.217");
    EXPECT_EQ(account.check(), 1);
    EXPECT_EQ(server.received(0), cold.client);
    std::vector<std::string> ids = readMessageIds(account);
    EXPECT_EQ(ids.size(), 255u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "200@x"), 0);
    EXPECT_EQ(account.messageCount, 399);
    EXPECT_EQ(account.check(), 1);
    EXPECT_EQ(server.received(1), warm.client);
    EXPECT_EQ(readMessageIds(account).back(), "200@x");
    EXPECT_EQ(account.messageCount, 400);
}

// A CAPA reply cut in the middle of the batch it leads: the server stopped
// answering, so the check fails before any reply of the login is trusted,
// sends nothing more, not even QUIT, and keeps the table as it was.
TEST(AccountPipelining, CapaCutAheadOfTheLogin)
{
    Conversation cut;
    cut.says("+OK ready\r\n");
    cut.batch(LATER_BATCH, "+OK\r\nTOP\r\nUI");
    cut.script.push_back(hangUp());
    ScriptedServer server("127.0.0.218", {goodFirstCheck().script, cut.script});
    Account account("joe", "secret", "127.0.0.218");
    ASSERT_EQ(account.check(), 1);
    EXPECT_EQ(account.check(), -1);
    EXPECT_EQ(server.received(1), cut.client);
    EXPECT_EQ(account.connection.failure, FAILURE_NO_ANSWER);
    EXPECT_EQ(account.status, 0);
    EXPECT_EQ(account.messageCount, 1);
    EXPECT_EQ(readMessageIds(account), std::vector<std::string>{"a@x"});
}
