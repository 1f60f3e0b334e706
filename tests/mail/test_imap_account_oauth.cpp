// IMAP checks of OAuth 2.0 accounts against a scripted IMAP server and a
// scripted token endpoint: AUTHENTICATE with the token, on the command's
// line or behind the server's continuation, the answer to a failure's
// challenge, the one retry and the refusals that end it.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/account.h"
#include "oauth/sasl.h"
#include "tests/imap/imap_session.h"
#include "tests/mail/oauth_accounts.h"
#include "tests/oauth/scripted_token_endpoint.h"

namespace {

using namespace oauth_accounts;

const char WITH_IR[] = "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN AUTH=XOAUTH2 AUTH=OAUTHBEARER] ready\r\n";
const char WITHOUT_IR[] = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN AUTH=XOAUTH2 AUTH=OAUTHBEARER] ready\r\n";
const char BEARER_WITH_IR[] = "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=OAUTHBEARER] ready\r\n";
const char BEARER_WITHOUT_IR[] = "* OK [CAPABILITY IMAP4rev1 AUTH=OAUTHBEARER AUTH=PLAIN] ready\r\n";
// Dovecot's refusal.
const char REFUSED[] = "a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n";

std::string response(const std::string& mechanism, const std::string& host, const std::string& token)
{
    if (mechanism == "XOAUTH2") return base64(std::string("user=") + USER + "\x01" "auth=Bearer " + token + "\x01\x01");
    return base64(std::string("n,a=") + USER + ",\x01" "host=" + host + "\x01" "port=143\x01" "auth=Bearer " + token +
                  "\x01\x01");
}

// A conversation as a transcript: what the client must send, line by line,
// and what the server answers.
struct Transcript {
    Script script;
    std::string client;
    void says(const std::string& bytes) { script.push_back(send(bytes)); }
    void hears(const std::string& line)
    {
        script.push_back(expect(line));
        client += line;
    }
};

// The login as the client must make it, up to the server's verdict.
void authenticates(Transcript& t, const char* greeting, const std::string& mechanism, const std::string& answer)
{
    t.says(greeting);
    if (std::string(greeting).find("SASL-IR") != std::string::npos) {
        t.hears("a1 AUTHENTICATE " + mechanism + " " + answer + "\r\n");
    } else {
        t.hears("a1 AUTHENTICATE " + mechanism + "\r\n");
        t.says("+ \r\n");
        t.hears(answer + "\r\n");
    }
}

// Logged in: an INBOX without unseen messages.
void emptyInbox(Transcript& t)
{
    t.says("a1 OK Logged in\r\n");
    t.hears("a2 EXAMINE \"INBOX\"\r\n");
    t.hears("a3 UID SEARCH UNSEEN\r\n");
    t.says("* 4 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 5] ok\r\na2 OK [READ-ONLY] done\r\n"
           "* SEARCH\r\na3 OK done\r\n");
    t.hears("a4 LOGOUT\r\n");
    t.says("* BYE bye\r\na4 OK done\r\n");
}

// Refused: the challenge answered as the mechanism asks, then LOGOUT where
// a fresh token is to be tried next.
void refused(Transcript& t, const std::string& mechanism, bool again = true)
{
    bool bearer = mechanism == "OAUTHBEARER";
    t.says(bearer ? BEARER_CHALLENGE : XOAUTH2_CHALLENGE);
    t.hears(bearer ? "AQ==\r\n" : "\r\n");
    t.says(REFUSED);
    if (!again) return;
    t.hears("a2 LOGOUT\r\n");
    t.says("* BYE bye\r\na2 OK done\r\n");
}

size_t refreshes()
{
    return tokenEndpointRequests().size();
}

struct Way {
    const char* greeting;
    const char* mechanism;
};

const Way WAYS[] = {
    {WITH_IR, "XOAUTH2"},
    {WITHOUT_IR, "XOAUTH2"},
    {BEARER_WITH_IR, "OAUTHBEARER"},
    {BEARER_WITHOUT_IR, "OAUTHBEARER"},
};

}  // namespace

TEST(ImapOAuthCheck, EachMechanismWithAndWithoutInitialResponse)
{
    for (const Way& way : WAYS) {
        SCOPED_TRACE(way.greeting);
        Transcript t;
        authenticates(t, way.greeting, way.mechanism, response(way.mechanism, "127.0.0.131", "at-1"));
        emptyInbox(t);
        std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.131", t.script));
        scriptTokenEndpoint({tokenAnswer(issued("at-1"))});
        ImapOAuthAccount account("127.0.0.131");
        EXPECT_EQ(account.check(), 0);
        EXPECT_EQ(account.status, 1);
        EXPECT_EQ(account.messageCount, 0);
        EXPECT_EQ(server->received(), t.client);
        EXPECT_EQ(refreshes(), 1u);
    }
}

// A refused token: the challenge answered, LOGOUT, a fresh token and one
// more conversation.
TEST(ImapOAuthCheck, RefusedTokenRefreshedAndTriedOnceMore)
{
    for (const Way& way : WAYS) {
        SCOPED_TRACE(way.greeting);
        Transcript first;
        authenticates(first, way.greeting, way.mechanism, response(way.mechanism, "127.0.0.132", "at-1"));
        refused(first, way.mechanism);
        Transcript second;
        authenticates(second, way.greeting, way.mechanism, response(way.mechanism, "127.0.0.132", "at-2"));
        emptyInbox(second);
        std::unique_ptr<ScriptedServer> server(
            imapServer("127.0.0.132", std::vector<Script>{first.script, second.script}));
        scriptTokenEndpoint({tokenAnswer(issued("at-1")), tokenAnswer(issued("at-2"))});
        ImapOAuthAccount account("127.0.0.132");
        EXPECT_EQ(account.check(), 0);
        EXPECT_EQ(account.status, 1);
        EXPECT_EQ(server->received(0), first.client);
        EXPECT_EQ(server->received(1), second.client);
        EXPECT_EQ(refreshes(), 2u);
    }
}

// Refused again with the fresh token: the account fails after two
// conversations and two refreshes, whatever more the provider would give.
TEST(ImapOAuthCheck, RefusedTwiceEndsTheCheck)
{
    std::vector<Script> scripts;
    std::vector<std::string> clients;
    for (int i = 0; i < 3; i++) {
        Transcript t;
        authenticates(t, WITH_IR, "XOAUTH2", response("XOAUTH2", "127.0.0.133", "at-" + std::to_string(i + 1)));
        refused(t, "XOAUTH2", i == 0);
        scripts.push_back(t.script);
        clients.push_back(t.client);
    }
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.133", scripts));
    scriptTokenEndpoint({tokenAnswer(issued("at-1")), tokenAnswer(issued("at-2")), tokenAnswer(issued("at-3"))});
    ImapOAuthAccount account("127.0.0.133");
    EXPECT_EQ(account.check(), -1);
    EXPECT_EQ(account.status, 0);
    EXPECT_EQ(server->received(0), clients[0]);
    EXPECT_EQ(server->received(1), clients[1]);
    server->stop();
    EXPECT_EQ(server->connections(), 2);
    EXPECT_EQ(refreshes(), 2u);
    EXPECT_EQ(account.signInRefused, 0);
}

// A refresh token the provider refuses: no connection, the errors state,
// and no more requests until the account is signed in again.
TEST(ImapOAuthCheck, RefusedRefreshTokenAsksNoMore)
{
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.134", std::vector<Script>{}));
    scriptTokenEndpoint({tokenError("invalid_grant"), tokenAnswer(issued("at-1"))});
    ImapOAuthAccount account("127.0.0.134");
    EXPECT_EQ(account.check(), -1);
    EXPECT_EQ(account.status, 0);
    EXPECT_EQ(account.signInRefused, 1);
    EXPECT_STREQ(account.providerError, "invalid_grant");
    EXPECT_EQ(account.check(), -1);
    int count = -1;
    EXPECT_EQ(account.test(&count), FAILURE_SIGN_IN_REFUSED);
    MessageEntry entry;
    char text[256];
    entry.lendText(text, sizeof text);
    entry.folder = 0;
    entry.uid = 3;
    EXPECT_EQ(account.fetchMessage(&entry), FETCH_FAILED);
    entry.takeText();
    EXPECT_EQ(refreshes(), 1u);
    server->stop();
    EXPECT_EQ(server->connections(), 0);
}

// A server that lists neither mechanism is sent nothing of the token, and
// not asked again with a fresh one.
TEST(ImapOAuthCheck, NoMechanismListedSendsNothing)
{
    Transcript t;
    t.says("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready\r\n");
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.135", std::vector<Script>{t.script, t.script}));
    scriptTokenEndpoint({tokenAnswer(issued("at-1")), tokenAnswer(issued("at-2"))});
    ImapOAuthAccount account("127.0.0.135");
    int count = -1;
    EXPECT_EQ(account.test(&count), FAILURE_NO_OAUTH_MECHANISM);
    EXPECT_EQ(server->received(0), "");
    server->stop();
    EXPECT_EQ(server->connections(), 1);
    EXPECT_EQ(refreshes(), 1u);
}

// The Test and the quick view sign in as a check does.
TEST(ImapOAuthCheck, TestAndQuickViewSignIn)
{
    const std::string login = "a1 AUTHENTICATE XOAUTH2 " + response("XOAUTH2", "127.0.0.136", "at-1") + "\r\n";
    Transcript tested;
    tested.says(WITH_IR);
    tested.hears(login);
    tested.says("a1 OK Logged in\r\n");
    tested.hears("a2 STATUS \"INBOX\" (MESSAGES UNSEEN UIDVALIDITY UIDNEXT)\r\n");
    tested.hears("a3 LOGOUT\r\n");
    tested.says("* STATUS INBOX (MESSAGES 12 UNSEEN 3 UIDVALIDITY 7 UIDNEXT 13)\r\na2 OK done\r\n"
                "* BYE bye\r\na3 OK done\r\n");
    const std::string message = "From: ann@x\r\nSubject: s\r\n\r\nHello\r\n";
    Transcript viewed;
    viewed.says(WITH_IR);
    viewed.hears(login);
    viewed.says("a1 OK Logged in\r\n");
    viewed.hears("a2 EXAMINE \"INBOX\"\r\n");
    viewed.hears("a3 UID FETCH 9 (BODY.PEEK[])\r\n");
    viewed.hears("a4 LOGOUT\r\n");
    viewed.says("* OK [UIDVALIDITY 7] ok\r\na2 OK [READ-ONLY] done\r\n* 3 FETCH (UID 9 BODY[] {" +
                std::to_string(message.size()) + "}\r\n" + message + ")\r\na3 OK done\r\n* BYE bye\r\na4 OK done\r\n");
    std::unique_ptr<ScriptedServer> server(
        imapServer("127.0.0.136", std::vector<Script>{tested.script, viewed.script}));
    scriptTokenEndpoint({tokenAnswer(issued("at-1"))});
    ImapOAuthAccount account("127.0.0.136");
    int count = -1;
    EXPECT_EQ(account.test(&count), FAILURE_NONE);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(account.testTotal, 12);
    MessageEntry entry;
    char text[256];
    entry.lendText(text, sizeof text);
    entry.folder = 0;
    entry.uidValidity = 7;
    entry.uid = 9;
    EXPECT_EQ(account.fetchMessage(&entry), FETCH_DONE);
    EXPECT_EQ(std::string(text), message);
    entry.takeText();
    EXPECT_EQ(server->received(0), tested.client);
    EXPECT_EQ(server->received(1), viewed.client);
    EXPECT_EQ(refreshes(), 1u);
}
