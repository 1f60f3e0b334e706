// Sending to a peer that takes 10 bytes per send.
#include <gtest/gtest.h>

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
