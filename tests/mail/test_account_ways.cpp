// The same mailbox, changed step by step in the harness's Dovecot (user
// "mail"), checked after each step by four accounts: one against Dovecot as
// it is (CAPA, the login, the listings in one batch after the first check,
// the header requests with QUIT in another), one as against a server without
// PIPELINING (the same commands one at a time), one as against a server
// without CAPA (LIST and UIDL without argument, one at a time) and one as
// against a server that also refuses those (LIST n and TOP n 0 for each
// message). On a server that never changes a message all must announce the
// same and keep the same table, and none may touch a message's flags.
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/account.h"
#include "tests/mail/capa_hiding_calls.h"
#include "tests/mail/dovecot_mailbox.h"
#include "tests/mail/table_reader.h"
#include "tests/support/scripted_server.h"

namespace {

std::string message(int n)
{
    return "Return-Path: <m" + std::to_string(n) + "@example.org>\r\nMessage-ID: <" + std::to_string(n) +
           "@example.org>\r\nSubject: test\r\n\r\n" + std::string(n % 7 * 10, 'b') + "Hello.\r\n";
}

// What a check said and left: its result, the counts and every field of the
// table that a user can see or that identifies a message.
std::string outcome(Account& account, int result)
{
    std::string text = "result " + std::to_string(result) + ", newMail " + std::to_string(account.newMail) +
                       ", messageCount " + std::to_string(account.messageCount) + "\n";
    for (const MessageEntry& entry : readTable(account)) {
        text += std::to_string(entry.number) + " " + std::to_string(entry.size) + " " + entry.sender + " " +
                entry.messageId + " " + entry.accountAddress + "\n";
    }
    return text;
}

TEST(AccountWays, PipelinedListedAndSerialWaysAgree)
{
    const char* address = getenv("QUORVANE_DOVECOT_ADDRESS");
    if (address == nullptr || *address == '\0')
        GTEST_SKIP() << "QUORVANE_DOVECOT_ADDRESS is not set";
    startSockets();
    Maildir maildir("mail");
    maildir.clear();
    const ServerWay ways[] = {SERVER_AS_IT_IS, SERVER_WITHOUT_PIPELINING, SERVER_WITHOUT_CAPA, SERVER_WITHOUT_LISTINGS};
    const char* wayNames[] = {"pipelined", "without PIPELINING", "without CAPA", "without listings"};
    std::vector<std::unique_ptr<Account>> accounts;
    for (size_t i = 0; i < 4; i++) accounts.emplace_back(new Account("mail", "pw-mail", address));
    std::vector<std::string> names;
    int next = 1;
    auto put = [&](int count) {
        for (int i = 0; i < count; i++) names.push_back(maildir.put(message(next++)));
    };
    auto remove = [&](size_t index) {
        maildir.remove(names[index]);
        names.erase(names.begin() + index);
    };
    // Each step with the messages that a check through the listings reads:
    // the new ones; after the deletion inside the window an older message
    // slides into it, and is read once.
    struct Step {
        const char* what;
        std::function<void()> change;
        int reads;
    } steps[] = {
        {"three messages", [&] { put(3); }, 3},
        {"nothing new", [] {}, 0},
        {"one more", [&] { put(1); }, 1},
        {"the second deleted, one more", [&] { remove(1); put(1); }, 1},
        {"the first and the last deleted", [&] { remove(0); remove(names.size() - 1); }, 0},
        {"260 more: the window of 256", [&] { put(260); }, 256},
        {"nothing new in the window", [] {}, 0},
        {"one more above the window", [&] { put(1); }, 1},
        {"one deleted inside the window", [&] { remove(names.size() - 10); }, 1},
        {"all deleted", [&] { maildir.clear(); names.clear(); }, 0},
        {"two after all were deleted", [&] { put(2); }, 2},
        {"two equal messages", [&] {
             names.push_back(maildir.put(message(next)));
             names.push_back(maildir.put(message(next++)));
         }, 2},
        {"nothing new after two equal ones", [] {}, 0},
    };
    // TOP commands in all, as Dovecot logged them: the serial way reads every
    // message of the window at every check, the others only the new ones.
    int tops[4] = {0, 0, 0, 0};
    int expectedTops = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        expectedTops += step.reads;
        std::string outcomes[4];
        int turns[4];
        for (size_t i = 0; i < 4; i++) {
            serverWay = ways[i];
            int logged = logoutCount("mail");
            int result = accounts[i]->check();
            turns[i] = clientTurns;
            tops[i] += lastLogout("mail", logged).top;
            serverWay = SERVER_AS_IT_IS;
            ASSERT_NE(result, -1) << wayNames[i];
            outcomes[i] = outcome(*accounts[i], result);
        }
        for (size_t i = 1; i < 4; i++)
            EXPECT_EQ(outcomes[0], outcomes[i]) << wayNames[i];
        // Pipelined: the greeting, the batch from CAPA to UIDL, and the
        // requests with QUIT or QUIT alone; the first check asks CAPA
        // alone, then USER, PASS and STAT, then LIST and UIDL. One at a
        // time: the greeting, CAPA, USER, PASS, STAT, LIST, UIDL, each
        // request and QUIT; LIST and UIDL only where the mailbox holds a
        // message.
        int serialTurns = (names.empty() ? 6 : 8) + step.reads;
        EXPECT_EQ(turns[0], &step == steps ? 5 : 3);
        EXPECT_EQ(turns[1], serialTurns);
        EXPECT_EQ(turns[2], serialTurns);
        for (const std::string& flags : maildir.flags())
            ASSERT_EQ(flags, "") << "a check changed a message's flags";
    }
    EXPECT_EQ(tops[0], expectedTops);
    EXPECT_EQ(tops[1], expectedTops);
    EXPECT_EQ(tops[2], expectedTops);
    EXPECT_EQ(tops[3], 3 + 3 + 4 + 4 + 2 + 256 * 4 + 0 + 2 + 4 + 4);
}

}  // namespace
