// IDLE against a scripted server: the bytes of IDLE, DONE and the IDLE
// after it, the changes counted while idle, and a BYE or a cut mid-IDLE.
#include <gtest/gtest.h>

#include <memory>

#include "tests/imap/imap_session.h"

namespace {

// Plays a scripted server against the client and checks how an IDLE starts, counts changes and
// ends. idleScript puts the login, EXAMINE and IDLE exchange before the part a test varies, and
// openIdle takes the client through the same three steps. The tags a1 to a3 stand in the scripts
// as fixed text, so one command more or less on the way would make the later lines differ.
const char LOGGED_IN[] = "a1 OK [CAPABILITY IMAP4rev1 IDLE] Logged in\r\n";
const char EXAMINED[] = "* 3 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 7] UIDs valid\r\n"
                        "* OK [UIDNEXT 9] Predicted next UID\r\na2 OK [READ-ONLY] Examine completed.\r\n";

Script idleScript(const Script& whileIdle)
{
    Script steps = {
        expect("a1 LOGIN \"joe\" \"secret\"\r\n"),
        send(LOGGED_IN),
        expect("a2 EXAMINE \"INBOX\"\r\n"),
        send(EXAMINED),
        expect("a3 IDLE\r\n"),
        send("+ idling\r\n"),
    };
    steps.insert(steps.end(), whileIdle.begin(), whileIdle.end());
    return imapGreeted(steps);
}

// Gives 0 if any step before IDLE fails, otherwise the result of idle(): 1 once the server has
// sent its continuation, 0 if it refused.
int openIdle(ImapConnection* connection, const char* address)
{
    if (openImap(connection, address) != IMAP_GREETED || connection->login("joe", "secret") != 1) return 0;
    FolderState state;
    if (connection->examine("INBOX", &state) != 1) return 0;
    return connection->idle();
}

// Waits until the server's responses have been read or the connection was
// lost, a few seconds at most.
int readUntil(ImapConnection* connection, unsigned changes)
{
    // Waits in slices of at most 50 ms, so the count and the deadline are looked at again even
    // when nothing arrives. The results are 1 for enough changes, -1 for a lost connection and 0
    // when time runs out.
    long long end = steadyMilliseconds() + (long long)(HANG_FACTOR * 500);
    while (steadyMilliseconds() < end) {
        if (connection->waitIdle(50) < 0) return -1;
        if (connection->folderChanges >= changes) return 1;
    }
    return 0;
}

TEST(ImapIdle, IdleDoneAndIdleAgain)
{
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.221", idleScript({
        send("* OK Still here\r\n* 4 EXISTS\r\n* 1 RECENT\r\n"),
        send("* 2 EXPUNGE\r\n* 3 FETCH (FLAGS (\\Seen))\r\n"),
        expect("DONE\r\n"),
        send("a3 OK Idle completed (0.001 + 2.000 secs).\r\n"),
        expect("a4 IDLE\r\n"),
        send("+ idling\r\n"),
        expect("DONE\r\n"),
        send("* 4 EXISTS\r\na4 OK Idle completed.\r\n"),
        expect("a5 LOGOUT\r\n"),
        send("* BYE Logging out\r\na5 OK Logout completed.\r\n"),
    })));
    ImapConnection connection;
    ASSERT_EQ(openIdle(&connection, "127.0.0.221"), 1);
    EXPECT_EQ(connection.idling, 1);
    // The expected counts are relative to this value, so they do not depend on what the EXISTS and
    // RECENT of EXAMINE did to the counter.
    unsigned before = connection.folderChanges;
    // The four changes are EXISTS, RECENT, EXPUNGE and FETCH; the untagged OK before them is not
    // counted.
    EXPECT_EQ(readUntil(&connection, before + 4), 1);
    EXPECT_EQ(connection.folderChanges, before + 4);
    EXPECT_EQ(connection.done(), 1);
    EXPECT_EQ(connection.idling, 0);
    ASSERT_EQ(connection.idle(), 1);
    EXPECT_EQ(connection.done(), 1);
    // The fifth change is the EXISTS that arrives between the second DONE and its completion, so
    // done() has to count what it reads on the way.
    EXPECT_EQ(connection.folderChanges, before + 5);
    EXPECT_EQ(connection.logout(), 1);
    connection.close();
    // DONE carries no tag and uses up no number: the command after a3 is a4.
    EXPECT_EQ(server->received(), "a1 LOGIN \"joe\" \"secret\"\r\na2 EXAMINE \"INBOX\"\r\na3 IDLE\r\nDONE\r\n"
                                  "a4 IDLE\r\nDONE\r\na5 LOGOUT\r\n");
}

// What ends an IDLE that the client did not end: the conversation is lost.
TEST(ImapIdle, ServerEndsTheIdle)
{
    // Where a script ends in stall() the socket stays open, so it is the response itself that must
    // end the IDLE. Only the "cut" case closes the connection.
    const struct {
        const char* name;
        Script whileIdle;
    } cases[] = {
        {"BYE", {send("* BYE Server shutting down.\r\n"), stall()}},
        {"cut", {pause(50), hangUp()}},
        {"completion", {send("a3 BAD Expected DONE.\r\n"), stall()}},
        {"broken", {send("* 4 EXISTS\r\n* ((\r\n"), stall()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.221", idleScript(c.whileIdle)));
        ImapConnection connection;
        ASSERT_EQ(openIdle(&connection, "127.0.0.221"), 1);
        // 1000 changes are never reached, so the wait can end only by the loss or by its deadline,
        // and -1 tells the two apart.
        EXPECT_EQ(readUntil(&connection, 1000), -1);
        EXPECT_TRUE(connection.lost);
        EXPECT_EQ(connection.done(), -1);
        connection.close();
        // A script may still be stalling here, so the server is stopped before its record is
        // compared. The record ends at IDLE: done() on a lost connection sends nothing.
        server->stop();
        EXPECT_EQ(server->received(), "a1 LOGIN \"joe\" \"secret\"\r\na2 EXAMINE \"INBOX\"\r\na3 IDLE\r\n");
    }
}

// A wait for the next response gives up at its time, and the connection
// idles on.
TEST(ImapIdle, WaitIsBounded)
{
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.221", idleScript({stall()})));
    ImapConnection connection;
    ASSERT_EQ(openIdle(&connection, "127.0.0.221"), 1);
    // A result of 1 with nothing received means that the connection still idles, not that a
    // response came.
    double seconds = imapSecondsOf([&] { EXPECT_EQ(connection.waitIdle(100), 1); });
    EXPECT_LT(seconds, 0.1 * HANG_FACTOR);
    EXPECT_EQ(connection.idling, 1);
    EXPECT_FALSE(connection.readPending());
    // The server never answers DONE, yet LOGOUT follows it: leave() does not wait for the
    // completion of the IDLE.
    connection.leave();
    EXPECT_EQ(server->received(), "a1 LOGIN \"joe\" \"secret\"\r\na2 EXAMINE \"INBOX\"\r\na3 IDLE\r\nDONE\r\na4 LOGOUT\r\n");
}

// A server that refuses IDLE completes it at once.
TEST(ImapIdle, Refused)
{
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.221", imapGreeted({
        expect("a1 LOGIN \"joe\" \"secret\"\r\n"),
        send(LOGGED_IN),
        expect("a2 EXAMINE \"INBOX\"\r\n"),
        send(EXAMINED),
        expect("a3 IDLE\r\n"),
        send("a3 BAD Unknown command.\r\n"),
    })));
    ImapConnection connection;
    // 0 is a refusal, not a loss. The tagged BAD has completed the command, so the client must not
    // count itself as idling or owe a DONE.
    EXPECT_EQ(openIdle(&connection, "127.0.0.221"), 0);
    EXPECT_EQ(connection.idling, 0);
    EXPECT_FALSE(connection.lost);
    connection.close();
}

}  // namespace
