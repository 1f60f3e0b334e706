// The IMAP side of the test run's Dovecot as a client meets it on port 143,
// after the changes a mail client makes through doveadm.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "tests/support/imap_mailbox.h"
#include "tests/support/maildir.h"

namespace {

// Changes mail through the mailbox helper and checks the outcome over a second path, a plain IMAP
// conversation on a socket of its own. The fixture clears the user's mail before and after a test
// and skips the test when there is no server address. unseen() logs in on a new connection at each
// call, so it reports what the server holds at that moment, not the view of an older session. It
// looks with EXAMINE, which opens a folder read-only, so the looking itself changes no flag.
const char USER[] = "imap";

// One conversation, a command at a time.
class Conversation {
public:
    explicit Conversation(const char* address)
    {
        socket_ = socket(AF_INET, SOCK_STREAM, 0);
        // A server silent for 30 seconds makes recv fail, and line() takes that as the end, so a
        // test fails instead of hanging.
        timeval bound = {30, 0};
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        sockaddr_in peer = {};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(143);
        inet_pton(AF_INET, address, &peer.sin_addr);
        // After a failed connect the greeting stays empty and command() gives empty strings, so
        // the failure shows in the expectations of the test.
        if (connect(socket_, (sockaddr*)&peer, sizeof peer) == 0) greeting = line();
    }
    ~Conversation() { close(socket_); }

    // Sends the command under a tag of its own and gives its responses, the
    // tagged one last.
    std::string command(const std::string& text)
    {
        // Tags count from a1 in each conversation, which is why callers can look for "a1 OK "
        // after the first command. The blank belongs to the tag and keeps "a1 " from matching "a10
        // ".
        std::string tag = "a" + std::to_string(++tags) + " ";
        std::string out = tag + text + "\r\n";
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the whole test process.
        if (send(socket_, out.data(), out.size(), MSG_NOSIGNAL) != (ssize_t)out.size()) return std::string();
        std::string responses;
        for (;;) {
            std::string next = line();
            responses += next;
            // An empty line means the end or the time bound: the responses so far are returned,
            // without a tagged one.
            if (next.empty() || next.compare(0, tag.size(), tag) == 0) return responses;
        }
    }

    // Whatever else comes until the server closes.
    std::string rest()
    {
        std::string all;
        // A blank line from the server arrives as CR LF and is not empty, so it does not stop the
        // loop.
        for (std::string next = line(); !next.empty(); next = line()) all += next;
        return all;
    }

    std::string greeting;

private:
    // The next line with its CR LF, or what came before the end or the bound.
    std::string line()
    {
        for (;;) {
            // One receive can bring several lines or half of one, so the buffer is searched before
            // more is read.
            size_t end = buffer.find("\r\n");
            if (end != std::string::npos) {
                std::string text = buffer.substr(0, end + 2);
                buffer.erase(0, end + 2);
                return text;
            }
            char chunk[4096];
            ssize_t n = recv(socket_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                std::string text;
                // The unfinished tail is handed out once and leaves the buffer empty; the next
                // call at the end then gives "", which stops the loops of the callers.
                text.swap(buffer);
                return text;
            }
            buffer.append(chunk, (size_t)n);
        }
    }

    int socket_ = -1;
    int tags = 0;
    std::string buffer;
};

class DovecotImap : public ::testing::Test {
protected:
    void SetUp() override
    {
        address = dovecotAddress();
        if (address == nullptr) GTEST_SKIP() << "no Dovecot in this run";
        DovecotMaildir(USER).clear();
    }
    void TearDown() override
    {
        // TearDown runs after a skipped SetUp too, hence the second look at the address.
        if (address != nullptr) DovecotMaildir(USER).clear();
    }

    // The UIDs that UID SEARCH UNSEEN gives, as the server wrote them
    // ("3 4"), or "(no folder)" when EXAMINE is refused.
    std::string unseen(const std::string& folder = "INBOX")
    {
        Conversation imap(address);
        imap.command("LOGIN imap pw-imap");
        // EXAMINE is the second command, so its tag is a2. The leading CR LF is there because
        // untagged lines come before the tagged one.
        if (imap.command("EXAMINE \"" + folder + "\"").find("\r\na2 OK ") == std::string::npos) return "(no folder)";
        std::string found = imap.command("UID SEARCH UNSEEN");
        if (found.compare(0, 8, "* SEARCH") != 0) return "(" + found + ")";
        // "* SEARCH 3 4" leaves " 3 4", and the first blank is then cut off. With no hits nothing
        // is left, and substr(1) would throw on the empty string.
        std::string uids = found.substr(8, found.find("\r\n") - 8);
        return uids.empty() ? uids : uids.substr(1);
    }

    const char* address = nullptr;
    DovecotImapMailbox mailbox{USER};
};

const char MESSAGE[] = "From: Ann <ann@example.org>\r\nSubject: one\r\nMessage-ID: <1@example.org>\r\n\r\nHello.\r\n";

TEST_F(DovecotImap, ServesImapOnItsAddress)
{
    Conversation imap(address);
    EXPECT_EQ(0u, imap.greeting.find("* OK [CAPABILITY IMAP4rev1 ")) << imap.greeting;
    EXPECT_NE(std::string::npos, imap.greeting.find(" IDLE")) << imap.greeting;
    EXPECT_NE(std::string::npos, imap.command("LOGIN imap pw-imap").find("a1 OK "));
}

TEST_F(DovecotImap, DeliveredMessageIsUnseenUntilMarkedRead)
{
    ASSERT_TRUE(mailbox.deliver(MESSAGE));
    ASSERT_EQ(1u, mailbox.flags().size());
    uint32_t uid = mailbox.flags().begin()->first;
    EXPECT_EQ(std::to_string(uid), unseen());
    EXPECT_EQ(std::string::npos, mailbox.flags()[uid].find("\\Seen"));

    ASSERT_TRUE(mailbox.markSeen(uid));
    // Empty means a search that found nothing; a failed one would come back in parentheses.
    EXPECT_EQ("", unseen());
    EXPECT_EQ(0u, mailbox.flags()[uid].find("\\Seen")) << mailbox.flags()[uid];

    ASSERT_TRUE(mailbox.removeFlags("\\Seen", uid));
    EXPECT_EQ(std::to_string(uid), unseen());
}

TEST_F(DovecotImap, ReadOnlyLookLeavesFlagsAsTheyWere)
{
    ASSERT_TRUE(mailbox.deliver(MESSAGE));
    ASSERT_TRUE(mailbox.deliver(MESSAGE));
    ASSERT_EQ(2u, mailbox.flags().size());
    ASSERT_TRUE(mailbox.addFlags("\\Flagged", mailbox.flags().begin()->first));
    auto before = mailbox.flags();
    {
        // BODY.PEEK[] reads the text without setting \Seen. The inner scope ends this connection
        // before the flags are read again.
        Conversation imap(address);
        imap.command("LOGIN imap pw-imap");
        imap.command("EXAMINE INBOX");
        std::string fetched = imap.command("UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[])");
        EXPECT_NE(std::string::npos, fetched.find("Subject: one")) << fetched;
    }
    EXPECT_EQ(before, mailbox.flags());
    EXPECT_EQ(2u, before.size());
}

TEST_F(DovecotImap, FolderHoldsItsOwnMail)
{
    EXPECT_EQ("(no folder)", unseen("Lists/Nowhere"));
    // A folder stays for the rest of the run, and a second create is refused.
    mailbox.createFolder("Lists/Dev");
    std::string before = unseen("Lists/Dev");
    ASSERT_NE("(no folder)", before);
    ASSERT_TRUE(mailbox.deliver(MESSAGE, "Lists/Dev"));
    std::string after = unseen("Lists/Dev");
    // The folder may hold mail already, so the old list must be the start of the new one: "3" may
    // become "3 4", since new mail takes a higher UID.
    EXPECT_EQ(0u, after.find(before)) << after;
    EXPECT_GT(after.size(), before.size());
    EXPECT_NE(0u, mailbox.uidValidity("Lists/Dev"));
    EXPECT_EQ("", unseen("INBOX"));
}

TEST_F(DovecotImap, KickEndsTheUsersConnection)
{
    Conversation imap(address);
    imap.command("LOGIN imap pw-imap");
    EXPECT_TRUE(mailbox.kick());
    // command() has consumed everything up to the tagged line of the login, so the farewell must
    // be all that is left.
    EXPECT_EQ("* BYE Server shutting down.\r\n", imap.rest());
}

}  // namespace
