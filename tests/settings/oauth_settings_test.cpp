// The keys of OAuth accounts as loadSettings reads them, and the refresh
// token that a refresh replaced, written back into the file.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <string>

#include "base/app_record.h"
#include "mail/account.h"
#include "settings/protected_password.h"
#include "settings/settings_file.h"
#include "tests/settings/settings_fixture.h"

namespace {

// Returns the token in its protected form, or an empty string when protecting fails, so a caller
// can assert on the result. Each call overwrites the static buffer, but the return value is a
// std::string copy, so earlier results stay intact.
std::string protectedToken(const char* token)
{
    static char text[PROTECTED_TOKEN_TEXT_SIZE];
    return protectRefreshToken(token, text) ? text : "";
}

// Reads the stored token back by cutting the key's value out of [Server 0] and opening it. A
// missing key gives "" and a value that cannot be opened gives "(does not open)", so a failed
// comparison shows which of the two happened.
std::string storedToken(const std::string& fileText)
{
    std::string lines = sectionLines(fileText, "Server 0");
    const std::string key = "ProtectedRefreshToken=";
    size_t start = lines.find(key);
    if (start == std::string::npos) return "";
    start += key.size();
    // If the value is the last line and has no CR LF, find gives npos; the count is then huge and
    // substr simply takes the rest.
    std::string text = lines.substr(start, lines.find("\r\n", start) - start);
    static char token[REFRESH_TOKEN_TEXT_SIZE];
    return unprotectRefreshToken(text.c_str(), token) == PASSWORD_USABLE ? token : "(does not open)";
}

class OAuthSettingsTest : public ::testing::Test {
protected:
    std::string path = programSettingsPath();

    void SetUp() override { removeFile(path); }
    void TearDown() override
    {
        // appContext is shared by the tests, and a load can carry over what a matching account
        // knew. Releasing the accounts keeps one test's account out of the next.
        appContext.releaseAccounts();
        removeFile(path);
    }
    void load(const std::string& fileText)
    {
        writeTextFile(path, fileText);
        loadProgramSettings();
    }
    // Usable only after a load that made at least one account.
    Account& account() { return *appContext.accounts[0]; }
};

// Ends inside [Server 0], so key lines appended directly to it belong to that account until the
// next section header.
const char ACCOUNT[] = "[Property]\r\nServer=1\r\n[Server 0]\r\nServer=outlook.office365.com\r\nID=ann@example.org\r\n";

}  // namespace

TEST_F(OAuthSettingsTest, KeysOfEveryKind)
{
    const std::string token = protectedToken("rt-1");
    ASSERT_FALSE(token.empty());
    // In the last three members nullptr means that the row does not check the value, while ""
    // demands an empty one. Rows with a settings error mostly leave the provider unchecked, but an
    // absent or damaged token must still read as empty.
    struct Row {
        const char* what;
        std::string keys;      // more lines of [Server 0]
        std::string sections;  // more sections
        int auth;
        int settingsError;
        const char* tokenUrl;
        const char* clientId;
        const char* refreshToken;
    } rows[] = {
        {"an old file", "", "", AUTH_PASSWORD, 0, "", "", ""},
        {"Microsoft", "Auth=OAuth2\r\nOAuthProvider=Microsoft\r\nProtectedRefreshToken=" + token + "\r\n",
         "[OAuth Microsoft]\r\nClientId=abc-123\r\n", AUTH_OAUTH2, 0,
         "https://login.microsoftonline.com/common/oauth2/v2.0/token", "abc-123", "rt-1"},
        {"Google, names in any case", "auth=oauth2\r\nOAuthProvider=google\r\nProtectedRefreshToken=" + token + "\r\n",
         "[OAuth Google]\r\nClientId=g.apps.googleusercontent.com\r\nClientSecret=GOCSPX-x\r\n", AUTH_OAUTH2, 0,
         "https://oauth2.googleapis.com/token", "g.apps.googleusercontent.com", "rt-1"},
        {"a provider of its own", "Auth=OAuth2\r\nOAuthProvider=Corp\r\nProtectedRefreshToken=" + token + "\r\n",
         "[OAuth Corp]\r\nAuthorizeUrl=https://sso.corp.example/authorize\r\nTokenUrl=https://sso.corp.example/token\r\n"
         "Scope=mail\r\nClientId=quorvane\r\n",
         AUTH_OAUTH2, 0, "https://sso.corp.example/token", "quorvane", "rt-1"},
        {"an endpoint in the clear", "Auth=OAuth2\r\nOAuthProvider=Corp\r\nProtectedRefreshToken=" + token + "\r\n",
         "[OAuth Corp]\r\nAuthorizeUrl=https://sso.corp.example/authorize\r\nTokenUrl=http://sso.corp.example/token\r\n"
         "ClientId=quorvane\r\n",
         AUTH_OAUTH2, 1, nullptr, nullptr, nullptr},
        {"no client id", "Auth=OAuth2\r\nOAuthProvider=Microsoft\r\nProtectedRefreshToken=" + token + "\r\n", "",
         AUTH_OAUTH2, 1, nullptr, nullptr, nullptr},
        {"no such provider", "Auth=OAuth2\r\nOAuthProvider=Yahoo\r\nProtectedRefreshToken=" + token + "\r\n", "",
         AUTH_OAUTH2, 1, nullptr, nullptr, nullptr},
        {"not signed in", "Auth=OAuth2\r\nOAuthProvider=Microsoft\r\n", "[OAuth Microsoft]\r\nClientId=abc\r\n",
         AUTH_OAUTH2, 1, nullptr, nullptr, ""},
        {"a damaged token", "Auth=OAuth2\r\nOAuthProvider=Microsoft\r\nProtectedRefreshToken=XYZ\r\n",
         "[OAuth Microsoft]\r\nClientId=abc\r\n", AUTH_OAUTH2, 1, nullptr, nullptr, ""},
        {"another way", "Auth=Kerberos\r\n", "", AUTH_PASSWORD, 1, nullptr, nullptr, nullptr},
        {"Auth=Password", "Auth=Password\r\n", "", AUTH_PASSWORD, 0, "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The keys must come before the sections: after a header such as [OAuth Corp] they would
        // no longer belong to [Server 0].
        load(ACCOUNT + row.keys + row.sections);
        ASSERT_EQ(appContext.accountCount, 1);
        EXPECT_EQ(account().auth, row.auth);
        EXPECT_EQ(account().settingsError, row.settingsError);
        if (row.tokenUrl) {
            EXPECT_STREQ(account().provider.tokenUrl, row.tokenUrl);
        }
        if (row.clientId) {
            EXPECT_STREQ(account().provider.clientId, row.clientId);
        }
        if (row.refreshToken) {
            EXPECT_STREQ(account().refreshToken, row.refreshToken);
        }
        // Each row starts without the account of the row before it, so nothing can be carried over
        // between them.
        appContext.releaseAccounts();
    }
}

TEST_F(OAuthSettingsTest, ReplacedTokenWrittenBackProtected)
{
    load(std::string(ACCOUNT) + "Auth=OAuth2\r\nOAuthProvider=Microsoft\r\nProtectedRefreshToken=" +
         protectedToken("rt-1") + "\r\n[OAuth Microsoft]\r\nClientId=abc\r\n");
    ASSERT_EQ(account().settingsError, 0);
    // The changed flag is not set here, so this save must leave the stored token as it was.
    saveRefreshTokens(appContext);
    EXPECT_EQ(storedToken(readTextFile(path)), "rt-1");

    // Stands in for a refresh: the new token goes into the account and the flag tells
    // saveRefreshTokens that there is something to write.
    snprintf(account().refreshToken, sizeof account().refreshToken, "rt-2");
    account().refreshTokenChanged = 1;
    saveRefreshTokens(appContext);
    std::string after = readTextFile(path);
    EXPECT_EQ(storedToken(after), "rt-2");
    // The token must open to rt-2 and yet appear nowhere in the file as plain text.
    EXPECT_EQ(after.find("rt-2"), std::string::npos);
    EXPECT_EQ(account().refreshTokenChanged, 0);
    EXPECT_NE(sectionLines(after, "OAuth Microsoft").find("ClientId=abc"), std::string::npos);

    // The next one replaces the one written last.
    snprintf(account().refreshToken, sizeof account().refreshToken, "rt-3");
    // The file now holds rt-2 and no longer the token that was loaded. A save that compared the
    // file with the loaded rt-1 would take rt-2 for a newer sign-in and refuse rt-3.
    account().refreshTokenChanged = 1;
    saveRefreshTokens(appContext);
    EXPECT_EQ(storedToken(readTextFile(path)), "rt-3");
}

// A sign-in saved by the settings program meanwhile is newer than any token
// the running check got: it stays.
TEST_F(OAuthSettingsTest, NotOverANewerSignIn)
{
    // Stops right after the equals sign, so the same file can be built twice with only the token
    // differing.
    std::string before = std::string(ACCOUNT) + "Auth=OAuth2\r\nOAuthProvider=Microsoft\r\nProtectedRefreshToken=";
    std::string rest = "\r\n[OAuth Microsoft]\r\nClientId=abc\r\n";
    load(before + protectedToken("rt-1") + rest);
    // Changes the file behind the loaded account, which still comes from rt-1. The save has to
    // notice that the file holds another token by now.
    writeTextFile(path, before + protectedToken("rt-9") + rest);
    snprintf(account().refreshToken, sizeof account().refreshToken, "rt-2");
    account().refreshTokenChanged = 1;
    saveRefreshTokens(appContext);
    EXPECT_EQ(storedToken(readTextFile(path)), "rt-9");
    // The flag is cleared although rt-2 was not written, so the dropped token does not stay
    // pending for a later save.
    EXPECT_EQ(account().refreshTokenChanged, 0);
}
