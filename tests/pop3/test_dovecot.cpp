// Retrieval from a real Dovecot: the message comes back whole or as its
// header block, the client asks what it should (Dovecot's log counts TOP and
// RETR), and reading headers leaves the message unread.
#include <gtest/gtest.h>

#include <memory>

#include "base/message_entry.h"
#include "tests/pop3/session.h"
#include "tests/support/maildir.h"

namespace {

const char USER[] = "pop3";
const char PASSWORD[] = "pw-pop3";

std::string headerBlock(size_t size)
{
    return "From: Ann <ann@example.org>\r\nTo: pop3@example.org\r\nSubject: " + std::to_string(size) +
           " bytes\r\nMessage-ID: <m" + std::to_string(size) + "@example.org>\r\n\r\n";
}

// A message of about `size` bytes with CR LF line ends, some of whose lines
// start with a full stop (few enough that the doubled stops fit in 300 bytes).
std::string message(size_t size)
{
    std::string text = headerBlock(size);
    for (int line = 0; text.size() < size; ++line) {
        text += (line % 97 == 3 && line < 2000 ? "." : "") + std::string(70, (char)('a' + line % 26)) + "\r\n";
    }
    return text;
}

// The message as a POP3 server sends it: leading full stops doubled.
std::string stuffed(const std::string& text)
{
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        end = end == std::string::npos ? text.size() : end + 2;
        if (text[start] == '.') out += '.';
        out += text.substr(start, end - start);
        start = end;
    }
    return out;
}

// What follows the status line.
std::string afterStatusLine(const std::string& text)
{
    size_t end = text.find("\r\n");
    return end == std::string::npos ? std::string() : text.substr(end + 2);
}

class Dovecot : public ::testing::Test {
protected:
    void SetUp() override
    {
        address = dovecotAddress();
        if (address == nullptr) GTEST_SKIP() << "QUORVANE_DOVECOT_ADDRESS is not set";
        startSockets();
        maildir.reset(new DovecotMaildir(USER));
        maildir->clear();
    }
    void TearDown() override
    {
        if (maildir) maildir->clear();
    }

    // One conversation that retrieves message 1 in the mode; gives the text.
    int retrieveFirst(int mode, std::string* text)
    {
        Pop3Connection connection;
        if (!openAndGreet(&connection, address) || !connection.user(USER) || !connection.pass(PASSWORD)) return -1;
        MessageEntry entry;
        if (!connection.list(&entry, 1)) return -1;
        int capacity = mode == RETRIEVE_HEADERS ? 2048 : entry.size + 300;
        std::unique_ptr<char[]> buffer(new char[capacity]);
        entry.lendText(buffer.get(), capacity);
        int result = connection.retrieve(&entry, mode);
        entry.takeText();
        *text = buffer.get();
        connection.quit();
        connection.close();
        return result;
    }

    const char* address = nullptr;
    std::unique_ptr<DovecotMaildir> maildir;
};

TEST_F(Dovecot, MessagesComeBackWholeOrAsTheirHeaderBlock)
{
    for (size_t size : {size_t(60), size_t(64 * 1024), size_t(5 * 1024 * 1024)}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        maildir->clear();
        const std::string text = message(size);
        std::string name = maildir->put(text);
        size_t logouts = dovecotLogouts(USER).size();

        std::string headers;
        ASSERT_EQ(retrieveFirst(RETRIEVE_HEADERS, &headers), 1);
        EXPECT_EQ(headers.substr(0, 3), "+OK");
        EXPECT_EQ(afterStatusLine(headers).substr(0, headerBlock(size).size()), headerBlock(size));
        EXPECT_LT(headers.size(), 2048u);
        std::string logout = dovecotLogout(USER, logouts);
        EXPECT_NE(logout.find("top=1/"), std::string::npos) << logout;
        EXPECT_NE(logout.find("retr=0/0"), std::string::npos) << logout;
        ASSERT_EQ(maildir->files().size(), 1u);
        EXPECT_EQ(maildir->files()[0].second.find('S'), std::string::npos) << "headers marked the message read";

        std::string whole;
        ASSERT_EQ(retrieveFirst(RETRIEVE_WHOLE, &whole), 1);
        EXPECT_EQ(whole.substr(0, 3), "+OK");
        EXPECT_TRUE(afterStatusLine(whole) == stuffed(text) + ".\r\n") << "whole message differs";
        logout = dovecotLogout(USER, logouts + 1);
        EXPECT_NE(logout.find("top=0/0"), std::string::npos) << logout;
        EXPECT_NE(logout.find("retr=1/"), std::string::npos) << logout;
        // RETR is what marks a message read, which the check must not do.
        ASSERT_EQ(maildir->files().size(), 1u);
        EXPECT_NE(maildir->files()[0].second.find('S'), std::string::npos);
        maildir->remove(name);
    }
}

// A message stored with LF line ends is served with CR LF; a check of two
// messages asks TOP for each and leaves both unread.
TEST_F(Dovecot, ACheckLeavesTheFlagsAsTheyWere)
{
    maildir->put("From: a@example.org\nSubject: one\n\nshort\n");
    maildir->put("From: b@example.org\nSubject: two\n\n.dotted\n");
    size_t logouts = dovecotLogouts(USER).size();
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, address));
    ASSERT_EQ(connection.user(USER), 1);
    ASSERT_EQ(connection.pass(PASSWORD), 1);
    int count = 0, total = 0;
    ASSERT_EQ(connection.stat(&count, &total), 1);
    ASSERT_EQ(count, 2);
    char headerBuffer[2048];
    for (int i = 1; i <= count; ++i) {
        MessageEntry entry;
        ASSERT_EQ(connection.list(&entry, i), 1);
        entry.lendText(headerBuffer, sizeof headerBuffer);
        EXPECT_EQ(connection.retrieve(&entry, RETRIEVE_HEADERS), 1);
        entry.takeText();
        EXPECT_NE(std::string(headerBuffer).find(i == 1 ? "\r\nSubject: one\r\n\r\n" : "\r\nSubject: two\r\n\r\n"),
                  std::string::npos) << headerBuffer;
    }
    EXPECT_EQ(connection.quit(), 1);
    connection.close();
    std::string logout = dovecotLogout(USER, logouts);
    EXPECT_NE(logout.find("top=2/"), std::string::npos) << logout;
    EXPECT_NE(logout.find("retr=0/0"), std::string::npos) << logout;
    EXPECT_NE(logout.find("del=0/"), std::string::npos) << logout;
    for (const auto& file : maildir->files()) EXPECT_EQ(file.second.find('S'), std::string::npos) << file.first;
}

}  // namespace
