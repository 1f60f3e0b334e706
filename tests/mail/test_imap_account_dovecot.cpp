// IMAP account checks end to end against the harness's Dovecot (user
// "mail"): messages are saved into its folders and their flags changed as
// the user's mail client would, and each check is judged by the table the
// tray menu reads, by what it announced, and by the flags the server holds
// before and after.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/account.h"
#include "tests/mail/imap_mailbox.h"
#include "tests/mail/table_reader.h"
#include "tests/support/maildir.h"
#include "tests/support/scripted_server.h"

namespace {

typedef std::vector<std::string> Texts;

std::string message(const std::string& from, const std::string& id, const std::string& body = "Hello.\r\n")
{
    return "From: " + from + "\r\nTo: mail@example.org\r\nSubject: " + id +
           "\r\nDate: Fri, 25 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + id + ">\r\n\r\n" + body;
}

class ImapDovecotAccount : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!imapMailboxAvailable())
            GTEST_SKIP() << "no Dovecot in this run";
        startSockets();
        mailbox.reset(new ImapMailbox("mail"));
        mailbox->clear();
        account.reset(new Account("mail", "pw-mail", dovecotAddress()));
        account->protocol = PROTOCOL_IMAP;
        account->port = IMAP_PORT;
    }

    void watch(const Texts& folders)
    {
        account->folderCount = (int)folders.size();
        for (size_t f = 0; f < folders.size(); f++)
            strcpy(account->folders[f], folders[f].c_str());
    }

    // The UID of the table's entry with that Message-ID; 0 when none.
    unsigned uidOf(const std::string& id)
    {
        for (const MessageEntry& entry : readTable(*account))
            if (entry.messageId == id)
                return entry.uid;
        return 0;
    }

    std::unique_ptr<ImapMailbox> mailbox;
    std::unique_ptr<Account> account;
};

}  // namespace

// The unseen messages are the count and the rows, by From's address; a
// message read already is neither; the second check announces nothing, and
// no check changes a flag.
TEST_F(ImapDovecotAccount, UnseenMessagesAreCountedAndAnnouncedOnce)
{
    mailbox->save("INBOX", message("Ann <ann@example.org>", "a@example.org"));
    mailbox->save("INBOX", message("bob@example.org", "b@example.org"));
    mailbox->save("INBOX", message("\"Cy\" <cy@example.org>", "c@example.org"));
    mailbox->addFlags("INBOX", mailbox->uids("INBOX")[1], "\\Seen");
    std::string flags = mailbox->flags("INBOX");

    EXPECT_EQ(account->check(), 1);
    EXPECT_EQ(account->newMail, 1);
    EXPECT_EQ(account->status, 1);
    EXPECT_EQ(readSenders(*account), (Texts{"ann@example.org", "cy@example.org"}));
    EXPECT_EQ(readMessageIds(*account), (Texts{"a@example.org", "c@example.org"}));
    EXPECT_EQ(account->messageCount, 2);

    EXPECT_EQ(account->check(), 0);
    EXPECT_EQ(account->newMail, 0);
    EXPECT_EQ(readMessageIds(*account), (Texts{"a@example.org", "c@example.org"}));
    EXPECT_EQ(account->messageCount, 2);
    EXPECT_EQ(mailbox->flags("INBOX"), flags);
}

// Read in the mail client, a message leaves the count and the rows at the
// next check; marked unread again, it is back without being announced.
TEST_F(ImapDovecotAccount, ReadElsewhereLeavesAndUnreadAgainIsNotAnnounced)
{
    mailbox->save("INBOX", message("ann@example.org", "a@example.org"));
    mailbox->save("INBOX", message("bob@example.org", "b@example.org"));
    ASSERT_EQ(account->check(), 1);
    unsigned a = uidOf("a@example.org");
    ASSERT_NE(a, 0u);

    mailbox->addFlags("INBOX", a, "\\Seen");
    EXPECT_EQ(account->check(), 0);
    EXPECT_EQ(readMessageIds(*account), Texts{"b@example.org"});
    EXPECT_EQ(account->messageCount, 1);

    mailbox->removeFlags("INBOX", a, "\\Seen");
    EXPECT_EQ(account->check(), 0);
    EXPECT_EQ(account->newMail, 0);
    EXPECT_EQ(readMessageIds(*account), (Texts{"b@example.org", "a@example.org"}));
    EXPECT_EQ(account->messageCount, 2);

    mailbox->save("INBOX", message("cy@example.org", "c@example.org"));
    EXPECT_EQ(account->check(), 1);
    EXPECT_EQ(account->messageCount, 3);
}

// A check that finds the folder as the last one left it reads nothing, and
// one read elsewhere while another is marked unread, which leaves the
// number of unseen messages as it was, is still seen at the next check.
TEST_F(ImapDovecotAccount, ReadOneAndUnreadAnotherIsSeen)
{
    mailbox->save("INBOX", message("ann@example.org", "a@example.org"));
    mailbox->save("INBOX", message("bob@example.org", "b@example.org"));
    mailbox->save("INBOX", message("cy@example.org", "c@example.org"));
    ASSERT_EQ(account->check(), 1);
    unsigned a = uidOf("a@example.org");
    unsigned b = uidOf("b@example.org");
    mailbox->addFlags("INBOX", b, "\\Seen");
    EXPECT_EQ(account->check(), 0);
    EXPECT_EQ(readMessageIds(*account), (Texts{"a@example.org", "c@example.org"}));
    EXPECT_EQ(account->check(), 0);
    EXPECT_EQ(readMessageIds(*account), (Texts{"a@example.org", "c@example.org"}));

    mailbox->removeFlags("INBOX", b, "\\Seen");
    mailbox->addFlags("INBOX", a, "\\Seen");
    EXPECT_EQ(account->check(), 0);
    EXPECT_EQ(account->newMail, 0);
    EXPECT_EQ(readMessageIds(*account), (Texts{"c@example.org", "b@example.org"}));
    EXPECT_EQ(account->messageCount, 2);
}

// The quick view fetches the message whole and leaves it unread; once the
// message is gone, the view says so.
TEST_F(ImapDovecotAccount, QuickViewLeavesTheMessageUnread)
{
    const std::string text = message("ann@example.org", "a@example.org", std::string(3000, 'x') + "\r\n");
    mailbox->save("INBOX", text);
    ASSERT_EQ(account->check(), 1);
    std::string flags = mailbox->flags("INBOX");

    MessageEntry picked;
    ASSERT_EQ(account->copyEntry(0, &picked), 1);
    EXPECT_EQ(picked.size, (int)text.size());
    std::vector<char> buffer(picked.size + 300);
    picked.lendText(buffer.data(), (int)buffer.size());
    EXPECT_EQ(account->fetchMessage(&picked), FETCH_DONE);
    picked.takeText();
    EXPECT_EQ(std::string(buffer.data()), text);
    EXPECT_EQ(mailbox->flags("INBOX"), flags);
    EXPECT_EQ(flags.find("\\Seen"), std::string::npos);

    // A smaller buffer holds the start of the message.
    std::vector<char> small(1000);
    ASSERT_EQ(account->copyEntry(0, &picked), 1);
    picked.lendText(small.data(), (int)small.size());
    EXPECT_EQ(account->fetchMessage(&picked), RETRIEVED_CUT);
    picked.takeText();
    EXPECT_EQ(std::string(small.data()), text.substr(0, small.size() - 1));

    mailbox->expunge("INBOX", picked.uid);
    picked.lendText(buffer.data(), (int)buffer.size());
    EXPECT_EQ(account->fetchMessage(&picked), FETCH_GONE);
    picked.takeText();
}

// Every folder's unseen messages count, a folder named outside ASCII
// included; new mail in any of them is announced, and reading one elsewhere
// takes it out.
TEST_F(ImapDovecotAccount, SeveralFolders)
{
    mailbox->createFolder("Lists/Dev");
    mailbox->createFolder("Entw\xc3\xbcrfe");
    watch({"INBOX", "Lists/Dev", "Entw\xc3\xbcrfe"});
    mailbox->save("INBOX", message("ann@example.org", "a@example.org"));
    mailbox->save("Lists/Dev", message("bob@example.org", "b@example.org"));
    mailbox->save("Entw\xc3\xbcrfe", message("cy@example.org", "c@example.org"));
    std::string flags = mailbox->flags("Lists/Dev") + mailbox->flags("Entw\xc3\xbcrfe");

    EXPECT_EQ(account->check(), 1);
    EXPECT_EQ(readMessageIds(*account), (Texts{"a@example.org", "b@example.org", "c@example.org"}));
    EXPECT_EQ(account->messageCount, 3);
    EXPECT_EQ(account->check(), 0);
    EXPECT_EQ(mailbox->flags("Lists/Dev") + mailbox->flags("Entw\xc3\xbcrfe"), flags);

    mailbox->save("Lists/Dev", message("dee@example.org", "d@example.org"));
    EXPECT_EQ(account->check(), 1);
    EXPECT_EQ(account->messageCount, 4);

    mailbox->addFlags("Lists/Dev", uidOf("b@example.org"), "\\Seen");
    EXPECT_EQ(account->check(), 0);
    EXPECT_EQ(readMessageIds(*account), (Texts{"a@example.org", "c@example.org", "d@example.org"}));
    EXPECT_EQ(account->messageCount, 3);

    // The quick view opens the message's own folder.
    MessageEntry picked;
    ASSERT_EQ(account->copyEntry(1, &picked), 1);
    std::vector<char> buffer(picked.size + 300);
    picked.lendText(buffer.data(), (int)buffer.size());
    EXPECT_EQ(account->fetchMessage(&picked), FETCH_DONE);
    picked.takeText();
    EXPECT_EQ(std::string(buffer.data()), message("cy@example.org", "c@example.org"));
}

// A folder that does not exist fails the check after the login (the tray
// shows the errors) and says which it is; the table stays as it was.
TEST_F(ImapDovecotAccount, FolderThatDoesNotExist)
{
    mailbox->save("INBOX", message("ann@example.org", "a@example.org"));
    ASSERT_EQ(account->check(), 1);

    watch({"INBOX", "Lists/Nowhere"});
    EXPECT_EQ(account->check(), -1);
    EXPECT_EQ(account->missingFolder, 1);
    EXPECT_EQ(account->status, 1);
    EXPECT_EQ(readMessageIds(*account), Texts{"a@example.org"});

    watch({"Lists/Nowhere"});
    int count = -1;
    EXPECT_EQ(account->test(&count), FAILURE_FOLDER_MISSING);
    EXPECT_EQ(account->missingFolder, 0);
}

// A folder made anew gets another UIDVALIDITY: the messages the account
// knew are matched by Message-ID and size and not announced again; one
// that it did not know is.
TEST_F(ImapDovecotAccount, UidValidityChange)
{
    mailbox->createFolder("Lists/Dev");
    watch({"Lists/Dev"});
    mailbox->save("Lists/Dev", message("ann@example.org", "a@example.org"));
    mailbox->save("Lists/Dev", message("bob@example.org", "b@example.org"));
    ASSERT_EQ(account->check(), 1);
    unsigned former = mailbox->uidValidity("Lists/Dev");

    mailbox->deleteFolder("Lists/Dev");
    mailbox->createFolder("Lists/Dev");
    mailbox->save("Lists/Dev", message("bob@example.org", "b@example.org"));
    mailbox->save("Lists/Dev", message("ann@example.org", "a@example.org"));
    unsigned now = mailbox->uidValidity("Lists/Dev");
    ASSERT_NE(now, former);
    EXPECT_EQ(account->check(), 0);
    EXPECT_EQ(readMessageIds(*account), (Texts{"a@example.org", "b@example.org"}));
    for (const MessageEntry& entry : readTable(*account))
        EXPECT_EQ(entry.uidValidity, now);
    EXPECT_EQ(account->check(), 0);

    mailbox->save("Lists/Dev", message("cy@example.org", "c@example.org"));
    EXPECT_EQ(account->check(), 1);
    EXPECT_EQ(account->messageCount, 3);
}

// The settings program's Test: the unseen messages of the first folder and
// all of its messages; a wrong password; and no flag changed.
TEST_F(ImapDovecotAccount, TestCountsTheFirstFolder)
{
    for (const char* id : {"a@example.org", "b@example.org", "c@example.org"})
        mailbox->save("INBOX", message("ann@example.org", id));
    mailbox->addFlags("INBOX", mailbox->uids("INBOX")[0], "\\Seen");
    std::string flags = mailbox->flags("INBOX");
    int count = -1;
    EXPECT_EQ(account->test(&count), FAILURE_NONE);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(account->testTotal, 3);
    EXPECT_EQ(account->missingFolder, -1);
    EXPECT_EQ(mailbox->flags("INBOX"), flags);

    strcpy(account->password, "wrong");
    EXPECT_EQ(account->test(&count), FAILURE_PASSWORD_REFUSED);
    EXPECT_EQ(account->testTotal, -1);
    EXPECT_EQ(account->check(), -1);
    EXPECT_EQ(account->status, 0);
}

// Of more unseen messages than the table holds, the newest are the rows and
// all are counted; when the newest is read, an older one takes its row
// without being announced.
TEST_F(ImapDovecotAccount, MoreUnseenThanTheTableHolds)
{
    DovecotMaildir maildir("mail");
    for (int i = 1; i <= 300; i++)
        maildir.put(message("ann@example.org", std::to_string(i) + "@example.org"));
    EXPECT_EQ(account->check(), 1);
    EXPECT_EQ(account->entryCount, MAX_MESSAGES);
    EXPECT_EQ(account->messageCount, 300);
    Texts ids = readMessageIds(*account);
    EXPECT_EQ(ids.front(), "45@example.org");
    EXPECT_EQ(ids.back(), "300@example.org");

    mailbox->addFlags("INBOX", uidOf("300@example.org"), "\\Seen");
    EXPECT_EQ(account->check(), 0);
    EXPECT_EQ(account->entryCount, MAX_MESSAGES);
    EXPECT_EQ(account->messageCount, 299);
    ids = readMessageIds(*account);
    EXPECT_EQ(ids.back(), "44@example.org");
}
