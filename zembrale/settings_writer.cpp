/*
 * Moves the settings between the INI file and a SettingsRecord, and words the problems of either
 * direction for the user. Reading fills the record section by section; where a key cannot be used,
 * a flag or state is set and, for most keys, the file's own text is kept beside it. Writing looks
 * at the same flags and puts that text back, so that saving does not lose what could not be read.
 * The secrets are protected before changeSettingsFile is called with writeRecord, which makes the
 * edits.
 */
#include "zembrale/settings_writer.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "settings/oauth_settings.h"
#include "settings/protected_password.h"
#include "settings/settings_program.h"
#include "settings/settings_transaction.h"

// readSettingsRecord fills record.accounts by section index and its loop has no bound but the
// account count, so both limits must be the same number.
static_assert(MAX_ACCOUNT_SECTIONS == MAX_ACCOUNT_SETTINGS, "one account setting per section");

static const char PROPERTY_SECTION[] = "Property";

int formSettingsFilePath(char path[SETTINGS_PATH_SIZE])
{
    char program[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    // A path that was cut gives a length of MAX_PATH, 260, so the terminator goes to index 259. A
    // failed call gives 0, which makes program an empty string.
    program[length < MAX_PATH ? length : MAX_PATH - 1] = '\0';
    char quorvane[MAX_PATH];
    // Emptied first, since formSettingsPathOf is not reached when the program's path cannot be
    // formed.
    path[0] = '\0';
    return formPathBesideProgram(program, MAIN_PROGRAM, quorvane, sizeof quorvane) &&
           formSettingsPathOf(quorvane, path);
}

// "Protocol" and, for IMAP, "Folders"; the file's values are kept when they
// cannot be used. A POP3 account's folders mean nothing and are not kept.
static void readMailboxKeys(const char* path, const char* section, AccountSettings& account)
{
    int usable = readProtocol(path, section, &account.protocol);
    char folders[MAX_FOLDER_NAMES][FOLDER_NAME_SIZE];
    // A POP3 account gets a count of 0, so its Folders can never mark the keys as bad; a negative
    // count means a list that cannot be used.
    int count = account.protocol == IMAP_PROTOCOL_KIND ? readFolders(path, section, folders) : 0;
    joinFolders(folders, count, account.folders, FOLDERS_TEXT_SIZE);
    account.mailboxKeysBad = !usable || count < 0;
    if (!account.mailboxKeysBad) return;
    // Both texts are kept even when only one key is bad, because writeMailboxKeys puts the two
    // back together.
    GetPrivateProfileStringA(section, PROTOCOL_NAME, "", account.storedProtocol, STORED_CONNECTION_KEY_SIZE,
                             path);
    GetPrivateProfileStringA(section, FOLDERS_NAME, "", account.storedFolders, FOLDERS_VALUE_SIZE, path);
}

// "Auth", and for an account that signs in, its provider and refresh token.
static void readAccountSignIn(const char* path, const char* section, AccountSettings& account)
{
    int auth = readAccountAuth(path, section);
    account.authBad = auth < 0;
    // An Auth that cannot be used leaves a valid value here, so the account is handled as a
    // password account; authBad alone remembers that the file said something else.
    account.auth = auth < 0 ? AUTH_PASSWORD : auth;
    if (account.authBad) GetPrivateProfileStringA(section, AUTH_NAME, "", account.storedAuth, STORED_CONNECTION_KEY_SIZE, path);
    GetPrivateProfileStringA(section, OAUTH_PROVIDER_NAME, "", account.provider, OAUTH_NAME_TEXT_SIZE, path);
    account.refreshTokenState = readRefreshToken(path, section, account.refreshToken);
    // The text is read even when the token was usable: an empty one tells a missing key from a
    // damaged one just below, and writeSignInKeys puts it back for a token that could not be read.
    GetPrivateProfileStringA(section, PROTECTED_REFRESH_TOKEN_NAME, "", account.storedRefreshToken,
                             sizeof account.storedRefreshToken, path);
    // A section without one has nothing to keep: the account is to sign in.
    if (account.storedRefreshToken[0] == '\0') account.refreshTokenState = PASSWORD_USABLE;
}

static void readAccount(const char* path, int index, const unsigned char* key,
                        AccountSettings& account)
{
    char section[SECTION_NAME_SIZE];
    formAccountSection(section, index);
    GetPrivateProfileStringA(section, "Server", "", account.host, HOST_TEXT_SIZE, path);
    GetPrivateProfileStringA(section, "ID", "", account.userId, USER_ID_TEXT_SIZE, path);
    readMailboxKeys(path, section, account);
    // Must follow readMailboxKeys, which sets account.protocol. Before it, the protocol handed
    // over here would still be the zero of the cleared record.
    account.connectionKeysBad =
        !readConnectionKeys(path, section, account.protocol, &account.security, &account.port);
    if (account.connectionKeysBad) {
        GetPrivateProfileStringA(section, SECURITY_NAME, "", account.storedSecurity,
                                 STORED_CONNECTION_KEY_SIZE, path);
        GetPrivateProfileStringA(section, PORT_NAME, "", account.storedPort, STORED_CONNECTION_KEY_SIZE,
                                 path);
    }
    account.certificatePinBad = !readCertificatePinKey(path, section, account.certificatePin);
    readAccountSignIn(path, section, account);
    account.passwordState = readAccountPassword(path, section, key, account.password);
    // The stored forms are needed only by the branch of writeAccount that puts an unreadable
    // password back; for a usable one they stay empty.
    if (account.passwordState == PASSWORD_USABLE) return;
    GetPrivateProfileStringA(section, PROTECTED_PASSWORD_NAME, "", account.storedProtected,
                             STORED_PROTECTED_SIZE, path);
    GetPrivateProfileStringA(section, "Password", "", account.storedScrambled, STORED_SCRAMBLED_SIZE,
                             path);
}

void readSettingsRecord(const char* path, SettingsRecord& record)
{
    // Clears every flag and stored text as well. The readers fill the stored texts only in some
    // cases, and the writers take an empty one to mean that there is no key to put back.
    memset(&record, 0, sizeof record);
    if (path == nullptr) {
        record.timerMinutes = DEFAULT_INTERVAL_MINUTES;
        return;
    }
    record.isSound = readProfileInteger(PROPERTY_SECTION, "IsSound", 0, path);
    GetPrivateProfileStringA(PROPERTY_SECTION, "Sound", "", record.soundFile, PATH_SETTING_SIZE, path);
    record.isMail = readProfileInteger(PROPERTY_SECTION, "IsMail", 0, path);
    GetPrivateProfileStringA(PROPERTY_SECTION, "Mail", "", record.mailClient, PATH_SETTING_SIZE, path);
    record.notify = readProfileInteger(PROPERTY_SECTION, "Notify", 0, path);
    record.timerMinutes = readProfileInteger(PROPERTY_SECTION, "Timer", DEFAULT_INTERVAL_MINUTES, path);
    unsigned char key[PASSWORD_KEY_SIZE];
    // With a malformed key the accounts are still read, but each gets nullptr in place of the key,
    // as the bytes in key cannot be relied on.
    record.passwordKeyMalformed = !readPasswordKey(path, key);
    record.accountCount = readAccountCount(path);
    for (int index = 0; index < record.accountCount; ++index)
        readAccount(path, index, record.passwordKeyMalformed ? nullptr : key, record.accounts[index]);
}

// Indexed by passwordState and by refreshTokenState, so the order must follow the values of those
// states. PASSWORD_USABLE is sorted out before a text is looked up.
static const char* const PASSWORD_PROBLEMS[] = {
    "",
    "the stored password is damaged",
    "the PasswordKey is not ten hex digits",
    "it was protected for another Windows user or another PC, or it is damaged",
};

// Keys of an account's section that Quorvane cannot use, each named for
// every account it concerns, in this order.
static const struct {
    // A pointer to the flag's member lets one loop in formReadProblems test a different flag for
    // each row; a further flag of this kind needs only a row here.
    int AccountSettings::*bad;
    const char* text;
} KEY_PROBLEMS[] = {
    {&AccountSettings::connectionKeysBad,
     "its Security or Port is not one that Quorvane knows; the account is not checked until you choose them and "
     "change it."},
    {&AccountSettings::certificatePinBad,
     "its CertificatePin is not 64 hex digits; the account is not checked until you trust its certificate again "
     "after a Test, or remove the key."},
    {&AccountSettings::mailboxKeysBad,
     "its Protocol is not POP3 or IMAP, or its Folders are not a list that Quorvane can watch; the account is "
     "not checked until you choose them and change it."},
};

__attribute__((format(printf, 4, 5)))
static void appendText(char* text, int size, int* length, const char* format, ...)
{
    // vsnprintf returns the length the whole text would have had. With size 100 and length 90, a
    // line of 30 characters is cut after 9 and length becomes 120, so later calls stop here.
    // Without this, size - *length would go negative and turn into a huge size.
    if (*length >= size) return;
    va_list values;
    va_start(values, format);
    *length += vsnprintf(text + *length, size - *length, format, values);
    va_end(values);
}

int formReadProblems(const SettingsRecord& record, char* text, int size)
{
    int length = 0;
    text[0] = '\0';
    if (record.passwordKeyMalformed)
        appendText(text, size, &length, "%s",
                   "The PasswordKey in Quorvane.INI is not ten hex digits, so the passwords "
                   "scrambled with it cannot be read.\n");
    int problems = 0;
    for (int index = 0; index < record.accountCount; ++index) {
        const AccountSettings& account = record.accounts[index];
        // An account that signs in has no password to enter, so the state of its password is of no
        // interest to the user. One with a bad Auth was read as a password account and is still
        // reported.
        if (account.passwordState == PASSWORD_USABLE || account.auth == AUTH_OAUTH2) continue;
        ++problems;
        appendText(text, size, &length, "Account %d, %s @ %s: the password cannot be read (%s).\n",
                   index + 1, account.userId, account.host, PASSWORD_PROBLEMS[account.passwordState]);
    }
    // One closing line for all the accounts above; the count only chooses between singular and
    // plural.
    if (problems)
        appendText(text, size, &length, "Enter %s again and save.\n",
                   problems == 1 ? "that password" : "those passwords");
    for (int index = 0; index < record.accountCount; ++index) {
        const AccountSettings& account = record.accounts[index];
        // Shares its states and texts with the passwords. A bad Auth is left out because it gets
        // its own line next.
        if (account.auth == AUTH_OAUTH2 && !account.authBad && account.refreshTokenState != PASSWORD_USABLE)
            appendText(text, size, &length,
                       "Account %d, %s @ %s: the sign-in cannot be read (%s). Sign in again and save.\n",
                       index + 1, account.userId, account.host, PASSWORD_PROBLEMS[account.refreshTokenState]);
        if (account.authBad)
            appendText(text, size, &length,
                       "Account %d, %s @ %s: its Auth is neither Password nor OAuth2; choose how it logs in "
                       "and change it.\n",
                       index + 1, account.userId, account.host);
    }
    // The problems are the outer loop, so the lines are grouped by problem and not by account; an
    // account with two bad keys appears twice.
    for (const auto& problem : KEY_PROBLEMS) {
        for (int index = 0; index < record.accountCount; ++index) {
            const AccountSettings& account = record.accounts[index];
            if (account.*problem.bad)
                appendText(text, size, &length, "Account %d, %s @ %s: %s\n", index + 1, account.userId,
                           account.host, problem.text);
        }
    }
    // The last line break is dropped only from a text that was not cut. After a cut, length counts
    // characters that were never stored, and length - 1 could lie outside the buffer.
    if (length > 0 && length < size && text[length - 1] == '\n') text[--length] = '\0';
    return length > 0;
}

// What writeRecord needs, passed through the single data pointer of changeSettingsFile. It owns
// nothing: the record and both arrays must outlive that call. Row N of each array belongs to
// account N.
struct RecordWrite {
    const SettingsRecord* record;
    int previousAccountCount;
    const char (*protectedPasswords)[PROTECTED_TEXT_SIZE];
    const char (*protectedTokens)[PROTECTED_TOKEN_TEXT_SIZE];
};

// The protected form of a usable password replaces the scrambled one; an
// unreadable one stays as the file held it.
// The defaults are written as no key at all, so that a file of an account in
// the clear stays as it was before there was TLS. A port of 0 is the
// default of the security.
static void writeConnectionKeys(SettingsEdit& edit, const char* section, const AccountSettings& account)
{
    // The texts go back as they were read, and the values in security and port are ignored while
    // the flag is set.
    if (account.connectionKeysBad) {
        edit.writeString(section, SECURITY_NAME, account.storedSecurity[0] ? account.storedSecurity : nullptr);
        edit.writeString(section, PORT_NAME, account.storedPort[0] ? account.storedPort : nullptr);
        return;
    }
    edit.writeString(section, SECURITY_NAME, account.security != 0 ? SECURITY_NAMES[account.security] : nullptr);
    // A port equal to the default is removed from the file too, so that it follows the default if
    // the protocol or security is changed later.
    if (account.port != 0 && account.port != defaultPort(account.protocol, account.security))
        edit.writeInteger(section, PORT_NAME, account.port);
    else
        edit.writeString(section, PORT_NAME, nullptr);
}

// POP3, the protocol of every file before there was IMAP, is written as no
// key, and so are an IMAP account's folders when they are INBOX alone.
static void writeMailboxKeys(SettingsEdit& edit, const char* section, const AccountSettings& account)
{
    if (account.mailboxKeysBad) {
        edit.writeString(section, PROTOCOL_NAME, account.storedProtocol[0] ? account.storedProtocol : nullptr);
        edit.writeString(section, FOLDERS_NAME, account.storedFolders[0] ? account.storedFolders : nullptr);
        return;
    }
    bool imap = account.protocol == IMAP_PROTOCOL_KIND;
    edit.writeString(section, PROTOCOL_NAME, imap ? PROTOCOL_NAMES[account.protocol] : nullptr);
    // An account changed from IMAP to POP3 loses both keys here, even if folders still holds text.
    edit.writeString(section, FOLDERS_NAME, imap && account.folders[0] ? account.folders : nullptr);
}

// Turns an empty text into nullptr, which removes the key; writing the empty text itself would
// leave a key without a value.
static const char* storedOrNone(const char* text)
{
    return text[0] ? text : nullptr;
}

// A password account writes none of the keys of a sign-in, so that its
// section stays as it was before there was one; an account that signs in
// keeps no password.
static void writeSignInKeys(SettingsEdit& edit, const char* section, const AccountSettings& account,
                            const char* protectedToken)
{
    // The password keys are not touched on this path. writeAccount goes on to write them, as it
    // does for a password account.
    if (account.authBad) {
        edit.writeString(section, AUTH_NAME, account.storedAuth);
        edit.writeString(section, OAUTH_PROVIDER_NAME, storedOrNone(account.provider));
        edit.writeString(section, PROTECTED_REFRESH_TOKEN_NAME, storedOrNone(account.storedRefreshToken));
        return;
    }
    int signsIn = account.auth == AUTH_OAUTH2;
    edit.writeString(section, AUTH_NAME, signsIn ? AUTH_NAMES[AUTH_OAUTH2] : nullptr);
    edit.writeString(section, OAUTH_PROVIDER_NAME, signsIn ? account.provider : nullptr);
    const char* token = nullptr;
    // Three cases for an account that signs in: a usable token is written protected, a usable but
    // empty one as no key, and an unreadable one as the file held it. A password account falls
    // through with nullptr, which removes an old token.
    if (signsIn && account.refreshTokenState == PASSWORD_USABLE)
        token = account.refreshToken[0] ? protectedToken : nullptr;
    else if (signsIn)
        token = storedOrNone(account.storedRefreshToken);
    edit.writeString(section, PROTECTED_REFRESH_TOKEN_NAME, token);
    if (!signsIn) return;
    edit.writeString(section, PROTECTED_PASSWORD_NAME, nullptr);
    edit.writeString(section, "Password", nullptr);
}

static void writeAccount(SettingsEdit& edit, int index, const AccountSettings& account,
                         const char* protectedPassword, const char* protectedToken)
{
    char section[SECTION_NAME_SIZE];
    formAccountSection(section, index);
    edit.writeString(section, "Server", account.host);
    edit.writeString(section, "ID", account.userId);
    writeMailboxKeys(edit, section, account);
    writeConnectionKeys(edit, section, account);
    edit.writeString(section, CERTIFICATE_PIN_NAME, account.certificatePin[0] ? account.certificatePin : nullptr);
    writeSignInKeys(edit, section, account, protectedToken);
    // The same condition under which writeSignInKeys removed the password keys. Going on would
    // write them again, from an entry that writeSettingsRecord did not fill for this account.
    if (account.auth == AUTH_OAUTH2 && !account.authBad) return;
    if (account.passwordState == PASSWORD_USABLE) {
        edit.writeString(section, PROTECTED_PASSWORD_NAME, protectedPassword);
        edit.writeString(section, "Password", nullptr);
        return;
    }
    // Both forms go back, since either of them may be the one that could not be read. An empty one
    // is written as no key.
    edit.writeString(section, PROTECTED_PASSWORD_NAME,
                     account.storedProtected[0] ? account.storedProtected : nullptr);
    edit.writeString(section, "Password",
                     account.storedScrambled[0] ? account.storedScrambled : nullptr);
}

static void writeRecord(SettingsEdit& edit, void* data)
{
    const RecordWrite& write = *static_cast<const RecordWrite*>(data);
    const SettingsRecord& record = *write.record;
    edit.writeInteger(PROPERTY_SECTION, "IsSound", record.isSound);
    edit.writeString(PROPERTY_SECTION, "Sound", record.soundFile);
    edit.writeInteger(PROPERTY_SECTION, "IsMail", record.isMail);
    edit.writeString(PROPERTY_SECTION, "Mail", record.mailClient);
    edit.writeInteger(PROPERTY_SECTION, "Notify", record.notify);
    edit.writeInteger(PROPERTY_SECTION, "Timer", record.timerMinutes);
    for (int index = 0; index < record.accountCount; ++index)
        writeAccount(edit, index, record.accounts[index], write.protectedPasswords[index],
                     write.protectedTokens[index]);
    edit.writeInteger(PROPERTY_SECTION, "Server", record.accountCount);
    // Accounts are numbered by position, so removing one moves the later ones down and leaves the
    // surplus at the end. With 5 accounts before and 3 now, the sections of index 3 and 4 go; when
    // the count has grown, the loop does not run.
    for (int index = record.accountCount; index < write.previousAccountCount; ++index) {
        char section[SECTION_NAME_SIZE];
        formAccountSection(section, index);
        edit.removeSection(section);
    }
}

int writeSettingsRecord(const char* path, const SettingsRecord& record, int previousAccountCount)
{
    // Static buffers are shared by all calls, so two calls must not overlap. Entries that are not
    // filled may still hold the text of an earlier save; writeAccount and writeSignInKeys read an
    // entry only under the conditions that fill it below.
    static char protectedPasswords[MAX_ACCOUNT_SETTINGS][PROTECTED_TEXT_SIZE];
    static char protectedTokens[MAX_ACCOUNT_SETTINGS][PROTECTED_TOKEN_TEXT_SIZE];
    // Everything is protected before the file is touched, so a failure for the last account still
    // leaves the file as it was.
    for (int index = 0; index < record.accountCount; ++index) {
        const AccountSettings& account = record.accounts[index];
        int signsIn = account.auth == AUTH_OAUTH2 && !account.authBad;
        if (!signsIn && account.passwordState == PASSWORD_USABLE &&
            !protectPassword(account.password, protectedPasswords[index]))
            return SETTINGS_NOT_PROTECTED;
        if (signsIn && account.refreshTokenState == PASSWORD_USABLE && account.refreshToken[0] &&
            !protectRefreshToken(account.refreshToken, protectedTokens[index]))
            return SETTINGS_NOT_PROTECTED;
    }
    RecordWrite write = {&record, previousAccountCount, protectedPasswords, protectedTokens};
    return changeSettingsFile(path, writeRecord, &write);
}

// WRITE_PROBLEMS is indexed by result. SETTINGS_NOT_PROTECTED is 6, the last of its seven entries,
// so SETTINGS_NOT_REPLACED has to be 5, the entry before it.
static_assert(SETTINGS_NOT_PROTECTED == SETTINGS_NOT_REPLACED + 1, "one list of problems");

static const char* const WRITE_PROBLEMS[] = {
    "",
    "another program kept the settings file locked; try again",
    "the file is read-only",
    "no copy of it could be written beside it: the folder gives no write access, or the disk is full",
    "its new contents could not be written whole: the disk is full",
    "it could not be replaced: another program holds it open, or it may not be changed",
    "Windows could not protect the passwords or sign-ins for this user",
};

void formWriteProblem(int result, const char* path, char* text, int size)
{
    // A result outside the table is told as a file that could not be replaced. Result 0 is inside
    // it but has an empty text, so this is meant for failures only.
    if (result < 0 || result >= static_cast<int>(sizeof WRITE_PROBLEMS / sizeof WRITE_PROBLEMS[0]))
        result = SETTINGS_NOT_REPLACED;
    snprintf(text, size, "The settings were not saved to %s: %s.", path, WRITE_PROBLEMS[result]);
}
