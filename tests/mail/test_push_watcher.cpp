// The push watcher against scripted IMAP servers: the bytes each watching
// connection sends, the events the program is told, and the connections
// and logins the server sees when it ends a connection, refuses one or
// cannot push.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "mail/account.h"
#include "mail/push_timing.h"
#include "tests/imap/imap_session.h"
#include "tests/mail/push_events.h"

#ifdef __linux__
#include <dirent.h>
#endif

namespace {

const std::string LOGIN = "a1 LOGIN \"joe\" \"secret\"\r\n";
const std::string OPENING = LOGIN + "a2 EXAMINE \"INBOX\"\r\na3 IDLE\r\n";
const std::string LEAVING = "DONE\r\na4 LOGOUT\r\n";
const char LOGGED_IN[] = "a1 OK [CAPABILITY IMAP4rev1 IDLE LITERAL+] Logged in\r\n";
const char NEWS_ONE[] = "* 4 EXISTS\r\n* 1 RECENT\r\n";

std::string examined(int exists, unsigned uidNext)
{
    return "* " + std::to_string(exists) + " EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 7] UIDs valid\r\n"
           "* OK [UIDNEXT " + std::to_string(uidNext) + "] Predicted next UID\r\n"
           "a2 OK [READ-ONLY] Examine completed.\r\n";
}

// A watching connection's opening, up to IDLE's continuation, then the steps.
Script watched(const Script& whileIdle, int exists = 3, unsigned uidNext = 9)
{
    Script steps = {
        expect(LOGIN),
        send(LOGGED_IN),
        expect("a2 EXAMINE \"INBOX\"\r\n"),
        send(examined(exists, uidNext)),
        expect("a3 IDLE\r\n"),
        send("+ idling\r\n"),
    };
    steps.insert(steps.end(), whileIdle.begin(), whileIdle.end());
    return imapGreeted(steps);
}

bool closedWithin(ScriptedServer& server, int connection, int milliseconds)
{
    long long end = steadyMilliseconds() + milliseconds;
    while (!server.closed(connection)) {
        if (steadyMilliseconds() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void sleepMs(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// What a change takes to be told: the quiet while, and a little.
const int NEWS_MS = (int)(HANG_FACTOR * (PUSH_QUIET_MILLISECONDS + 200));
const int CONNECT_MS = (int)(HANG_FACTOR * 500);

TEST(PushWatcher, ChangeWhileIdleIsOneNews)
{
    startSockets();
    ScriptedServer server("127.0.0.222", IMAP_PORT, watched({pause(100), send(NEWS_ONE), stall()}));
    std::unique_ptr<Account> account = imapAccount("127.0.0.222");
    PushEvents events;
    PushWatcher watcher;
    ASSERT_EQ(watcher.start(PushEvents::receive, &events), 1);
    watcher.watch(3, account.get());
    ASSERT_TRUE(events.waitFor(1, NEWS_MS));
    sleepMs(3 * PUSH_QUIET_MILLISECONDS);
    EXPECT_EQ(events.all(), (EventList{{3, PUSH_NEWS}}));
    watcher.stop();
    EXPECT_EQ(server.received(), OPENING + LEAVING);
    EXPECT_EQ(server.connections(), 1);
}

// Three deliveries come as three chunks of changes, well within the quiet
// while of each other: one news.
TEST(PushWatcher, BurstIsOneNews)
{
    startSockets();
    ScriptedServer server("127.0.0.222", IMAP_PORT,
                          watched({pause(100),
                                   sendChunks({"* 4 EXISTS\r\n* 1 RECENT\r\n", "* 5 EXISTS\r\n* 2 RECENT\r\n",
                                               "* 6 EXISTS\r\n* 3 RECENT\r\n"},
                                              PUSH_QUIET_MILLISECONDS / (int)HANG_FACTOR),
                                   stall()}));
    std::unique_ptr<Account> account = imapAccount("127.0.0.222");
    PushEvents events;
    PushWatcher watcher;
    ASSERT_EQ(watcher.start(PushEvents::receive, &events), 1);
    watcher.watch(0, account.get());
    ASSERT_TRUE(events.waitFor(1, NEWS_MS));
    sleepMs(3 * PUSH_QUIET_MILLISECONDS);
    EXPECT_EQ(events.all(), (EventList{{0, PUSH_NEWS}}));
    watcher.stop();
}

// A server that ends the watching connection sees it again after the
// backoff's first wait, with a login of its own; the folder as it was is
// no news, a folder that changed meanwhile is.
TEST(PushWatcher, LostConnectionIsOpenedAgain)
{
    const struct {
        const char* name;
        Step end;
        unsigned uidNextAfter;
        EventList told;
    } cases[] = {
        {"BYE", send("* BYE Server shutting down.\r\n"), 9, {}},
        {"cut", hangUp(), 9, {}},
        {"BYE, mail came meanwhile", send("* BYE Server shutting down.\r\n"), 10, {{1, PUSH_NEWS}}},
    };
    startSockets();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server("127.0.0.223", IMAP_PORT,
                              std::vector<Script>{watched({pause(100), c.end, stall()}),
                                                  watched({stall()}, c.uidNextAfter == 9 ? 3 : 4, c.uidNextAfter)});
        std::unique_ptr<Account> account = imapAccount("127.0.0.223");
        PushEvents events;
        PushWatcher watcher;
        ASSERT_EQ(watcher.start(PushEvents::receive, &events), 1);
        long long start = steadyMilliseconds();
        watcher.watch(1, account.get());
        ASSERT_TRUE(connectionsReach(server, 2, CONNECT_MS + PUSH_BACKOFF_FIRST_MILLISECONDS));
        EXPECT_GE(steadyMilliseconds() - start, 100 + PUSH_BACKOFF_FIRST_MILLISECONDS);
        if (!c.told.empty()) {
            EXPECT_TRUE(events.waitFor(c.told.size(), NEWS_MS));
        }
        sleepMs(3 * PUSH_QUIET_MILLISECONDS);
        EXPECT_EQ(events.all(), c.told);
        watcher.stop();
        EXPECT_EQ(server.connections(), 2);
        EXPECT_EQ(server.received(0), OPENING);
        EXPECT_EQ(server.received(1), OPENING + LEAVING);
    }
}

// A server that ends every connection as soon as it idles gets a login no
// more often than the spacing allows, however short the backoff's wait.
TEST(PushWatcher, ReconnectLoginsAreSpaced)
{
    startSockets();
    Script ended = watched({send("* BYE Server shutting down.\r\n"), stall()});
    ScriptedServer server("127.0.0.224", IMAP_PORT, std::vector<Script>{ended, ended, ended, watched({stall()})});
    std::unique_ptr<Account> account = imapAccount("127.0.0.224");
    PushEvents events;
    PushWatcher watcher;
    ASSERT_EQ(watcher.start(PushEvents::receive, &events), 1);
    watcher.watch(0, account.get());
    ASSERT_TRUE(connectionsReach(server, 2, CONNECT_MS + PUSH_BACKOFF_FIRST_MILLISECONDS));
    long long second = steadyMilliseconds();
    ASSERT_TRUE(connectionsReach(server, 3, CONNECT_MS + PUSH_LOGIN_SPACING_MILLISECONDS));
    EXPECT_GE(steadyMilliseconds() - second, PUSH_LOGIN_SPACING_MILLISECONDS - 50);
    watcher.stop();
}

// A server without IDLE: one conversation that leaves at once, and no
// other, however long the watcher runs.
TEST(PushWatcher, ServerWithoutIdleIsNotHeldOpen)
{
    startSockets();
    ScriptedServer server("127.0.0.225", IMAP_PORT,
                          imapGreeted({expect(LOGIN), send("a1 OK [CAPABILITY IMAP4rev1 LITERAL+] Logged in\r\n"),
                                       expect("a2 LOGOUT\r\n"), send("* BYE Logging out\r\na2 OK Logout completed.\r\n")},
                                      "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready.\r\n"));
    std::unique_ptr<Account> account = imapAccount("127.0.0.225");
    PushEvents events;
    PushWatcher watcher;
    ASSERT_EQ(watcher.start(PushEvents::receive, &events), 1);
    watcher.watch(2, account.get());
    ASSERT_TRUE(events.waitFor(1, CONNECT_MS));
    EXPECT_TRUE(closedWithin(server, 0, CONNECT_MS));
    watcher.watch(2, account.get());
    sleepMs(4 * PUSH_BACKOFF_FIRST_MILLISECONDS);
    EXPECT_EQ(events.all(), (EventList{{2, PUSH_UNSUPPORTED}}));
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.received(0), LOGIN + "a2 LOGOUT\r\n");
    watcher.stop();
}

// A refused password is told once and never tried again, over several of
// the backoff's waits, until the accounts are forgotten.
TEST(PushWatcher, RefusedPasswordIsNotRetried)
{
    startSockets();
    Script refused = imapGreeted({expect(LOGIN), send("a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")});
    ScriptedServer server("127.0.0.226", IMAP_PORT, std::vector<Script>{refused, watched({stall()})});
    std::unique_ptr<Account> account = imapAccount("127.0.0.226");
    PushEvents events;
    PushWatcher watcher;
    ASSERT_EQ(watcher.start(PushEvents::receive, &events), 1);
    watcher.watch(5, account.get());
    ASSERT_TRUE(events.waitFor(1, CONNECT_MS));
    EXPECT_TRUE(closedWithin(server, 0, CONNECT_MS));
    watcher.watch(5, account.get());
    watcher.reconnectAll();
    sleepMs(4 * PUSH_BACKOFF_FIRST_MILLISECONDS + PUSH_LOGIN_SPACING_MILLISECONDS);
    EXPECT_EQ(events.all(), (EventList{{5, PUSH_REFUSED}}));
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.received(0), LOGIN);

    watcher.forgetAll();
    watcher.watch(5, account.get());
    EXPECT_TRUE(connectionsReach(server, 2, CONNECT_MS));
    watcher.stop();
}

// Exit while idle: DONE and LOGOUT go out, and no reply is waited for.
TEST(PushWatcher, StopWhileIdleWaitsForNoReply)
{
    startSockets();
    ScriptedServer server("127.0.0.227", IMAP_PORT, watched({expect("DONE\r\n"), expect("a4 LOGOUT\r\n"), stall()}));
    std::unique_ptr<Account> account = imapAccount("127.0.0.227");
    PushEvents events;
    PushWatcher watcher;
    ASSERT_EQ(watcher.start(PushEvents::receive, &events), 1);
    watcher.watch(0, account.get());
    ASSERT_TRUE(connectionsReach(server, 1, CONNECT_MS));
    sleepMs(300);
    double seconds = imapSecondsOf([&] { watcher.stop(); });
    EXPECT_LT(seconds, 1.0);
    EXPECT_TRUE(closedWithin(server, 0, CONNECT_MS));
    EXPECT_EQ(server.received(0), OPENING + LEAVING);
    EXPECT_TRUE(events.all().empty());
}

// Resume from sleep: every connection is opened again at once, and each
// account told to check once idle again.
TEST(PushWatcher, ReconnectAllOpensAgainAndTellsNews)
{
    startSockets();
    ScriptedServer server("127.0.0.228", IMAP_PORT,
                          std::vector<Script>{watched({expect("DONE\r\n"), expect("a4 LOGOUT\r\n"), stall()}),
                                              watched({stall()})});
    std::unique_ptr<Account> account = imapAccount("127.0.0.228");
    PushEvents events;
    PushWatcher watcher;
    ASSERT_EQ(watcher.start(PushEvents::receive, &events), 1);
    watcher.watch(4, account.get());
    ASSERT_TRUE(connectionsReach(server, 1, CONNECT_MS));
    sleepMs(300);
    EXPECT_TRUE(events.all().empty());
    watcher.reconnectAll();
    ASSERT_TRUE(events.waitFor(1, CONNECT_MS));
    EXPECT_EQ(events.all(), (EventList{{4, PUSH_NEWS}}));
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(server.received(0), OPENING + LEAVING);
    watcher.stop();
    EXPECT_EQ(server.received(1), OPENING + LEAVING);
}

// A reload: the old accounts' connections end, and the new ones are
// watched, though they take the same indexes.
TEST(PushWatcher, ForgetAllMovesTheWatch)
{
    startSockets();
    ScriptedServer before("127.0.0.229", IMAP_PORT, watched({stall()}));
    ScriptedServer after("127.0.0.230", IMAP_PORT, watched({pause(100), send(NEWS_ONE), stall()}));
    std::unique_ptr<Account> old = imapAccount("127.0.0.229");
    std::unique_ptr<Account> moved = imapAccount("127.0.0.230");
    PushEvents events;
    PushWatcher watcher;
    ASSERT_EQ(watcher.start(PushEvents::receive, &events), 1);
    watcher.watch(0, old.get());
    ASSERT_TRUE(connectionsReach(before, 1, CONNECT_MS));
    watcher.forgetAll();
    old.reset();
    watcher.watch(0, moved.get());
    EXPECT_TRUE(closedWithin(before, 0, CONNECT_MS));
    EXPECT_EQ(before.received(0), OPENING + LEAVING);
    ASSERT_TRUE(events.waitFor(1, CONNECT_MS + NEWS_MS));
    EXPECT_EQ(events.all(), (EventList{{0, PUSH_NEWS}}));
    watcher.stop();
    EXPECT_EQ(after.connections(), 1);
}

// Sixteen watched accounts: one thread for them all, and a bounded cost
// each in memory.
TEST(PushWatcher, SixteenAccountsOneThread)
{
    startSockets();
    // A server each, on ports of their own: a scripted server plays one
    // connection at a time.
    std::vector<std::unique_ptr<ScriptedServer>> servers;
    for (int i = 0; i < PUSH_ACCOUNTS_MOST; i++)
        servers.emplace_back(new ScriptedServer("127.0.0.229", (unsigned short)(14300 + i), watched({stall()})));
    std::vector<std::unique_ptr<Account>> accounts;
    PushEvents events;
    PushWatcher watcher;
#ifdef __linux__
    auto threads = [] {
        int count = 0;
        DIR* tasks = opendir("/proc/self/task");
        while (tasks != nullptr && readdir(tasks) != nullptr) count++;
        if (tasks != nullptr) closedir(tasks);
        return count;
    };
    int before = threads();
#endif
    ASSERT_EQ(watcher.start(PushEvents::receive, &events), 1);
    for (int i = 0; i < PUSH_ACCOUNTS_MOST; i++) {
        accounts.push_back(imapAccount("127.0.0.229", (unsigned short)(14300 + i)));
        watcher.watch(i, accounts.back().get());
    }
    for (int i = 0; i < PUSH_ACCOUNTS_MOST; i++) ASSERT_TRUE(connectionsReach(*servers[i], 1, CONNECT_MS));
    // Every one idle, and the thread asleep in its select.
    sleepMs(300);
#ifdef __linux__
    EXPECT_EQ(threads(), before + 1);
#endif
    EXPECT_LE(PushWatcher::bytesPerAccount(), 64 * 1024);
    printf("bytes per watched account: %d\n", PushWatcher::bytesPerAccount());
    watcher.stop();
    EXPECT_TRUE(events.all().empty());
    for (int i = 0; i < PUSH_ACCOUNTS_MOST; i++) EXPECT_EQ(servers[i]->received(), OPENING + LEAVING);
}

}  // namespace
