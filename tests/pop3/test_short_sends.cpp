// Sending to a peer that takes 10 bytes per send.
#include <gtest/gtest.h>

#include <string>

#include "base/message_entry.h"
#include "tests/pop3/session.h"
#include "tests/pop3/short_send_calls.h"

namespace {

TEST(ShortSends, SendAllGoesOnUntilEveryByteIsSent)
{
    const std::string userLine = "USER " + std::string(31, 'u') + "\r\n";
    ASSERT_EQ(userLine.size(), 38u);
    ScriptedServer server("127.0.0.59", greeted({expect(userLine), send("+OK\r\n")}));
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.59"));
    shortSendCalls = 0;
    EXPECT_EQ(connection.sendAll(userLine.data(), 38, IO_TIMEOUT_SECONDS), 38);
    EXPECT_EQ(shortSendCalls, 4);
    connection.close();
    EXPECT_EQ(server.received(), userLine);
}

}  // namespace

namespace {

// Queued header requests through sends of 10 bytes, to a server that reads
// one line and answers it before it reads the next: each request is on its
// way whole before its reply is waited for, and each reply meets its own.
TEST(ShortSends, QueuedLinesGoOutAsTheRepliesAreRead)
{
    Script steps;
    std::string lines;
    for (int n = 1; n <= 12; n++) {
        std::string line = "TOP " + std::to_string(n) + " 0\r\n";
        steps.push_back(expect(line));
        steps.push_back(send("+OK\r\nMessage-ID: <" + std::to_string(n) + "@x>\r\n\r\n.\r\n"));
        lines += line;
    }
    ScriptedServer server("127.0.0.215", greeted(steps));
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.215"));
    connection.capabilities = CAPABILITY_TOP | CAPABILITY_PIPELINING;
    connection.capabilitiesKnown = 1;
    const int numbers[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(connection.requestHeaders(numbers, 12), 1);
    for (int n = 1; n <= 12; n++) {
        SCOPED_TRACE(n);
        char text[2048] = "";
        MessageEntry entry;
        entry.lendText(text, sizeof text);
        ASSERT_EQ(connection.retrieveRequested(&entry), 1);
        entry.takeText();
        EXPECT_NE(std::string(text).find("<" + std::to_string(n) + "@x>"), std::string::npos) << text;
    }
    EXPECT_EQ(connection.lost, 0);
    connection.close();
    EXPECT_EQ(server.received(), lines);
}

}  // namespace
