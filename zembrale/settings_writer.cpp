#include "zembrale/settings_writer.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "settings/settings_program.h"

static_assert(MAX_ACCOUNT_SECTIONS == MAX_ACCOUNT_SETTINGS, "one account setting per section");

static const char PROPERTY_SECTION[] = "Property";
static const char SETTINGS_FILE_NAME[] = "Quorvane.INI";

void formSettingsFilePath(char path[SETTINGS_PATH_SIZE])
{
    DWORD length = GetModuleFileNameA(nullptr, path, SETTINGS_PATH_SIZE);
    path[SETTINGS_PATH_SIZE - 1] = '\0';
    if (length >= static_cast<DWORD>(SETTINGS_PATH_SIZE)) length = strlen(path);
    char* folderEnd = strrchr(path, '\\');
    size_t folderLength = folderEnd ? static_cast<size_t>(folderEnd - path + 1) : 0;
    snprintf(path + folderLength, SETTINGS_PATH_SIZE - folderLength, "%s", SETTINGS_FILE_NAME);
}

static void readAccount(const char* path, int index, const unsigned char* key,
                        AccountSettings& account)
{
    char section[SECTION_NAME_SIZE];
    formAccountSection(section, index);
    GetPrivateProfileStringA(section, "Server", "", account.host, HOST_TEXT_SIZE, path);
    GetPrivateProfileStringA(section, "ID", "", account.userId, USER_ID_TEXT_SIZE, path);
    account.passwordState = readPassword(path, section, key, account.password);
}

void readSettingsRecord(const char* path, SettingsRecord& record)
{
    memset(&record, 0, sizeof record);
    record.isSound = readProfileInteger(PROPERTY_SECTION, "IsSound", 0, path);
    GetPrivateProfileStringA(PROPERTY_SECTION, "Sound", "", record.soundFile, PATH_SETTING_SIZE, path);
    record.isMail = readProfileInteger(PROPERTY_SECTION, "IsMail", 0, path);
    GetPrivateProfileStringA(PROPERTY_SECTION, "Mail", "", record.mailClient, PATH_SETTING_SIZE, path);
    record.notify = readProfileInteger(PROPERTY_SECTION, "Notify", 0, path);
    record.timerMinutes = readProfileInteger(PROPERTY_SECTION, "Timer", DEFAULT_INTERVAL_MINUTES, path);
    unsigned char key[PASSWORD_KEY_SIZE];
    record.passwordKeyMalformed = !readPasswordKey(path, key);
    record.accountCount = readAccountCount(path);
    for (int index = 0; index < record.accountCount; ++index)
        readAccount(path, index, record.passwordKeyMalformed ? nullptr : key, record.accounts[index]);
}

static const char* const PASSWORD_PROBLEMS[] = {
    "",
    "the stored password is damaged",
    "the PasswordKey is not ten hex digits",
    "the password was protected for another Windows user or another PC",
};

__attribute__((format(printf, 4, 5)))
static void appendText(char* text, int size, int* length, const char* format, ...)
{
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
        if (account.passwordState == PASSWORD_USABLE) continue;
        ++problems;
        appendText(text, size, &length, "Account %d, %s @ %s: the password cannot be read (%s).\n",
                   index + 1, account.userId, account.host, PASSWORD_PROBLEMS[account.passwordState]);
    }
    if (problems)
        appendText(text, size, &length, "Enter %s again and save.",
                   problems == 1 ? "that password" : "those passwords");
    return length > 0;
}

static void writeAccount(const char* path, int index, const unsigned char key[PASSWORD_KEY_SIZE],
                         const AccountSettings& account)
{
    char section[SECTION_NAME_SIZE];
    formAccountSection(section, index);
    WritePrivateProfileStringA(section, "Server", account.host, path);
    WritePrivateProfileStringA(section, "ID", account.userId, path);
    writePassword(path, section, key, account.password);
}

static void removeAccountSection(const char* path, int index)
{
    char section[SECTION_NAME_SIZE];
    formAccountSection(section, index);
    WritePrivateProfileStringA(section, nullptr, nullptr, path);
}

void writeSettingsRecord(const char* path, const SettingsRecord& record, int previousAccountCount)
{
    writeProfileInteger(PROPERTY_SECTION, "IsSound", record.isSound, path);
    WritePrivateProfileStringA(PROPERTY_SECTION, "Sound", record.soundFile, path);
    writeProfileInteger(PROPERTY_SECTION, "IsMail", record.isMail, path);
    WritePrivateProfileStringA(PROPERTY_SECTION, "Mail", record.mailClient, path);
    writeProfileInteger(PROPERTY_SECTION, "Notify", record.notify, path);
    writeProfileInteger(PROPERTY_SECTION, "Timer", record.timerMinutes, path);
    unsigned char key[PASSWORD_KEY_SIZE];
    readPasswordKey(path, key);
    for (int index = 0; index < record.accountCount; ++index)
        writeAccount(path, index, key, record.accounts[index]);
    writeProfileInteger(PROPERTY_SECTION, "Server", record.accountCount, path);
    for (int index = record.accountCount; index < previousAccountCount; ++index)
        removeAccountSection(path, index);
}
