/*
 * Gives the settings tests the file that the program itself would use and plain access to its
 * text. The Windows profile functions can hold a file's contents in a cache, so a direct read,
 * write or delete here flushes that cache first, and the write and the delete flush it again
 * afterwards. The path is formed from the global appContext, whose instance field
 * programSettingsPath sets on the way.
 */
#include <winsock2.h>

#include "tests/settings/settings_fixture.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/app_record.h"
#include "settings/settings_file.h"

std::string programSettingsPath()
{
    appContext.instance = GetModuleHandleA(nullptr);
    char path[PATH_TEXT_SIZE];
    formSettingsPath(appContext, path);
    return path;
}

static void flushProfileCache(const std::string& path)
{
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());
}

void writeTextFile(const std::string& path, const std::string& text)
{
    flushProfileCache(path);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    flushProfileCache(path);
}

std::string readTextFile(const std::string& path)
{
    flushProfileCache(path);
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

int fileExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void removeFile(const std::string& path)
{
    flushProfileCache(path);
    DeleteFileA(path.c_str());
    flushProfileCache(path);
}

std::string sectionLines(const std::string& fileText, const std::string& name)
{
    std::string header = "[" + name + "]\r\n";
    size_t start = fileText.find(header);
    if (start == std::string::npos) return "(no section)";
    start += header.size();
    // The search wants a line break before "[", so a bracket inside a value ends nothing. The + 2
    // keeps that CR LF with the section's last line; without a next section the text runs to the
    // end of the file.
    size_t end = fileText.find("\r\n[", start);
    end = end == std::string::npos ? fileText.size() : end + 2;
    return fileText.substr(start, end - start);
}

void loadProgramSettings()
{
    programSettingsPath();
    loadSettings(appContext);
}

AccountSettings accountSettings(const std::string& host, const std::string& userId,
                                const std::string& password)
{
    AccountSettings account;
    // Zeroes the bytes behind each text too, because a test compares whole records with memcmp.
    memset(&account, 0, sizeof account);
    snprintf(account.host, sizeof account.host, "%s", host.c_str());
    snprintf(account.userId, sizeof account.userId, "%s", userId.c_str());
    snprintf(account.password, sizeof account.password, "%s", password.c_str());
    account.port = 110;
    return account;
}

const char OTHER_PC_SECRET[] =
    "0100000057696E652043727970743332206F6B000100000057696E652043727970743332206F6B00000000000200"
    "0000000003660000A80000001000000057696E652043727970743332206F6B000000000004800000A00000001000"
    "0000BB60B49BBFAE71C21A88FFCAE403BD2B08000000A0211ACE5AFB65E414000000E5E9FA1BA31ECD1AE84F75CA"
    "AA474F3A663F05F4";
