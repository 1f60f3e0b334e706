#include "zembrale/settings_writer.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "settings/settings_program.h"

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

static int readInteger(const char* section, const char* key, int defaultValue, const char* path)
{
    return static_cast<int>(GetPrivateProfileIntA(section, key, defaultValue, path));
}

static void writeInteger(const char* section, const char* key, int value, const char* path)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    WritePrivateProfileStringA(section, key, text, path);
}

static int readAccountCount(const char* path)
{
    int count = readInteger(PROPERTY_SECTION, "Server", 0, path);
    if (count < 0) return 0;
    if (count > MAX_ACCOUNT_SETTINGS) return MAX_ACCOUNT_SETTINGS;
    return count;
}

static void readAccount(const char* path, int index, const unsigned char key[PASSWORD_KEY_SIZE],
                        AccountSettings& account)
{
    char section[SECTION_NAME_SIZE];
    formAccountSection(section, index);
    GetPrivateProfileStringA(section, "Server", "", account.host, HOST_TEXT_SIZE, path);
    GetPrivateProfileStringA(section, "ID", "", account.userId, USER_ID_TEXT_SIZE, path);
    readPassword(path, section, key, account.password);
}

void readSettingsRecord(const char* path, SettingsRecord& record)
{
    memset(&record, 0, sizeof record);
    record.isSound = readInteger(PROPERTY_SECTION, "IsSound", 0, path);
    GetPrivateProfileStringA(PROPERTY_SECTION, "Sound", "", record.soundFile, PATH_SETTING_SIZE, path);
    record.isMail = readInteger(PROPERTY_SECTION, "IsMail", 0, path);
    GetPrivateProfileStringA(PROPERTY_SECTION, "Mail", "", record.mailClient, PATH_SETTING_SIZE, path);
    record.notify = readInteger(PROPERTY_SECTION, "Notify", 0, path);
    record.timerMinutes = readInteger(PROPERTY_SECTION, "Timer", DEFAULT_INTERVAL_MINUTES, path);
    unsigned char key[PASSWORD_KEY_SIZE];
    readPasswordKey(path, key);
    record.accountCount = readAccountCount(path);
    for (int index = 0; index < record.accountCount; ++index)
        readAccount(path, index, key, record.accounts[index]);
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
    writeInteger(PROPERTY_SECTION, "IsSound", record.isSound, path);
    WritePrivateProfileStringA(PROPERTY_SECTION, "Sound", record.soundFile, path);
    writeInteger(PROPERTY_SECTION, "IsMail", record.isMail, path);
    WritePrivateProfileStringA(PROPERTY_SECTION, "Mail", record.mailClient, path);
    writeInteger(PROPERTY_SECTION, "Notify", record.notify, path);
    writeInteger(PROPERTY_SECTION, "Timer", record.timerMinutes, path);
    unsigned char key[PASSWORD_KEY_SIZE];
    readPasswordKey(path, key);
    for (int index = 0; index < record.accountCount; ++index)
        writeAccount(path, index, key, record.accounts[index]);
    writeInteger(PROPERTY_SECTION, "Server", record.accountCount, path);
    for (int index = record.accountCount; index < previousAccountCount; ++index)
        removeAccountSection(path, index);
}
