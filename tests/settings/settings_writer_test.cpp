// The settings program's writer and input checks, driven directly; what the
// writer leaves on disk is read back by loadSettings.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <string>

#include "base/app_record.h"
#include "mail/account.h"
#include "settings/settings_file.h"
#include "settings/settings_program.h"
#include "settings/settings_transaction.h"
#include "tests/settings/settings_fixture.h"
#include "zembrale/input_checks.h"
#include "zembrale/settings_writer.h"

namespace {

// Gives each test a settings file of its own at the program's real path. The file is removed
// before the test as well as after it, so one left behind by an aborted run cannot leak in. The
// accounts that loadSettings puts into the global appContext outlive a test body, which is why
// TearDown releases them here.
class SettingsWriterTest : public ::testing::Test {
protected:
    // The initialiser also sets appContext.instance, so the path is known before SetUp runs.
    std::string path = programSettingsPath();

    void SetUp() override { removeFile(path); }

    void TearDown() override
    {
        appContext.releaseAccounts();
        removeFile(path);
    }
};

// Fills a record with texts at the edge of what the fields hold, next to ordinary ones and an
// empty password. It starts from all zeros so that the caller can compare it byte for byte with a
// record read back.
SettingsRecord sampleRecord()
{
    SettingsRecord record = {};
    record.isSound = 1;
    snprintf(record.soundFile, sizeof record.soundFile, "C:\\sounds\\new mail.wav");
    record.isMail = 1;
    snprintf(record.mailClient, sizeof record.mailClient, "C:\\Program Files\\Mail\\mail.exe");
    record.notify = 1;
    record.timerMinutes = 12;
    record.accountCount = 3;
    record.accounts[0] = accountSettings("pop.example.com", "alice", "");
    record.accounts[1] = accountSettings("127.0.0.7", "bob", "b");
    // The host is 249 + 4 = 253 characters long, the most that checkAccountInput accepts. The user
    // id of 254 is longer than the 248 accepted there, yet the writer and both readers must still
    // carry it whole.
    record.accounts[2] = accountSettings(std::string(249, 'h') + ".org", std::string(254, 'u'),
                                         std::string(255, 'p'));
    return record;
}

TEST_F(SettingsWriterTest, WhatTheWriterWritesLoadSettingsReads)
{
    SettingsRecord record = sampleRecord();
    // The last argument is the number of accounts the file held before the save. It is 0 here
    // because SetUp removed the file.
    writeSettingsRecord(path.c_str(), record, 0);
    loadProgramSettings();

    EXPECT_EQ(appContext.isSound, 1);
    EXPECT_STREQ(appContext.soundFile, record.soundFile);
    EXPECT_EQ(appContext.isMail, 1);
    EXPECT_STREQ(appContext.mailClient, record.mailClient);
    EXPECT_EQ(appContext.notify, 1);
    EXPECT_EQ(appContext.timerMinutes, 12);
    ASSERT_EQ(appContext.accountCount, 3);
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_STREQ(appContext.accounts[n]->host, record.accounts[n].host);
        EXPECT_STREQ(appContext.accounts[n]->userId, record.accounts[n].userId);
        EXPECT_STREQ(appContext.accounts[n]->password, record.accounts[n].password);
    }

    // Left uninitialised on purpose of the comparison below: memcmp covers flags, ports and the
    // bytes behind each text, so it only succeeds if readSettingsRecord fills the whole record and
    // not just the texts it finds.
    SettingsRecord readBack;
    readSettingsRecord(path.c_str(), readBack);
    EXPECT_EQ(memcmp(&readBack, &record, sizeof record), 0);
}

// Passwords scrambled with the file's own key read as they were; the save
// protects them, and the key stays in the file for whoever reads it.
TEST_F(SettingsWriterTest, ScrambledPasswordsOfTheFilesOwnKeyAreProtectedOnSave)
{
    // The same five bytes as the ten hex digits of PasswordKey in the file below. The digits there
    // mix upper and lower case, so the reader has to take both.
    const unsigned char ownKey[PASSWORD_KEY_SIZE] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
    unsigned char field[PASSWORD_FIELD_SIZE];
    scramblePassword("abcdefghijklmnopqrstuvwxyz01234", field, ownKey);
    std::string structure;
    // Builds the value by hand in the form in which the Windows profile functions store a
    // structure: two hex digits for each byte, then two for the low byte of the sum of all bytes.
    // A sum of 0x1A3, for example, ends the text in "A3".
    unsigned sum = 0;
    for (unsigned char byte : field) {
        char digits[3];
        snprintf(digits, sizeof digits, "%02X", byte);
        structure += digits;
        sum += byte;
    }
    char check[3];
    snprintf(check, sizeof check, "%02X", sum & 0xFF);
    writeTextFile(path, "[Property]\r\nPapmpyrhWpp=R0k2R7e5X8\r\nServer=1\r\n[Server 0]\r\nServer=h\r\n"
                        "ID=u\r\nPassword=" + structure + check + "\r\n");
    SettingsRecord record;
    readSettingsRecord(path.c_str(), record);
    ASSERT_EQ(record.accountCount, 1);
    EXPECT_EQ(record.accounts[0].passwordState, PASSWORD_USABLE);
    EXPECT_STREQ(record.accounts[0].password, "abcdefghijklmnopqrstuvwxyz01234");

    ASSERT_EQ(writeSettingsRecord(path.c_str(), record, 1), SETTINGS_WRITTEN);
    std::string text = readTextFile(path);
    // The key must keep its mixed case, which shows that the save left the line alone and did not
    // write the key out anew.
    EXPECT_NE(text.find("PapmpyrhWpp=R0k2R7e5X8\r\n"), std::string::npos) << text;
    // The line break belongs to the search text: "Password=" alone would also be found inside
    // "ProtectedPassword=", which the save is expected to write.
    EXPECT_EQ(text.find("\r\nPassword="), std::string::npos) << text;
    loadProgramSettings();
    ASSERT_EQ(appContext.accountCount, 1);
    EXPECT_STREQ(appContext.accounts[0]->password, "abcdefghijklmnopqrstuvwxyz01234");
    EXPECT_EQ(appContext.accounts[0]->settingsError, 0);
}

// A password that cannot be read here stays in the file as it was, also
// when an account before it is removed, until the user enters it again.
TEST_F(SettingsWriterTest, UnreadablePasswordsAreKeptAsStored)
{
    const std::string otherPc = "0100000057696E65";
    // Three accounts for three outcomes. The first has no password key and counts as usable, the
    // second holds a protected value that does not open, and the third is scrambled while
    // PasswordKey is not a usable key. The malformed key spoils only the account that depends on
    // it.
    writeTextFile(path, "[Property]\r\nServer=3\r\nPasswordKey=bad\r\n"
                        "[Server 0]\r\nServer=a\r\nID=a\r\n"
                        "[Server 1]\r\nServer=b\r\nID=b\r\nProtectedPassword=" + otherPc + "\r\n"
                        "[Server 2]\r\nServer=c\r\nID=c\r\nPassword=00112233\r\n");
    SettingsRecord record;
    readSettingsRecord(path.c_str(), record);
    ASSERT_EQ(record.accountCount, 3);
    EXPECT_EQ(record.passwordKeyMalformed, 1);
    EXPECT_EQ(record.accounts[0].passwordState, PASSWORD_USABLE);
    EXPECT_EQ(record.accounts[1].passwordState, PASSWORD_NOT_OPENED);
    EXPECT_EQ(record.accounts[2].passwordState, PASSWORD_KEY_MALFORMED);
    char problems[1024];
    EXPECT_TRUE(formReadProblems(record, problems, sizeof problems));
    // The key is reported once, then each account whose password is unreadable, then the closing
    // request. Accounts are counted from 1 for the user, so section "Server 1" appears as "Account
    // 2".
    EXPECT_STREQ(problems,
                 "The PasswordKey in Quorvane.INI is not ten hex digits, so the passwords scrambled with it "
                 "cannot be read.\n"
                 "Account 2, b @ b: the password cannot be read (it was protected for another Windows "
                 "user or another PC, or it is damaged).\n"
                 "Account 3, c @ c: the password cannot be read (the PasswordKey is not ten hex digits).\n"
                 "Enter those passwords again and save.");

    // Removes the first account by moving the others down and lowering the count. The third entry
    // still holds its old contents, but it lies beyond accountCount and must not be written.
    record.accounts[0] = record.accounts[1];
    record.accounts[1] = record.accounts[2];
    record.accountCount = 2;
    ASSERT_EQ(writeSettingsRecord(path.c_str(), record, 3), SETTINGS_WRITTEN);
    std::string text = readTextFile(path);
    // The stored text has to travel in the record, since it now belongs in another section.
    // "Server 1" held a ProtectedPassword before and must lose it when the account with the
    // scrambled Password moves in; otherwise one section would hold the passwords of two accounts.
    // Comparing the whole section catches such a leftover.
    EXPECT_EQ(sectionLines(text, "Server 0"), "Server=b\r\nID=b\r\nProtectedPassword=" + otherPc + "\r\n");
    EXPECT_EQ(sectionLines(text, "Server 1"), "Server=c\r\nID=c\r\nPassword=00112233\r\n");
    EXPECT_EQ(sectionLines(text, "Server 2"), "(no section)");
}

// Security and Port that name nothing move with their account when one
// above it is removed: the account must not turn into one in the clear in
// the section it moves to.
TEST_F(SettingsWriterTest, UnknownSecurityAndPortMoveWithTheirAccount)
{
    // Each of the last two accounts has one usable key and one unusable key: "TLS" is not a known
    // Security but 995 is a valid port, while "SSL" is known but 99999 is above 65535. Both keys
    // of each pair must be kept together as written.
    writeTextFile(path, "[Property]\r\nServer=3\r\n"
                        "[Server 0]\r\nServer=a\r\nID=a\r\n"
                        "[Server 1]\r\nServer=b\r\nID=b\r\nSecurity=TLS\r\nPort=995\r\n"
                        "[Server 2]\r\nServer=c\r\nID=c\r\nSecurity=SSL\r\nPort=99999\r\n");
    SettingsRecord record;
    readSettingsRecord(path.c_str(), record);
    ASSERT_EQ(record.accountCount, 3);
    record.accounts[0] = record.accounts[1];
    record.accounts[1] = record.accounts[2];
    record.accountCount = 2;
    ASSERT_EQ(writeSettingsRecord(path.c_str(), record, 3), SETTINGS_WRITTEN);

    std::string text = readTextFile(path);
    // Position 0 makes this a comparison of the section's beginning. The ProtectedPassword that
    // follows is left out because its value is not fixed.
    EXPECT_EQ(sectionLines(text, "Server 0").find("Server=b\r\nID=b\r\nSecurity=TLS\r\nPort=995\r\n"), 0u)
        << text;
    EXPECT_EQ(sectionLines(text, "Server 1").find("Server=c\r\nID=c\r\nSecurity=SSL\r\nPort=99999\r\n"), 0u)
        << text;
    loadProgramSettings();
    ASSERT_EQ(appContext.accountCount, 2);
    // Both accounts are still loaded, but marked, so the unusable keys have not been replaced by
    // defaults on the way.
    EXPECT_EQ(appContext.accounts[0]->settingsError, 1);
    EXPECT_EQ(appContext.accounts[1]->settingsError, 1);
}

TEST_F(SettingsWriterTest, WriterRemovesOnlyTheRemovedAccountsAndKeepsOtherKeys)
{
    // Surrounds the accounts with things the writer does not own: a comment line, the unknown keys
    // Colour and Note, the arrival window's position and a "Server 5" that lies outside the count
    // of 3.
    writeTextFile(path,
                  "; mine\r\n"
                  "[Property]\r\nServer=3\r\nTimer=5\r\nColour=blue\r\n"
                  "[Server 0]\r\nServer=a\r\nID=a\r\nStatus=1\r\nNote=kept\r\n"
                  "[Server 1]\r\nServer=b\r\nID=b\r\nStatus=0\r\n"
                  "[Server 2]\r\nServer=c\r\nID=c\r\nStatus=1\r\n"
                  "[Server 5]\r\nServer=beyond the count\r\n"
                  "[AVI      ]\r\nX=-12\r\nY=30\r\n");
    SettingsRecord record;
    readSettingsRecord(path.c_str(), record);
    ASSERT_EQ(record.accountCount, 3);
    // Removes the middle account, so c moves from "Server 2" to "Server 1". With 3 accounts before
    // and 2 now, "Server 2" is the one section to be deleted; "Server 5" was not counted before
    // the save and stays.
    record.accounts[1] = record.accounts[2];
    record.accountCount = 2;
    writeSettingsRecord(path.c_str(), record, 3);

    std::string text = readTextFile(path);
    EXPECT_EQ(text.find("; mine\r\n"), 0u) << text;
    // Keys that were already there keep their place and get their new value in it, as Server does
    // in going from 3 to 2. Keys that were missing are added behind Colour, in the order in which
    // they are written.
    EXPECT_EQ(sectionLines(text, "Property"),
              "Server=2\r\nTimer=5\r\nColour=blue\r\nIsSound=0\r\nSound=\r\nIsMail=0\r\nMail=\r\n"
              "Notify=0\r\n");
    // Each account section ends in the new "ProtectedPassword".
    EXPECT_EQ(sectionLines(text, "Server 0").find("Server=a\r\nID=a\r\nStatus=1\r\nNote=kept\r\nProtectedPassword="),
              0u);
    // Status belongs to the section and is not part of the save: c had 1 in "Server 2" and now
    // stands over the 0 that b left in "Server 1".
    EXPECT_EQ(sectionLines(text, "Server 1").find("Server=c\r\nID=c\r\nStatus=0\r\nProtectedPassword="), 0u);
    EXPECT_EQ(sectionLines(text, "Server 2"), "(no section)");
    EXPECT_EQ(sectionLines(text, "Server 5"), "Server=beyond the count\r\n");
    // The function returns an unsigned number, so the stored -12 comes back as 4294967284, and the
    // expected value is cast to match.
    EXPECT_EQ(GetPrivateProfileIntA("AVI      ", "X", 0, path.c_str()), static_cast<UINT>(-12));
    EXPECT_EQ(GetPrivateProfileIntA("AVI      ", "Y", 0, path.c_str()), 30u);

    loadProgramSettings();
    ASSERT_EQ(appContext.accountCount, 2);
    EXPECT_STREQ(appContext.accounts[1]->host, "c");
}

// Checks the limits from both sides: a text of the greatest length passes and one character more
// is refused. A null problem means the input is accepted.
TEST(InputChecks, Accounts)
{
    // With "USER " in front and CR LF behind, an id of 248 characters makes a line of 5 + 248 + 2
    // = 255 bytes.
    const char USER_ID_TOO_LONG[] =
        "The user id may have at most 248 characters: a longer one does not fit the USER command of POP3.";
    struct Case {
        std::string host, userId, password;
        const char* problem;
    };
    // An empty user id or password is accepted, an empty server name is not. Line breaks are
    // refused because they would begin a new section in the settings file or a second command in
    // the mail session. DEL (0x7F) counts as a control character, while bytes above it, such as
    // the umlauts in the last case, and a blank at the end of a password are allowed.
    const Case cases[] = {
        {"pop.example.com", "alice", "secret", nullptr},
        {std::string(253, 'h'), std::string(248, 'u'), std::string(255, 'p'), nullptr},
        {"pop.example.com", "christopher.montgomery@outlook.com", std::string(32, 'p'), nullptr},
        {"pop.example.com", "", "", nullptr},
        {"", "alice", "secret", "Enter the name or address of the POP3 server."},
        {std::string(254, 'h'), "alice", "secret", "The server name may have at most 253 characters."},
        {"pop.example.com", std::string(249, 'u'), "secret", USER_ID_TOO_LONG},
        {"pop.example.com", std::string(254, 'u'), "secret", USER_ID_TOO_LONG},
        {"pop.example.com", "alice", std::string(256, 'p'), "The password may have at most 255 characters."},
        {"pop.example.com\r\n[Server 1]", "alice", "secret",
         "The server name may not hold line breaks or other control characters."},
        {"pop.example.com", "alice\r\nPASS x", "secret",
         "The user id may not hold line breaks or other control characters."},
        {"pop.example.com", "alice", "secret\r\nDELE 1",
         "The password may not hold line breaks or other control characters."},
        {"pop.example.com", "alice", "se\ncret", "The password may not hold line breaks or other control characters."},
        {"pop.example.com", "alice", "se\rcret", "The password may not hold line breaks or other control characters."},
        {"pop.example.com", "al\tice", "secret", "The user id may not hold line breaks or other control characters."},
        {"pop.example.com", "alice", "se\x7f", "The password may not hold line breaks or other control characters."},
        {"pop.example.com", "alice", "se\x1b", "The password may not hold line breaks or other control characters."},
        {"pop.example.com", "j\xf6rg", "gr\xfc\xdf ", nullptr},
    };
    for (const Case& c : cases) {
        const char* problem = checkAccountInput(c.host.c_str(), c.userId.c_str(), c.password.c_str());
        // EXPECT_STREQ takes two null pointers as equal and a null pointer as different from any
        // text, so accepted and refused cases need no separate branches.
        EXPECT_STREQ(problem, c.problem) << c.host << " / " << c.userId << " / " << c.password;
    }
    // The argument is the number of accounts already there: with 15 a sixteenth still fits, with
    // 16 none does.
    EXPECT_EQ(checkAccountRoom(15), nullptr);
    EXPECT_STREQ(checkAccountRoom(16), "At most 16 accounts can be set up.");
}

TEST(InputChecks, Interval)
{
    struct Case {
        const char* text;
        int minutes;  // 0: refused
    };
    // 35791 minutes are 2,147,460,000 milliseconds, the last whole minute that fits a signed
    // 32-bit number; 35792 would be 2,147,520,000, above the limit of 2,147,483,647. "0012" must
    // be read as decimal 12 and not as octal 10. The eleven nines must be refused and not wrap
    // round to a small number, and blanks are not trimmed.
    const Case cases[] = {{"1", 1}, {"5", 5}, {"0012", 12}, {"35791", 35791}, {"35792", 0},
                          {"99999999999", 0}, {"0", 0}, {"", 0}, {"-3", 0}, {"1.5", 0},
                          {" 5", 0}, {"5 ", 0}, {"five", 0}};
    for (const Case& c : cases) {
        // -1 is no possible result, so finding it again after a refusal shows that the caller's
        // value was left untouched.
        int minutes = -1;
        const char* problem = checkIntervalInput(c.text, &minutes);
        if (c.minutes) {
            EXPECT_EQ(problem, nullptr) << c.text;
            EXPECT_EQ(minutes, c.minutes) << c.text;
        } else {
            EXPECT_STREQ(problem, "The check interval must be a whole number of minutes from 1 to 35791.")
                << c.text;
            EXPECT_EQ(minutes, -1) << c.text;
        }
    }
}

TEST(InputChecks, Paths)
{
    std::string longest(254, 'p');
    // Both paths are checked in one call, the sound file as first argument and the mail client as
    // second. The cases below leave the other one empty, which is accepted, so the message can
    // only come from the path under test.
    EXPECT_EQ(checkPathInput(longest.c_str(), longest.c_str()), nullptr);
    EXPECT_STREQ(checkPathInput((longest + "p").c_str(), ""),
                 "The path of the sound file may have at most 254 characters.");
    EXPECT_STREQ(checkPathInput("", (longest + "p").c_str()),
                 "The path of the mail client may have at most 254 characters.");
    // Written to the file as it stands, this text would add an IsMail line of its own after the
    // path.
    EXPECT_STREQ(checkPathInput("C:\\a.wav\r\nIsMail=1", ""),
                 "The path of the sound file may not hold line breaks or other control characters.");
    EXPECT_STREQ(checkPathInput("", "C:\\mail.exe\n"),
                 "The path of the mail client may not hold line breaks or other control characters.");
}

// What each account's protocol and folders become in its section: POP3 as no
// key, as in every file before IMAP; IMAP by name, with its folders unless
// they are INBOX alone. loadSettings reads back what was saved.
TEST_F(SettingsWriterTest, ProtocolAndFoldersAreWrittenOnlyWhereNeeded)
{
    // The protocol names are in lower case and the folder list has blanks around its names. Both
    // must be understood on reading and come out in the standard spelling on saving. The POP3
    // account also has a Folders line, which has no meaning there.
    writeTextFile(path, "[Property]\r\nServer=2\r\n"
                        "[Server 0]\r\nServer=a\r\nID=a\r\nProtocol=pop3\r\nFolders=Lists/Dev\r\n"
                        "[Server 1]\r\nServer=b\r\nID=b\r\nProtocol=imap\r\nFolders= INBOX , Lists/Dev\r\n"
                        "Security=SSL\r\nPort=993\r\n");
    SettingsRecord record;
    readSettingsRecord(path.c_str(), record);
    ASSERT_EQ(record.accountCount, 2);
    EXPECT_EQ(record.accounts[0].protocol, 0);
    // A POP3 account drops its folders on reading, and this is no problem to report.
    EXPECT_STREQ(record.accounts[0].folders, "");
    EXPECT_EQ(record.accounts[1].protocol, 1);
    EXPECT_STREQ(record.accounts[1].folders, "INBOX,Lists/Dev");
    EXPECT_EQ(record.accounts[1].port, 993);
    char problems[256];
    EXPECT_FALSE(formReadProblems(record, problems, sizeof problems)) << problems;
    // Two accounts are added, while the save below still gets 2, the number of accounts in the
    // file. The new sections "Server 2" and "Server 3" have to be created.
    record.accountCount = 4;
    record.accounts[2] = accountSettings("c", "c", "pw");
    record.accounts[2].protocol = 1;
    record.accounts[2].port = 143;
    record.accounts[3] = accountSettings("d", "d", "pw");
    record.accounts[3].protocol = 1;
    record.accounts[3].security = 1;
    record.accounts[3].port = 1143;
    snprintf(record.accounts[3].folders, sizeof record.accounts[3].folders, "Lists/Dev");
    ASSERT_EQ(writeSettingsRecord(path.c_str(), record, 2), SETTINGS_WRITTEN);

    std::string text = readTextFile(path);
    EXPECT_EQ(sectionLines(text, "Server 0").find("Server=a\r\nID=a\r\nProtectedPassword="), 0u) << text;
    // "Port=993" was in the file and is gone, since 993 is what IMAP with SSL uses without the
    // key. In the same way 143 is left out for the third account, while 1143 in the fourth is not
    // a default and has to be written.
    EXPECT_EQ(sectionLines(text, "Server 1").find("Server=b\r\nID=b\r\nProtocol=IMAP\r\nFolders=INBOX,Lists/Dev\r\n"
                                                  "Security=SSL\r\nProtectedPassword="), 0u) << text;
    EXPECT_EQ(sectionLines(text, "Server 2").find("Server=c\r\nID=c\r\nProtocol=IMAP\r\nProtectedPassword="), 0u)
        << text;
    EXPECT_EQ(sectionLines(text, "Server 3").find("Server=d\r\nID=d\r\nProtocol=IMAP\r\nFolders=Lists/Dev\r\n"
                                                  "Security=STLS\r\nPort=1143\r\nProtectedPassword="), 0u) << text;

    loadProgramSettings();
    ASSERT_EQ(appContext.accountCount, 4);
    // A folder count of 0 stands for an account without a Folders key, whether POP3 or IMAP. The
    // ports 110, 993 and 143 are not in the file at this point; loadSettings has to derive them
    // from protocol and security.
    const struct {
        int protocol, security, port, folderCount;
    } expected[] = {{PROTOCOL_POP3, SECURITY_NONE, 110, 0}, {PROTOCOL_IMAP, SECURITY_SSL, 993, 2},
                    {PROTOCOL_IMAP, SECURITY_NONE, 143, 0}, {PROTOCOL_IMAP, SECURITY_STLS, 1143, 1}};
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        const Account& account = *appContext.accounts[n];
        EXPECT_EQ(account.protocol, expected[n].protocol);
        EXPECT_EQ(account.security, expected[n].security);
        EXPECT_EQ(account.port, expected[n].port);
        EXPECT_EQ(account.folderCount, expected[n].folderCount);
        EXPECT_EQ(account.settingsError, 0);
    }
    EXPECT_STREQ(appContext.accounts[1]->folders[1], "Lists/Dev");
    EXPECT_STREQ(appContext.accounts[3]->folders[0], "Lists/Dev");

    SettingsRecord readBack;
    readSettingsRecord(path.c_str(), readBack);
    EXPECT_EQ(readBack.accounts[1].protocol, 1);
    EXPECT_STREQ(readBack.accounts[1].folders, "INBOX,Lists/Dev");
    EXPECT_STREQ(readBack.accounts[3].folders, "Lists/Dev");
}

// A protocol that names nothing, or folders that cannot be watched, stay
// as the file held them, with their account wherever it moves, and are
// named when the file is read; the account stays unchecked.
TEST_F(SettingsWriterTest, UnknownProtocolAndUnusableFoldersMoveWithTheirAccount)
{
    // Seventeen names, one more than the 16 folders that can be watched for an account.
    const std::string manyFolders = "A,B,C,D,E,F,G,H,I,J,K,L,M,N,O,P,Q";
    writeTextFile(path, "[Property]\r\nServer=3\r\n"
                        "[Server 0]\r\nServer=a\r\nID=a\r\n"
                        "[Server 1]\r\nServer=b\r\nID=b\r\nProtocol=SMTP\r\nFolders=Sent\r\n"
                        "[Server 2]\r\nServer=c\r\nID=c\r\nProtocol=IMAP\r\nFolders=" + manyFolders + "\r\n");
    SettingsRecord record;
    readSettingsRecord(path.c_str(), record);
    ASSERT_EQ(record.accountCount, 3);
    // An account without Protocol and Folders is a plain POP3 account and not a bad one.
    EXPECT_EQ(record.accounts[0].mailboxKeysBad, 0);
    EXPECT_EQ(record.accounts[1].mailboxKeysBad, 1);
    EXPECT_EQ(record.accounts[2].mailboxKeysBad, 1);
    char problems[2048];
    EXPECT_TRUE(formReadProblems(record, problems, sizeof problems));
    // Both causes share one flag and therefore one message. The lines are separated by a line
    // break with none at the end, and the request to enter passwords again is absent because the
    // passwords are readable.
    EXPECT_STREQ(problems,
                 "Account 2, b @ b: its Protocol is not POP3 or IMAP, or its Folders are not a list that "
                 "Quorvane can watch; the account is not checked until you choose them and change it.\n"
                 "Account 3, c @ c: its Protocol is not POP3 or IMAP, or its Folders are not a list that "
                 "Quorvane can watch; the account is not checked until you choose them and change it.");

    record.accounts[0] = record.accounts[1];
    record.accounts[1] = record.accounts[2];
    record.accountCount = 2;
    ASSERT_EQ(writeSettingsRecord(path.c_str(), record, 3), SETTINGS_WRITTEN);
    std::string text = readTextFile(path);
    // An unknown protocol must not become POP3, which would be written as no key at all: the
    // account would then be checked in a way the file never asked for.
    EXPECT_EQ(sectionLines(text, "Server 0").find("Server=b\r\nID=b\r\nProtocol=SMTP\r\nFolders=Sent\r\n"), 0u)
        << text;
    EXPECT_EQ(sectionLines(text, "Server 1").find("Server=c\r\nID=c\r\nProtocol=IMAP\r\nFolders=" + manyFolders +
                                                  "\r\n"), 0u) << text;
    loadProgramSettings();
    ASSERT_EQ(appContext.accountCount, 2);
    EXPECT_EQ(appContext.accounts[0]->settingsError, 1);
    EXPECT_EQ(appContext.accounts[1]->settingsError, 1);
}

// A list that names a folder twice is named when the file is opened, and
// the file keeps it as written until it is changed.
TEST_F(SettingsWriterTest, FoldersNamedTwiceAreNamedAndKept)
{
    // The first list repeats a name exactly once the blank is trimmed. The second repeats INBOX in
    // another case, which IMAP treats as the same mailbox.
    writeTextFile(path, "[Property]\r\nServer=2\r\n"
                        "[Server 0]\r\nServer=a\r\nID=a\r\nProtocol=IMAP\r\nFolders=Lists/Dev, Lists/Dev\r\n"
                        "[Server 1]\r\nServer=b\r\nID=b\r\nProtocol=IMAP\r\nFolders=INBOX,Sent,inbox\r\n");
    SettingsRecord record;
    readSettingsRecord(path.c_str(), record);
    ASSERT_EQ(record.accountCount, 2);
    char problems[2048];
    EXPECT_TRUE(formReadProblems(record, problems, sizeof problems));
    EXPECT_STREQ(problems,
                 "Account 1, a @ a: its Protocol is not POP3 or IMAP, or its Folders are not a list that "
                 "Quorvane can watch; the account is not checked until you choose them and change it.\n"
                 "Account 2, b @ b: its Protocol is not POP3 or IMAP, or its Folders are not a list that "
                 "Quorvane can watch; the account is not checked until you choose them and change it.");
    ASSERT_EQ(writeSettingsRecord(path.c_str(), record, 2), SETTINGS_WRITTEN);
    std::string text = readTextFile(path);
    // The blank after the comma survives, so the writer used the text as it was read and not a
    // list put together again from the names.
    EXPECT_NE(text.find("Folders=Lists/Dev, Lists/Dev\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Folders=INBOX,Sent,inbox\r\n"), std::string::npos) << text;
}

TEST(InputChecks, Folders)
{
    const char EMPTY[] = "A folder name is missing: separate the folders by single commas, as in INBOX,Lists/Dev.";
    const char CONTROL[] = "A folder name may not hold line breaks or other control characters.";
    const char TWICE[] = "A folder is named twice: name each folder once, or its messages count twice.";
    // Builds "F0,F1" and so on up to "F15", exactly 16 names; ",F16" in the table then makes the
    // seventeenth.
    std::string sixteen = "F0";
    for (int n = 1; n < 16; ++n) sixteen += ",F" + std::to_string(n);
    struct Case {
        std::string text;
        const char* problem;
        std::string folders;  // as the file gets them
    };
    // INBOX alone, in any case, gives an empty text just as no input does, so no Folders key is
    // needed. Blanks around a name are trimmed but those inside stay, as in "Archive 2024". Only
    // INBOX is compared without regard to case: "Lists/Dev" and "lists/dev" are two folders, and
    // "INBOX.Sent" is not INBOX.
    const Case cases[] = {
        {"INBOX", nullptr, ""},
        {"", nullptr, ""},
        {"  ", nullptr, ""},
        {"inbox", nullptr, ""},
        {"INBOX, Lists/Dev", nullptr, "INBOX,Lists/Dev"},
        {" Lists/Dev ,Archive 2024", nullptr, "Lists/Dev,Archive 2024"},
        {"Entw\xfcrfe", nullptr, "Entw\xfcrfe"},
        {std::string(127, 'f'), nullptr, std::string(127, 'f')},
        {sixteen, nullptr, sixteen},
        {sixteen + ",F16", "At most 16 folders can be watched for one account.", ""},
        {std::string(128, 'f'), "A folder name may have at most 127 characters.", ""},
        {"INBOX,,Sent", EMPTY, ""},
        {"INBOX,", EMPTY, ""},
        {",INBOX", EMPTY, ""},
        {"INBOX, ,Sent", EMPTY, ""},
        {"Lists/Dev\r\nProtocol=POP3", CONTROL, ""},
        {"Lists\tDev", CONTROL, ""},
        {"Lists\x7f", CONTROL, ""},
        {"INBOX,INBOX", TWICE, ""},
        {"inbox, Lists/Dev, INBOX", TWICE, ""},
        {"Lists/Dev, Lists/Dev", TWICE, ""},
        {"Lists/Dev,lists/dev", nullptr, "Lists/Dev,lists/dev"},
        {"INBOX,INBOX.Sent", nullptr, "INBOX,INBOX.Sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts with a text that no case expects, so an expected empty result proves that the
        // function wrote it.
        char folders[FOLDERS_TEXT_SIZE] = "unchanged";
        EXPECT_STREQ(checkFoldersInput(c.text.c_str(), folders), c.problem);
        if (!c.problem) {
            EXPECT_EQ(std::string(folders), c.folders);
        }
    }
}

TEST(InputChecks, PortsFollowTheProtocol)
{
    struct Case {
        const char* text;
        int protocol, security, port;
    };
    // An empty text selects the port by protocol and security. Security 2 (SSL) has its own port,
    // 995 or 993, while 1 (STLS) shares the one without encryption, 110 or 143. A port that is
    // typed in wins, even 110 for IMAP.
    const Case cases[] = {{"", 0, 0, 110}, {"", 0, 1, 110}, {"", 0, 2, 995}, {"", 1, 0, 143},
                          {"", 1, 1, 143}, {"", 1, 2, 993}, {"1143", 1, 2, 1143}, {"110", 1, 0, 110}};
    for (const Case& c : cases) {
        int port = 0;
        EXPECT_EQ(checkPortInput(c.text, c.protocol, c.security, &port), nullptr);
        EXPECT_EQ(port, c.port) << c.text << " " << c.protocol << " " << c.security;
    }
    int port = 0;
    // The two refused values lie just outside the range on either side, and the message names the
    // default ports of the protocol that was passed. The port is still 0 after both calls, so a
    // refusal stores nothing.
    EXPECT_STREQ(checkPortInput("0", 0, 0, &port),
                 "The port must be a whole number from 1 to 65535 (110 for POP3, 995 for SSL).");
    EXPECT_STREQ(checkPortInput("65536", 1, 2, &port),
                 "The port must be a whole number from 1 to 65535 (143 for IMAP, 993 for SSL).");
    EXPECT_EQ(port, 0);
}

}  // namespace
