// Account checks end to end against the harness's Dovecot (user "mail"):
// messages are put into and taken out of its Maildir, and each check is
// judged by the table the tray menu reads, by the counts of TOP, RETR and
// DELE in Dovecot's log, and by the Maildir's flags.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/account.h"
#include "tests/mail/table_reader.h"
#include "tests/mail/dovecot_mailbox.h"
#include "tests/support/scripted_server.h"

namespace {

class DovecotAccount : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* address = getenv("QUORVANE_DOVECOT_ADDRESS");
        if (address == nullptr || *address == '\0')
            GTEST_SKIP() << "QUORVANE_DOVECOT_ADDRESS is not set";
        startSockets();
        maildir.reset(new Maildir("mail"));
        maildir->clear();
        account.reset(new Account("mail", "pw-mail", address));
    }

    std::string put(const std::string& sender, const std::string& id,
                    const std::string& body = "Hello.\r\n")
    {
        std::string header;
        if (!sender.empty())
            header += "Return-Path: <" + sender + ">\r\n";
        if (!id.empty())
            header += "Message-ID: <" + id + ">\r\n";
        return maildir->put(header + "Subject: test\r\n\r\n" + body);
    }

    // The check, and the conversation's counts as Dovecot logged them.
    int check(PopCounts* counts)
    {
        int logged = logoutCount("mail");
        int result = account->check();
        *counts = lastLogout("mail", logged);
        return result;
    }

    std::vector<int> numbers()
    {
        std::vector<int> out;
        for (const MessageEntry& entry : readTable(*account))
            out.push_back(entry.number);
        return out;
    }

    std::unique_ptr<Maildir> maildir;
    std::unique_ptr<Account> account;
};

typedef std::vector<std::string> Texts;

}  // namespace

TEST_F(DovecotAccount, MessagesComeAndGo)
{
    PopCounts counts;
    put("ann@example.org", "a@example.org");
    std::string b = put("bob@example.org", "b@example.org");
    put("postmaster", "c@example.org");

    EXPECT_EQ(check(&counts), 1);
    EXPECT_EQ(readSenders(*account),
              (Texts{"ann@example.org", "bob@example.org", std::string("postmaster@") + account->host}));
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(account->messageCount, 3);
    EXPECT_EQ(account->status, 1);
    EXPECT_EQ(counts, (PopCounts{3, 0, 0}));

    EXPECT_EQ(check(&counts), 0);
    EXPECT_EQ(account->newMail, 0);
    EXPECT_EQ(readMessageIds(*account), (Texts{"a@example.org", "b@example.org", "c@example.org"}));

    put("dee@example.org", "d@example.org");
    EXPECT_EQ(check(&counts), 1);
    EXPECT_EQ(readMessageIds(*account),
              (Texts{"a@example.org", "b@example.org", "c@example.org", "d@example.org"}));

    maildir->remove(b);
    put("eve@example.org", "e@example.org");
    EXPECT_EQ(check(&counts), 1);
    EXPECT_EQ(readMessageIds(*account),
              (Texts{"a@example.org", "c@example.org", "d@example.org", "e@example.org"}));
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(account->messageCount, 4);
    // Dovecot gives unique-ids: only the new message is read.
    EXPECT_EQ(counts, (PopCounts{1, 0, 0}));
    for (const std::string& flags : maildir->flags())
        EXPECT_EQ(flags, "") << "a check changed a message's flags";

    // The quick view of d, now number 3, retrieves d.
    MessageEntry picked;
    ASSERT_EQ(account->copyEntry(2, &picked), 1);
    std::vector<char> buffer(picked.size + 300);
    picked.lendText(buffer.data(), (int)buffer.size());
    int logged = logoutCount("mail");
    EXPECT_EQ(account->fetchMessage(&picked), FETCH_DONE);
    picked.takeText();
    EXPECT_NE(strstr(buffer.data(), "Message-ID: <d@example.org>"), nullptr);
    EXPECT_EQ(lastLogout("mail", logged), (PopCounts{0, 1, 0}));
    // Its RETR has marked that one message read; no check marked any.
    int marked = 0;
    for (const std::string& flags : maildir->flags())
        marked += flags == "S";
    EXPECT_EQ(marked, 1);

    maildir->clear();
    EXPECT_EQ(check(&counts), 0);
    EXPECT_EQ(account->messageCount, 0);
    EXPECT_EQ(account->entryCount, 0);
    EXPECT_EQ(readSenders(*account), Texts{});
}

// A refused password fails the check and keeps the table: afterwards only
// the messages that arrived meanwhile are new.
TEST_F(DovecotAccount, RefusedPasswordKeepsTheTable)
{
    PopCounts counts;
    put("ann@example.org", "a@example.org");
    put("bob@example.org", "b@example.org");
    ASSERT_EQ(check(&counts), 1);

    strcpy(account->password, "wrong");
    EXPECT_EQ(account->check(), -1);
    EXPECT_EQ(account->status, 0);
    EXPECT_EQ(account->newMail, 1);
    EXPECT_EQ(account->messageCount, 2);
    EXPECT_EQ(readMessageIds(*account), (Texts{"a@example.org", "b@example.org"}));

    strcpy(account->password, "pw-mail");
    EXPECT_EQ(check(&counts), 0);
    EXPECT_EQ(account->status, 1);

    put("cy@example.org", "c@example.org");
    EXPECT_EQ(check(&counts), 1);
    EXPECT_EQ(readMessageIds(*account), (Texts{"a@example.org", "b@example.org", "c@example.org"}));
}

// A message without "Return-Path:" has no sender but its own Message-ID; a
// message without Message-ID has an empty one. Neither takes the values of
// the message before it.
TEST_F(DovecotAccount, MissingHeaders)
{
    PopCounts counts;
    put("ann@example.org", "a@example.org");
    put("", "b@example.org");
    put("cy@example.org", "");
    EXPECT_EQ(check(&counts), 1);
    EXPECT_EQ(readSenders(*account), (Texts{"ann@example.org", "", "cy@example.org"}));
    EXPECT_EQ(readMessageIds(*account), (Texts{"a@example.org", "b@example.org", ""}));
    EXPECT_EQ(check(&counts), 0);
    EXPECT_EQ(account->entryCount, 3);
}

// Two equal messages are both new in one check: two entries. On the next
// check each matches an entry of its own, so the table keeps both, as many
// as the server counts.
TEST_F(DovecotAccount, TwoEqualMessages)
{
    PopCounts counts;
    put("ann@example.org", "a@example.org");
    put("ann@example.org", "a@example.org");
    EXPECT_EQ(check(&counts), 1);
    EXPECT_EQ(readMessageIds(*account), (Texts{"a@example.org", "a@example.org"}));
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2}));

    EXPECT_EQ(check(&counts), 0);
    EXPECT_EQ(account->messageCount, 2);
    EXPECT_EQ(readMessageIds(*account), (Texts{"a@example.org", "a@example.org"}));
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2}));
}

// The same Message-ID with another size is another message.
TEST_F(DovecotAccount, SizeChangeUnderTheSameId)
{
    PopCounts counts;
    std::string a = put("ann@example.org", "a@example.org", "Short.\r\n");
    ASSERT_EQ(check(&counts), 1);
    int oldSize = readTable(*account)[0].size;

    maildir->remove(a);
    put("ann@example.org", "a@example.org", "A longer body than before.\r\n");
    EXPECT_EQ(check(&counts), 1);
    std::vector<MessageEntry> table = readTable(*account);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_GT(table[0].size, oldSize);
}

// Of a mailbox of more than 256 messages only the newest 256 are read and
// tracked, and the count is what the server holds. One arrival is new once.
TEST_F(DovecotAccount, MoreThan256Messages)
{
    PopCounts counts;
    char sender[32];
    for (int i = 1; i <= 300; i++) {
        snprintf(sender, sizeof sender, "m%d@example.org", i);
        put(sender, std::string(sender) + ".id");
    }
    EXPECT_EQ(check(&counts), 1);
    EXPECT_EQ(account->messageCount, 300);
    EXPECT_EQ(account->entryCount, MAX_MESSAGES);
    EXPECT_EQ(counts, (PopCounts{256, 0, 0}));
    Texts senders = readSenders(*account);
    ASSERT_EQ(senders.size(), 256u);
    EXPECT_EQ(senders.front(), "m45@example.org");
    EXPECT_EQ(senders.back(), "m300@example.org");

    EXPECT_EQ(check(&counts), 0);
    EXPECT_EQ(counts, (PopCounts{0, 0, 0}));

    put("m301@example.org", "m301@example.org.id");
    EXPECT_EQ(check(&counts), 1);
    EXPECT_EQ(account->messageCount, 301);
    EXPECT_EQ(account->entryCount, MAX_MESSAGES);
    senders = readSenders(*account);
    ASSERT_EQ(senders.size(), 256u);
    EXPECT_EQ(senders.front(), "m46@example.org");
    EXPECT_EQ(senders.back(), "m301@example.org");
    EXPECT_EQ(numbers().back(), 301);

    EXPECT_EQ(check(&counts), 0);
    EXPECT_EQ(account->newMail, 0);
}

// A mailbox far larger than the window: after the first check the checks
// ask the window's messages alone, and find what the whole listing found.
TEST_F(DovecotAccount, FarLargerThanTheWindow)
{
    PopCounts counts;
    std::vector<std::string> names;
    char sender[32];
    for (int i = 1; i <= 600; i++) {
        snprintf(sender, sizeof sender, "m%d@example.org", i);
        names.push_back(put(sender, std::string(sender) + ".id"));
    }
    EXPECT_EQ(check(&counts), 1);
    EXPECT_EQ(counts, (PopCounts{256, 0, 0}));
    EXPECT_EQ(account->messageCount, 600);

    EXPECT_EQ(check(&counts), 0);
    EXPECT_EQ(counts, (PopCounts{0, 0, 0}));
    EXPECT_EQ(account->messageCount, 600);

    put("m601@example.org", "m601@example.org.id");
    EXPECT_EQ(check(&counts), 1);
    EXPECT_EQ(counts, (PopCounts{1, 0, 0}));
    EXPECT_EQ(account->messageCount, 601);

    maildir->remove(names[0]);
    EXPECT_EQ(check(&counts), 0);
    EXPECT_EQ(counts, (PopCounts{0, 0, 0}));
    EXPECT_EQ(account->messageCount, 600);
    Texts senders = readSenders(*account);
    ASSERT_EQ(senders.size(), 256u);
    EXPECT_EQ(senders.front(), "m346@example.org");
    EXPECT_EQ(senders.back(), "m601@example.org");
    EXPECT_EQ(numbers().front(), 345);
    EXPECT_EQ(numbers().back(), 600);
    for (const std::string& flags : maildir->flags())
        EXPECT_EQ(flags, "") << "a check changed a message's flags";
}
