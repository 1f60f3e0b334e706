// The transport: greeting, time-outs, closing, and what a hostile server
// can make a greeting cost.
#include <gtest/gtest.h>

#include <vector>

#include "tests/pop3/session.h"

namespace {

// A greeting cut into chunks and the value connectAndGreet must return: 0 for a bad or unfinished
// greeting, otherwise the length of the last chunk, not of the whole line. "+OK re" followed by
// "ady\r\n" gives 5, where command would add up both parts. Callers can rely only on the value
// being above zero.
struct GreetingCase {
    const char* address;
    std::vector<std::string> chunks;
    int expected;
};

TEST(Greeting, ResultFollowsTheStatusAtTheBufferStart)
{
    const GreetingCase cases[] = {
        {"127.0.0.10", {"+OK ready\r\n"}, 11},
        {"127.0.0.11", {"+OK re", "ady\r\n"}, 5},
        {"127.0.0.12", {"+O", "K\r\n"}, 3},
        {"127.0.0.13", {"-ERR busy\r\n"}, 0},
        {"127.0.0.14", {"OK ready\r\n"}, 0},
        {"127.0.0.15", {"+OK\n"}, 4},
        {"127.0.0.16", {"+OK without a line end"}, 0},
        {"127.0.0.17", {}, 0},
    };
    for (const GreetingCase& c : cases) {
        // The hang-up lets the rows without a line end fail at once instead of waiting out the
        // time-out.
        ScriptedServer server(c.address, {sendChunks(c.chunks), hangUp()});
        Pop3Connection connection;
        ASSERT_EQ(connection.open(c.address), 1);
        EXPECT_EQ(connection.connectAndGreet(), c.expected) << c.address;
        EXPECT_EQ(connection.close(), 1);
        // The client must stay silent during the greeting, whether it turns out good or bad.
        EXPECT_EQ(server.received(), "") << c.address;
    }
}

TEST(Greeting, SilentServerGivesZeroAfterTheTimeOut)
{
    ScriptedServer server("127.0.0.18", {stall()});
    Pop3Connection connection;
    ASSERT_EQ(connection.open("127.0.0.18"), 1);
    int result = -2;
    double seconds = secondsOf([&] { result = connection.connectAndGreet(); });
    EXPECT_EQ(result, 0);
    EXPECT_GE(seconds, IO_TIMEOUT_SECONDS - 0.5);
    EXPECT_LT(seconds, HANG_FACTOR * IO_TIMEOUT_SECONDS);
    connection.close();
}

TEST(Greeting, NoServerListening)
{
    // No scripted server runs in this test, so the socket library is started here.
    startSockets();
    Pop3Connection connection;
    ASSERT_EQ(connection.open("127.0.0.19"), 1);
    EXPECT_EQ(connection.connectAndGreet(), 0);
    EXPECT_EQ(connection.close(), 1);
}

// A listener that never accepts, its queue full: the system drops every
// further handshake, as a host behind a firewall that drops them would, and
// a plain connect would wait for the system's minutes-long attempt.
class BlackHole {
public:
    explicit BlackHole(const char* address)
    {
        startSockets();
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_port = htons(POP3_PORT);
        at.sin_addr.s_addr = inet_addr(address);
        listener = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(bind(listener, (const sockaddr*)&at, sizeof at), 0);
        // The shortest backlog that can be asked for, so that few fillers are needed.
        EXPECT_EQ(listen(listener, 0), 0);
        // Fills the queue: connect until one does not complete.
        for (int i = 0; i < 16; i++) {
            SOCKET filler = socket(AF_INET, SOCK_STREAM, 0);
            // Stored before the connect, so the destructor also closes the filler that never
            // completes.
            fillers.push_back(filler);
            // Without this the connect that finds the queue full would itself block for the
            // system's long attempt.
            socketSetBlocking(filler, 0);
            // Set afresh on each turn, because a select may write the remaining time back into it,
            // as Linux does.
            timeval wait = {1, 0};
            // A non-blocking connect normally reports failure while it is still under way, so only
            // the wait tells. The first filler not connected within a second shows that the queue
            // is full.
            if (connect(filler, (const sockaddr*)&at, sizeof at) != 0 &&
                !socketWaitConnected(filler, &wait))
                break;
        }
    }
    ~BlackHole()
    {
        for (SOCKET filler : fillers) closesocket(filler);
        closesocket(listener);
    }

private:
    // Never passed to accept(), so finished handshakes stay in its queue and keep it full.
    SOCKET listener;
    std::vector<SOCKET> fillers;
};

TEST(Greeting, BlackHoledHostGivesUpAtTheConnectBound)
{
    BlackHole hole("127.0.0.23");
    Pop3Connection connection;
    ASSERT_EQ(connection.open("127.0.0.23"), 1);
    int result = -2;
    double seconds = secondsOf([&] { result = connection.connectAndGreet(); });
    EXPECT_EQ(result, 0);
    // The lower bound tells a dropped handshake from a refused one, which would return 0 at once
    // and prove nothing about the time limit.
    EXPECT_GE(seconds, CONNECT_TIMEOUT_SECONDS - 0.5);
    EXPECT_LT(seconds, HANG_FACTOR * CONNECT_TIMEOUT_SECONDS);
    EXPECT_EQ(connection.close(), 1);
}

// open returns 1 even for a name that does not resolve; the failure is kept as address family 0
// and surfaces in connectAndGreet. A caller must not read the 1 as a host that was found.
TEST(Greeting, UnresolvableHostFailsAtTheConnect)
{
    startSockets();
    Pop3Connection connection;
    EXPECT_EQ(connection.open("no-such-host.invalid"), 1);
    EXPECT_EQ(connection.serverAddress.sin_family, 0);
    EXPECT_EQ(connection.connectAndGreet(), 0);
    EXPECT_EQ(connection.close(), 1);
    // 0 marks a connection that holds no socket.
    EXPECT_EQ(connection.sock, (SOCKET)0);
}

TEST(Greeting, OpenResolvesToPort110)
{
    startSockets();
    Pop3Connection connection;
    ASSERT_EQ(connection.open("127.0.0.20"), 1);
    EXPECT_EQ(connection.serverAddress.sin_family, AF_INET);
    EXPECT_EQ(ntohs(connection.serverAddress.sin_port), 110);
    EXPECT_EQ(connection.serverAddress.sin_addr.s_addr, inet_addr("127.0.0.20"));
    connection.close();
}

TEST(Greeting, LongGreetingIsReadThroughAndTheConversationStaysInStep)
{
    std::string greeting = "+OK " + std::string(600, 'g') + "\r\n";
    ScriptedServer server("127.0.0.21", {send(greeting), expect("QUIT\r\n"), send("+OK bye\r\n")});
    Pop3Connection connection;
    ASSERT_EQ(connection.open("127.0.0.21"), 1);
    // The value depends on how the 606 bytes are split among the receives, so only its sign can be
    // checked.
    EXPECT_GT(connection.connectAndGreet(), 0);
    EXPECT_EQ(connection.quit(), 1);
    connection.close();
    EXPECT_EQ(server.received(), "QUIT\r\n");
}

// The greeting shares its reader with the command replies, whose tests
// cover the trickling server. The line end behind the megabytes would make
// the greeting good for a client that read on without a limit.
TEST(Greeting, MegabytesWithoutLineEndEndQuickly)
{
    ScriptedServer server("127.0.0.22", {send("+OK " + std::string(3 << 20, 'm') + "\r\n"), stall()});
    Pop3Connection connection;
    ASSERT_EQ(connection.open("127.0.0.22"), 1);
    EXPECT_EQ(connection.connectAndGreet(), 0);
    connection.close();
}

// close can be called at any time: before open and again after a close it returns 1 and does
// nothing harmful to the next conversation.
TEST(Close, WithoutSocketAndTwice)
{
    ScriptedServer server("127.0.0.24", {send(GREETING)});
    Pop3Connection connection;
    EXPECT_EQ(connection.close(), 1);
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.24"));
    EXPECT_EQ(connection.close(), 1);
    EXPECT_EQ(connection.sock, (SOCKET)0);
    EXPECT_EQ(connection.close(), 1);
    EXPECT_EQ(server.received(), "");
}

TEST(Close, OpenClosesTheSocketStillHeld)
{
    // Two scripts, one for each connection the server accepts.
    ScriptedServer server("127.0.0.25", std::vector<Script>{{send(GREETING)}, {send(GREETING)}});
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.25"));
    // Opens again without a close in between; open itself has to end the first conversation, or
    // its socket would leak.
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.25"));
    // The first conversation has ended from the client's side, the second
    // one is still open: received() waits 8 s for a connection still open.
    double seconds = secondsOf([&] { server.received(0); });
    EXPECT_LT(seconds, 7.0);
    EXPECT_EQ(server.connections(), 2);
    connection.close();
}

// With no socket held, the single transfers return 0, but sendAll must turn that lack of progress
// into -1 immediately rather than retry until its time is up.
TEST(Transport, WithoutSocket)
{
    Pop3Connection connection;
    char bytes[8] = "QUIT\r\n";
    EXPECT_EQ(connection.sendTimed(bytes, 6, IO_TIMEOUT_SECONDS), 0);
    EXPECT_EQ(connection.recvTimed(bytes, 8, IO_TIMEOUT_SECONDS), 0);
    int result = 0;
    double seconds = secondsOf([&] { result = connection.sendAll(bytes, 6, IO_TIMEOUT_SECONDS); });
    EXPECT_EQ(result, -1);
    // Anything short of the time-out that it must not wait for.
    EXPECT_LT(seconds, IO_TIMEOUT_SECONDS - 0.5);
    EXPECT_EQ(connection.connectAndGreet(), 0);
}

// A failed creation leaves INVALID_SOCKET, a state distinct from the 0 of no socket: transfers
// give -1 instead of 0, and close returns 0 and leaves the value in place.
TEST(Transport, FailedSocketCreationGivesErrors)
{
    startSockets();
    Pop3Connection connection;
    EXPECT_EQ(connection.createSocket(-1), 0);
    EXPECT_EQ(connection.sock, INVALID_SOCKET);
    char bytes[8] = "QUIT\r\n";
    EXPECT_EQ(connection.sendTimed(bytes, 6, IO_TIMEOUT_SECONDS), -1);
    EXPECT_EQ(connection.recvTimed(bytes, 8, IO_TIMEOUT_SECONDS), -1);
    EXPECT_EQ(connection.sendAll(bytes, 6, IO_TIMEOUT_SECONDS), -1);
    EXPECT_EQ(connection.close(), 0);
    EXPECT_EQ(connection.sock, INVALID_SOCKET);
}

TEST(Transport, ServerClosingGivesZero)
{
    ScriptedServer server("127.0.0.26", {send(GREETING), hangUp()});
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.26"));
    char bytes[16];
    // openAndGreet has consumed the greeting, so the next thing to receive is the end of the
    // stream, reported as 0 and not as an error.
    EXPECT_EQ(connection.recvTimed(bytes, sizeof bytes, IO_TIMEOUT_SECONDS), 0);
    connection.close();
}

}  // namespace
