// The account's sockets need winsock2.h ahead of windows.h.
#include <winsock2.h>

#include "zembrale/account_test.h"

#include <cstdio>
#include <new>

#include "mail/account.h"
#include "net/tls_channel.h"

namespace {

// Written by the one Test worker before it posts its outcome; the dialog
// starts no other Test before that outcome has come.
ServerCertificate lastCertificate;

struct TestRun {
    HWND dialog;
    UINT doneMessage;
    Account* account;
};

DWORD WINAPI runTest(LPVOID data)
{
    TestRun* run = static_cast<TestRun*>(data);
    int count = 0;
    int failure = run->account->test(&count);
    lastCertificate = run->account->connection.tls.lastCertificate();
    PostMessageA(run->dialog, run->doneMessage, static_cast<WPARAM>(failure), static_cast<LPARAM>(count));
    delete run->account;
    delete run;
    return 0;
}

}  // namespace

int startAccountTest(HWND dialog, UINT doneMessage, const AccountSettings& settings)
{
    Account* account = new (std::nothrow) Account(settings.userId, settings.password, settings.host);
    TestRun* run = new (std::nothrow) TestRun{dialog, doneMessage, account};
    HANDLE thread = nullptr;
    if (account != nullptr && run != nullptr) {
        account->security = settings.security;
        account->port = static_cast<unsigned short>(settings.port);
        if (!settings.certificatePinBad)
            snprintf(account->certificatePin, sizeof account->certificatePin, "%s", settings.certificatePin);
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

const ServerCertificate& testedCertificate()
{
    return lastCertificate;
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
    {FAILURE_CERT_CHANGED, "The server's certificate has changed since you trusted it."},
    {FAILURE_USER_REFUSED, "The user id was refused."},
    {FAILURE_PASSWORD_REFUSED, "The password was refused."},
    {FAILURE_NO_ANSWER, "The server stopped answering."},
    {FAILURE_STAT_REFUSED, "Logged in, but the server would not count the messages."},
};

void describeTestOutcome(int failure, int count, const char* host, int port, char* line, int size)
{
    if (failure == FAILURE_NONE) {
        if (count == 1)
            snprintf(line, size, "Logged in, 1 message.");
        else if (count == 0)
            snprintf(line, size, "Logged in, no messages.");
        else
            snprintf(line, size, "Logged in, %d messages.", count);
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
