// The push watcher's IDLE said again, with an interval of a fraction of a
// second: DONE, its completion, and IDLE again on the same connection; and
// a server that falls silent is given up and opened again.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "mail/account.h"
#include "mail/push_timing.h"
#include "tests/imap/imap_session.h"
#include "tests/mail/push_events.h"

namespace {

const std::string LOGIN = "a1 LOGIN \"joe\" \"secret\"\r\n";
const std::string OPENING = LOGIN + "a2 EXAMINE \"INBOX\"\r\na3 IDLE\r\n";
const char LOGGED_IN[] = "a1 OK [CAPABILITY IMAP4rev1 IDLE] Logged in\r\n";
const char EXAMINED[] = "* 3 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 7] UIDs valid\r\n"
                        "* OK [UIDNEXT 9] Predicted next UID\r\na2 OK [READ-ONLY] Examine completed.\r\n";

Script watched(const Script& whileIdle)
{
    Script steps = {
        expect(LOGIN), send(LOGGED_IN), expect("a2 EXAMINE \"INBOX\"\r\n"), send(EXAMINED),
        expect("a3 IDLE\r\n"), send("+ idling\r\n"),
    };
    steps.insert(steps.end(), whileIdle.begin(), whileIdle.end());
    return imapGreeted(steps);
}

TEST(PushReidle, DoneAndIdleAgainAfterTheInterval)
{
    startSockets();
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.221", watched({
        expect("DONE\r\n"),
        send("a3 OK Idle completed (0.001 + 0.400 secs).\r\n"),
        expect("a4 IDLE\r\n"),
        send("+ idling\r\n"),
        expect("DONE\r\n"),
        send("* 4 EXISTS\r\na4 OK Idle completed.\r\n"),
        expect("a5 IDLE\r\n"),
        send("+ idling\r\n"),
        expect("DONE\r\n"),
        send("a5 OK Idle completed.\r\n"),
        stall(),
    })));
    std::unique_ptr<Account> account = imapAccount("127.0.0.221");
    PushEvents events;
    PushWatcher watcher;
    ASSERT_EQ(watcher.start(PushEvents::receive, &events), 1);
    long long start = steadyMilliseconds();
    watcher.watch(0, account.get());
    // The change that came with the second DONE is told.
    ASSERT_TRUE(events.waitFor(1, (int)(HANG_FACTOR * (2 * PUSH_REIDLE_MILLISECONDS + PUSH_QUIET_MILLISECONDS))));
    EXPECT_GE(steadyMilliseconds() - start, 2 * PUSH_REIDLE_MILLISECONDS);
    EXPECT_EQ(events.all(), (EventList{{0, PUSH_NEWS}}));
    watcher.stop();
    // Whatever the watcher did behind the third DONE before it stopped.
    std::string said = OPENING + "DONE\r\na4 IDLE\r\nDONE\r\na5 IDLE\r\n";
    EXPECT_EQ(server->received().substr(0, said.size()), said);
    EXPECT_EQ(server->connections(), 1);
}

// A server that never completes the DONE: the watcher gives the connection
// up within its step's bound and opens another.
TEST(PushReidle, UnansweredDoneOpensAgain)
{
    startSockets();
    std::unique_ptr<ScriptedServer> server(imapServer(
        "127.0.0.221", std::vector<Script>{watched({expect("DONE\r\n"), stall()}), watched({stall()})}));
    std::unique_ptr<Account> account = imapAccount("127.0.0.221");
    PushEvents events;
    PushWatcher watcher;
    ASSERT_EQ(watcher.start(PushEvents::receive, &events), 1);
    watcher.watch(0, account.get());
    EXPECT_TRUE(connectionsReach(*server, 2,
                                 (int)(HANG_FACTOR * (PUSH_REIDLE_MILLISECONDS + PUSH_BACKOFF_FIRST_MILLISECONDS)) +
                                     PUSH_STEP_SECONDS * 1000));
    watcher.stop();
}

}  // namespace
