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

// What the worker takes over from startAccountTest. It frees the record and the account itself,
// while the outcome goes to the dialog. signsIn is 1 when a provider was given, and only then are
// the OAuth results copied.
struct TestRun {
    HWND dialog;
    UINT doneMessage;
    Account* account;
    TestOutcome* outcome;
    int signsIn;
};

// The folder's name as the settings give it: INBOX where they name none.
void takeFolderName(const Account& account, int index, char name[FOLDER_NAME_SIZE])
{
    // An index outside the list gives INBOX too, and a name longer than the buffer is cut.
    const char* folder = account.folderCount > 0 && index >= 0 && index < account.folderCount
                             ? account.folders[index]
                             : "INBOX";
    snprintf(name, FOLDER_NAME_SIZE, "%s", folder);
}

// Runs the login, copies the results out of the account and only then posts, since the dialog may
// read the outcome and testedCertificate as soon as the message arrives. After a successful post
// the outcome must not be touched here, for the dialog may already have deleted it.
DWORD WINAPI runTest(LPVOID data)
{
    TestRun* run = static_cast<TestRun*>(data);
    TestOutcome& outcome = *run->outcome;
    outcome.failure = run->account->test(&outcome.count);
    outcome.total = run->account->testTotal;
    // The connection that the protocol used. The cast gives both branches one type, so the
    // reference binds to the connection itself.
    const Transport& spoke = run->account->protocol == PROTOCOL_IMAP
                                 ? static_cast<const Transport&>(run->account->imapConnection)
                                 : run->account->connection;
    // Copied out by value, because the connection goes when the account is deleted below.
    lastCertificate = spoke.tls.lastCertificate();
    // A negative missingFolder means that none is missing, and the first folder's name is taken
    // for the line about a successful login.
    takeFolderName(*run->account, run->account->missingFolder < 0 ? 0 : run->account->missingFolder,
                   outcome.folder);
    if (run->signsIn) {
        snprintf(outcome.providerError, sizeof outcome.providerError, "%s", run->account->providerError);
        outcome.refreshTokenChanged = run->account->changedRefreshToken(outcome.refreshToken);
    }
    // A failed post, as when the dialog's window is gone, leaves the outcome with the worker. It
    // may hold a refresh token, so it is wiped before it is freed.
    if (!PostMessageA(run->dialog, run->doneMessage, 0, reinterpret_cast<LPARAM>(run->outcome))) {
        SecureZeroMemory(run->outcome, sizeof *run->outcome);
        delete run->outcome;
    }
    delete run->account;
    delete run;
    return 0;
}

}  // namespace

int startAccountTest(HWND dialog, UINT doneMessage, const AccountSettings& settings, const OAuthProvider* provider)
{
    // A failed allocation gives null instead of an exception. The three are checked together
    // below, and the cleanup may delete any that are null.
    Account* account = new (std::nothrow) Account(settings.userId, settings.password, settings.host);
    TestOutcome* outcome = new (std::nothrow) TestOutcome{FAILURE_NONE, 0, -1, "", "", 0, ""};
    TestRun* run = new (std::nothrow) TestRun{dialog, doneMessage, account, outcome, provider != nullptr};
    HANDLE thread = nullptr;
    if (account != nullptr && outcome != nullptr && run != nullptr) {
        // The account is set up in full before the thread starts, for from then on it belongs to
        // the worker.
        account->protocol = settings.protocol;
        account->folderCount = parseFolders(settings.folders, account->folders);
        // A negative result from parseFolders counts as no folders, for which takeFolderName
        // answers INBOX.
        if (account->folderCount < 0) account->folderCount = 0;
        account->security = settings.security;
        account->port = static_cast<unsigned short>(settings.port);
        if (!settings.certificatePinBad)
            snprintf(account->certificatePin, sizeof account->certificatePin, "%s", settings.certificatePin);
        if (provider) account->useOAuth(*provider, settings.refreshToken);
        thread = CreateThread(nullptr, 0, runTest, run, 0, nullptr);
    }
    // Reached with no thread both when an allocation failed and when CreateThread did. No worker
    // exists then, so all three are still owned here and no message will come.
    if (thread == nullptr) {
        delete account;
        delete outcome;
        delete run;
        return 0;
    }
    // The worker may have ended and freed its records by now, so none of them is used from here
    // on. Closing the handle does not stop the thread.
    CloseHandle(thread);
    return 1;
}

// The reference is to a single record that the next Test overwrites, so a caller copies what it
// needs for longer.
const ServerCertificate& testedCertificate()
{
    return lastCertificate;
}

// Of any protocol.
const int EITHER = -1;

// The name and the port are passed to every text in that order. A text may use neither, the name
// alone, or the name and then the port, but not the port alone, since %d would then be given the
// name.
struct OutcomeLine {
    int failure;
    int protocol;
    const char* text;  // may take the host, folder or provider's error (%s) and then the port (%d)
};

// The first row that fits both failure and protocol is used. A failure worded for each protocol
// needs a row for each.
static const OutcomeLine outcomeLines[] = {
    {FAILURE_SETTINGS, EITHER, "The user id or the password cannot be sent to a server."},
    {FAILURE_UNKNOWN_HOST, EITHER, "The server's name %s was not found."},
    {FAILURE_NO_CONNECTION, EITHER, "The server %s could not be reached on port %d."},
    {FAILURE_NO_GREETING, PROTOCOL_POP3, "The server %s did not greet as a POP3 server on port %d."},
    {FAILURE_NO_GREETING, PROTOCOL_IMAP, "The server %s did not greet as an IMAP server on port %d."},
    {FAILURE_TLS_UNAVAILABLE, EITHER, "This system offers no TLS."},
    {FAILURE_STLS_REFUSED, PROTOCOL_POP3, "The server refused STLS: it offers no TLS on this port."},
    {FAILURE_STLS_REFUSED, PROTOCOL_IMAP, "The server refused STARTTLS: it offers no TLS on this port."},
    {FAILURE_TLS_HANDSHAKE, EITHER, "The server made no secure connection with TLS 1.2 or newer."},
    {FAILURE_CERT_UNTRUSTED, EITHER, "The server's certificate is not trusted."},
    {FAILURE_CERT_EXPIRED, EITHER, "The server's certificate has expired or is not valid yet."},
    {FAILURE_CERT_WRONG_USE, EITHER, "The server's certificate is not meant for a server."},
    {FAILURE_CERT_WRONG_NAME, EITHER, "The server's certificate is not made out to %s."},
    {FAILURE_CERT_CHANGED, EITHER, "The server's certificate has changed since you trusted it."},
    {FAILURE_USER_REFUSED, EITHER, "The user id was refused."},
    {FAILURE_PASSWORD_REFUSED, EITHER, "The password was refused."},
    {FAILURE_NO_ANSWER, EITHER, "The server stopped answering."},
    {FAILURE_STAT_REFUSED, EITHER, "Logged in, but the server would not count the messages."},
    {FAILURE_LOGIN_DISABLED, EITHER,
     "The server takes no login that Quorvane can send on this connection: it may want TLS (STLS or SSL)."},
    {FAILURE_FOLDER_MISSING, EITHER, "The folder %s does not exist."},
    {FAILURE_SIGN_IN_REFUSED, EITHER, "The provider refused the sign-in: %s. Sign in again."},
    {FAILURE_NO_ACCESS_TOKEN, EITHER, "The provider gave no access token now: try again later."},
    {FAILURE_TOKEN_REFUSED, EITHER, "The server refused the provider's access token, also a fresh one."},
    {FAILURE_NO_OAUTH_MECHANISM, EITHER, "The server offers no sign-in with OAuth 2.0 on this connection."},
};

// For IMAP, a count of 2 and a total of 5 give "Logged in, 2 unseen of 5 messages in INBOX."; a
// total of 0 or less gives "no messages" whatever the count. For POP3 only the count matters.
static void describeLogin(const TestOutcome& outcome, const AccountSettings& account, char* line, int size)
{
    const char* done = account.auth == AUTH_OAUTH2 ? "Signed in and logged in" : "Logged in";
    if (account.protocol == PROTOCOL_IMAP) {
        if (outcome.total <= 0)
            snprintf(line, size, "%s, no messages in %s.", done, outcome.folder);
        else
            snprintf(line, size, "%s, %d unseen of %d message%s in %s.", done, outcome.count, outcome.total,
                     outcome.total == 1 ? "" : "s", outcome.folder);
    } else if (outcome.count == 1) {
        snprintf(line, size, "%s, 1 message.", done);
    } else if (outcome.count == 0) {
        snprintf(line, size, "%s, no messages.", done);
    } else {
        snprintf(line, size, "%s, %d messages.", done, outcome.count);
    }
}

// What a line's %s names: the folder that is missing, the provider's error
// of a refused sign-in, or else the server.
static const char* namedInLine(const TestOutcome& outcome, const AccountSettings& account)
{
    // The result points into outcome or account, so it lasts no longer than they do.
    if (outcome.failure == FAILURE_FOLDER_MISSING) return outcome.folder;
    if (outcome.failure == FAILURE_SIGN_IN_REFUSED)
        return outcome.providerError[0] ? outcome.providerError : "no reason given";
    return account.host;
}

// Expects the settings that the Test was started with, since their protocol picks the wording and
// their host and port are put into it. A line too long for size is cut.
void describeTestOutcome(const TestOutcome& outcome, const AccountSettings& account, char* line, int size)
{
    if (outcome.failure == FAILURE_NONE) {
        describeLogin(outcome, account, line, size);
        return;
    }
    for (const OutcomeLine& candidate : outcomeLines) {
        if (candidate.failure != outcome.failure ||
            (candidate.protocol != EITHER && candidate.protocol != account.protocol))
            continue;
        // With host "pop" and port 110, FAILURE_NO_CONNECTION gives "The server pop could not be
        // reached on port 110."
        snprintf(line, size, candidate.text, namedInLine(outcome, account), account.port);
        return;
    }
    // For a failure that has no row, or none for this protocol.
    snprintf(line, size, "The login failed.");
}
