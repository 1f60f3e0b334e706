// Damaged settings files, each loaded and written back by the program
// through the system's profile functions: no crash, the defaults where a
// value is unusable, and every key the user wrote still in the file.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/app_record.h"
#include "mail/account.h"
#include "settings/settings_file.h"
#include "settings/settings_program.h"
#include "tests/settings/settings_fixture.h"

namespace {

// A section that the program never reads nor writes, behind the damage.
const char USER_SECTION[] = "\r\n[Mine]\r\nColour=blue\r\nNote=keep me\r\n";
const std::vector<std::string> USER_KEYS = {"[Mine]", "Colour=blue", "Note=keep me"};

std::string garbage(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = (char)(random() & 0xFF);
    return bytes;
}

std::string manyLines(size_t bytes)
{
    std::string text;
    for (int n = 0; text.size() < bytes; n++) text += "K" + std::to_string(n) + "=v\r\n";
    return text;
}

struct Damage {
    const char* what;
    std::string text;
    // The keys of the user's that must be in the file after it was written
    // back, besides USER_KEYS.
    std::vector<std::string> kept;
    std::function<void()> loaded;  // checks on appContext after the load
};

std::string account0(const std::string& extra = "")
{
    return "[Server 0]\r\nServer=mail.example.org\r\nID=me\r\n" + extra;
}

std::vector<Damage> damages()
{
    const std::string longValue(100 * 1024, 'a');
    return {
        {"binary garbage", garbage(4096, 1) + USER_SECTION, {},
         [] { EXPECT_EQ(appContext.accountCount, 0); }},
        {"binary garbage with NUL bytes around the sections",
         std::string("[Property]\r\nServer=1\r\n\0\0\xff\r\n", 26) + account0() + garbage(2048, 2) +
             USER_SECTION,
         {"Server=mail.example.org"}, [] { EXPECT_LE(appContext.accountCount, 1); }},
        {"a file of 10 MiB",
         "[Property]\r\nServer=1\r\nTimer=7\r\n" + account0() + "[Big]\r\n" + manyLines(10 << 20) +
             USER_SECTION,
         {"K0=v", "K900000=v", "Timer=7"},
         [] {
             EXPECT_EQ(appContext.accountCount, 1);
             EXPECT_EQ(appContext.timerMinutes, 7);
         }},
        {"lines of 100 KiB",
         "[Property]\r\nSound=" + longValue + "\r\nServer=1\r\n[Server 0]\r\nServer=" + longValue +
             "\r\nID=" + longValue + "\r\n[Long]\r\nValue=" + longValue + "\r\n" + USER_SECTION,
         {"Value=" + longValue},
         [] {
             EXPECT_EQ(strlen(appContext.soundFile), 254u);
             ASSERT_EQ(appContext.accountCount, 1);
             EXPECT_EQ(strlen(appContext.accounts[0]->host), 253u);
             EXPECT_EQ(strlen(appContext.accounts[0]->userId), 254u);
         }},
        {"a section and a key repeated",
         "[Property]\r\nServer=1\r\nServer=3\r\nTimer=9\r\n" + account0() +
             "[Server 0]\r\nServer=other.example.org\r\nID=you\r\n" + USER_SECTION + "Colour=red\r\n",
         {"Server=other.example.org", "ID=you", "Colour=red"},
         [] {
             // The first of each counts.
             EXPECT_EQ(appContext.accountCount, 1);
             ASSERT_GE(appContext.accountCount, 1);
             EXPECT_STREQ(appContext.accounts[0]->host, "mail.example.org");
         }},
        {"Server=-1", "[Property]\r\nServer=-1\r\n" + account0() + USER_SECTION, {"Server=mail.example.org"},
         [] { EXPECT_EQ(appContext.accountCount, 0); }},
        {"Server=1000000", "[Property]\r\nServer=1000000\r\n" + account0() + USER_SECTION,
         {"Server=mail.example.org"}, [] { EXPECT_EQ(appContext.accountCount, MAX_ACCOUNTS); }},
        // An interval below one minute, or text, would start a check the
        // moment the last one ended: one minute. One whose milliseconds do
        // not fit in 32 bits is held to the longest that does. The file
        // keeps what the user wrote.
        {"Timer=0", "[Property]\r\nServer=1\r\nTimer=0\r\n" + account0() + USER_SECTION, {"Timer=0"},
         [] { EXPECT_EQ(appContext.timerMinutes, 1); }},
        {"Timer=-5", "[Property]\r\nServer=1\r\nTimer=-5\r\n" + account0() + USER_SECTION, {"Timer=-5"},
         [] { EXPECT_EQ(appContext.timerMinutes, 1); }},
        {"Timer=soon", "[Property]\r\nServer=1\r\nTimer=soon\r\n" + account0() + USER_SECTION,
         {"Timer=soon"}, [] { EXPECT_EQ(appContext.timerMinutes, 1); }},
        {"Timer=99999", "[Property]\r\nServer=1\r\nTimer=99999\r\n" + account0() + USER_SECTION,
         {"Timer=99999"}, [] { EXPECT_EQ(appContext.timerMinutes, 35791); }},
        {"Timer=35791", "[Property]\r\nServer=1\r\nTimer=35791\r\n" + account0() + USER_SECTION,
         {"Timer=35791"}, [] { EXPECT_EQ(appContext.timerMinutes, 35791); }},
        {"Timer=1", "[Property]\r\nServer=1\r\nTimer=1\r\n" + account0() + USER_SECTION, {"Timer=1"},
         [] { EXPECT_EQ(appContext.timerMinutes, 1); }},
        {"a Password of 5 bytes", "[Property]\r\nServer=1\r\n" + account0("Password=0102030405\r\n") + USER_SECTION,
         {"Password=0102030405"},
         [] {
             ASSERT_EQ(appContext.accountCount, 1);
             EXPECT_STREQ(appContext.accounts[0]->password, "");
             EXPECT_EQ(appContext.accounts[0]->settingsError, 1);
         }},
        {"a Password of 40 bytes",
         "[Property]\r\nServer=1\r\n" + account0("Password=" + std::string(82, '7') + "\r\n") + USER_SECTION,
         {"Password=" + std::string(82, '7')},
         [] {
             ASSERT_EQ(appContext.accountCount, 1);
             EXPECT_STREQ(appContext.accounts[0]->password, "");
             EXPECT_EQ(appContext.accounts[0]->settingsError, 1);
         }},
        {"a ProtectedPassword of garbage",
         "[Property]\r\nServer=1\r\n" + account0("ProtectedPassword=" + std::string(300, 'F') + "\r\n") + USER_SECTION,
         {"ProtectedPassword=" + std::string(300, 'F')},
         [] {
             ASSERT_EQ(appContext.accountCount, 1);
             EXPECT_STREQ(appContext.accounts[0]->password, "");
             EXPECT_EQ(appContext.accounts[0]->settingsError, 1);
         }},
        {"a ProtectedPassword of 100 KiB",
         "[Property]\r\nServer=1\r\n" + account0("ProtectedPassword=" + std::string(100 * 1024, '7') + "\r\n") +
             USER_SECTION,
         {"ProtectedPassword=" + std::string(100 * 1024, '7')},
         [] {
             ASSERT_EQ(appContext.accountCount, 1);
             EXPECT_STREQ(appContext.accounts[0]->password, "");
             EXPECT_EQ(appContext.accounts[0]->settingsError, 1);
         }},
        {"a Password of text", "[Property]\r\nServer=1\r\n" + account0("Password=not hex at all\r\n") + USER_SECTION,
         {"Password=not hex at all"},
         [] {
             ASSERT_EQ(appContext.accountCount, 1);
             EXPECT_STREQ(appContext.accounts[0]->password, "");
             EXPECT_EQ(appContext.accounts[0]->settingsError, 1);
         }},
    };
}

// What the profile functions keep of a line: no blanks around "=".
std::string normalised(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == ' ' && ((i + 1 < text.size() && text[i + 1] == '=') || (i > 0 && text[i - 1] == '=')))
            continue;
        out += text[i];
    }
    return out;
}

class BadSettings : public ::testing::Test {
protected:
    std::string path = programSettingsPath();

    void SetUp() override { removeFile(path); }
    void TearDown() override
    {
        appContext.releaseAccounts();
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        removeFile(path);
    }

    void saveEverything()
    {
        for (int i = 0; i < appContext.accountCount; i++) appContext.accounts[i]->status = 1;
        appContext.arrivalX = 31;
        appContext.arrivalY = 41;
        saveStatuses(appContext);
        saveArrivalPosition(appContext);
    }
};

}  // namespace

TEST_F(BadSettings, EachLoadsAndKeepsTheUsersKeys)
{
    for (const Damage& damage : damages()) {
        SCOPED_TRACE(damage.what);
        appContext.releaseAccounts();
        writeTextFile(path, damage.text);
        loadProgramSettings();
        damage.loaded();
        saveEverything();

        std::string after = normalised(readTextFile(path));
        for (const std::string& key : USER_KEYS) EXPECT_NE(after.find(key), std::string::npos) << key;
        for (const std::string& key : damage.kept)
            EXPECT_NE(after.find(key), std::string::npos) << key.substr(0, 60);
        EXPECT_NE(after.find("X=31"), std::string::npos);
        EXPECT_NE(after.find("Y=41"), std::string::npos);
        if (appContext.accountCount > 0) {
            EXPECT_NE(after.find("Status=1"), std::string::npos);
        }
        // Loaded again, it gives what it gave the first time.
        int count = appContext.accountCount;
        loadProgramSettings();
        EXPECT_EQ(appContext.accountCount, count);
        EXPECT_EQ(appContext.arrivalX, 31);
        removeFile(path);
    }
}

// A file that cannot be written is left as it was; the program goes on with
// what it read. Read-only it is where the attribute holds; where it does not
// (Wine run by root maps it to file modes that root writes through) another
// program holding the file open for reading alone has the same effect.
TEST_F(BadSettings, FileThatCannotBeWrittenIsLeftAsItWas)
{
    const std::string text = "[Property]\r\nServer=1\r\nTimer=3\r\n" + account0("Status=0\r\n") +
                             "[AVI      ]\r\nX=1\r\nY=2\r\n" + USER_SECTION;
    writeTextFile(path, text);
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    HANDLE holder = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (holder != INVALID_HANDLE_VALUE) {
        CloseHandle(holder);
        holder = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }
    loadProgramSettings();
    ASSERT_EQ(appContext.accountCount, 1);
    EXPECT_EQ(appContext.timerMinutes, 3);
    saveEverything();
    loadProgramSettings();
    EXPECT_EQ(appContext.accountCount, 1);
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
    EXPECT_EQ(readTextFile(path), text);
}

// The file vanishes between the load and the save (the settings program or
// the user removed it): the save makes a new file of what it writes.
TEST_F(BadSettings, FileVanishingBeforeTheSave)
{
    writeTextFile(path, "[Property]\r\nServer=1\r\n" + account0() + USER_SECTION);
    loadProgramSettings();
    ASSERT_EQ(appContext.accountCount, 1);
    removeFile(path);
    saveEverything();
    std::string after = normalised(readTextFile(path));
    EXPECT_NE(after.find("Status=1"), std::string::npos);
    EXPECT_NE(after.find("X=31"), std::string::npos);
    EXPECT_EQ(appContext.accountCount, 1);
}
