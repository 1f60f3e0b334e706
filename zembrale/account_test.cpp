// The account's sockets need winsock2.h ahead of windows.h.
#include <winsock2.h>

#include "zembrale/account_test.h"

#include <cstdio>
#include <new>

#include "mail/account.h"
#include "net/tls_channel.h"

namespace {

struct TestRun {
    HWND dialog;
    UINT doneMessage;
    Account* account;
    SignInTestResult* signInResult;
};

DWORD WINAPI runTest(LPVOID data)
{
    TestRun* run = static_cast<TestRun*>(data);
    int count = 0;
    int failure = run->account->test(&count);
    if (run->signInResult) {
        SignInTestResult& result = *run->signInResult;
        snprintf(result.providerError, sizeof result.providerError, "%s", run->account->providerError);
        result.refreshTokenChanged = run->account->changedRefreshToken(result.refreshToken);
    }
    PostMessageA(run->dialog, run->doneMessage, static_cast<WPARAM>(failure), static_cast<LPARAM>(count));
    delete run->account;
    delete run;
    return 0;
}

}  // namespace

int startAccountTest(HWND dialog, UINT doneMessage, const AccountSettings& settings, const OAuthProvider* provider,
                     SignInTestResult* signInResult)
{
    Account* account = new (std::nothrow) Account(settings.userId, settings.password, settings.host);
    TestRun* run = new (std::nothrow) TestRun{dialog, doneMessage, account, provider ? signInResult : nullptr};
    HANDLE thread = nullptr;
    if (account != nullptr && run != nullptr) {
        account->security = settings.security;
        account->port = static_cast<unsigned short>(settings.port);
        if (provider) account->useOAuth(*provider, settings.refreshToken);
        thread = CreateThread(nullptr, 0, runTest, run, 0, nullptr);
    }
    if (thread == nullptr) {
        delete account;
        delete run;
        return 0;
    }
    CloseHandle(thread);
    return 1;
}

struct OutcomeLine {
    int failure;
    const char* text;  // may take the host (%s) and then the port (%d)
};

static const OutcomeLine outcomeLines[] = {
    {FAILURE_SETTINGS, "The user id or the password cannot be sent to a server."},
    {FAILURE_UNKNOWN_HOST, "The server's name %s was not found."},
    {FAILURE_NO_CONNECTION, "The server %s could not be reached on port %d."},
    {FAILURE_NO_GREETING, "The server %s did not greet as a POP3 server on port %d."},
    {FAILURE_TLS_UNAVAILABLE, "This system offers no TLS."},
    {FAILURE_STLS_REFUSED, "The server refused STLS: it offers no TLS on this port."},
    {FAILURE_TLS_HANDSHAKE, "The server made no secure connection with TLS 1.2 or newer."},
    {FAILURE_CERT_UNTRUSTED, "The server's certificate is not trusted."},
    {FAILURE_CERT_EXPIRED, "The server's certificate has expired or is not valid yet."},
    {FAILURE_CERT_WRONG_USE, "The server's certificate is not meant for a server."},
    {FAILURE_CERT_WRONG_NAME, "The server's certificate is not made out to %s."},
    {FAILURE_USER_REFUSED, "The user id was refused."},
    {FAILURE_PASSWORD_REFUSED, "The password was refused."},
    {FAILURE_NO_ANSWER, "The server stopped answering."},
    {FAILURE_STAT_REFUSED, "Logged in, but the server would not count the messages."},
    {FAILURE_NO_ACCESS_TOKEN, "The provider gave no access token now: try again later."},
    {FAILURE_TOKEN_REFUSED, "The server refused the provider's access token, also a fresh one."},
};

void describeTestOutcome(int failure, int count, const char* host, int port, const char* providerError, char* line,
                         int size)
{
    if (failure == FAILURE_NONE) {
        const char* done = providerError ? "Signed in and logged in" : "Logged in";
        if (count == 1)
            snprintf(line, size, "%s, 1 message.", done);
        else if (count == 0)
            snprintf(line, size, "%s, no messages.", done);
        else
            snprintf(line, size, "%s, %d messages.", done, count);
        return;
    }
    if (failure == FAILURE_SIGN_IN_REFUSED) {
        snprintf(line, size, "The provider refused the sign-in: %s. Sign in again.",
                 providerError && providerError[0] ? providerError : "no reason given");
        return;
    }
    for (const OutcomeLine& outcome : outcomeLines) {
        if (outcome.failure == failure) {
            snprintf(line, size, outcome.text, host, port);
            return;
        }
    }
    snprintf(line, size, "The login failed.");
}
