// The IMAP client against a real Dovecot: the login, EXAMINE, the unseen
// messages, their headers and a whole message, and that none of it changes
// a flag of the Maildir.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "tests/imap/imap_session.h"
#include "tests/support/maildir.h"

namespace {

// Logs in to a real Dovecot as one fixed user and compares what the client reports with messages
// the tests have just put into that user's Maildir. The fixture skips a test when no server
// address is given, and otherwise empties the Maildir before and after it, so counts and flags
// start from nothing. One test runs a mail check and a quick view from end to end; the other goes
// through refusals that leave the connection usable, and a login that is refused.
const char USER[] = "imap";
const char PASSWORD[] = "pw-imap";

// The subject also forms the Message-ID, so each message in a test needs a subject of its own.
// Lines end in CRLF, so size() can be compared with the size the server reports.
std::string message(const std::string& sender, const std::string& subject, const std::string& body)
{
    return "From: " + sender + "\r\nTo: imap@example.org\r\nSubject: " + subject + "\r\nDate: Thu, 24 Dec 2026 10:00:00 +0000\r\n"
           "Message-ID: <" + subject + "@example.org>\r\n\r\n" + body;
}

// A message that a mail client has read already: in cur/ with \Seen.
void putSeen(const std::string& bytes)
{
    // The file is written in tmp/ and then renamed, so the server never finds a half-written
    // message in cur/. The suffix ":2,S" is the Maildir form of the seen flag.
    std::string directory = std::string(getenv("QUORVANE_DOVECOT_HOME")) + "/" + USER + "/Maildir";
    static int sequence = 0;
    std::string name = "1700000000.M" + std::to_string(++sequence) + "P1.quorvane-seen";
    {
        // The inner block closes the stream, which flushes the bytes before the file changes owner
        // and is moved.
        std::ofstream out(directory + "/tmp/" + name, std::ios::binary);
        out << bytes;
    }
#ifndef _WIN32
    if (chown((directory + "/tmp/" + name).c_str(), 65534, 65534) != 0) perror("chown");
#endif
    std::rename((directory + "/tmp/" + name).c_str(), (directory + "/cur/" + name + ":2,S").c_str());
}

class ImapDovecot : public ::testing::Test {
protected:
    void SetUp() override
    {
        address = dovecotAddress();
        if (address == nullptr) GTEST_SKIP() << "no Dovecot in this run";
        maildir.reset(new DovecotMaildir(USER));
        maildir->clear();
    }
    void TearDown() override
    {
        // TearDown runs after a skipped SetUp too, and then there is no Maildir object to clear.
        if (maildir) maildir->clear();
    }
    // Gives 0 when the greeting fails, otherwise the result of login(), so a test need only
    // compare with 1.
    int logIn(ImapConnection* connection)
    {
        if (openImap(connection, address) != IMAP_GREETED) return 0;
        return connection->login(USER, PASSWORD);
    }

    const char* address = nullptr;
    std::unique_ptr<DovecotMaildir> maildir;
};

TEST_F(ImapDovecot, ACheckAndAQuickViewLeaveEveryFlagAsItWas)
{
    putSeen(message("old@example.org", "read", "Read already.\r\n"));
    const std::string first = message("Ann <ann@example.org>", "first", "Hello.\r\n");
    const std::string second = message("bob@example.org", "second", std::string(5000, 'x') + "\r\n");
    maildir->put(first);
    maildir->put(second);
    // Taken after all three messages are in place and before the client connects, so any later
    // difference arose during the session.
    auto flagsBefore = maildir->files();

    ImapConnection connection;
    ASSERT_EQ(openImap(&connection, address), IMAP_GREETED);
    EXPECT_TRUE(connection.capabilities & IMAP_CAPABILITY_IMAP4REV1);
    // LOGIN, EXAMINE and SEARCH are all sent before an answer is read. The end calls must then
    // follow in the same order as the begin calls.
    ASSERT_EQ(connection.beginLogin(USER, PASSWORD), 1);
    ASSERT_EQ(connection.beginExamine("INBOX"), 1);
    ASSERT_EQ(connection.beginSearchUnseen(), 1);
    EXPECT_EQ(connection.endLogin(), 1);
    FolderState state;
    EXPECT_EQ(connection.endExamine(&state), 1);
    // One message already read and two new ones make 3, and the search below finds only the 2
    // unseen.
    EXPECT_EQ(state.exists, 3u);
    EXPECT_NE(state.uidValidity, 0u);
    EXPECT_GT(state.uidNext, 3u);
    EXPECT_EQ(state.readOnly, 1);
    unsigned uids[256];
    int total = 0;
    EXPECT_EQ(connection.endSearchUnseen(uids, 256, &total), 1);
    ASSERT_EQ(total, 2);
    EXPECT_LT(uids[1], state.uidNext);

    LentText text(2048);
    MessageEntry entry;
    text.lendTo(&entry);
    HeaderRecord record;
    EXPECT_EQ(connection.fetchHeaders(uids, total, &entry, HeaderRecord::sink, &record), 1);
    ASSERT_EQ(record.lines.size(), 2u);
    EXPECT_EQ(record.lines[0], std::to_string(uids[0]) + " " + std::to_string(first.size()) +
                                   " From: Ann <ann@example.org>\r\nSubject: first\r\n"
                                   "Date: Thu, 24 Dec 2026 10:00:00 +0000\r\nMessage-ID: <first@example.org>\r\n\r\n");
    // The record reads "UID size headers". For "3 5139 From: ..." the search from index 3 starts
    // inside the size and stops at the space behind it, which leaves "3 5139".
    EXPECT_EQ(record.lines[1].substr(0, record.lines[1].find(' ', 3)),
              std::to_string(uids[1]) + " " + std::to_string(second.size()));
    // The text is taken back from the entry before another one is lent to it.
    entry.takeText();

    LentText whole(8192);
    whole.lendTo(&entry);
    EXPECT_EQ(connection.fetchBody(uids[1], &entry), IMAP_BODY_WHOLE);
    EXPECT_EQ(whole.text(), second);
    entry.takeText();
    EXPECT_EQ(connection.logout(), 1);
    connection.close();

    EXPECT_EQ(maildir->files(), flagsBefore);
    // Equality alone would also hold if the flags had been there from the start, so this counts
    // that the two new messages really have none.
    int unflagged = 0;
    for (const auto& file : maildir->files()) unflagged += file.second.empty();
    EXPECT_EQ(unflagged, 2);
}

TEST_F(ImapDovecot, AMissingFolderAGoneUidAndAWrongPassword)
{
    maildir->put(message("ann@example.org", "only", "Hi.\r\n"));
    ImapConnection connection;
    ASSERT_EQ(logIn(&connection), 1);
    FolderState state;
    EXPECT_EQ(connection.examine("Lists/Dev", &state), 0);
    EXPECT_EQ(connection.failure, FAILURE_FOLDER_MISSING);
    // The test clears the reason itself. The refused EXAMINE did not end the session: STATUS and
    // EXAMINE of INBOX go on under the same login.
    connection.failure = FAILURE_NONE;
    EXPECT_EQ(connection.status("INBOX", &state), 1);
    EXPECT_EQ(state.exists, 1u);
    EXPECT_EQ(state.unseen, 1u);
    EXPECT_GT(state.uidNext, 1u);
    EXPECT_EQ(connection.examine("INBOX", &state), 1);
    MessageEntry entry;
    LentText text(256);
    text.lendTo(&entry);
    // INBOX holds one message, and 77 is taken to be a UID it does not have.
    EXPECT_EQ(connection.fetchBody(77, &entry), IMAP_BODY_GONE);
    entry.takeText();
    EXPECT_EQ(connection.logout(), 1);
    connection.close();

    // The same connection object is opened again after close(). A refused password gives 0 and a
    // reason.
    ASSERT_EQ(openImap(&connection, address), IMAP_GREETED);
    EXPECT_EQ(connection.login(USER, "wrong"), 0);
    EXPECT_EQ(connection.failure, FAILURE_PASSWORD_REFUSED);
    connection.close();
}

}  // namespace
