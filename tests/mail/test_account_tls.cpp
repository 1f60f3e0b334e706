// Accounts that ask for TLS, against the scripted server in the clear: STLS
// refused or not answered ends the conversation before any user id goes
// out, and nothing at all follows a refusal; and what the settings
// program's Test reports for each way a login can end.
#include <string>

#include <gtest/gtest.h>

#include "mail/account.h"
#include "tests/support/conversation.h"
#include "tests/support/scripted_server.h"

namespace {

// A server that refuses STLS, with or without CAPA having listed it: the
// check fails, and after STLS the client sends nothing, not even QUIT. STLS
// goes out alone also where CAPA lists PIPELINING.
TEST(AccountStls, RefusedEndsTheConversationSilently)
{
    const char* capabilities[] = {"+OK\r\nTOP\r\nSTLS\r\nUSER\r\n.\r\n", CAPA_TOP, CAPA_UNKNOWN,
                                  "+OK\r\nTOP\r\nUIDL\r\nPIPELINING\r\nSTLS\r\nUSER\r\n.\r\n"};
    for (const char* listed : capabilities) {
        SCOPED_TRACE(listed);
        Conversation c;
        c.says("+OK ready\r\n");
        c.capa(listed);
        c.hears("STLS\r\n");
        c.says("-ERR not offered\r\n");
        ScriptedServer server("127.0.0.151", std::vector<Script>{c.script, c.script});
        Account account("joe", "secret", "127.0.0.151");
        account.security = SECURITY_STLS;

        EXPECT_EQ(account.check(), -1);
        EXPECT_EQ(account.status, 0);
        EXPECT_EQ(server.received(0), c.client);
        int count = 0;
        EXPECT_EQ(account.test(&count), FAILURE_STLS_REFUSED);
        EXPECT_EQ(server.received(1), c.client);
    }
}

// Where STLS starts TLS, CAPA goes out alone even after a conversation
// whose CAPA inside TLS listed PIPELINING, and STLS alone behind it: nothing
// said before TLS is trusted, and nothing of the login goes with it.
TEST(AccountStls, CapaAloneAfterAConversationThatSawPipelining)
{
    Conversation c;
    c.says("+OK ready\r\n");
    c.capa("+OK\r\nTOP\r\nUIDL\r\nPIPELINING\r\nSTLS\r\nUSER\r\n.\r\n");
    c.hears("STLS\r\n");
    c.says("-ERR not now\r\n");
    ScriptedServer server("127.0.0.219", c.script);
    Account account("joe", "secret", "127.0.0.219");
    account.security = SECURITY_STLS;
    account.lastCapabilities = CAPABILITY_TOP | CAPABILITY_UIDL | CAPABILITY_PIPELINING | CAPABILITY_USER;

    EXPECT_EQ(account.check(), -1);
    EXPECT_EQ(server.received(), c.client);
    EXPECT_EQ(account.connection.failure, FAILURE_STLS_REFUSED);
}

// STLS accepted, and then no handshake comes about (the server hangs up,
// or this build has no TLS): the user id and password never go out.
TEST(AccountStls, NoHandshakeNoLogin)
{
    Conversation c;
    c.says("+OK ready\r\n");
    c.capa(CAPA_TOP);
    c.hears("STLS\r\n");
    c.says("+OK begin TLS\r\n");
    c.script.push_back(hangUp());
    ScriptedServer server("127.0.0.152", c.script);
    Account account("joe", "secret", "127.0.0.152");
    account.security = SECURITY_STLS;

    int count = 0;
    int failure = account.test(&count);
    std::string sent = server.received();
    EXPECT_EQ(sent.substr(0, c.client.size()), c.client);
    EXPECT_EQ(sent.find("USER"), std::string::npos) << sent;
#ifdef _WIN32
    EXPECT_EQ(failure, FAILURE_TLS_HANDSHAKE);
#else
    EXPECT_EQ(sent, c.client);
    EXPECT_EQ(failure, FAILURE_TLS_UNAVAILABLE);
#endif
}

// A plain greeting where TLS from the first byte is expected: no handshake,
// nothing in the clear.
TEST(AccountSsl, PlainServerGetsNoLogin)
{
    ScriptedServer server("127.0.0.153", Script{send("+OK ready\r\n")});
    Account account("joe", "secret", "127.0.0.153");
    account.security = SECURITY_SSL;
    account.port = 110;

    EXPECT_EQ(account.check(), -1);
    EXPECT_EQ(account.status, 0);
    EXPECT_EQ(server.received().find("USER"), std::string::npos);
}

struct TestCase {
    const char* what;
    Conversation conversation;
    int failure;
};

Conversation greeted(const char* greeting = "+OK ready\r\n")
{
    Conversation c;
    c.says(greeting);
    return c;
}

// One line each for the Test button: the count after a login, or why not.
TEST(AccountTest, SaysHowTheLoginEnded)
{
    TestCase cases[] = {
        {"logged in", greeted(), FAILURE_NONE},
        {"negative greeting", greeted("-ERR go away\r\n"), FAILURE_NO_GREETING},
        {"user refused", greeted(), FAILURE_USER_REFUSED},
        {"password refused", greeted(), FAILURE_PASSWORD_REFUSED},
        {"stops answering", greeted(), FAILURE_NO_ANSWER},
        {"stat refused", greeted(), FAILURE_STAT_REFUSED},
    };
    Conversation& loggedIn = cases[0].conversation;
    loggedIn.logIn();
    loggedIn.script.erase(loggedIn.script.begin());  // greeted already
    loggedIn.hears("STAT\r\n");
    loggedIn.says("+OK 12 34567\r\n");
    loggedIn.quit();
    cases[1].conversation.quit();
    Conversation& user = cases[2].conversation;
    user.capa(CAPA_TOP);
    user.hears("USER joe\r\n");
    user.says("-ERR who?\r\n");
    user.quit();
    Conversation& password = cases[3].conversation;
    password.capa(CAPA_UNKNOWN);
    password.hears("USER joe\r\n");
    password.says("+OK\r\n");
    password.hears("PASS secret\r\n");
    password.says("-ERR wrong\r\n");
    password.quit();
    Conversation& silent = cases[4].conversation;
    silent.capa(CAPA_TOP);
    silent.hears("USER joe\r\n");
    silent.script.push_back(hangUp());
    Conversation& stat = cases[5].conversation;
    stat.capa(CAPA_TOP);
    stat.hears("USER joe\r\n");
    stat.says("+OK\r\n");
    stat.hears("PASS secret\r\n");
    stat.says("+OK\r\n");
    stat.hears("STAT\r\n");
    stat.says("-ERR locked\r\n");
    stat.quit();
    for (const TestCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server("127.0.0.154", c.conversation.script);
        Account account("joe", "secret", "127.0.0.154");
        int count = -1;
        EXPECT_EQ(account.test(&count), c.failure);
        EXPECT_EQ(server.received(), c.conversation.client);
        if (c.failure == FAILURE_NONE) {
            EXPECT_EQ(count, 12);
        }
    }
}

TEST(AccountTest, NoServerThere)
{
    startSockets();
    Account nobody("joe", "secret", "127.0.0.155");
    int count = 0;
    EXPECT_EQ(nobody.test(&count), FAILURE_NO_CONNECTION);
    Account unknown("joe", "secret", "no-such-host.invalid");
    EXPECT_EQ(unknown.test(&count), FAILURE_UNKNOWN_HOST);
    Account unusable("joe", "secret", "127.0.0.155");
    unusable.settingsError = 1;
    EXPECT_EQ(unusable.test(&count), FAILURE_SETTINGS);
}

}  // namespace

namespace {

// The handshake has the bounds of every other exchange: a server that says
// nothing fails it after one receive's wait, one that trickles bytes that
// never make a record after the handshake's time in all.
TEST(AccountSsl, HandshakeIsBounded)
{
    struct Case {
        const char* what;
        Script script;
        int failure;
        double seconds;
    };
    const Case cases[] = {
#ifdef _WIN32
        {"silent", Script{stall()}, FAILURE_TLS_HANDSHAKE, HANG_FACTOR * IO_TIMEOUT_SECONDS},
        // Trickles for longer than the bound, so only the handshake's limit ends it.
        {"trickling", Script{trickle(std::string("\x16\x03\x03\x40\x00") +
                                         std::string((size_t)(HANG_FACTOR * TLS_HANDSHAKE_SECONDS * 1000 / 400) + 50, 'x'), 400)},
         FAILURE_TLS_HANDSHAKE, HANG_FACTOR * TLS_HANDSHAKE_SECONDS},
#else
        // Short of the time-out: nothing is waited for.
        {"silent", Script{stall()}, FAILURE_TLS_UNAVAILABLE, IO_TIMEOUT_SECONDS - 0.5},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server("127.0.0.159", c.script);
        Account account("joe", "secret", "127.0.0.159");
        account.security = SECURITY_SSL;
        account.port = 110;
        int count = 0;
        long long start = steadyMilliseconds();
        EXPECT_EQ(account.test(&count), c.failure);
        EXPECT_LT((steadyMilliseconds() - start) / 1000.0, c.seconds);
        server.stop();
        EXPECT_EQ(server.received().find("USER"), std::string::npos);
    }
}

}  // namespace
