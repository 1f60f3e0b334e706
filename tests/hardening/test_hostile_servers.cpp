// Hostile and broken servers, each through a whole check and a quick view
// of the same account, then a check against a server that answers properly.
// Each case has its own address and runs on a thread of its own. Checks share
// the one header buffer, so they take turns as in the program, where only
// one check runs at a time; quick views run alongside.
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mail/account.h"
#include "tests/support/conversation.h"
#include "tests/mail/table_reader.h"
#include "tests/support/scripted_server.h"

namespace {

const int QUICK_VIEW_MARGIN = 300;

// What one reply may cost when it does not come: a silent server trips the
// per-receive time-out, a trickling one the limit on a status line, which a
// last receive may overrun by one time-out; each with a wide margin for a
// loaded machine. A reply that is there costs less than any time-out.
const double SILENT_BOUND = HANG_FACTOR * IO_TIMEOUT_SECONDS;
const double TRICKLE_BOUND = HANG_FACTOR * (STATUS_LINE_SECONDS + IO_TIMEOUT_SECONDS);
const double FAST_BOUND = IO_TIMEOUT_SECONDS - 0.5;
// Longer than TRICKLE_BOUND at a byte a second, so only the limit ends it.
const std::string TRICKLED_GREETING = "+OK " + std::string((size_t)TRICKLE_BOUND + 10, ' ') + "\r\n";

double secondsSince(std::chrono::steady_clock::time_point start);

std::mutex checkTurn;

int checkInTurn(Account& account, double* seconds = nullptr)
{
    std::lock_guard<std::mutex> turn(checkTurn);
    auto start = std::chrono::steady_clock::now();
    int result = account.check();
    if (seconds) *seconds = secondsSince(start);
    return result;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Expected {
    int result;
    std::string sender;  // of the table's last entry after the check
    std::string messageId;
    int size;
    int entries;
    // The count of a check that succeeded where it is not the entries: the
    // messages below the window are counted too.
    int count = -1;
};

struct Case {
    const char* what;
    const char* address;
    double bound;
    Conversation check;
    Expected checked;
    // No script: the quick view has nothing to meet here.
    Conversation view;
    int viewed;
    // The Message-ID that the check read for the message the view asks for.
    const char* viewId;
};

Case row(const char* what, const char* address, double bound)
{
    Case c;
    c.what = what;
    c.address = address;
    c.bound = bound;
    c.checked = {0, "", "", 0, 0};
    c.viewed = 0;
    c.viewId = "";
    return c;
}

// A quick view of message 1 as the tray menu opens it: a buffer of the
// listed size and the margin, allocated at its exact size.
int quickView(Account& account, int size, std::string* text, const char* messageId = "")
{
    int capacity = size + QUICK_VIEW_MARGIN;
    char* buffer = new char[capacity];
    memset(buffer, 'x', capacity);
    buffer[0] = '\0';
    MessageEntry entry;
    entry.number = 1;
    entry.size = size;
    snprintf(entry.messageId, sizeof entry.messageId, "%s", messageId);
    entry.lendText(buffer, capacity);
    int fetched = account.fetchMessage(&entry);
    entry.takeText();
    const char* end = (const char*)memchr(buffer, '\0', capacity);
    *text = end ? std::string((const char*)buffer, end) : std::string("(not terminated)");
    delete[] buffer;
    return fetched;
}

struct Outcome {
    int checkResult = -2;
    double checkSeconds = 0;
    std::vector<MessageEntry> table;
    int messageCount = 0;
    int afterCheck = -2;
    std::vector<MessageEntry> tableAfter;
    int viewResult = -2;
    double viewSeconds = 0;
    std::string viewText;
    int afterView = -2;
    std::vector<std::string> received;
};

void play(Case& c, Outcome* out)
{
    Conversation good = goodCheck();
    std::vector<Script> scripts = {c.check.script, good.script};
    if (!c.view.script.empty()) {
        scripts.push_back(c.view.script);
        scripts.push_back(good.script);
    }
    ScriptedServer server(c.address, scripts);
    Account account("joe", "secret", c.address);

    out->checkResult = checkInTurn(account, &out->checkSeconds);
    out->table = readTable(account);
    out->messageCount = account.messageCount;
    out->received.push_back(server.received(0));

    out->afterCheck = checkInTurn(account);
    out->tableAfter = readTable(account);
    out->received.push_back(server.received(1));

    if (!c.view.script.empty()) {
        auto start = std::chrono::steady_clock::now();
        out->viewResult = quickView(account, 300, &out->viewText, c.viewId);
        out->viewSeconds = secondsSince(start);
        out->received.push_back(server.received(2));
        out->afterView = checkInTurn(account);
        out->received.push_back(server.received(3));
    }
}

// The bytes of a literal, NULs included.
template <size_t N>
std::string bytes(const char (&literal)[N])
{
    return std::string(literal, N - 1);
}

std::string kib(int count, char fill)
{
    return std::string(count * 1024, fill);
}

// One message's check: log in, STAT 1, LIST 1 300, then what the case makes
// of the TOP reply.
Conversation checkWithTop(const std::string& topReply, bool quits = true)
{
    Conversation c;
    c.logIn();
    c.stat(1);
    c.list(1, 300);
    c.hears("TOP 1 0\r\n");
    c.says(topReply);
    if (quits) c.quit();
    return c;
}

Conversation viewWithRetr(const std::string& retrReply, bool quits = true)
{
    Conversation c;
    c.logIn();
    c.list(1, 300);
    c.hears("RETR 1\r\n");
    c.says(retrReply);
    if (quits) c.quit();
    return c;
}

Conversation greetingOnly(const Step& step)
{
    Conversation c;
    c.script.push_back(step);
    return c;
}

std::string junkHeaders(int bytes)
{
    std::string lines;
    while ((int)lines.size() < bytes) lines += "X-Junk: " + std::string(990, 'j') + "\r\n";
    return lines;
}

std::vector<Case> cases()
{
    const std::string nulHigh = bytes("+OK \0\x80\xff ready\r\n");
    const std::string nulHeader = bytes("Return-Path: <a\0b@x>\r\nMessage-ID: <\xff\xfe@x>\r\n");
    std::vector<Case> rows;

    {
        Case c = row("a greeting of 100 KiB without a line feed", "127.0.0.170", FAST_BOUND);
        c.check.says("+OK " + kib(100, 'g'));
        c.checked = {-1, "", "", 0, 0};
        c.view.says("+OK " + kib(100, 'g'));
        c.viewed = 0;
        rows.push_back(c);
    }
    {
        Case c = row("a STAT and a RETR reply of 100 KiB without a line feed", "127.0.0.171", FAST_BOUND);
        c.check.logIn();
        c.check.hears("STAT\r\n");
        c.check.says("+OK 1 " + kib(100, '9'));
        c.checked = {-1, "", "", 0, 0};
        c.view = viewWithRetr("+OK " + kib(100, 'r'), false);
        c.viewed = 0;
        rows.push_back(c);
    }
    {
        Case c = row("NUL and bytes above 127 in status lines and headers", "127.0.0.172", FAST_BOUND);
        c.check.logIn(nulHigh);
        c.check.stat(1);
        c.check.list(1, 300);
        c.check.top(1, nulHeader);
        c.check.quit();
        c.checked = {1, "", "", 300, 1};
        c.view.logIn(nulHigh);
        c.view.list(1, 300);
        c.view.hears("RETR 1\r\n");
        c.view.says(bytes("+OK \xff\0\r\n") + nulHeader + "\r\nbody\r\n.\r\n");
        c.view.quit();
        c.viewed = 1;
        rows.push_back(c);
    }
    {
        Case c = row("a header block of 1 MiB", "127.0.0.173", FAST_BOUND);
        std::string big = header("big@x", "big@x") + junkHeaders(1 << 20);
        c.check = checkWithTop("+OK\r\n" + big + "\r\n.\r\n");
        c.checked = {1, "big@x", "big@x", 300, 1};
        c.view = viewWithRetr("+OK\r\n" + big + "\r\nbody\r\n.\r\n");
        c.viewed = RETRIEVED_CUT;  // listed as 300 bytes
        c.viewId = "big@x";
        rows.push_back(c);
    }
    {
        Case c = row("a Return-Path of 10 KiB", "127.0.0.174", FAST_BOUND);
        std::string h = "Return-Path: <" + kib(10, 'r') + "@x>\r\nMessage-ID: <r@x>\r\n";
        c.check = checkWithTop("+OK\r\n" + h + "\r\n.\r\n");
        // The header buffer ends inside the address: no closing bracket.
        c.checked = {1, "", "", 300, 1};
        c.view = viewWithRetr("+OK\r\n" + h + "\r\nbody\r\n.\r\n");
        c.viewed = RETRIEVED_CUT;  // listed as 300 bytes
        rows.push_back(c);
    }
    {
        Case c = row("a Message-ID of 10 KiB", "127.0.0.175", FAST_BOUND);
        std::string h = "Return-Path: <m@x>\r\nMessage-ID: <" + kib(10, 'm') + ">\r\n";
        c.check = checkWithTop("+OK\r\n" + h + "\r\n.\r\n");
        c.checked = {1, "m@x", "", 300, 1};
        c.view = viewWithRetr("+OK\r\n" + h + "\r\nbody\r\n.\r\n");
        c.viewed = RETRIEVED_CUT;  // listed as 300 bytes
        rows.push_back(c);
    }
    {
        // Without CR no end is ever found: the reply is cut at the time-out
        // and the conversation ends without QUIT; the check fails, keeping its
        // table.
        Case c = row("bare LF instead of CR LF", "127.0.0.177", SILENT_BOUND);
        c.check.says("+OK ready\n");
        c.check.capa("+OK\nTOP\n.\n");
        c.check.hears("USER joe\r\n");
        c.check.says("+OK\n");
        c.check.hears("PASS secret\r\n");
        c.check.says("+OK\n");
        c.check.hears("STAT\r\n");
        c.check.says("+OK 1 300\n");
        c.check.hears("LIST 1\r\n");
        c.check.says("+OK 1 300\n");
        c.check.hears("TOP 1 0\r\n");
        c.check.says("+OK\nReturn-Path: <lf@x>\nMessage-ID: <lf@x>\n\n.\n");
        c.checked = {-1, "", "", 0, 0};
        c.view.says("+OK ready\n");
        c.view.capa("+OK\nTOP\n.\n");
        c.view.hears("USER joe\r\n");
        c.view.says("+OK\n");
        c.view.hears("PASS secret\r\n");
        c.view.says("+OK\n");
        c.view.hears("LIST 1\r\n");
        c.view.says("+OK 1 300\n");
        c.view.hears("RETR 1\r\n");
        c.view.says("+OK\nReturn-Path: <lf@x>\n\nbody\n.\n");
        c.viewed = 0;
        rows.push_back(c);
    }
    {
        // Only the newest 256 are read; all are counted.
        Case c = row("STAT counting 100,000 messages", "127.0.0.178", HANG_FACTOR * 3);
        c.check.logIn();
        c.check.stat(100000);
        for (int number = 100000 - 255; number <= 100000; number++) {
            c.check.list(number, 300);
            c.check.top(number, header("s@x", std::to_string(number) + "@x"));
        }
        c.check.quit();
        c.checked = {1, "s@x", "100000@x", 300, 256, 100000};
        c.viewed = 0;
        rows.push_back(c);
    }
    {
        // The client asks for the number that the server named; that one
        // does not exist, so the message is left unread (and, since the
        // server offers TOP, not asked for with RETR).
        Case c = row("LIST answering another number than asked", "127.0.0.179", FAST_BOUND);
        c.check.logIn();
        c.check.stat(1);
        c.check.hears("LIST 1\r\n");
        c.check.says("+OK 7 300\r\n");
        c.check.hears("TOP 7 0\r\n");
        c.check.says("-ERR no such message\r\n");
        c.check.quit();
        c.checked = {0, "", "", 0, 0};
        c.viewed = 0;
        rows.push_back(c);
    }
    {
        Case c = row("a LIST size of -1", "127.0.0.180", FAST_BOUND);
        c.check.logIn();
        c.check.stat(1);
        c.check.hears("LIST 1\r\n");
        c.check.says("+OK 1 -1\r\n");
        c.check.top(1, header("neg@x", "neg@x"));
        c.check.quit();
        c.checked = {1, "neg@x", "neg@x", -1, 1};
        c.viewed = 0;
        rows.push_back(c);
    }
    {
        Case c = row("a LIST size above 2^31", "127.0.0.181", FAST_BOUND);
        c.check.logIn();
        c.check.stat(1);
        c.check.hears("LIST 1\r\n");
        c.check.says("+OK 1 4294967296300\r\n");
        c.check.top(1, header("huge@x", "huge@x"));
        c.check.quit();
        c.checked = {1, "huge@x", "huge@x", 2147483647, 1};
        c.viewed = 0;
        rows.push_back(c);
    }
    {
        Case c = row("a server that accepts and never sends", "127.0.0.184", SILENT_BOUND);
        c.check = greetingOnly(stall());
        c.checked = {-1, "", "", 0, 0};
        c.view = greetingOnly(stall());
        c.viewed = 0;
        rows.push_back(c);
    }
    {
        Case c = row("a server that sends one byte a second", "127.0.0.185", TRICKLE_BOUND);
        c.check = greetingOnly(trickle(TRICKLED_GREETING, 1000));
        c.checked = {-1, "", "", 0, 0};
        c.view = greetingOnly(trickle(TRICKLED_GREETING, 1000));
        c.viewed = 0;
        rows.push_back(c);
    }
    {
        Case c = row("a server that stops in the middle of a message", "127.0.0.186", SILENT_BOUND);
        c.check = checkWithTop("+OK\r\nReturn-Path: <st@x>\r\n", false);
        c.check.script.push_back(stall());
        c.checked = {-1, "", "", 0, 0};
        c.view = viewWithRetr("+OK\r\nReturn-Path: <st@x>\r\n\r\nbo", false);
        c.view.script.push_back(stall());
        c.viewed = 0;
        rows.push_back(c);
    }
    return rows;
}

// A message whose reply ends with the message end but has no empty line
// after its headers (a message of headers only, as some servers send it).
std::vector<Case> headersOnlyCase()
{
    std::vector<Case> rows;
    {
        // The message end ends the reply as well as the header end does, and
        // the messages behind it are still read.
        Case c = row("a message with no empty line after its headers", "127.0.0.176", FAST_BOUND);
        std::string h = "Return-Path: <n@x>\r\nMessage-ID: <n@x>\r\n";
        c.check.logIn();
        c.check.stat(2);
        c.check.list(1, 300);
        c.check.hears("TOP 1 0\r\n");
        c.check.says("+OK\r\n" + h + ".\r\n");
        c.check.list(2, 300);
        c.check.top(2, header("two@x", "two@x"));
        c.check.quit();
        c.checked = {1, "two@x", "two@x", 300, 2};
        c.view = viewWithRetr("+OK\r\n" + h + ".\r\n");
        c.viewed = 1;
        c.viewId = "n@x";
        rows.push_back(c);
    }
    return rows;
}

std::string printable(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c < 32 || c > 126) out += "\\x" + std::to_string(c);
        else out += (char)c;
    }
    return out.size() > 400 ? out.substr(0, 400) + "..." : out;
}

void runCases(std::vector<Case> rows)
{
    std::vector<Outcome> outcomes(rows.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < rows.size(); i++) threads.emplace_back(play, std::ref(rows[i]), &outcomes[i]);
    for (std::thread& thread : threads) thread.join();

    double longest = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        const Case& c = rows[i];
        const Outcome& out = outcomes[i];
        SCOPED_TRACE(std::string(c.what) + " (" + c.address + ")");
        EXPECT_EQ(out.checkResult, c.checked.result);
        EXPECT_LE(out.checkSeconds, c.bound);
        EXPECT_EQ(printable(out.received[0]), printable(c.check.client));
        EXPECT_EQ((int)out.table.size(), c.checked.entries);
        if (!out.table.empty() && c.checked.entries > 0) {
            const MessageEntry& last = out.table.back();
            EXPECT_EQ(std::string(last.sender), c.checked.sender);
            EXPECT_EQ(std::string(last.messageId), c.checked.messageId);
            EXPECT_EQ(last.size, c.checked.size);
        }
        if (out.checkResult >= 0) {
            EXPECT_EQ(out.messageCount, c.checked.count < 0 ? c.checked.entries : c.checked.count);
        }
        Conversation good = goodCheck();
        EXPECT_GE(out.afterCheck, 0);
        EXPECT_EQ(printable(out.received[1]), printable(good.client));
        EXPECT_EQ(out.tableAfter.size(), 1u);
        if (!out.tableAfter.empty()) {
            EXPECT_STREQ(out.tableAfter[0].sender, "ann@x");
            EXPECT_STREQ(out.tableAfter[0].messageId, "1@x");
        }
        longest = std::max(longest, out.checkSeconds);
        if (c.view.script.empty()) continue;
        EXPECT_EQ(out.viewResult, c.viewed);
        EXPECT_LE(out.viewSeconds, c.bound);
        EXPECT_NE(out.viewText, "(not terminated)");
        EXPECT_LE((int)out.viewText.size(), 300 + QUICK_VIEW_MARGIN - 1);
        EXPECT_EQ(printable(out.received[2]), printable(c.view.client));
        EXPECT_EQ(out.afterView, 0) << printable(out.received[3]);
        EXPECT_EQ(printable(out.received[3]), printable(good.client));
        longest = std::max(longest, out.viewSeconds);
        printf("  %-58s check %5.2f s, view %5.2f s\n", c.what, out.checkSeconds, out.viewSeconds);
    }
    printf("  longest check or quick view: %.2f s\n", longest);
}

}  // namespace

TEST(HostileServers, CheckAndQuickViewStayBoundedAndTheNextCheckWorks)
{
    runCases(cases());
}

// Waiting for an empty line that never comes costs the time-out, cuts the
// conversation and leaves every later message unread on every check, so new
// mail behind such a message is never announced.
TEST(HostileServers, MessageWithoutEmptyLineLeavesTheMessagesBehindItReadable)
{
    runCases(headersOnlyCase());
}

namespace {

// The script with every SEND cut after `budget` bytes in all, then a hang-up.
Script cutAfter(const Script& script, size_t budget)
{
    Script cut;
    for (const Step& step : script) {
        if (step.kind != Step::SEND) {
            cut.push_back(step);
            continue;
        }
        const std::string& bytes = step.pieces[0];
        if (bytes.size() > budget) {
            if (budget > 0) cut.push_back(send(bytes.substr(0, budget)));
            cut.push_back(hangUp());
            return cut;
        }
        budget -= bytes.size();
        cut.push_back(step);
    }
    return cut;
}

size_t serverBytes(const Script& script)
{
    size_t total = 0;
    for (const Step& step : script)
        if (step.kind == Step::SEND) total += step.pieces[0].size();
    return total;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// A short check and a short quick view, the server hanging up after each
// possible byte: every one ends at once, with what the client sent so far
// in step, and the next check of the account works.
TEST(HostileServers, ServerClosingAfterEveryByte)
{
    const char* address = "127.0.0.183";
    Conversation check = goodCheck();
    Conversation view = viewWithRetr("+OK\r\nReturn-Path: <ann@x>\r\n\r\nbody\r\n.\r\n");
    size_t checkBytes = serverBytes(check.script);
    size_t viewBytes = serverBytes(view.script);
    std::vector<Script> scripts;
    for (size_t k = 0; k < checkBytes; k++) scripts.push_back(cutAfter(check.script, k));
    for (size_t k = 0; k < viewBytes; k++) scripts.push_back(cutAfter(view.script, k));
    scripts.push_back(check.script);
    ScriptedServer server(address, scripts);
    Account account("joe", "secret", address);

    double longest = 0;
    int connection = 0;
    for (size_t k = 0; k < checkBytes; k++, connection++) {
        SCOPED_TRACE("check cut after byte " + std::to_string(k));
        auto start = std::chrono::steady_clock::now();
        int result = account.check();
        double seconds = secondsSince(start);
        longest = std::max(longest, seconds);
        EXPECT_LE(seconds, FAST_BOUND);
        EXPECT_LE(result, 1);
        EXPECT_LE((int)readTable(account).size(), 1);
        EXPECT_TRUE(startsWith(check.client, server.received(connection)))
            << printable(server.received(connection));
    }
    for (size_t k = 0; k < viewBytes; k++, connection++) {
        SCOPED_TRACE("quick view cut after byte " + std::to_string(k));
        std::string text;
        auto start = std::chrono::steady_clock::now();
        quickView(account, 300, &text);
        double seconds = secondsSince(start);
        longest = std::max(longest, seconds);
        EXPECT_LE(seconds, FAST_BOUND);
        EXPECT_NE(text, "(not terminated)");
        EXPECT_TRUE(startsWith(view.client, server.received(connection)))
            << printable(server.received(connection));
    }
    EXPECT_GE(account.check(), 0);
    EXPECT_EQ(printable(server.received(connection)), printable(check.client));
    std::vector<MessageEntry> table = readTable(account);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_STREQ(table[0].messageId, "1@x");
    printf("  %zu check and %zu quick-view cuts, longest %.2f s\n", checkBytes, viewBytes, longest);
}

// Each message's reply reaches the client in two chunks, split at another
// position each time: the check finds every message, and each quick view
// gets the reply whole.
TEST(HostileServers, MessageEndSplitAtEveryPosition)
{
    const char* address = "127.0.0.182";
    auto topReply = [](size_t k) {
        return "+OK\r\nReturn-Path: <sp@x>\r\nMessage-ID: <" + std::to_string(k) + "@x>\r\n\r\n.\r\n";
    };
    const std::string retrReply = "+OK\r\nReturn-Path: <sp@x>\r\n\r\nbody\r\n.\r\n";
    size_t positions = topReply(10).size() - 1;  // splits 1 .. size - 1

    Conversation check;
    check.logIn();
    check.stat((int)positions);
    for (size_t k = 1; k <= positions; k++) {
        std::string reply = topReply(10 + k);
        check.list((int)k, 300);
        check.hears("TOP " + std::to_string(k) + " 0\r\n");
        check.script.push_back(sendChunks({reply.substr(0, k), reply.substr(k)}, 20));
    }
    check.quit();
    std::vector<Script> scripts = {check.script};
    std::vector<Conversation> views;
    for (size_t k = 1; k < retrReply.size(); k++) {
        Conversation view;
        view.logIn();
        view.list(1, 300);
        view.hears("RETR 1\r\n");
        view.script.push_back(sendChunks({retrReply.substr(0, k), retrReply.substr(k)}, 20));
        view.quit();
        views.push_back(view);
        scripts.push_back(view.script);
    }
    ScriptedServer server(address, scripts);
    Account account("joe", "secret", address);

    EXPECT_EQ(account.check(), 1);
    EXPECT_EQ(printable(server.received(0)), printable(check.client));
    std::vector<MessageEntry> table = readTable(account);
    ASSERT_EQ(table.size(), positions);
    for (size_t k = 1; k <= positions; k++)
        EXPECT_EQ(std::string(table[k - 1].messageId), std::to_string(10 + k) + "@x");
    for (size_t k = 1; k < retrReply.size(); k++) {
        SCOPED_TRACE("quick view split at " + std::to_string(k));
        std::string text;
        EXPECT_EQ(quickView(account, 300, &text), 1);
        EXPECT_EQ(printable(text), printable(retrReply));
        EXPECT_EQ(printable(server.received((int)k)), printable(views[k - 1].client));
    }
}
