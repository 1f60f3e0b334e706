// The same mailbox, changed step by step in the harness's Dovecot (user
// "mail"), checked after each step by two accounts: one through CAPA, LIST,
// UIDL and pipelined TOP, the other as against a server without CAPA (LIST n
// and TOP n 0 for each message). On a server that never changes a message
// both must announce the same and keep the same table, and neither may
// touch a message's flags.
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

TEST(AccountWays, ListingsAndTheSerialWayAgree)
{
    const char* address = getenv("QUORVANE_DOVECOT_ADDRESS");
    if (address == nullptr || *address == '\0')
        GTEST_SKIP() << "QUORVANE_DOVECOT_ADDRESS is not set";
    startSockets();
    Maildir maildir("mail");
    maildir.clear();
    Account listings("mail", "pw-mail", address);
    Account serial("mail", "pw-mail", address);
    std::vector<std::string> names;
    int next = 1;
    auto put = [&](int count) {
        for (int i = 0; i < count; i++) names.push_back(maildir.put(message(next++)));
    };
    auto remove = [&](size_t index) {
        maildir.remove(names[index]);
        names.erase(names.begin() + index);
    };
    struct Step {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"three messages", [&] { put(3); }},
        {"nothing new", [] {}},
        {"one more", [&] { put(1); }},
        {"the second deleted, one more", [&] { remove(1); put(1); }},
        {"the first and the last deleted", [&] { remove(0); remove(names.size() - 1); }},
        {"260 more: the window of 256", [&] { put(260); }},
        {"nothing new in the window", [] {}},
        {"one more above the window", [&] { put(1); }},
        {"one deleted inside the window", [&] { remove(names.size() - 10); }},
        {"all deleted", [&] { maildir.clear(); names.clear(); }},
        {"two after all were deleted", [&] { put(2); }},
        {"two equal messages", [&] {
             names.push_back(maildir.put(message(next)));
             names.push_back(maildir.put(message(next++)));
         }},
        {"nothing new after two equal ones", [] {}},
    };
    // TOP commands in all, as Dovecot logged them: the serial way reads every
    // message of the window at every check, the listings only the new ones.
    int listingsTops = 0, serialTops = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        hideCapabilities = false;
        int logged = logoutCount("mail");
        int viaListings = listings.check();
        listingsTops += lastLogout("mail", logged).top;
        hideCapabilities = true;
        logged = logoutCount("mail");
        int viaSerial = serial.check();
        serialTops += lastLogout("mail", logged).top;
        hideCapabilities = false;
        ASSERT_NE(viaListings, -1);
        EXPECT_EQ(outcome(listings, viaListings), outcome(serial, viaSerial));
        for (const std::string& flags : maildir.flags())
            ASSERT_EQ(flags, "") << "a check changed a message's flags";
    }
    // The new messages of each step; after the deletion inside the window an
    // older message slides into it, and is read once.
    EXPECT_EQ(listingsTops, 3 + 0 + 1 + 1 + 0 + 256 + 0 + 1 + 1 + 0 + 2 + 2 + 0);
    EXPECT_EQ(serialTops, 3 + 3 + 4 + 4 + 2 + 256 * 4 + 0 + 2 + 4 + 4);
}

}  // namespace
