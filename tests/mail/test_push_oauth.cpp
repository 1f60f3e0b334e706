// The push watcher with accounts that sign in with their OAuth 2.0
// provider, against a scripted IMAP server and a scripted token endpoint:
// the AUTHENTICATE each watching connection sends, the one retry with a
// fresh token, and the refusals that end the watch.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mail/account.h"
#include "mail/push_timing.h"
#include "oauth/sasl.h"
#include "tests/imap/imap_session.h"
#include "tests/mail/oauth_accounts.h"
#include "tests/mail/push_events.h"
#include "tests/oauth/scripted_token_endpoint.h"

namespace {

using namespace oauth_accounts;

const char GREETING[] = "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2 IDLE] ready\r\n";
const char LOGGED_IN[] = "a1 OK [CAPABILITY IMAP4rev1 IDLE LITERAL+] Logged in\r\n";
const char REFUSED[] = "a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n";
const char EXAMINED[] = "* 3 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 7] UIDs valid\r\n"
                        "* OK [UIDNEXT 9] Predicted next UID\r\na2 OK [READ-ONLY] Examine completed.\r\n";
const char NEWS_ONE[] = "* 4 EXISTS\r\n* 1 RECENT\r\n";

std::string authenticate(const std::string& token)
{
    return "a1 AUTHENTICATE XOAUTH2 " +
           base64(std::string("user=") + USER + "\x01" "auth=Bearer " + token + "\x01\x01") + "\r\n";
}

// A watching connection signed in with token, up to IDLE's continuation,
// then a change.
Script watchedWith(const std::string& token)
{
    return Script{
        send(GREETING),          expect(authenticate(token)), send(LOGGED_IN),
        expect("a2 EXAMINE \"INBOX\"\r\n"), send(EXAMINED),   expect("a3 IDLE\r\n"),
        send("+ idling\r\n"),    pause(100),                  send(NEWS_ONE),
        stall(),
    };
}

const std::string WATCHING_TAIL = "a2 EXAMINE \"INBOX\"\r\na3 IDLE\r\n";
const int NEWS_MS = (int)(HANG_FACTOR * (PUSH_QUIET_MILLISECONDS + 200));
const int CONNECT_MS = (int)(HANG_FACTOR * 500);

}  // namespace

TEST(PushOAuth, SignsInWithTheTokenAndTellsNews)
{
    startSockets();
    ScriptedServer server("127.0.0.74", IMAP_PORT, std::vector<Script>{watchedWith("at-1")});
    scriptTokenEndpoint({tokenAnswer(issued("at-1"))});
    ImapOAuthAccount account("127.0.0.74");
    PushEvents events;
    PushWatcher watcher;
    ASSERT_EQ(watcher.start(PushEvents::receive, &events), 1);
    watcher.watch(1, &account);
    ASSERT_TRUE(events.waitFor(1, CONNECT_MS + NEWS_MS));
    EXPECT_EQ(events.all(), (EventList{{1, PUSH_NEWS}}));
    EXPECT_EQ(server.received(0), authenticate("at-1") + WATCHING_TAIL);
    watcher.stop();
    EXPECT_EQ(tokenEndpointRequests().size(), 1u);
}

// The server refuses the token held: LOGOUT, one refresh, and the fresh
// token in a new connection.
TEST(PushOAuth, RefusedTokenIsRefreshedOnce)
{
    startSockets();
    Script refused = {send(GREETING),  expect(authenticate("at-1")),   send(XOAUTH2_CHALLENGE), expect("\r\n"),
                      send(REFUSED),   expect("a2 LOGOUT\r\n"),        send("* BYE bye\r\na2 OK done\r\n")};
    ScriptedServer server("127.0.0.75", IMAP_PORT, std::vector<Script>{refused, watchedWith("at-2")});
    scriptTokenEndpoint({tokenAnswer(issued("at-1")), tokenAnswer(issued("at-2"))});
    ImapOAuthAccount account("127.0.0.75");
    PushEvents events;
    PushWatcher watcher;
    ASSERT_EQ(watcher.start(PushEvents::receive, &events), 1);
    watcher.watch(1, &account);
    ASSERT_TRUE(events.waitFor(1, 2 * CONNECT_MS + NEWS_MS));
    EXPECT_EQ(events.all(), (EventList{{1, PUSH_NEWS}}));
    EXPECT_EQ(server.received(0), authenticate("at-1") + "\r\na2 LOGOUT\r\n");
    EXPECT_EQ(server.received(1), authenticate("at-2") + WATCHING_TAIL);
    watcher.stop();
    EXPECT_EQ(tokenEndpointRequests().size(), 2u);
}

// Refused again with the fresh token: refused, after two connections.
TEST(PushOAuth, RefusedFreshTokenIsRefused)
{
    startSockets();
    Script first = {send(GREETING), expect(authenticate("at-1")), send(XOAUTH2_CHALLENGE), expect("\r\n"),
                    send(REFUSED),  expect("a2 LOGOUT\r\n"),      send("* BYE bye\r\na2 OK done\r\n")};
    Script second = {send(GREETING), expect(authenticate("at-2")), send(XOAUTH2_CHALLENGE), expect("\r\n"),
                     send(REFUSED),  stall()};
    ScriptedServer server("127.0.0.76", IMAP_PORT, std::vector<Script>{first, second, watchedWith("at-3")});
    scriptTokenEndpoint({tokenAnswer(issued("at-1")), tokenAnswer(issued("at-2")), tokenAnswer(issued("at-3"))});
    ImapOAuthAccount account("127.0.0.76");
    PushEvents events;
    PushWatcher watcher;
    ASSERT_EQ(watcher.start(PushEvents::receive, &events), 1);
    watcher.watch(1, &account);
    ASSERT_TRUE(events.waitFor(1, 2 * CONNECT_MS));
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * PUSH_BACKOFF_FIRST_MILLISECONDS));
    EXPECT_EQ(events.all(), (EventList{{1, PUSH_REFUSED}}));
    watcher.stop();
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(tokenEndpointRequests().size(), 2u);
}

// The provider refuses the refresh token: refused, and no connection.
TEST(PushOAuth, RefusedRefreshTokenOpensNoConnection)
{
    startSockets();
    ScriptedServer server("127.0.0.77", IMAP_PORT, std::vector<Script>{watchedWith("at-1")});
    scriptTokenEndpoint({tokenError("invalid_grant"), tokenAnswer(issued("at-1"))});
    ImapOAuthAccount account("127.0.0.77");
    PushEvents events;
    PushWatcher watcher;
    ASSERT_EQ(watcher.start(PushEvents::receive, &events), 1);
    watcher.watch(1, &account);
    ASSERT_TRUE(events.waitFor(1, CONNECT_MS));
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * PUSH_BACKOFF_FIRST_MILLISECONDS));
    EXPECT_EQ(events.all(), (EventList{{1, PUSH_REFUSED}}));
    watcher.stop();
    EXPECT_EQ(server.connections(), 0);
    EXPECT_EQ(tokenEndpointRequests().size(), 1u);
    EXPECT_EQ(account.signInRefused, 1);
}

// A check and the watcher that both want a fresh token at once: each gets
// one, and the one that waited takes the other's rather than spending the
// refresh token again; a refusal the first met is the second's too, unasked.
TEST(PushOAuth, RefreshesFromTwoThreads)
{
    struct Case {
        std::vector<TokenEndpointAnswer> answers;
        int got;
        int failure;
    };
    const Case cases[] = {
        {{tokenAnswer(issued("at-1")), tokenAnswer(issued("at-2"))}, 1, FAILURE_NONE},
        {{tokenError("invalid_grant"), tokenAnswer(issued("at-1"))}, 0, FAILURE_SIGN_IN_REFUSED},
    };
    for (const Case& c : cases) {
        scriptTokenEndpoint(c.answers);
        ImapOAuthAccount account("127.0.0.78");
        int watcherGot = -1;
        int watcherFailure = FAILURE_NONE;
        std::thread watcher([&] { watcherGot = account.obtainAccessToken(1, &watcherFailure); });
        int checkGot = account.obtainAccessToken(1);
        watcher.join();
        EXPECT_EQ(checkGot, c.got);
        EXPECT_EQ(watcherGot, c.got);
        EXPECT_EQ(watcherFailure, c.failure);
        if (c.got == 0) {
            EXPECT_EQ(account.connection.failure, c.failure);
            EXPECT_EQ(tokenEndpointRequests().size(), 1u);
        }
        EXPECT_LE(tokenEndpointRequests().size(), 2u);
    }
}
