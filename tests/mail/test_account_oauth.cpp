// Checks of OAuth 2.0 accounts against a scripted POP3 server and a
// scripted token endpoint: the refresh before the conversation, the AUTH
// exchange line by line, the answer to a failure challenge, the one retry
// and the refusals that end it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/account.h"
#include "oauth/sasl.h"
#include "tests/mail/oauth_accounts.h"
#include "tests/oauth/scripted_token_endpoint.h"
#include "tests/support/conversation.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace oauth_accounts;

const char CAPA_SASL[] = "+OK\r\nTOP\r\nUSER\r\nSASL PLAIN XOAUTH2 OAUTHBEARER\r\n.\r\n";
const char CAPA_BEARER_ONLY[] = "+OK\r\nTOP\r\nSASL OAUTHBEARER PLAIN\r\n.\r\n";
const char CAPA_PIPELINING[] = "+OK\r\nTOP\r\nUIDL\r\nPIPELINING\r\nSASL XOAUTH2\r\n.\r\n";
const char REFUSED[] = "-ERR [AUTH] Authentication failed.\r\n";
const char REFRESH_FORM[] = "grant_type=refresh_token&refresh_token=rt-1&client_id=client-1&scope=mail";

std::string xoauth2(const std::string& token)
{
    return base64(std::string("user=") + USER + "\x01" "auth=Bearer " + token + "\x01\x01");
}

// The login as the client must make it: AUTH, the server's "+", the
// response on its own line.
void signsIn(Conversation& c, const std::string& capabilities, const std::string& mechanism,
             const std::string& response)
{
    c.says("+OK ready\r\n");
    c.capa(capabilities);
    c.hears("AUTH " + mechanism + "\r\n");
    c.says("+ \r\n");
    c.hears(response + "\r\n");
}

void emptyMailbox(Conversation& c)
{
    c.says("+OK logged in\r\n");
    c.stat(0);
    c.quit();
}

std::vector<std::string> formsPosted()
{
    std::vector<std::string> forms;
    for (const TokenEndpointRequest& request : tokenEndpointRequests()) forms.push_back(request.form);
    return forms;
}

}  // namespace

TEST(OAuthCheck, Xoauth2InTwoSteps)
{
    Conversation c;
    signsIn(c, CAPA_SASL, "XOAUTH2", xoauth2("at-1"));
    c.says("+OK logged in\r\n");
    c.stat(1);
    c.list(1, 300);
    c.top(1, header("ann@x", "1@x"));
    c.quit();
    ScriptedServer server("127.0.0.240", c.script);
    scriptTokenEndpoint({tokenAnswer(issued("at-1"))});
    OAuthAccount account("127.0.0.240");
    EXPECT_EQ(account.check(), 1);
    EXPECT_EQ(account.status, 1);
    EXPECT_EQ(account.messageCount, 1);
    EXPECT_EQ(server.received(), c.client);
    EXPECT_EQ(formsPosted(), std::vector<std::string>{REFRESH_FORM});
    EXPECT_EQ(tokenEndpointRequests()[0].url, "https://auth.quorvane.test:443/token");
}

// No USER or PASS in the batch of a pipelining server: the login is done.
// The first check counts before it lists; the next one lists in the batch
// too. CAPA goes alone each time, as the AUTH exchange waits for the server.
TEST(OAuthCheck, PipelinedAfterTheLogin)
{
    Conversation first;
    signsIn(first, CAPA_PIPELINING, "XOAUTH2", xoauth2("at-1"));
    first.says("+OK logged in\r\n");
    first.batch({"STAT\r\n"}, "+OK 0 0\r\n");
    first.quit();
    Conversation later;
    signsIn(later, CAPA_PIPELINING, "XOAUTH2", xoauth2("at-1"));
    later.says("+OK logged in\r\n");
    later.batch({"STAT\r\n", "LIST\r\n", "UIDL\r\n"}, "+OK 0 0\r\n+OK\r\n.\r\n+OK\r\n.\r\n");
    later.quit();
    ScriptedServer server("127.0.0.241", {first.script, later.script});
    scriptTokenEndpoint({tokenAnswer(issued("at-1"))});
    OAuthAccount account("127.0.0.241");
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE("check " + std::to_string(i + 1));
        EXPECT_EQ(account.check(), 0);
        EXPECT_EQ(account.status, 1);
        EXPECT_EQ(server.received(i), i == 0 ? first.client : later.client);
    }
    EXPECT_EQ(formsPosted(), std::vector<std::string>{REFRESH_FORM});
}

TEST(OAuthCheck, OauthBearerWhereOnlyThatIsListed)
{
    Conversation c;
    signsIn(c, CAPA_BEARER_ONLY, "OAUTHBEARER",
            base64(std::string("n,a=") + USER + ",\x01" "host=127.0.0.242\x01" "port=110\x01" "auth=Bearer at-1\x01\x01"));
    emptyMailbox(c);
    ScriptedServer server("127.0.0.242", c.script);
    scriptTokenEndpoint({tokenAnswer(issued("at-1"))});
    OAuthAccount account("127.0.0.242");
    EXPECT_EQ(account.check(), 0);
    EXPECT_EQ(account.status, 1);
    EXPECT_EQ(server.received(), c.client);
}

// A refused token: the challenge answered, QUIT, a fresh token and one more
// conversation.
TEST(OAuthCheck, RefusedTokenRefreshedAndTriedOnceMore)
{
    Conversation first;
    signsIn(first, CAPA_SASL, "XOAUTH2", xoauth2("at-1"));
    first.says(XOAUTH2_CHALLENGE);
    first.hears("\r\n");
    first.says(REFUSED);
    first.quit();
    Conversation second;
    signsIn(second, CAPA_SASL, "XOAUTH2", xoauth2("at-2"));
    emptyMailbox(second);
    ScriptedServer server("127.0.0.243", std::vector<Script>{first.script, second.script});
    scriptTokenEndpoint({tokenAnswer(issued("at-1")), tokenAnswer(issued("at-2"))});
    OAuthAccount account("127.0.0.243");
    EXPECT_EQ(account.check(), 0);
    EXPECT_EQ(account.status, 1);
    EXPECT_EQ(server.received(0), first.client);
    EXPECT_EQ(server.received(1), second.client);
    EXPECT_EQ(formsPosted(), (std::vector<std::string>{REFRESH_FORM, REFRESH_FORM}));
}

// Refused again with the fresh token: the account fails, after two
// conversations and two refreshes, whatever more the provider would give.
TEST(OAuthCheck, RefusedTwiceEndsTheCheck)
{
    struct Row {
        const char* capabilities;
        const char* mechanism;
        const char* challenge;
        const char* answer;
    } rows[] = {
        {CAPA_SASL, "XOAUTH2", XOAUTH2_CHALLENGE, "\r\n"},
        {CAPA_BEARER_ONLY, "OAUTHBEARER", BEARER_CHALLENGE, "AQ==\r\n"},
    };
    for (const Row& row : rows) {
        std::vector<Script> scripts;
        std::vector<std::string> clients;
        for (int i = 0; i < 3; i++) {
            std::string token = "at-" + std::to_string(i + 1);
            std::string response =
                row.mechanism == std::string("XOAUTH2")
                    ? xoauth2(token)
                    : base64(std::string("n,a=") + USER + ",\x01" "host=127.0.0.244\x01" "port=110\x01" "auth=Bearer " +
                             token + "\x01\x01");
            Conversation c;
            signsIn(c, row.capabilities, row.mechanism, response);
            c.says(row.challenge);
            c.hears(row.answer);
            c.says(REFUSED);
            c.quit();
            scripts.push_back(c.script);
            clients.push_back(c.client);
        }
        ScriptedServer server("127.0.0.244", scripts);
        scriptTokenEndpoint({tokenAnswer(issued("at-1")), tokenAnswer(issued("at-2")), tokenAnswer(issued("at-3"))});
        OAuthAccount account("127.0.0.244");
        EXPECT_EQ(account.check(), -1) << row.mechanism;
        EXPECT_EQ(account.status, 0);
        EXPECT_EQ(server.received(0), clients[0]);
        EXPECT_EQ(server.received(1), clients[1]);
        server.stop();
        EXPECT_EQ(server.connections(), 2) << row.mechanism;
        EXPECT_EQ(tokenEndpointRequests().size(), 2u) << row.mechanism;
        EXPECT_EQ(account.signInRefused, 0);
    }
}

// A refresh token the provider refuses: no connection, the errors state,
// and no more requests until the account is signed in again.
TEST(OAuthCheck, RefusedRefreshTokenAsksNoMore)
{
    ScriptedServer server("127.0.0.245", std::vector<Script>{});
    scriptTokenEndpoint({tokenError("invalid_grant"), tokenAnswer(issued("at-1"))});
    OAuthAccount account("127.0.0.245");
    EXPECT_EQ(account.check(), -1);
    EXPECT_EQ(account.status, 0);
    EXPECT_EQ(account.signInRefused, 1);
    EXPECT_STREQ(account.providerError, "invalid_grant");
    EXPECT_EQ(account.check(), -1);
    int count = -1;
    EXPECT_EQ(account.test(&count), FAILURE_SIGN_IN_REFUSED);
    EXPECT_EQ(tokenEndpointRequests().size(), 1u);
    server.stop();
    EXPECT_EQ(server.connections(), 0);
}

// A provider that cannot be reached, or says it is busy, fails this check
// alone: the next one asks again.
TEST(OAuthCheck, ProviderUnreachableFailsThisCheckOnly)
{
    Conversation c;
    signsIn(c, CAPA_SASL, "XOAUTH2", xoauth2("at-1"));
    emptyMailbox(c);
    ScriptedServer server("127.0.0.246", c.script);
    scriptTokenEndpoint({{TOKEN_NO_CONNECTION, 0, ""}, tokenError("temporarily_unavailable"),
                         tokenAnswer(issued("at-1"))});
    OAuthAccount account("127.0.0.246");
    EXPECT_EQ(account.check(), -1);
    int count = -1;
    EXPECT_EQ(account.test(&count), FAILURE_NO_ACCESS_TOKEN);
    EXPECT_EQ(account.signInRefused, 0);
    EXPECT_EQ(account.check(), 0);
    EXPECT_EQ(account.status, 1);
    EXPECT_EQ(tokenEndpointRequests().size(), 3u);
    EXPECT_EQ(server.received(), c.client);
}

// The token held serves until a minute before its end; a new refresh
// token replaces the old one and goes to the next refresh.
TEST(OAuthCheck, TokenKeptUntilItsLastMinuteAndRotated)
{
    std::vector<Script> scripts;
    std::vector<std::string> clients;
    const char* tokens[] = {"at-1", "at-1", "at-2", "at-3"};
    for (const char* token : tokens) {
        Conversation c;
        signsIn(c, CAPA_SASL, "XOAUTH2", xoauth2(token));
        emptyMailbox(c);
        scripts.push_back(c.script);
        clients.push_back(c.client);
    }
    ScriptedServer server("127.0.0.247", scripts);
    scriptTokenEndpoint({tokenAnswer(issued("at-1", 3600)), tokenAnswer(issued("at-2", 30, "rt-2")),
                         tokenAnswer(issued("at-3", 3600))});
    OAuthAccount account("127.0.0.247");
    char changed[REFRESH_TOKEN_TEXT_SIZE];
    EXPECT_EQ(account.check(), 0);
    EXPECT_EQ(account.check(), 0);
    EXPECT_EQ(tokenEndpointRequests().size(), 1u);
    EXPECT_EQ(account.changedRefreshToken(changed), 0);
    // The held token is made to end within the minute.
    account.accessTokenExpiry = steadyMilliseconds() + 59 * 1000;
    EXPECT_EQ(account.check(), 0);
    ASSERT_EQ(account.changedRefreshToken(changed), 1);
    EXPECT_STREQ(changed, "rt-2");
    // at-2 lasts 30 seconds: less than the minute that a token must have left.
    EXPECT_EQ(account.check(), 0);
    std::vector<std::string> forms = formsPosted();
    ASSERT_EQ(forms.size(), 3u);
    EXPECT_EQ(forms[2], "grant_type=refresh_token&refresh_token=rt-2&client_id=client-1&scope=mail");
    account.clearRefreshTokenChanged("rt-1");
    EXPECT_EQ(account.changedRefreshToken(changed), 1);
    account.clearRefreshTokenChanged("rt-2");
    EXPECT_EQ(account.changedRefreshToken(changed), 0);
    for (int i = 0; i < 4; i++) EXPECT_EQ(server.received(i), clients[i]) << i;
}

// A server that offers no continuation refuses the mechanism: nothing of
// the token goes out, and the fresh token meets the same.
TEST(OAuthCheck, NoContinuationNoToken)
{
    std::vector<Script> scripts;
    std::string client;
    for (int i = 0; i < 2; i++) {
        Conversation c;
        c.says("+OK ready\r\n");
        c.capa(CAPA_TOP);
        c.hears("AUTH XOAUTH2\r\n");
        c.says("-ERR Unsupported authentication mechanism.\r\n");
        c.quit();
        scripts.push_back(c.script);
        client = c.client;
    }
    ScriptedServer server("127.0.0.248", scripts);
    scriptTokenEndpoint({tokenAnswer(issued("at-1")), tokenAnswer(issued("at-2"))});
    OAuthAccount account("127.0.0.248");
    int count = -1;
    EXPECT_EQ(account.test(&count), FAILURE_TOKEN_REFUSED);
    EXPECT_EQ(server.received(0), client);
    EXPECT_EQ(server.received(1), client);
}

// A reload that keeps the account keeps its access token too: the next
// check asks the provider nothing.
TEST(OAuthCheck, ReloadKeepsTheAccessToken)
{
    std::vector<Script> scripts;
    std::vector<std::string> clients;
    for (int i = 0; i < 2; i++) {
        Conversation c;
        signsIn(c, CAPA_SASL, "XOAUTH2", xoauth2("at-1"));
        emptyMailbox(c);
        scripts.push_back(c.script);
        clients.push_back(c.client);
    }
    ScriptedServer server("127.0.0.239", scripts);
    scriptTokenEndpoint({tokenAnswer(issued("at-1")), tokenAnswer(issued("at-2"))});
    OAuthAccount before("127.0.0.239");
    EXPECT_EQ(before.check(), 0);
    OAuthAccount after("127.0.0.239");
    ASSERT_EQ(after.takeOverTable(before), 1);
    EXPECT_EQ(after.check(), 0);
    EXPECT_EQ(tokenEndpointRequests().size(), 1u);
    EXPECT_EQ(server.received(1), clients[1]);
}
