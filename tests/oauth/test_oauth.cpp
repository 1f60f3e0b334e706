// The token client and the SASL responses: which endpoints a token may go
// to, the forms posted, the answers read, and the exact bytes each
// mechanism sends.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oauth/provider.h"
#include "oauth/sasl.h"
#include "oauth/token_client.h"
#include "tests/oauth/scripted_token_endpoint.h"

namespace {

// Each test starts from this filled-in provider and changes only what it is about. The URL is
// copied as given, without a check, so a test can hand over an endpoint that must be refused.
OAuthProvider testProvider(const char* tokenUrl)
{
    // The empty initializer zeroes the whole struct, so clientSecret is an empty string and the
    // forms leave out client_secret until a test sets one.
    OAuthProvider provider = {};
    snprintf(provider.name, sizeof provider.name, "Test");
    snprintf(provider.tokenUrl, sizeof provider.tokenUrl, "%s", tokenUrl);
    snprintf(provider.clientId, sizeof provider.clientId, "client-1");
    snprintf(provider.scope, sizeof provider.scope, "mail offline_access");
    return provider;
}

}  // namespace

TEST(Endpoints, HttpsAnywhereHttpOnlyToThisMachine)
{
    struct Row {
        const char* url;
        int allowed;
        const char* host;
        int port;
        const char* path;
    } rows[] = {
        {"https://login.microsoftonline.com/common/oauth2/v2.0/token", 1, "login.microsoftonline.com", 443,
         "/common/oauth2/v2.0/token"},
        {"HTTPS://oauth2.googleapis.com/token", 1, "oauth2.googleapis.com", 443, "/token"},
        {"https://auth.example.org:8443", 1, "auth.example.org", 8443, "/"},
        {"https://auth.example.org?x=1", 1, "auth.example.org", 443, "/?x=1"},
        {"http://127.0.0.1:5000/token", 1, "127.0.0.1", 5000, "/token"},
        {"http://127.255.0.9/token", 1, "127.255.0.9", 80, "/token"},
        {"http://localhost/token", 1, "localhost", 80, "/token"},
        {"http://LocalHost:99/t", 1, "LocalHost", 99, "/t"},
        {"http://[::1]:8080/token", 1, "[::1]", 8080, "/token"},
        {"http://oauth2.googleapis.com/token", 0, "", 0, ""},
        {"http://128.0.0.1/token", 0, "", 0, ""},
        {"http://127.0.0.1.example.org/token", 0, "", 0, ""},
        {"http://localhost.example.org/token", 0, "", 0, ""},
        {"http://127.0.0.256/token", 0, "", 0, ""},
        {"http://0127.0.0.1/token", 0, "", 0, ""},
        {"http://[::2]/token", 0, "", 0, ""},
        {"ftp://127.0.0.1/token", 0, "", 0, ""},
        {"https://user:pw@auth.example.org/token", 0, "", 0, ""},
        {"http://user@127.0.0.1/token", 0, "", 0, ""},
        {"https://auth.example.org:0/token", 0, "", 0, ""},
        {"https://auth.example.org:65536/token", 0, "", 0, ""},
        {"https://auth.example.org:/token", 0, "", 0, ""},
        {"https:///token", 0, "", 0, ""},
        {"https://auth.example.org/to ken", 0, "", 0, ""},
        {"https://auth.example.org/token#part", 0, "", 0, ""},
        {"", 0, "", 0, ""},
    };
    for (const Row& row : rows) {
        EndpointUrl endpoint;
        int allowed = parseEndpointUrl(row.url, &endpoint);
        EXPECT_EQ(allowed, row.allowed) << row.url;
        // The parts are compared only when the row expects success and the parser reports it. A
        // wrongly refused URL therefore fails once, at the check of the result, and not again on
        // parts that were perhaps not filled in.
        if (!row.allowed || !allowed) continue;
        // The host keeps the case it was written in (LocalHost) and an IPv6 address keeps its
        // brackets. A missing port becomes 443 or 80 by scheme, and a missing path becomes "/",
        // also before a query: "?x=1" gives "/?x=1".
        EXPECT_STREQ(endpoint.host, row.host) << row.url;
        EXPECT_EQ(endpoint.port, row.port) << row.url;
        EXPECT_STREQ(endpoint.path, row.path) << row.url;
    }
}

// The lookup ignores the case of the name asked for but fills in the provider's own spelling, so
// "microsoft" comes back as "Microsoft". The second argument picks the scope: Microsoft has one
// for POP3 and another for IMAP.
TEST(Endpoints, BuiltInProviders)
{
    OAuthProvider provider;
    ASSERT_EQ(builtInProvider("microsoft", OAUTH_FOR_POP3, &provider), 1);
    EXPECT_STREQ(provider.name, "Microsoft");
    EXPECT_STREQ(provider.authorizeUrl, "https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
    EXPECT_STREQ(provider.tokenUrl, "https://login.microsoftonline.com/common/oauth2/v2.0/token");
    EXPECT_STREQ(provider.scope, "https://outlook.office.com/POP.AccessAsUser.All offline_access");
    ASSERT_EQ(builtInProvider("Microsoft", OAUTH_FOR_IMAP, &provider), 1);
    EXPECT_STREQ(provider.scope, "https://outlook.office.com/IMAP.AccessAsUser.All offline_access");
    ASSERT_EQ(builtInProvider("Google", OAUTH_FOR_POP3, &provider), 1);
    EXPECT_STREQ(provider.authorizeUrl, "https://accounts.google.com/o/oauth2/v2/auth");
    EXPECT_STREQ(provider.tokenUrl, "https://oauth2.googleapis.com/token");
    EXPECT_STREQ(provider.scope, "https://mail.google.com/");
    EXPECT_STREQ(provider.authorizeExtra, "access_type=offline&prompt=consent");
    // A built-in entry has no client id, so one has to be put in before a request is made. The
    // struct is reused from the calls above.
    EXPECT_STREQ(provider.clientId, "");
    EXPECT_EQ(builtInProvider("Yahoo", OAUTH_FOR_POP3, &provider), 0);
}

TEST(Forms, EncodedAsBrowsersEncodeThem)
{
    // The form must be a valid string before the first call, because each call appends to what is
    // there. The first field gets no '&' before it, the later ones do.
    char form[64] = "";
    ASSERT_EQ(appendFormField(form, sizeof form, "grant_type", "refresh_token"), 1);
    // A blank becomes '+', so a real '+' has to become %2B or the server would read it as a blank.
    // '&' and '=' are encoded because they would otherwise split the field, while ~ . _ - stay as
    // they are.
    ASSERT_EQ(appendFormField(form, sizeof form, "scope", "a b/c+d&e=f~._-"), 1);
    EXPECT_STREQ(form, "grant_type=refresh_token&scope=a+b%2Fc%2Bd%26e%3Df~._-");
    // A field that does not fit leaves the form as it was.
    EXPECT_EQ(appendFormField(form, sizeof form, "code", "0123456789012345"), 0);
    EXPECT_STREQ(form, "grant_type=refresh_token&scope=a+b%2Fc%2Bd%26e%3Df~._-");
    char bytes[16] = "";
    // Bytes from 0x80 up are negative where char is signed, so they must be taken as unsigned to
    // give two hex digits each. The control byte 0x01 keeps its leading zero as %01.
    ASSERT_EQ(appendFormField(bytes, sizeof bytes, "x", "\xC3\xA9\x01"), 1);
    EXPECT_STREQ(bytes, "x=%C3%A9%01");
}

TEST(Forms, RefreshRequest)
{
    OAuthProvider provider = testProvider("https://auth.example.org/token");
    // The call below passes no size, so the buffer is declared with TOKEN_FORM_SIZE.
    char form[TOKEN_FORM_SIZE];
    ASSERT_EQ(formRefreshRequest(provider, "rt-1/2", form), 1);
    EXPECT_STREQ(form, "grant_type=refresh_token&refresh_token=rt-1%2F2&client_id=client-1&scope=mail+offline_access");
    snprintf(provider.clientSecret, sizeof provider.clientSecret, "s3cr&t");
    // The buffer still holds the first form here. The expected text shows that the function starts
    // a new form rather than appending, and that a secret goes between client_id and scope.
    ASSERT_EQ(formRefreshRequest(provider, "rt", form), 1);
    EXPECT_STREQ(form, "grant_type=refresh_token&refresh_token=rt&client_id=client-1&client_secret=s3cr%26t"
                       "&scope=mail+offline_access");
    // '%' is encoded as %25, three bytes for one, so a token made of nothing else is the worst
    // case for the size of the form.
    const std::string longest(MAX_REFRESH_TOKEN_LENGTH, '%');
    EXPECT_EQ(formRefreshRequest(provider, longest.c_str(), form), 1);
}

TEST(TokenAnswers, ReadStrictly)
{
    // The column read tells whether the text is a well-formed answer, not whether it brings a
    // token: an error object is read with 1 and an empty access token. An expires of -1 means that
    // no lifetime was taken from the answer. A null access leaves the token uncompared, as for the
    // longest one.
    struct Row {
        const char* what;
        std::string json;
        int read;
        const char* access;
        const char* refresh;
        long long expires;
        const char* error;
    } rows[] = {
        {"Microsoft's", R"({"token_type":"Bearer","scope":"https://outlook.office.com/POP.AccessAsUser.All",)"
                        R"("expires_in":3599,"ext_expires_in":3599,"access_token":"eyJ0.a-b_c","refresh_token":"0.AX*!x"})",
         1, "eyJ0.a-b_c", "0.AX*!x", 3599, ""},
        {"Google's", "{\n  \"access_token\": \"ya29.a0\",\n  \"expires_in\": 3920,\n  \"scope\": \"https://mail.google.com/\",\n"
                     "  \"token_type\": \"Bearer\"\n}",
         1, "ya29.a0", "", 3920, ""},
        {"expires_in as a string", R"({"access_token":"t","expires_in":"3600"})", 1, "t", "", 3600, ""},
        {"no expires_in", R"({"access_token":"t"})", 1, "t", "", -1, ""},
        {"escapes", R"({"access_token":"a\/b\u0041","error_description":"caf\u00e9 \ud83d\ude00"})", 1, "a/bA", "", -1,
         ""},
        {"nested others", R"({"x":{"y":[1,2.5e3,true,false,null,{"z":"w"}]},"access_token":"t"})", 1, "t", "", -1, ""},
        {"an error", R"({"error":"invalid_grant","error_description":"AADSTS70008: expired"})", 1, "", "", -1,
         "invalid_grant"},
        {"a key of another object", R"({"inner":{"access_token":"no"},"access_token":"yes"})", 1, "yes", "", -1, ""},
        {"not JSON", "<html>503</html>", 0, "", "", -1, ""},
        {"an array", R"([{"access_token":"t"}])", 0, "", "", -1, ""},
        {"trailing bytes", R"({"access_token":"t"} x)", 0, "", "", -1, ""},
        {"two objects", R"({"access_token":"t"}{})", 0, "", "", -1, ""},
        {"a trailing comma", R"({"access_token":"t",})", 0, "", "", -1, ""},
        {"single quotes", R"({'access_token':'t'})", 0, "", "", -1, ""},
        {"a field twice", R"({"access_token":"t","access_token":"u"})", 0, "", "", -1, ""},
        {"a number token", R"({"access_token":12})", 0, "", "", -1, ""},
        {"a negative lifetime", R"({"access_token":"t","expires_in":-5})", 0, "", "", -1, ""},
        {"a fractional lifetime", R"({"access_token":"t","expires_in":3.5})", 0, "", "", -1, ""},
        {"a blank in the token", R"({"access_token":"a b"})", 0, "", "", -1, ""},
        {"a control byte in the token", R"({"access_token":"a\u0001b"})", 0, "", "", -1, ""},
        {"a raw line feed in a string", "{\"access_token\":\"a\nb\"}", 0, "", "", -1, ""},
        {"a lone surrogate", R"({"access_token":"t","x":"\ud800"})", 0, "", "", -1, ""},
        {"bad UTF-8", "{\"access_token\":\"t\",\"x\":\"\xC3\"}", 0, "", "", -1, ""},
        {"an unended string", R"({"access_token":"t)", 0, "", "", -1, ""},
        {"a leading zero", R"({"access_token":"t","n":01})", 0, "", "", -1, ""},
        {"a token type not Bearer", R"({"access_token":"t","token_type":"mac"})", 0, "", "", -1, ""},
        {"nested too deep", R"({"a":[[[[[[[[[[1]]]]]]]]]],"access_token":"t"})", 0, "", "", -1, ""},
        {"a token too long", "{\"access_token\":\"" + std::string(MAX_ACCESS_TOKEN_LENGTH + 1, 't') + "\"}", 0, "", "",
         -1, ""},
        {"the longest token", "{\"access_token\":\"" + std::string(MAX_ACCESS_TOKEN_LENGTH, 't') + "\"}", 1,
         nullptr, "", -1, ""},
    };
    for (const Row& row : rows) {
        TokenAnswer answer;
        // The answer is cleared first so that fields the text does not mention have known values:
        // empty strings and -1.
        clearTokenAnswer(&answer);
        // The length is passed along with the bytes, so the reader can tell where the text ends
        // and refuse what follows the object, as in the row with trailing bytes.
        EXPECT_EQ(readTokenAnswer(row.json.data(), (int)row.json.size(), &answer), row.read) << row.what;
        if (row.access) {
            // This holds for refused texts too. In {"access_token":"t"} x the token comes before
            // the fault, yet the answer must show an empty token, so a caller that overlooks the
            // result finds nothing half read.
            EXPECT_STREQ(answer.accessToken, row.access) << row.what;
        }
        EXPECT_STREQ(answer.refreshToken, row.refresh) << row.what;
        EXPECT_EQ(answer.expiresIn, row.expires) << row.what;
        EXPECT_STREQ(answer.error, row.error) << row.what;
    }
    TokenAnswer answer;
    // A description is for display and is cut to its buffer, leaving one byte for the terminator.
    // A token that is too long is refused instead, since a shortened token would be useless.
    std::string described = R"({"error":"invalid_grant","error_description":")" + std::string(1000, 'd') + "\"}";
    ASSERT_EQ(readTokenAnswer(described.data(), (int)described.size(), &answer), 1);
    EXPECT_EQ(std::string(answer.errorDescription), std::string(OAUTH_DESCRIPTION_TEXT_SIZE - 1, 'd'));
}

// What the endpoint answers, and what requestTokens makes of it.
TEST(TokenRequests, OneFormOneAnswer)
{
    OAuthProvider provider = testProvider("https://auth.example.org/oauth2/token");
    // The first member of a scripted answer is the outcome of the exchange, and TOKEN_ISSUED there
    // means only that an answer arrived. The client still has to judge status and body: status 500
    // with a token in it ends as TOKEN_BAD_ANSWER.
    struct Row {
        const char* what;
        TokenEndpointAnswer answer;
        int result;
        const char* access;
        const char* error;
    } rows[] = {
        {"issued", tokenAnswer(R"({"access_token":"at-1","expires_in":60,"refresh_token":"rt-2"})"), TOKEN_ISSUED,
         "at-1", ""},
        {"refused", tokenError("invalid_grant"), TOKEN_REFUSED, "", "invalid_grant"},
        {"a token under status 500", {TOKEN_ISSUED, 500, R"({"access_token":"at-1"})"}, TOKEN_BAD_ANSWER, "", ""},
        {"status 200 without a token", tokenAnswer(R"({"expires_in":60})"), TOKEN_BAD_ANSWER, "", ""},
        {"not JSON", {TOKEN_ISSUED, 502, "Bad gateway"}, TOKEN_BAD_ANSWER, "", ""},
        {"no connection", {TOKEN_NO_CONNECTION, 0, ""}, TOKEN_NO_CONNECTION, "", ""},
        {"no answer in time", {TOKEN_NO_ANSWER, 0, ""}, TOKEN_NO_ANSWER, "", ""},
    };
    for (const Row& row : rows) {
        // Scripting again also has to empty the record of requests, since each row expects to find
        // exactly one.
        scriptTokenEndpoint({row.answer});
        TokenAnswer answer;
        EXPECT_EQ(refreshTokens(provider, "rt-1", &answer), row.result) << row.what;
        EXPECT_STREQ(answer.accessToken, row.access) << row.what;
        EXPECT_STREQ(answer.error, row.error) << row.what;
        std::vector<TokenEndpointRequest> sent = tokenEndpointRequests();
        // One request per row, also after a failure, shows that refreshTokens does not try again
        // by itself. The check is an ASSERT because sent[0] below needs an element.
        ASSERT_EQ(sent.size(), 1u) << row.what;
        // The URL is put together from its parsed parts, so the default port 443 appears although
        // the provider's URL has none.
        EXPECT_EQ(sent[0].url, "https://auth.example.org:443/oauth2/token");
        EXPECT_EQ(sent[0].form, "grant_type=refresh_token&refresh_token=rt-1&client_id=client-1&scope=mail+offline_access");
    }
}

// An endpoint that is not allowed gets nothing at all.
TEST(TokenRequests, NothingGoesInTheClearOffThisMachine)
{
    // One answer is scripted for two calls. The first is refused before anything is sent and so
    // leaves the answer for the second, which goes to a loopback address and gets it.
    scriptTokenEndpoint({tokenAnswer(R"({"access_token":"at-1"})")});
    TokenAnswer answer;
    EXPECT_EQ(refreshTokens(testProvider("http://auth.example.org/token"), "rt-1", &answer), TOKEN_ENDPOINT_REFUSED);
    EXPECT_TRUE(tokenEndpointRequests().empty());
    EXPECT_EQ(refreshTokens(testProvider("http://127.0.0.1:8080/token"), "rt-1", &answer), TOKEN_ISSUED);
    EXPECT_EQ(tokenEndpointRequests().size(), 1u);
}

TEST(Sasl, Xoauth2Bytes)
{
    char out[SASL_RESPONSE_SIZE];
    // The example of Google's documentation of the mechanism.
    ASSERT_GT(xoauth2Response("someuser@example.com", "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg", out, sizeof out), 0);
    // The whole text is compared because base64 packs three bytes into four characters: one byte
    // too many or too few changes what follows it.
    EXPECT_STREQ(out, "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhkSFJoZG1semRHRXVZMjl0Q2cBAQ==");
    EXPECT_STREQ(saslFailureAnswer(SASL_XOAUTH2), "");
}

TEST(Sasl, OauthBearerBytes)
{
    char out[SASL_RESPONSE_SIZE];
    // The example of RFC 7628, section 4.1.
    ASSERT_GT(oauthBearerResponse("user@example.com", "server.example.com", 143,
                                  "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==", out, sizeof out), 0);
    EXPECT_STREQ(out, "bixhPXVzZXJAZXhhbXBsZS5jb20sAWhvc3Q9c2VydmVyLmV4YW1wbGUuY29tAXBvcnQ9MTQzAWF1dGg9QmVhcmVyIHZGOWRmdDRxbVRjMk52YjNSbGNrQmhiSFJoZG1semRHRXVZMjl0Q2c9PQEB");
    // ',' and '=' in the user are escaped (RFC 5801).
    ASSERT_GT(oauthBearerResponse("a=b,c@example.com", "pop.example.com", 995, "tok", out, sizeof out), 0);
    EXPECT_STREQ(out, "bixhPWE9M0RiPTJDY0BleGFtcGxlLmNvbSwBaG9zdD1wb3AuZXhhbXBsZS5jb20BcG9ydD05OTUBYXV0aD1CZWFyZXIgdG9rAQE=");
    EXPECT_STREQ(saslFailureAnswer(SASL_OAUTHBEARER), "AQ==");
}

TEST(Sasl, LimitsAndFieldBreakers)
{
    char out[SASL_RESPONSE_SIZE];
    const std::string token(MAX_ACCESS_TOKEN_LENGTH, 't');
    const std::string user(254, 'u');
    const std::string host(253, 'h');
    EXPECT_GT(xoauth2Response(user.c_str(), token.c_str(), out, sizeof out), 0);
    // Each comma grows to the three bytes =2C, so 254 of them take 762 bytes, and 65535 is the
    // widest port. With the longest token this must still fit into SASL_RESPONSE_SIZE after base64
    // has added a third.
    EXPECT_GT(oauthBearerResponse(std::string(254, ',').c_str(), host.c_str(), 65535, token.c_str(), out, sizeof out), 0);
    // The byte 0x01 separates the fields of a response, so a user that contains one could add
    // fields of its own. The literal is in two parts because \x01b would be read as a single hex
    // escape.
    EXPECT_EQ(xoauth2Response("a\x01" "b", "t", out, sizeof out), -1);
    // A line end in the token is refused as well, before anything is encoded for the line-based
    // mail protocols.
    EXPECT_EQ(xoauth2Response("ab", "t\r\n", out, sizeof out), -1);
    EXPECT_EQ(oauthBearerResponse("ab", "h\x01" "x", 110, "t", out, sizeof out), -1);
    char small[8];
    EXPECT_EQ(xoauth2Response("ab", "t", small, sizeof small), -1);
    unsigned char bytes[] = {0xFF, 0x00, 0x10};
    char encoded[8];
    // One byte, 0xFF, gives the six-bit groups 63 and 48, which are '/' and 'w', then two '=' as
    // padding. Two bytes need one '=' and three need none.
    EXPECT_EQ(encodeBase64(bytes, 1, encoded, sizeof encoded), 4);
    EXPECT_STREQ(encoded, "/w==");
    EXPECT_EQ(encodeBase64(bytes, 2, encoded, sizeof encoded), 4);
    EXPECT_STREQ(encoded, "/wA=");
    EXPECT_EQ(encodeBase64(bytes, 3, encoded, sizeof encoded), 4);
    EXPECT_STREQ(encoded, "/wAQ");
    // Nothing to encode is a success of length 0, which callers must keep apart from the failure
    // value -1.
    EXPECT_EQ(encodeBase64(bytes, 0, encoded, sizeof encoded), 0);
    // Three bytes make four characters, and the terminator needs a fifth, so a size of 4 is one
    // too small.
    EXPECT_EQ(encodeBase64(bytes, 3, encoded, 4), -1);
}
