// The account's sockets need winsock2.h ahead of windows.h.
#include <winsock2.h>

#include "settings/settings_file.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "mail/account.h"
#include "settings/oauth_settings.h"
#include "settings/protected_password.h"
#include "settings/settings_program.h"
#include "settings/settings_transaction.h"

static_assert(MAX_ACCOUNT_SECTIONS == MAX_ACCOUNTS, "one account place per section");
static_assert(SECURITY_KINDS == 3 && SECURITY_SSL == 2 && SECURITY_STLS == 1 && SECURITY_NONE == 0,
              "the settings name the client's securities in its order");

static_assert(PROTOCOL_KINDS == 2 && PROTOCOL_POP3 == 0 && PROTOCOL_IMAP == IMAP_PROTOCOL_KIND,
              "the settings name the accounts' protocols in their order");
static_assert(MAX_FOLDER_NAMES == MAX_FOLDERS && FOLDER_NAME_SIZE == FOLDER_TEXT_SIZE,
              "a folder of the settings fits one of the account");

static const char PROPERTY_SECTION[] = "Property";
// Nine characters: the letters and six blanks, exactly as the file holds it.
static const char ARRIVAL_SECTION[] = "AVI      ";

static const int PATH_TEXT_LIMIT = 255;  // 254 characters and a NUL
static const int DEFAULT_TIMER_MINUTES = 5;

// A path that GetModuleFileNameA cut to the buffer is longer than any
// settings path may be, and so refused.
int formSettingsPath(const AppContext& context, char path[SETTINGS_PATH_SIZE])
{
    char program[MAX_PATH];
    DWORD length = GetModuleFileNameA(context.instance, program, MAX_PATH);
    program[length < MAX_PATH ? length : MAX_PATH - 1] = '\0';
    return formSettingsPathOf(program, path);
}

static void readProperty(AppContext& context, const char* path)
{
    context.isSound = readProfileInteger(PROPERTY_SECTION, "IsSound", 0, path);
    GetPrivateProfileStringA(PROPERTY_SECTION, "Sound", "", context.soundFile,
                             PATH_TEXT_LIMIT, path);
    context.isMail = readProfileInteger(PROPERTY_SECTION, "IsMail", 0, path);
    GetPrivateProfileStringA(PROPERTY_SECTION, "Mail", "", context.mailClient,
                             PATH_TEXT_LIMIT, path);
    context.notify = readProfileInteger(PROPERTY_SECTION, "Notify", 0, path);
}

// Below one minute (text reads as 0) each check would log in again the
// moment the last one ended, which real providers answer by locking the
// account.
static int usableTimerMinutes(int minutes)
{
    if (minutes < 1) return 1;
    if (minutes > LONGEST_TIMER_MINUTES) return LONGEST_TIMER_MINUTES;
    return minutes;
}

// "Protocol", "Security", "Port" and, for IMAP, "Folders" into the account;
// 1 when all are usable.
static int readMailboxKeys(Account& account, const char* path, const char* section)
{
    int protocol = PROTOCOL_POP3;
    int security = SECURITY_NONE;
    int port = POP3_PORT;
    int usable = readProtocol(path, section, &protocol);
    usable = readConnectionKeys(path, section, protocol, &security, &port) && usable;
    account.protocol = protocol;
    account.security = security;
    account.port = static_cast<unsigned short>(port);
    if (protocol != PROTOCOL_IMAP) return usable;
    int folderCount = readFolders(path, section, account.folders);
    account.folderCount = folderCount > 0 ? folderCount : 0;
    return usable && folderCount >= 0;
}

// An account whose user id or password cannot be sent, or whose password
// could not be read, is kept in its place but marked, so that it never logs
// in with what the file gave.
// The refresh tokens as each account's section held them when the file was
// read or last written here: a token is written back only over the one it
// replaces, so that a sign-in saved by the settings program meanwhile wins.
static char loadedTokenTexts[MAX_ACCOUNTS][PROTECTED_TOKEN_TEXT_SIZE];

// "Auth", "OAuthProvider" and "ProtectedRefreshToken" of an OAuth account;
// 0 when they do not give a usable sign-in.
static int readOAuthKeys(Account* account, int index, const char* path, const char* section)
{
    char name[OAUTH_NAME_TEXT_SIZE];
    GetPrivateProfileStringA(section, OAUTH_PROVIDER_NAME, "", name, sizeof name, path);
    OAuthProvider provider;
    int scopes = account->protocol == PROTOCOL_IMAP ? OAUTH_FOR_IMAP : OAUTH_FOR_POP3;
    int providerUsable = readOAuthProvider(path, name, scopes, &provider);
    static char token[REFRESH_TOKEN_TEXT_SIZE];
    int tokenState = readRefreshToken(path, section, token, loadedTokenTexts[index]);
    account->useOAuth(provider, token);
    SecureZeroMemory(token, sizeof token);
    return providerUsable && tokenState == PASSWORD_USABLE;
}

static Account* readAccount(int index, const char* path, const unsigned char* key)
{
    char section[SECTION_NAME_SIZE];
    formAccountSection(section, index);
    char host[HOST_TEXT_SIZE];
    char userId[USER_ID_TEXT_SIZE];
    char password[PASSWORD_TEXT_SIZE];
    GetPrivateProfileStringA(section, "Server", "", host, sizeof host, path);
    GetPrivateProfileStringA(section, "ID", "", userId, sizeof userId, path);
    int passwordState = readAccountPassword(path, section, key, password);
    Account* account = new (std::nothrow) Account(userId, password, host);
    if (account == nullptr) return nullptr;
    int usable = readMailboxKeys(*account, path, section);
    char pin[STORED_PIN_SIZE];
    int pinUsable = readCertificatePinKey(path, section, pin);
    if (pinUsable) snprintf(account->certificatePin, sizeof account->certificatePin, "%s", pin);
    int auth = readAccountAuth(path, section);
    int loginUsable = passwordState == PASSWORD_USABLE;
    loadedTokenTexts[index][0] = '\0';
    if (auth == AUTH_OAUTH2) loginUsable = readOAuthKeys(account, index, path, section);
    account->settingsError =
        auth < 0 || !loginUsable || !isSendableText(userId) || !usable || !pinUsable;
    return account;
}

// Place N always holds the account of section "Server N", since the
// statuses are written back by index: loading stops at an account that
// cannot be created.
static void readAccounts(AppContext& context, const char* path)
{
    unsigned char key[PASSWORD_KEY_SIZE];
    int keyUsable = readPasswordKey(path, key);
    int count = readAccountCount(path);
    for (int index = 0; index < count; ++index) {
        Account* account = readAccount(index, path, keyUsable ? key : nullptr);
        if (account == nullptr) return;
        context.accounts[index] = account;
        context.accountCount = index + 1;
    }
}

// Each account of before hands its known messages to the first account read
// now that logs in to the same mailbox, wherever the file now places it, so
// that a Save announces nothing again; a new or changed account starts
// empty, as at start-up.
static void keepKnownMessages(AppContext& context, Account** previous, int previousCount)
{
    for (int index = 0; index < context.accountCount; ++index) {
        for (int old = 0; old < previousCount; ++old) {
            if (previous[old] != nullptr && context.accounts[index]->takeOverTable(*previous[old])) {
                delete previous[old];
                previous[old] = nullptr;
                break;
            }
        }
    }
}

void loadSettings(AppContext& context)
{
    char path[SETTINGS_PATH_SIZE];
    Account* previous[MAX_ACCOUNTS];
    int previousCount = context.accountCount;
    for (int index = 0; index < previousCount; ++index) {
        previous[index] = context.accounts[index];
        context.accounts[index] = nullptr;
    }
    context.accountCount = 0;
    // Nothing is read then: any other file would be the wrong one.
    if (!formSettingsPath(context, path)) {
        for (int old = 0; old < previousCount; ++old) delete previous[old];
        context.timerMinutes = DEFAULT_TIMER_MINUTES;
        showError(SETTINGS_PATH_TOO_LONG);
        return;
    }
    readProperty(context, path);
    readAccounts(context, path);
    keepKnownMessages(context, previous, previousCount);
    for (int old = 0; old < previousCount; ++old) delete previous[old];
    context.timerMinutes = usableTimerMinutes(
        readProfileInteger(PROPERTY_SECTION, "Timer", DEFAULT_TIMER_MINUTES, path));
    context.arrivalX = readProfileInteger(ARRIVAL_SECTION, "X", 0, path);
    context.arrivalY = readProfileInteger(ARRIVAL_SECTION, "Y", 0, path);
}

static void writeStatuses(SettingsEdit& edit, void* data)
{
    const AppContext& context = *static_cast<const AppContext*>(data);
    for (int index = 0; index < context.accountCount; ++index) {
        if (context.accounts[index] == nullptr) continue;
        char section[SECTION_NAME_SIZE];
        formAccountSection(section, index);
        edit.writeInteger(section, "Status", context.accounts[index]->status);
    }
}

// A write that fails leaves the file as it was and is not reported: the
// next check writes the statuses again.
void saveStatuses(AppContext& context)
{
    char path[SETTINGS_PATH_SIZE];
    if (context.accountCount == 0 || !formSettingsPath(context, path)) return;
    changeSettingsFile(path, writeStatuses, &context);
}

static void writeArrivalPosition(SettingsEdit& edit, void* data)
{
    const AppContext& context = *static_cast<const AppContext*>(data);
    edit.writeInteger(ARRIVAL_SECTION, "X", context.arrivalX);
    edit.writeInteger(ARRIVAL_SECTION, "Y", context.arrivalY);
}

void saveArrivalPosition(AppContext& context)
{
    char path[SETTINGS_PATH_SIZE];
    if (!formSettingsPath(context, path)) return;
    changeSettingsFile(path, writeArrivalPosition, &context);
}

// Each account whose refresh token a refresh replaced, with the new token
// protected; written where the section still names the same server and
// user and holds the token it replaced.
struct ChangedToken {
    int index;
    char text[PROTECTED_TOKEN_TEXT_SIZE];
    char token[REFRESH_TOKEN_TEXT_SIZE];
};

struct TokenWrite {
    const char* path;
    ChangedToken* changed;
    int count;
    int written[MAX_ACCOUNTS];
};

static void writeRefreshTokens(SettingsEdit& edit, void* data)
{
    TokenWrite& write = *static_cast<TokenWrite*>(data);
    for (int i = 0; i < write.count; ++i) {
        const ChangedToken& changed = write.changed[i];
        const Account& account = *appContext.accounts[changed.index];
        char section[SECTION_NAME_SIZE];
        formAccountSection(section, changed.index);
        char host[HOST_TEXT_SIZE];
        char userId[USER_ID_TEXT_SIZE];
        static char stored[PROTECTED_TOKEN_TEXT_SIZE + 2];
        GetPrivateProfileStringA(section, "Server", "", host, sizeof host, write.path);
        GetPrivateProfileStringA(section, "ID", "", userId, sizeof userId, write.path);
        GetPrivateProfileStringA(section, PROTECTED_REFRESH_TOKEN_NAME, "", stored, sizeof stored, write.path);
        write.written[i] = strcmp(host, account.host) == 0 && strcmp(userId, account.userId) == 0 &&
                           strcmp(stored, loadedTokenTexts[changed.index]) == 0;
        if (write.written[i]) edit.writeString(section, PROTECTED_REFRESH_TOKEN_NAME, changed.text);
    }
}

void saveRefreshTokens(AppContext& context)
{
    char path[SETTINGS_PATH_SIZE];
    if (context.accountCount == 0 || !formSettingsPath(context, path)) return;
    static ChangedToken changed[MAX_ACCOUNTS];
    TokenWrite write = {path, changed, 0, {0}};
    for (int index = 0; index < context.accountCount; ++index) {
        Account* account = context.accounts[index];
        ChangedToken& next = changed[write.count];
        if (account == nullptr || account->auth != AUTH_OAUTH2 || !account->changedRefreshToken(next.token))
            continue;
        if (!protectRefreshToken(next.token, next.text)) continue;
        next.index = index;
        write.count++;
    }
    // A section that no longer holds the token replaced was saved anew in
    // the settings program, whose reload follows: the token is not kept for
    // another try.
    if (write.count > 0 && changeSettingsFile(path, writeRefreshTokens, &write) == SETTINGS_WRITTEN) {
        for (int i = 0; i < write.count; ++i) {
            if (write.written[i]) memcpy(loadedTokenTexts[changed[i].index], changed[i].text, PROTECTED_TOKEN_TEXT_SIZE);
            context.accounts[changed[i].index]->clearRefreshTokenChanged(changed[i].token);
        }
    }
    for (int i = 0; i < write.count; ++i) SecureZeroMemory(changed[i].token, sizeof changed[i].token);
}
