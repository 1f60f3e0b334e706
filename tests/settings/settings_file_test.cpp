// loadSettings, saveStatuses and saveArrivalPosition on real files beside
// the test executable, through the Windows profile functions.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/app_record.h"
#include "mail/account.h"
#include "settings/protected_password.h"
#include "settings/settings_file.h"
#include "settings/settings_transaction.h"
#include "settings/settings_program.h"
#include "tests/settings/settings_fixture.h"
#include "tests/support/conversation.h"
#include "tests/support/scripted_server.h"
#include "zembrale/settings_writer.h"

// The accounts are made with new (std::nothrow); this one fails the
// allocation of the account of index failingAccount.
static int failingAccount = -1;
// Counts the account-sized allocations made while failingAccount is 0 or more. A test must set it
// back to 0 before arming the failure, or the index is counted from an earlier run.
static int accountAllocations;

// Replaces the nothrow operator new for the whole test executable, not just for accounts. An
// account is recognised by its size alone, so any other nothrow allocation of exactly that size
// would be counted too.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // The order of the conditions matters: the counter moves only for a matching size and only
    // while armed. With failingAccount 1 the first account compares 0 with 1 and is made; the
    // second compares 1 with 1 and gets nullptr.
    if (size == sizeof(Account) && failingAccount >= 0 && accountAllocations++ == failingAccount)
        return nullptr;
    // malloc(0) may return a null pointer, which the caller would take for a failed allocation, so
    // at least one byte is requested.
    return malloc(size ? size : 1);
}

namespace {

// The text of a "Password" value as WritePrivateProfileStructA writes it:
// two hex digits per byte, then the byte sum modulo 256.
std::string structText(const unsigned char* bytes, int size)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    unsigned sum = 0;
    for (int i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
        sum += bytes[i];
    }
    // Only the low eight bits of the sum are written. The bytes FF and 02 add up to 0x101, so
    // their text is "FF0201".
    text += digits[(sum >> 4) & 15];
    text += digits[sum & 15];
    return text;
}

// Gives the value of a "Password" line. The whole field is written whatever the length of the
// password, so the text has the same number of digits each time. Without a second argument the
// built-in key is used; rows with a PasswordKey of their own pass that one.
std::string scrambledText(const std::string& plain, const unsigned char* key = PASSWORD_KEY)
{
    unsigned char field[PASSWORD_FIELD_SIZE];
    scramblePassword(plain.c_str(), field, key);
    return structText(field, PASSWORD_FIELD_SIZE);
}

// The lines of a profile file that the profile functions keep: Wine's drop
// the blank ones when they rewrite a file.
std::string withoutBlankLines(const std::string& text)
{
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        // A last line without CR LF runs to the end of the text. It is kept, and the loop ends
        // because start then equals the size.
        end = end == std::string::npos ? text.size() : end + 2;
        std::string line = text.substr(start, end - start);
        if (line != "\r\n") kept += line;
        start = end;
    }
    return kept;
}

// Runs each test on a real settings file at the path the program itself uses. The file is removed
// before and after each test, but appContext is a global that outlives them, so the tests depend
// on a load setting its fields anew.
class SettingsFileTest : public ::testing::Test {
protected:
    std::string path = programSettingsPath();

    void SetUp() override { removeFile(path); }

    void TearDown() override
    {
        // Without this the next test's first load would find these accounts and could carry over
        // what they knew.
        appContext.releaseAccounts();
        removeFile(path);
    }

    void load(const std::string& fileText)
    {
        writeTextFile(path, fileText);
        loadProgramSettings();
    }

    // The index must be below accountCount; the places after the last account hold null pointers.
    Account& account(int index) { return *appContext.accounts[index]; }
};

TEST_F(SettingsFileTest, NoFileGivesTheDefaultsAndKeepsTheTotals)
{
    // Every setting gets a value that differs from its default, so a load that skipped a field
    // would be noticed. The timer starts at 0 because its default is 5.
    appContext.isSound = 7;
    appContext.isMail = 7;
    appContext.notify = 7;
    strcpy(appContext.soundFile, "old.wav");
    strcpy(appContext.mailClient, "old.exe");
    appContext.timerMinutes = 0;
    appContext.arrivalX = 3;
    appContext.arrivalY = 4;
    // These two are running state and not settings: a load must leave them as they are, even when
    // it resets everything else.
    appContext.totalMail = 9;
    appContext.newMailFlag = 1;

    loadProgramSettings();

    EXPECT_EQ(appContext.accountCount, 0);
    EXPECT_EQ(appContext.timerMinutes, 5);
    EXPECT_EQ(appContext.arrivalX, 0);
    EXPECT_EQ(appContext.arrivalY, 0);
    EXPECT_EQ(appContext.isSound, 0);
    EXPECT_EQ(appContext.isMail, 0);
    EXPECT_EQ(appContext.notify, 0);
    EXPECT_STREQ(appContext.soundFile, "");
    EXPECT_STREQ(appContext.mailClient, "");
    EXPECT_EQ(appContext.totalMail.load(), 9);
    EXPECT_EQ(appContext.newMailFlag.load(), 1);
    // Reading the settings must not create the file.
    EXPECT_FALSE(fileExists(path));
}

TEST_F(SettingsFileTest, EveryPropertyIsRead)
{
    // The section name is "AVI" followed by six blanks, and the coordinates may be negative. The
    // timer is given as -3 to reach the lower limit.
    load("[Property]\r\n"
         "IsSound=1\r\n"
         "Sound=C:\\sounds\\ding.wav\r\n"
         "IsMail=2\r\n"
         "Mail=C:\\mail\\client.exe\r\n"
         "Notify=1\r\n"
         "Server=1\r\n"
         "Timer=-3\r\n"
         "[Server 0]\r\n"
         "Server=pop.example.com\r\n"
         "ID=alice\r\n"
         "Password=" + scrambledText("secret") + "\r\n"
         "[AVI      ]\r\n"
         "X=-12\r\n"
         "Y=340\r\n");

    EXPECT_EQ(appContext.isSound, 1);
    EXPECT_STREQ(appContext.soundFile, "C:\\sounds\\ding.wav");
    EXPECT_EQ(appContext.isMail, 2);
    EXPECT_STREQ(appContext.mailClient, "C:\\mail\\client.exe");
    EXPECT_EQ(appContext.notify, 1);
    // Below one minute the interval is one minute.
    EXPECT_EQ(appContext.timerMinutes, 1);
    EXPECT_EQ(appContext.arrivalX, -12);
    EXPECT_EQ(appContext.arrivalY, 340);
    ASSERT_EQ(appContext.accountCount, 1);
    EXPECT_STREQ(account(0).host, "pop.example.com");
    EXPECT_STREQ(account(0).userId, "alice");
    EXPECT_STREQ(account(0).password, "secret");
    EXPECT_EQ(account(0).status, 0);
    EXPECT_EQ(account(0).messageCount, 0);
}

TEST_F(SettingsFileTest, CountTwoReadsServer0And1AndStatusesLeaveTheRestAlone)
{
    // The file has six account sections but the count says two, so the number of accounts must
    // come from the Server key of [Property] and not from the sections found.
    std::string text = "[Property]\r\nServer=2\r\n";
    for (int n = 0; n < 6; ++n)
        text += "[Server " + std::to_string(n) + "]\r\nServer=host" + std::to_string(n) +
                "\r\nID=user" + std::to_string(n) + "\r\n";
    load(text);

    ASSERT_EQ(appContext.accountCount, 2);
    EXPECT_STREQ(account(0).host, "host0");
    EXPECT_STREQ(account(0).userId, "user0");
    EXPECT_STREQ(account(1).host, "host1");
    EXPECT_STREQ(account(1).userId, "user1");
    EXPECT_EQ(appContext.accounts[2], nullptr);

    // One account of each status, so that a 0 is shown to be written as well as a 1.
    account(0).status = 1;
    account(1).status = 0;
    saveStatuses(appContext);

    std::string after = readTextFile(path);
    // The sections had no Status line, so the new key must be added after the existing ones and
    // leave their order alone.
    EXPECT_EQ(sectionLines(after, "Server 0"), "Server=host0\r\nID=user0\r\nStatus=1\r\n");
    EXPECT_EQ(sectionLines(after, "Server 1"), "Server=host1\r\nID=user1\r\nStatus=0\r\n");
    // The sections beyond the count must come through the save unchanged, without a Status line.
    for (int n = 2; n < 6; ++n)
        EXPECT_EQ(sectionLines(after, "Server " + std::to_string(n)),
                  "Server=host" + std::to_string(n) + "\r\nID=user" + std::to_string(n) + "\r\n");
}

// One rule for both programs: the settings file is Quorvane.exe's path with
// "INI" for its last three characters, and a path whose copy (".new" added)
// would not fit MAX_PATH is no path at all, never a shorter one.
TEST(SettingsPath, FitsWithItsCopyOrIsRefused)
{
    // The lengths run across the limit. 255 characters plus the four of ".new" make 259, which
    // with the final NUL just fills a MAX_PATH of 260; 256 would need one more.
    for (size_t length = 255; length <= 262; ++length) {
        SCOPED_TRACE(length);
        // The literal holds the drive, both backslashes and the file name, 16 characters in all. A
        // length of 255 therefore gives a folder name of 239 letters, and the assertion below
        // confirms the total.
        std::string folder = "C:\\" + std::string(length - strlen("C:\\\\Quorvane.exe"), 'd');
        std::string program = folder + "\\Quorvane.exe";
        ASSERT_EQ(program.size(), length);
        // Starts with a text of its own, so the refused lengths show that the path is emptied and
        // not merely left alone.
        char path[SETTINGS_PATH_SIZE] = "unchanged";
        int formed = formSettingsPathOf(program.c_str(), path);
        if (length <= 255) {
            EXPECT_EQ(formed, 1);
            EXPECT_EQ(std::string(path), folder + "\\Quorvane.INI");
            EXPECT_LE(strlen(path) + strlen(SETTINGS_COPY_SUFFIX), static_cast<size_t>(MAX_PATH - 1));
        } else {
            EXPECT_EQ(formed, 0);
            EXPECT_STREQ(path, "");
        }
    }
    char path[SETTINGS_PATH_SIZE];
    // A path with no more than the three characters to be replaced has no file name left and is
    // refused.
    EXPECT_EQ(formSettingsPathOf("", path), 0);
    EXPECT_EQ(formSettingsPathOf("abc", path), 0);
    // Only the last three characters are exchanged; the case of the rest stays as it was given.
    EXPECT_EQ(formSettingsPathOf("C:\\quorvane.exe", path), 1);
    EXPECT_STREQ(path, "C:\\quorvane.INI");
}

TEST_F(SettingsFileTest, TextsAreCutToTheirFields)
{
    std::string id300(300, 'i');
    // 262 characters: the 253 that fit and nine more. The cut falls exactly before the hyphen, so
    // a limit that was off by one would leave it in the result.
    std::string host260 = std::string(253, 'h') + "-overflow";
    std::string sound300(300, 's');
    load("[Property]\r\nServer=2\r\nSound=" + sound300 + "\r\nMail=" + sound300 +
         "\r\n[Server 0]\r\nServer=" + host260 + "\r\nID=" + id300 +
         "\r\n[Server 1]\r\nServer=" + std::string(254, 'g') + "\r\nID=" + std::string(254, 'j') + "\r\n");

    ASSERT_EQ(appContext.accountCount, 2);
    EXPECT_EQ(std::string(account(0).userId), id300.substr(0, 254));
    EXPECT_EQ(std::string(account(0).host), std::string(253, 'h'));
    // 254 characters are one too many for a host but just fit a user id, so the second account
    // pins both limits from the other side.
    EXPECT_EQ(std::string(account(1).host), std::string(253, 'g'));
    EXPECT_EQ(std::string(account(1).userId), std::string(254, 'j'));
    EXPECT_EQ(std::string(appContext.soundFile), sound300.substr(0, 254));
    EXPECT_EQ(std::string(appContext.mailClient), sound300.substr(0, 254));
}

TEST_F(SettingsFileTest, AccountCountIsHeldToTheList)
{
    // A null server stands for a file without the Server key.
    struct Case {
        const char* server;
        int accounts;
    };
    // The file has twenty account sections in each case, so 20 is held to 16 by the size of the
    // list and not by a lack of sections. A negative or missing count gives no accounts.
    const Case cases[] = {{"20", 16}, {"16", 16}, {"3", 3}, {"0", 0}, {"-1", 0}, {nullptr, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server ? c.server : "(no Server key)");
        std::string text = "[Property]\r\n";
        if (c.server) text += std::string("Server=") + c.server + "\r\n";
        for (int n = 0; n < 20; ++n)
            text += "[Server " + std::to_string(n) + "]\r\nServer=host" + std::to_string(n) + "\r\n";
        load(text);
        ASSERT_EQ(appContext.accountCount, c.accounts);
        for (int n = 0; n < c.accounts; ++n)
            EXPECT_EQ(std::string(account(n).host), "host" + std::to_string(n));

        saveStatuses(appContext);
        std::string after = readTextFile(path);
        // Compares two truth values: the file has no Status line exactly when there are no
        // accounts.
        EXPECT_EQ(after.find("Status=") == std::string::npos, c.accounts == 0);
        // This section follows the last one that can be loaded, so a save that ran one place too
        // far would leave a Status line here.
        EXPECT_EQ(sectionLines(after, "Server 16"), "Server=host16\r\n");
    }
}

// Each row: the key and the "Password" line of one account, the password the
// account gets and whether it is marked as having no usable login, in which
// case it never logs in (the check fails at once).
TEST_F(SettingsFileTest, PasswordField)
{
    // The same bytes that the rows write as PasswordKey=0102030405.
    const unsigned char ownKey[PASSWORD_KEY_SIZE] = {0x01, 0x02, 0x03, 0x04, 0x05};
    const std::string password31 = "abcdefghijklmnopqrstuvwxyz01234";

    // Scrambled by hand, because scramblePassword takes a C string and so could not fill the field
    // without a NUL. XOR with the repeating key undoes itself, so every byte unscrambles to a
    // letter.
    unsigned char noNul[PASSWORD_FIELD_SIZE];
    for (int i = 0; i < PASSWORD_FIELD_SIZE; ++i)
        noNul[i] = static_cast<unsigned char>('A' + i % 26) ^ PASSWORD_KEY[i % PASSWORD_KEY_SIZE];

    unsigned char garbageAfterNul[PASSWORD_FIELD_SIZE];
    scramblePassword("pw", garbageAfterNul, PASSWORD_KEY);
    // "pw" takes bytes 0 and 1 and its NUL byte 2, so the change starts at 3 and the password
    // itself stays readable. Only the bytes that should be empty are wrong.
    for (int i = 3; i < PASSWORD_FIELD_SIZE; ++i) garbageAfterNul[i] ^= 0x5F;

    // "pw", a NUL, then "x": a text that the settings program never stores.
    unsigned char nulInside[PASSWORD_FIELD_SIZE];
    scramblePassword("pw", nulInside, PASSWORD_KEY);
    // Changing a scrambled byte by XOR changes the plain byte by the same bits, so the empty byte
    // 3 unscrambles to 'x' without the key being needed here.
    nulInside[3] ^= 'x';

    unsigned char badSum[PASSWORD_FIELD_SIZE];
    scramblePassword("pw", badSum, PASSWORD_KEY);
    std::string badSumText = structText(badSum, PASSWORD_FIELD_SIZE);
    // Exchanges the last digit of the check sum for a different one. The password bytes remain
    // correct, so only a reader that verifies the sum can refuse the line.
    badSumText.back() = badSumText.back() == '0' ? '1' : '0';

    // propertyLines go into [Property], where the key belongs, and passwordLine into [Server 0].
    // Where settingsError is 1 the expected password is empty: nothing half-read may stay in the
    // account.
    struct Case {
        const char* what;
        std::string propertyLines;
        std::string passwordLine;
        std::string expected;
        int settingsError;
    };
    // 31 characters are the longest password, since the 32 bytes must also hold the NUL. A missing
    // line is a valid empty password, whereas a line with an empty value is an error. A malformed
    // PasswordKey counts only when there is a scrambled password to read, and it never makes the
    // reader fall back to the built-in key.
    const Case cases[] = {
        {"31 characters", "", "Password=" + scrambledText(password31) + "\r\n", password31, 0},
        {"1 character", "", "Password=" + scrambledText("x") + "\r\n", "x", 0},
        {"empty", "", "Password=" + scrambledText("") + "\r\n", "", 0},
        {"missing", "", "", "", 0},
        {"no NUL among the 32 bytes", "", "Password=" + structText(noNul, 32) + "\r\n", "", 1},
        {"bytes after the NUL", "", "Password=" + structText(garbageAfterNul, 32) + "\r\n", "", 1},
        {"a NUL inside the text", "", "Password=" + structText(nulInside, 32) + "\r\n", "", 1},
        {"CR LF and a command", "", "Password=" + scrambledText("pw\r\nDELE 1") + "\r\n", "", 1},
        {"a lone LF", "", "Password=" + scrambledText("p\nw") + "\r\n", "", 1},
        {"a lone CR", "", "Password=" + scrambledText("p\rw") + "\r\n", "", 1},
        {"a tab is sent as it is", "", "Password=" + scrambledText("p\tw") + "\r\n", "p\tw", 0},
        {"empty value", "", "Password=\r\n", "", 1},
        {"too short", "", "Password=" + structText(noNul, 31) + "\r\n", "", 1},
        {"wrong check sum", "", "Password=" + badSumText + "\r\n", "", 1},
        {"not hex", "", "Password=secret\r\n", "", 1},
        {"own key", "PasswordKey=0102030405\r\n",
         "Password=" + scrambledText("keyed", ownKey) + "\r\n", "keyed", 0},
        {"scrambled with another key", "PasswordKey=0102030405\r\n",
         "Password=" + scrambledText("builtin") + "\r\n", "", 1},
        {"own key too short", "PasswordKey=01020304\r\n",
         "Password=" + scrambledText("builtin") + "\r\n", "", 1},
        {"own key too long", "PasswordKey=010203040506\r\n",
         "Password=" + scrambledText("builtin") + "\r\n", "", 1},
        {"own key not hex", "PasswordKey=01020304zz\r\n",
         "Password=" + scrambledText("builtin") + "\r\n", "", 1},
        {"own key empty", "PasswordKey=\r\n", "Password=" + scrambledText("builtin") + "\r\n", "", 1},
        {"malformed key and no password: nothing to unscramble", "PasswordKey=zz\r\n", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second account has no password line. It must stay usable in every row, even under a
        // malformed key, which shows that an error marks only the account it belongs to.
        load("[Property]\r\nServer=2\r\n" + c.propertyLines +
             "[Server 0]\r\nServer=pop.example.com\r\nID=alice\r\n" + c.passwordLine +
             "[Server 1]\r\nServer=pop.example.com\r\nID=bob\r\n");
        ASSERT_EQ(appContext.accountCount, 2);
        EXPECT_EQ(std::string(account(0).password), c.expected);
        EXPECT_STREQ(account(0).userId, "alice");
        EXPECT_EQ(account(0).settingsError, c.settingsError);
        EXPECT_EQ(account(1).settingsError, 0);
    }
}

// An account whose password would end the command line is never sent to
// the server: its check fails at once, the account after it logs in.
TEST_F(SettingsFileTest, UnsendablePasswordNeverReachesTheServer)
{
    startSockets();
    Conversation good;
    good.logIn();
    good.stat(0);
    good.quit();
    // The first server is given a complete conversation, so it would answer normally if the
    // account did connect. Only the connection count proves that it was left alone.
    ScriptedServer first("127.0.0.71", goodCheck().script);
    ScriptedServer second("127.0.0.72", good.script);
    load("[Property]\r\nServer=2\r\n"
         "[Server 0]\r\nServer=127.0.0.71\r\nID=joe\r\nPassword=" + scrambledText("secret\r\nDELE 1") +
         "\r\n[Server 1]\r\nServer=127.0.0.72\r\nID=joe\r\nPassword=" + scrambledText("secret") + "\r\n");
    ASSERT_EQ(appContext.accountCount, 2);

    // The failure must come from the settings error, before any connection is made. The second
    // check then returns 0 for its empty mailbox and still sets the status to 1, since the login
    // worked.
    EXPECT_EQ(account(0).check(), -1);
    EXPECT_EQ(account(0).status, 0);
    EXPECT_EQ(account(1).check(), 0);
    EXPECT_EQ(account(1).status, 1);
    EXPECT_EQ(first.connections(), 0);
    EXPECT_EQ(second.received(), good.client);
}

// The program's writes and the settings program's save, each in a process
// of its own, a hundred times each at the same moments: neither loses a
// value of the other's, and the user's own key stays.
TEST(SettingsWriters, TwoProgramsWritingAtOnceLoseNothing)
{
    const int rounds = 100;
    // The folder keeps its final backslash, so file names can be appended directly. The writer
    // program is expected beside the test executable, and its settings file is named after it in
    // the same way.
    std::string folder = programSettingsPath();
    folder = folder.substr(0, folder.rfind('\\') + 1);
    std::string program = folder + "settings_race_writer.exe";
    std::string path = folder + "settings_race_writer.INI";
    // A section that neither writer knows; it has to survive all the rewriting.
    writeTextFile(path, "[Mine]\r\nColour=blue\r\n");

    PROCESS_INFORMATION writers[2] = {};
    const char* roles[2] = {"quorvane", "zembrale"};
    // Both processes are started before either is waited for; otherwise they would run one after
    // the other and never compete for the file.
    for (int i = 0; i < 2; ++i) {
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        // The program path is quoted because its folder may contain blanks. CreateProcessA takes
        // the command line through a non-const pointer, hence the address of the first character
        // in the call.
        std::string commandLine = "\"" + program + "\" " + roles[i] + " " + std::to_string(rounds);
        ASSERT_TRUE(CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                                   nullptr, folder.c_str(), &startup, &writers[i]))
            << roles[i];
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(roles[i]);
        // A writer still running after two minutes fails here. It fails the next check too,
        // because the exit code of a running process is STILL_ACTIVE and not 0.
        EXPECT_EQ(WaitForSingleObject(writers[i].hProcess, 120000), WAIT_OBJECT_0);
        DWORD lost = 0;
        GetExitCodeProcess(writers[i].hProcess, &lost);
        EXPECT_EQ(lost, 0u) << "rounds whose value the other writer lost";
        CloseHandle(writers[i].hProcess);
        CloseHandle(writers[i].hThread);
    }
    std::string after = readTextFile(path);
    EXPECT_NE(after.find("Colour=blue\r\n"), std::string::npos) << after;
    // The two counters must both stand at the last round, 100. A lower number or a missing line
    // would mean that one program wrote back an old copy of the file over the other's last value.
    EXPECT_NE(after.find("X=" + std::to_string(rounds) + "\r\n"), std::string::npos) << after;
    EXPECT_NE(after.find("Timer=" + std::to_string(rounds) + "\r\n"), std::string::npos) << after;
    EXPECT_NE(sectionLines(after, "Server 1").find("Status="), std::string::npos) << after;
    // The temporary copy must not stay behind once both writers have finished.
    EXPECT_FALSE(fileExists(path + ".new"));
    removeFile(path);
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so cannot be used in a
// function that returns a string. The result is copied out of the static buffer, so several calls
// can build one table.
std::string protectedText(const std::string& plain)
{
    static char text[PROTECTED_TEXT_SIZE];
    EXPECT_TRUE(protectPassword(plain.c_str(), text));
    return text;
}

// As PasswordField, for "ProtectedPassword", which is read before "Password".
TEST_F(SettingsFileTest, ProtectedPasswordField)
{
    const std::string protectedSecret = protectedText("secret");
    // passwordKey has a default, so rows that leave it out get nullptr and their file has no
    // PasswordKey line.
    struct Case {
        const char* what;
        std::string lines;
        std::string expected;
        int settingsError;
        const char* passwordKey = nullptr;
    };
    // A protected value that is present but cannot be used is an error even with a good scrambled
    // one beside it; only an empty value lets the scrambled one count. The longest password here
    // is 255 characters, and 256 are refused. The PasswordKey "zz" would spoil a scrambled
    // password but plays no part for a protected one.
    const Case cases[] = {
        {"protected here", "ProtectedPassword=" + protectedSecret + "\r\n", "secret", 0},
        {"31 characters", "ProtectedPassword=" + protectedText(std::string(31, 'p')) + "\r\n",
         std::string(31, 'p'), 0},
        {"255 characters", "ProtectedPassword=" + protectedText(std::string(255, 'p')) + "\r\n",
         std::string(255, 'p'), 0},
        {"before the scrambled one",
         "Password=" + scrambledText("old") + "\r\nProtectedPassword=" + protectedSecret + "\r\n", "secret", 0},
        {"empty: the scrambled one holds", "ProtectedPassword=\r\nPassword=" + scrambledText("old") + "\r\n",
         "old", 0},
        {"read whatever the PasswordKey", "ProtectedPassword=" + protectedSecret + "\r\n", "secret", 0, "zz"},
        {"protected on another PC", "ProtectedPassword=" + std::string(OTHER_PC_SECRET) + "\r\n", "", 1},
        {"another PC's, and a scrambled one beside it",
         "ProtectedPassword=" + std::string(OTHER_PC_SECRET) + "\r\nPassword=" + scrambledText("old") + "\r\n",
         "", 1},
        {"cut short", "ProtectedPassword=" + protectedSecret.substr(0, protectedSecret.size() - 8) + "\r\n", "", 1},
        {"one digit less", "ProtectedPassword=" + protectedSecret.substr(1) + "\r\n", "", 1},
        {"not hex", "ProtectedPassword=secret\r\n", "", 1},
        {"a CR LF and a command inside",
         "ProtectedPassword=" + protectedText("secret\r\nDELE 1") + "\r\n", "", 1},
        {"256 characters", "ProtectedPassword=" + protectedText(std::string(256, 'p')) + "\r\n", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The key line has to stand in [Property], so it is placed before the header of [Server
        // 0].
        std::string key = c.passwordKey ? std::string("PasswordKey=") + c.passwordKey + "\r\n" : "";
        load("[Property]\r\nServer=1\r\n" + key + "[Server 0]\r\nServer=pop.example.com\r\nID=alice\r\n" +
             c.lines);
        ASSERT_EQ(appContext.accountCount, 1);
        EXPECT_EQ(std::string(account(0).password), c.expected);
        EXPECT_EQ(account(0).settingsError, c.settingsError);
    }
}

// What the settings program saves holds the password only in protected
// form: neither as text, nor as the hex of its bytes, nor scrambled.
TEST_F(SettingsFileTest, StoredPasswordIsProtected)
{
    // The file starts out with the scrambled form, so the save has to remove an old line and not
    // just add a protected one.
    writeTextFile(path, "[Property]\r\nServer=1\r\n[Server 0]\r\nServer=pop.example.com\r\nID=alice\r\n"
                        "Password=" + scrambledText("secret") + "\r\n");
    SettingsRecord record = {};
    record.timerMinutes = 5;
    record.accountCount = 1;
    record.accounts[0] = accountSettings("pop.example.com", "alice", "secret");
    ASSERT_EQ(writeSettingsRecord(path.c_str(), record, 1), SETTINGS_WRITTEN);

    std::string text = readTextFile(path);
    std::string section = sectionLines(text, "Server 0");
    // A position of 0 means that the section begins with exactly these lines in this order.
    EXPECT_EQ(section.find("Server=pop.example.com\r\nID=alice\r\nProtectedPassword="), 0u) << section;
    EXPECT_EQ(section.find("Password=" + scrambledText("secret")), std::string::npos) << section;
    // The search includes the line break because "ProtectedPassword=" itself ends in "Password=";
    // without it the new key would be taken for the old one.
    EXPECT_EQ(section.find("\r\nPassword="), std::string::npos) << section;
    // The shorter forms leave out what might differ in another layout. Twelve digits are the six
    // bytes of "secret", without the check sum in the plain hex and without the rest of the field
    // in the scrambled text.
    const std::string readable[] = {"secret", structText(reinterpret_cast<const unsigned char*>("secret"), 6),
                                    structText(reinterpret_cast<const unsigned char*>("secret"), 6).substr(0, 12),
                                    scrambledText("secret").substr(0, 12)};
    for (const std::string& form : readable) EXPECT_EQ(text.find(form), std::string::npos) << form;

    // Reads the saved file again to show that the protected form still opens to the same password.
    loadProgramSettings();
    ASSERT_EQ(appContext.accountCount, 1);
    EXPECT_STREQ(account(0).password, "secret");
    EXPECT_EQ(account(0).settingsError, 0);
}

TEST_F(SettingsFileTest, ArrivalPositionRoundTrip)
{
    load("[Property]\r\nServer=0\r\n");
    appContext.arrivalX = -12;
    appContext.arrivalY = 30;
    saveArrivalPosition(appContext);

    std::string text = readTextFile(path);
    EXPECT_NE(text.find("X=-12\r\nY=30\r\n"), std::string::npos) << text;
    // The function returns an unsigned number, so -12 is compared after a cast to UINT. The
    // default of 99 would show that the key was not found under the name with the blanks.
    EXPECT_EQ(GetPrivateProfileIntA("AVI      ", "X", 99, path.c_str()), static_cast<UINT>(-12));

    // Cleared first, so the values checked below can only have come from the file.
    appContext.arrivalX = 0;
    appContext.arrivalY = 0;
    loadProgramSettings();
    EXPECT_EQ(appContext.arrivalX, -12);
    EXPECT_EQ(appContext.arrivalY, 30);
}

TEST_F(SettingsFileTest, ReloadReplacesTheAccounts)
{
    load("[Property]\r\nServer=2\r\n[Server 0]\r\nServer=first\r\n[Server 1]\r\nServer=second\r\n");
    ASSERT_EQ(appContext.accountCount, 2);
    // Marks the old account. The next file has another host in the same place, and the new account
    // must not take over these values just because of its position.
    account(0).status = 1;
    account(0).newMail = 1;

    load("[Property]\r\nServer=1\r\n[Server 0]\r\nServer=replaced\r\nID=bob\r\n");

    ASSERT_EQ(appContext.accountCount, 1);
    EXPECT_STREQ(account(0).host, "replaced");
    EXPECT_STREQ(account(0).userId, "bob");
    EXPECT_EQ(account(0).status, 0);
    EXPECT_EQ(account(0).newMail, 0);
    // A shorter list must also clear the places it no longer uses, not only lower the count.
    EXPECT_EQ(appContext.accounts[1], nullptr);

    load("[Property]\r\nServer=0\r\n");
    EXPECT_EQ(appContext.accountCount, 0);
    EXPECT_EQ(appContext.accounts[0], nullptr);
}

// A check of a mailbox of one message on a server that gives unique-ids:
// TOP only while the account does not know the message.
Conversation checkOfOne(const std::string& password, bool readsHeader)
{
    // Builds the expected exchange in order: greeting, capabilities, login, STAT, LIST and UIDL.
    // The lines given to says come from the server and those given to hears from the client, so
    // the client text can be compared with what a server received.
    Conversation c;
    c.says("+OK ready\r\n");
    c.capa("+OK\r\nTOP\r\nUIDL\r\nUSER\r\n.\r\n");
    c.hears("USER joe\r\n");
    c.says("+OK\r\n");
    c.hears("PASS " + password + "\r\n");
    c.says("+OK logged in\r\n");
    c.stat(1);
    c.hears("LIST\r\n");
    c.says("+OK\r\n1 300\r\n.\r\n");
    c.hears("UIDL\r\n");
    c.says("+OK\r\n1 u-1\r\n.\r\n");
    // The unique-id u-1 is the same in each conversation, so an account that remembers it has no
    // reason to fetch the header again.
    if (readsHeader) c.top(1, header("ann@x", "1@x"));
    c.quit();
    return c;
}

std::string accountSection(int index, const std::string& host, const std::string& password)
{
    return "[Server " + std::to_string(index) + "]\r\nServer=" + host + "\r\nID=joe\r\nPassword=" +
           scrambledText(password) + "\r\n";
}

// A reload of the same file keeps what each account knew: the check after it
// reads no header and announces nothing. An account that moved to another
// place in the file keeps its messages there; one whose password changed
// starts afresh and announces its mailbox, as at start-up.
TEST_F(SettingsFileTest, ReloadKeepsWhatAnUnchangedAccountKnew)
{
    startSockets();
    // One conversation for each of the three loads below. The first server sees a new account, a
    // known one and then one with another password, which must read the header again. The second
    // server's account only changes its place, so it reads the header just once.
    Conversation checks124[] = {checkOfOne("secret", true), checkOfOne("secret", false),
                                checkOfOne("other", true)};
    Conversation checks125[] = {checkOfOne("secret", true), checkOfOne("secret", false),
                                checkOfOne("secret", false)};
    // A server plays its scripts in the order of the connections, and received(n) counts them from
    // 0.
    ScriptedServer server124("127.0.0.124", {checks124[0].script, checks124[1].script, checks124[2].script});
    ScriptedServer server125("127.0.0.125", {checks125[0].script, checks125[1].script, checks125[2].script});
    const std::string file = "[Property]\r\nServer=2\r\n" + accountSection(0, "127.0.0.124", "secret") +
                             accountSection(1, "127.0.0.125", "secret");
    load(file);
    ASSERT_EQ(appContext.accountCount, 2);
    EXPECT_EQ(account(0).check(), 1);
    EXPECT_EQ(account(1).check(), 1);

    // The same text again: the accounts are replaced, but each must still know its message, so the
    // checks return 0 instead of 1.
    load(file);
    ASSERT_EQ(appContext.accountCount, 2);
    EXPECT_EQ(account(0).check(), 0);
    EXPECT_EQ(account(1).check(), 0);
    EXPECT_EQ(server124.received(1), checks124[1].client);
    EXPECT_EQ(server125.received(1), checks125[1].client);

    // Swaps the two places and changes one password. If knowledge were matched by position, the
    // first account would get that of the wrong server; if by host alone, the one with the new
    // password would stay silent.
    load("[Property]\r\nServer=2\r\n" + accountSection(0, "127.0.0.125", "secret") +
         accountSection(1, "127.0.0.124", "other"));
    ASSERT_EQ(appContext.accountCount, 2);
    EXPECT_EQ(account(0).check(), 0);
    EXPECT_EQ(account(1).check(), 1);
    EXPECT_EQ(server125.received(2), checks125[2].client);
    EXPECT_EQ(server124.received(2), checks124[2].client);
}

TEST_F(SettingsFileTest, WritingBackKeepsEverythingElseOfTheUsersFile)
{
    // Holds what a careless rewrite would lose: comments, unknown keys, a foreign section and a
    // line without an equals sign. [Server 0] already has a Status to be replaced, while [Server
    // 1] has none.
    const std::string original =
        "; settings of my mail watcher\r\n"
        "[Property]\r\n"
        "Server=2\r\n"
        "Timer=10\r\n"
        "Colour=blue\r\n"
        "\r\n"
        "; the work account\r\n"
        "[Server 0]\r\n"
        "Server=work.example.com\r\n"
        "ID=me\r\n"
        "Status=0\r\n"
        "Note=keep me\r\n"
        "[Server 1]\r\n"
        "Server=home.example.com\r\n"
        "[Mine]\r\n"
        "a line without an equals sign\r\n"
        "Key=Value\r\n"
        "[AVI      ]\r\n"
        "X=5\r\n"
        "Y=6\r\n"
        "Speed=2\r\n";
    load(original);
    ASSERT_EQ(appContext.accountCount, 2);
    account(0).status = 1;
    account(1).status = 0;
    appContext.arrivalX = -12;
    appContext.arrivalY = 700;
    saveStatuses(appContext);
    saveArrivalPosition(appContext);

    std::string after = readTextFile(path);
    std::string expected = original;
    // The first match is the line of [Server 0], the only Status in the original, and 8 is the
    // length of the text replaced.
    expected.replace(expected.find("Status=0"), 8, "Status=1");
    // [Server 1] had no Status, so the new line is expected at the end of its section, which is
    // right before [Mine].
    expected.insert(expected.find("[Mine]"), "Status=0\r\n");
    expected.replace(expected.find("X=5"), 3, "X=-12");
    expected.replace(expected.find("Y=6"), 3, "Y=700");
    // The section name may be stored with or without its blanks.
    size_t arrival = after.find("[AVI");
    ASSERT_NE(arrival, std::string::npos);
    // Brings whatever header was stored to the one form, from the bracket that opens it to the one
    // that closes it, so only the lines themselves are compared.
    after.replace(arrival, after.find(']', arrival) + 1 - arrival, "[AVI      ]");
    // Both sides are filtered, because the original has a blank line of its own that may or may
    // not survive the rewrite.
    EXPECT_EQ(withoutBlankLines(after), withoutBlankLines(expected));
}

TEST_F(SettingsFileTest, AnAccountThatCannotBeMadeEndsTheList)
{
    // The index is counted from 0, so the second account fails. The counter is reset first because
    // it keeps its value from any earlier use.
    failingAccount = 1;
    accountAllocations = 0;
    load("[Property]\r\nServer=3\r\n[Server 0]\r\nServer=a\r\n[Server 1]\r\nServer=b\r\n"
         "[Server 2]\r\nServer=c\r\n");
    // Disarmed before any check can leave the test; otherwise allocations in later tests would
    // fail as well.
    failingAccount = -1;

    // Place N must stay the account of section "Server N", whose status is
    // written back there.
    ASSERT_EQ(appContext.accountCount, 1);
    EXPECT_STREQ(account(0).host, "a");
    EXPECT_EQ(appContext.accounts[1], nullptr);
    account(0).status = 1;
    saveStatuses(appContext);
    std::string after = readTextFile(path);
    EXPECT_EQ(sectionLines(after, "Server 0"), "Server=a\r\nStatus=1\r\n");
    // The third account must not move up into place 1, and its section must not get the status of
    // another.
    EXPECT_EQ(sectionLines(after, "Server 2"), "Server=c\r\n");
}

}  // namespace

namespace {

// security and port are checked even where settingsError is 1, so each row also states which
// values a refused key leaves in the account.
struct ConnectionCase {
    const char* keys;  // lines of the account's section beside "Server"
    int security;
    int port;
    int settingsError;
};

// "Security" and "Port": missing keys give today's account, port 110 in the
// clear; a value that names no security or no port leaves the account
// unusable rather than fall back to the clear.
TEST_F(SettingsFileTest, SecurityAndPortOfEachAccount)
{
    // Without a Port key the port follows the security: 995 for SSL, 110 otherwise. Ports from 1
    // to 65535 are accepted. A refused port leaves that default in place with the error set, as
    // "Port=0" under SSL gives 995 and 1, and "995x" is refused as a whole instead of being read
    // as 995.
    const ConnectionCase cases[] = {
        {"", SECURITY_NONE, 110, 0},
        {"Security=None\r\n", SECURITY_NONE, 110, 0},
        {"Security=SSL\r\n", SECURITY_SSL, 995, 0},
        {"Security=ssl\r\nPort=1995\r\n", SECURITY_SSL, 1995, 0},
        {"Security=STLS\r\n", SECURITY_STLS, 110, 0},
        {"Security=Stls\r\nPort=65535\r\n", SECURITY_STLS, 65535, 0},
        {"Port=1\r\n", SECURITY_NONE, 1, 0},
        {"Security=\r\n", SECURITY_NONE, 110, 0},
        {"Security=TLS\r\n", SECURITY_NONE, 110, 1},
        {"Security=SSL\r\nPort=0\r\n", SECURITY_SSL, 995, 1},
        {"Port=65536\r\n", SECURITY_NONE, 110, 1},
        {"Port=-5\r\n", SECURITY_NONE, 110, 1},
        {"Port=99999999999999999999\r\n", SECURITY_NONE, 110, 1},
        {"Port=995x\r\n", SECURITY_NONE, 110, 1},
    };
    for (const ConnectionCase& c : cases) {
        SCOPED_TRACE(c.keys);
        load(std::string("[Property]\r\nServer=1\r\n[Server 0]\r\nServer=host\r\n") + c.keys);
        ASSERT_EQ(appContext.accountCount, 1);
        EXPECT_EQ(account(0).security, c.security);
        EXPECT_EQ(account(0).port, c.port);
        EXPECT_EQ(account(0).settingsError, c.settingsError);
    }
}

// "CertificatePin": 64 hex digits in either case, as written; anything else
// leaves the account unchecked rather than checked without its pin.
TEST_F(SettingsFileTest, CertificatePinOfEachAccount)
{
    // The same 64 digits in both cases. The pin must be kept as written, so neither form may be
    // turned into the other.
    const char upper[] = "3AF1000102030405060708090A0B0C0D0E0F101112131415161718191A1B1CFF";
    const char lower[] = "3af1000102030405060708090a0b0c0d0e0f101112131415161718191a1b1cff";
    const std::string key = "Security=SSL\r\nCertificatePin=";
    // Each pair is the lines of the section and the expected pin, where "bad" is only a mark for a
    // refused value. 63 and 65 digits lie on either side of the right length, and the form with
    // colons is refused although its digits are correct.
    const std::string cases[][2] = {
        {"", ""},
        {key + "\r\n", ""},
        {key + upper + "\r\n", upper},
        {key + lower + "\r\n", lower},
        {key + std::string(upper).substr(0, 63) + "\r\n", "bad"},
        {key + upper + "0\r\n", "bad"},
        {key + std::string(upper).substr(0, 63) + "G\r\n", "bad"},
        {key + "3A:F1:00:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:1C:FF\r\n",
         "bad"},
        {key + std::string(200, 'A') + "\r\n", "bad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        load("[Property]\r\nServer=1\r\n[Server 0]\r\nServer=host\r\n" + c[0]);
        ASSERT_EQ(appContext.accountCount, 1);
        bool bad = c[1] == "bad";
        EXPECT_EQ(account(0).settingsError, bad ? 1 : 0);
        // A refused pin must leave the field empty, so no cut or partly read pin remains in the
        // account.
        EXPECT_STREQ(account(0).certificatePin, bad ? "" : c[1].c_str());
    }
}

// A file of the keys known before TLS gives the conversation of before,
// byte for byte.
TEST_F(SettingsFileTest, FileWithoutTheNewKeysTalksAsBefore)
{
    startSockets();
    // The expected text comes from the shared conversation of a normal check, and the comparison
    // at the end covers everything the client sent, so one additional command would fail the test.
    Conversation check = goodCheck();
    ScriptedServer server("127.0.0.156", check.script);
    load("[Property]\r\nServer=1\r\n[Server 0]\r\nServer=127.0.0.156\r\nID=joe\r\nPassword=" +
         scrambledText("secret") + "\r\n");
    ASSERT_EQ(appContext.accountCount, 1);

    EXPECT_EQ(account(0).check(), 1);
    EXPECT_EQ(server.received(), check.client);
}

}  // namespace

namespace {

// folders is compared only when settingsError is 0; a list that holds just INBOX in any case is
// expected as an empty vector.
struct MailboxCase {
    std::string keys;  // lines of the account's section beside "Server"
    int protocol;
    int security;
    int port;
    std::vector<std::string> folders;  // none: INBOX alone
    int settingsError;
};

// "Protocol" and "Folders": a file without them gives a POP3 account as
// before; an IMAP account's port follows its security; a protocol that
// names nothing, and folders that cannot be watched, leave the account
// unchecked. A POP3 account's folders mean nothing.
TEST_F(SettingsFileTest, ProtocolAndFoldersOfEachAccount)
{
    // The longest folder name accepted; a row below adds one letter to reach 128 and expects an
    // error.
    const std::string name127(127, 'f');
    std::string sixteen, seventeen;
    std::vector<std::string> sixteenNames;
    for (int n = 0; n < 17; ++n) {
        std::string name = "F" + std::to_string(n);
        // Both lists are built in one pass, and the shorter one stops after F15. Sixteen folders
        // are accepted and seventeen refused, so the limit is tested from both sides.
        if (n < 16) {
            sixteen += (n ? "," : "") + name;
            sixteenNames.push_back(name);
        }
        seventeen += (n ? "," : "") + name;
    }
    // Blanks around a name are dropped, but those inside it stay. An empty name between commas is
    // an error, and so is a repeated one. INBOX is compared without regard to case, whereas
    // Lists/Dev and lists/dev are two folders. The literal with \x01 is split in two because the B
    // that follows would otherwise be read as part of the hex number.
    const MailboxCase cases[] = {
        {"", PROTOCOL_POP3, SECURITY_NONE, 110, {}, 0},
        {"Protocol=POP3\r\n", PROTOCOL_POP3, SECURITY_NONE, 110, {}, 0},
        {"Protocol=\r\n", PROTOCOL_POP3, SECURITY_NONE, 110, {}, 0},
        {"Protocol=IMAP\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143, {}, 0},
        {"Protocol=imap\r\nSecurity=STLS\r\n", PROTOCOL_IMAP, SECURITY_STLS, 143, {}, 0},
        {"Protocol=IMAP\r\nSecurity=SSL\r\n", PROTOCOL_IMAP, SECURITY_SSL, 993, {}, 0},
        {"Protocol=IMAP\r\nSecurity=SSL\r\nPort=995\r\n", PROTOCOL_IMAP, SECURITY_SSL, 995, {}, 0},
        {"Protocol=IMAP\r\nPort=65536\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143, {}, 1},
        {"Protocol=SMTP\r\n", PROTOCOL_POP3, SECURITY_NONE, 110, {}, 1},
        {"Protocol=IMAP4\r\n", PROTOCOL_POP3, SECURITY_NONE, 110, {}, 1},
        {"Protocol=IMAP\r\nFolders=INBOX\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143, {}, 0},
        {"Protocol=IMAP\r\nFolders= inbox \r\n", PROTOCOL_IMAP, SECURITY_NONE, 143, {}, 0},
        {"Protocol=IMAP\r\nFolders=\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143, {}, 0},
        {"Protocol=IMAP\r\nFolders=INBOX,Lists/Dev\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143, {"INBOX", "Lists/Dev"}, 0},
        {"Protocol=IMAP\r\nFolders=  Lists/Dev ,\tArchive 2024 , INBOX\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143,
         {"Lists/Dev", "Archive 2024", "INBOX"}, 0},
        {"Protocol=IMAP\r\nFolders=Entw\xfcrfe\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143, {"Entw\xfcrfe"}, 0},
        {"Protocol=IMAP\r\nFolders=Say \"hi\"\\there\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143,
         {"Say \"hi\"\\there"}, 0},
        {"Protocol=IMAP\r\nFolders=" + name127 + "\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143, {name127}, 0},
        {"Protocol=IMAP\r\nFolders=" + sixteen + "\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143, sixteenNames, 0},
        {"Protocol=IMAP\r\nFolders=" + seventeen + "\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143, {}, 1},
        {"Protocol=IMAP\r\nFolders=" + name127 + "f\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143, {}, 1},
        {"Protocol=IMAP\r\nFolders=INBOX,,Sent\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143, {}, 1},
        {"Protocol=IMAP\r\nFolders=INBOX,\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143, {}, 1},
        {"Protocol=IMAP\r\nFolders=, INBOX\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143, {}, 1},
        {"Protocol=IMAP\r\nFolders=INBOX, ,Sent\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143, {}, 1},
        {"Protocol=IMAP\r\nFolders=IN\x01" "BOX\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143, {}, 1},
        {"Protocol=IMAP\r\nFolders=" + std::string(5000, 'x') + "\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143, {}, 1},
        {"Protocol=IMAP\r\nFolders=INBOX,INBOX\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143, {}, 1},
        {"Protocol=IMAP\r\nFolders=INBOX,Lists/Dev,inbox\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143, {}, 1},
        {"Protocol=IMAP\r\nFolders=Lists/Dev, Lists/Dev\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143, {}, 1},
        {"Protocol=IMAP\r\nFolders=F0,F1,Lists/Dev,F3,Lists/Dev\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143, {}, 1},
        {"Protocol=IMAP\r\nFolders=Lists/Dev,lists/dev\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143,
         {"Lists/Dev", "lists/dev"}, 0},
        {"Protocol=IMAP\r\nFolders=INBOX,INBOX.Sent,INBOXES\r\n", PROTOCOL_IMAP, SECURITY_NONE, 143,
         {"INBOX", "INBOX.Sent", "INBOXES"}, 0},
        {"Folders=INBOX,INBOX\r\n", PROTOCOL_POP3, SECURITY_NONE, 110, {}, 0},
        {"Folders=,,,\r\n", PROTOCOL_POP3, SECURITY_NONE, 110, {}, 0},
        {"Folders=Lists/Dev\r\nSecurity=SSL\r\n", PROTOCOL_POP3, SECURITY_SSL, 995, {}, 0},
    };
    for (const MailboxCase& c : cases) {
        // One row has a folder name of 5000 letters, so the trace shows only the first 200
        // characters.
        SCOPED_TRACE(c.keys.substr(0, 200));
        load("[Property]\r\nServer=1\r\n[Server 0]\r\nServer=host\r\n" + c.keys);
        ASSERT_EQ(appContext.accountCount, 1);
        EXPECT_EQ(account(0).protocol, c.protocol);
        EXPECT_EQ(account(0).security, c.security);
        EXPECT_EQ(account(0).port, c.port);
        EXPECT_EQ(account(0).settingsError, c.settingsError);
        if (c.settingsError) continue;
        // Copies the used part of the list into strings, so both the number of folders and their
        // order are compared.
        std::vector<std::string> folders(account(0).folders, account(0).folders + account(0).folderCount);
        EXPECT_EQ(folders, c.folders);
    }
}

// An IMAP account's "Status" goes into its own section as a POP3 one's does,
// and nothing else of the section changes.
TEST_F(SettingsFileTest, StatusOfAnImapAccountIsWrittenBack)
{
    load("[Property]\r\nServer=2\r\n"
         "[Server 0]\r\nServer=imap.example.com\r\nID=joe\r\nProtocol=IMAP\r\nFolders=INBOX,Lists/Dev\r\n"
         "[Server 1]\r\nServer=pop.example.com\r\nID=joe\r\n");
    ASSERT_EQ(appContext.accountCount, 2);
    account(0).status = 1;
    account(1).status = 0;
    saveStatuses(appContext);
    std::string after = readTextFile(path);
    // The Folders line must come back exactly as the user wrote it, with Status added after it.
    EXPECT_EQ(sectionLines(after, "Server 0"),
              "Server=imap.example.com\r\nID=joe\r\nProtocol=IMAP\r\nFolders=INBOX,Lists/Dev\r\nStatus=1\r\n");
    EXPECT_EQ(sectionLines(after, "Server 1"), "Server=pop.example.com\r\nID=joe\r\nStatus=0\r\n");
}

// A reload keeps what an IMAP account counted while its protocol, folders
// and login stay; another list of folders, or the same mailbox over POP3,
// is another mailbox and starts afresh.
TEST_F(SettingsFileTest, ReloadKeepsAnImapAccountWhileItsFoldersStay)
{
    // Ends inside [Server 0], so the keys of each row continue that section.
    const std::string head = "[Property]\r\nServer=1\r\n[Server 0]\r\nServer=imap.example.com\r\nID=joe\r\n";
    struct Case {
        const char* keys;
        int kept;
    };
    // The second row differs only in case and blanks, so the folder lists must be compared after
    // they are read and not as text. The last row has no Protocol and is therefore POP3; it sets
    // port 143 so that the port is the same and only the protocol tells the two apart.
    const Case cases[] = {
        {"Protocol=IMAP\r\nFolders=INBOX,Lists/Dev\r\n", 1},
        {"Protocol=imap\r\nFolders= INBOX , Lists/Dev\r\n", 1},
        {"Protocol=IMAP\r\nFolders=INBOX,Lists/Dev,Sent\r\n", 0},
        {"Protocol=IMAP\r\n", 0},
        {"Port=143\r\nFolders=INBOX,Lists/Dev\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        load(head + "Protocol=IMAP\r\nFolders=INBOX,Lists/Dev\r\n");
        ASSERT_EQ(appContext.accountCount, 1);
        // Serves as the mark: a new account starts at 0, so a 3 after the reload can only have
        // been carried over.
        account(0).messageCount = 3;
        load(head + c.keys);
        ASSERT_EQ(appContext.accountCount, 1);
        EXPECT_EQ(account(0).messageCount, c.kept ? 3 : 0);
        // Removes the account, so the first load of the next row has nothing to take a count from.
        appContext.releaseAccounts();
    }
    // No Folders key and a list of just "inbox" both mean INBOX alone, so this change of text is
    // not a change of mailbox and the count stays.
    load(head + "Protocol=IMAP\r\n");
    account(0).messageCount = 3;
    load(head + "Protocol=IMAP\r\nFolders=inbox\r\n");
    EXPECT_EQ(account(0).messageCount, 3);
}

}  // namespace
