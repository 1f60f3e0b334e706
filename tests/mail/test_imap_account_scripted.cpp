// IMAP account checks against a scripted server: the bytes each check, quick
// view and Test sends, what it makes of the answers (the table and what it
// announces), and that nothing it sends could change a mailbox.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/account.h"
#include "tests/imap/imap_session.h"
#include "tests/mail/table_reader.h"

namespace {

typedef std::vector<std::string> Texts;

const std::string HEADER_ITEMS = "(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)])";
const std::string LOGIN = "a1 LOGIN \"joe\" \"secret\"\r\n";
// A check asks a server that lists ENABLE for CONDSTORE behind its login.
const std::string ENABLE = "a2 ENABLE CONDSTORE\r\n";

std::string header(const std::string& from, const std::string& id)
{
    return "From: " + from + "\r\nSubject: s\r\nMessage-ID: <" + id + ">\r\n\r\n";
}

std::string fetched(unsigned number, unsigned uid, unsigned size, const std::string& block)
{
    return "* " + std::to_string(number) + " FETCH (UID " + std::to_string(uid) + " RFC822.SIZE " +
           std::to_string(size) + " BODY[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)] {" +
           std::to_string(block.size()) + "}\r\n" + block + ")\r\n";
}

// What EXAMINE of a folder answers, completing command tag.
std::string examined(const std::string& tag, int exists, unsigned uidValidity, unsigned uidNext)
{
    return "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
           "* OK [PERMANENTFLAGS ()] Read-only mailbox.\r\n* " +
           std::to_string(exists) + " EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY " + std::to_string(uidValidity) +
           "] UIDs valid\r\n* OK [UIDNEXT " + std::to_string(uidNext) + "] Predicted next UID\r\n" + tag +
           " OK [READ-ONLY] Examine completed.\r\n";
}

std::string searched(const std::string& tag, const std::string& uids)
{
    return "* SEARCH" + (uids.empty() ? "" : " " + uids) + "\r\n" + tag + " OK Search completed.\r\n";
}

std::string loggedIn(const std::string& tag = "a1")
{
    return tag + " OK [CAPABILITY IMAP4rev1 LITERAL+] Logged in\r\n";
}

// A server without CONDSTORE enables nothing.
std::string enabled(const std::string& tag = "a2")
{
    return "* ENABLED\r\n" + tag + " OK Enabled.\r\n";
}

std::string loggedOut(const std::string& tag)
{
    return "* BYE Logging out\r\n" + tag + " OK Logout completed.\r\n";
}

// The login's batch of a check of INBOX alone.
Script inboxCheck(unsigned uidValidity, unsigned uidNext, const std::string& unseen, Script rest)
{
    Script script = {
        expect(LOGIN),
        expect(ENABLE),
        expect("a3 EXAMINE \"INBOX\"\r\n"),
        expect("a4 UID SEARCH UNSEEN\r\n"),
        send(loggedIn() + enabled() + examined("a3", 50, uidValidity, uidNext) + searched("a4", unseen)),
    };
    script.insert(script.end(), rest.begin(), rest.end());
    return imapGreeted(script);
}

// No command a client sends to change a mailbox, nor SELECT, which may.
void expectReadOnly(const std::string& sent)
{
    for (const char* word : {" STORE ", " COPY ", " MOVE ", " EXPUNGE", " APPEND ", " SELECT ", "BODY[", "RFC822 ",
                             "RFC822.TEXT"})
        EXPECT_EQ(sent.find(word), std::string::npos) << word << " in " << sent;
}

class ImapScriptedAccount : public ::testing::Test {
protected:
    void SetUp() override
    {
        startSockets();
    }

    void open(const char* address, const std::vector<Script>& scripts)
    {
        server.reset(imapServer(address, scripts));
        ASSERT_TRUE(server->listening());
        account.reset(new Account("joe", "secret", address));
        account->protocol = PROTOCOL_IMAP;
        account->port = IMAP_PORT;
    }

    void TearDown() override
    {
        if (!server)
            return;
        for (int c = 0; c < server->connections(); c++)
            expectReadOnly(server->received(c));
    }

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<Account> account;
};

}  // namespace

// A cold check, then warm ones: the login, EXAMINE and UID SEARCH UNSEEN go
// out in one batch, and the headers of the messages the table does not
// hold yet in one UID FETCH with LOGOUT. Only a UID at or above the UIDNEXT
// of the check before is new mail: a message read elsewhere leaves, and
// when it is marked unread again its headers are read, but it is not
// announced.
TEST_F(ImapScriptedAccount, ChecksOnTheWire)
{
    const std::string a = header("Ann <ann@a.test>", "1@a.test");
    const std::string b = header("bob@b.test", "2@b.test");
    const std::string c = header("cy@c.test", "3@c.test");
    const std::string fetchAB = "a5 UID FETCH 41,44 " + HEADER_ITEMS + "\r\n";
    const std::string fetchC = "a5 UID FETCH 46 " + HEADER_ITEMS + "\r\n";
    const std::string fetchA = "a5 UID FETCH 41 " + HEADER_ITEMS + "\r\n";
    open("127.0.0.110",
         std::vector<Script>{
             inboxCheck(7, 45, "41 44",
                        {expect(fetchAB), expect("a6 LOGOUT\r\n"),
                         send(fetched(10, 41, 2300, a) + fetched(12, 44, 900, b) + "a5 OK Fetch completed.\r\n" +
                              loggedOut("a6"))}),
             inboxCheck(7, 47, "41 44 46",
                        {expect(fetchC), expect("a6 LOGOUT\r\n"),
                         send(fetched(14, 46, 700, c) + "a5 OK Fetch completed.\r\n" + loggedOut("a6"))}),
             inboxCheck(7, 47, "44 46", {expect("a5 LOGOUT\r\n"), send(loggedOut("a5"))}),
             inboxCheck(7, 47, "41 44 46",
                        {expect(fetchA), expect("a6 LOGOUT\r\n"),
                         send(fetched(10, 41, 2300, a) + "a5 OK Fetch completed.\r\n" + loggedOut("a6"))}),
         });
    const std::string batch = LOGIN + ENABLE + "a3 EXAMINE \"INBOX\"\r\na4 UID SEARCH UNSEEN\r\n";

    EXPECT_EQ(account->check(), 1);
    EXPECT_EQ(server->received(0), batch + fetchAB + "a6 LOGOUT\r\n");
    EXPECT_EQ(readSenders(*account), (Texts{"ann@a.test", "bob@b.test"}));
    EXPECT_EQ(account->messageCount, 2);
    EXPECT_EQ(account->status, 1);

    EXPECT_EQ(account->check(), 1);
    EXPECT_EQ(server->received(1), batch + fetchC + "a6 LOGOUT\r\n");
    EXPECT_EQ(readMessageIds(*account), (Texts{"1@a.test", "2@b.test", "3@c.test"}));

    EXPECT_EQ(account->check(), 0);
    EXPECT_EQ(server->received(2), batch + "a5 LOGOUT\r\n");
    EXPECT_EQ(readMessageIds(*account), (Texts{"2@b.test", "3@c.test"}));
    EXPECT_EQ(account->messageCount, 2);

    EXPECT_EQ(account->check(), 0);
    EXPECT_EQ(account->newMail, 0);
    EXPECT_EQ(server->received(3), batch + fetchA + "a6 LOGOUT\r\n");
    EXPECT_EQ(readMessageIds(*account), (Texts{"2@b.test", "3@c.test", "1@a.test"}));
    EXPECT_EQ(account->messageCount, 3);
}

// A server with CONDSTORE: the first check learns each folder's
// mod-sequence from EXAMINE, and the next asks STATUS alone. A folder that
// answers as it did then has not changed, and the check ends there; one
// whose mod-sequence moved, though no count did (a message read elsewhere
// and another marked unread), is examined and searched in the same
// conversation. Where the account's watch told of a change, the folder is
// examined at once.
TEST_F(ImapScriptedAccount, UnchangedFolderAnsweredByStatus)
{
    const std::string a = header("ann@a.test", "1@a.test");
    const std::string b = header("bob@b.test", "2@b.test");
    const std::string c = header("cy@c.test", "3@c.test");
    // Above 2^53 and 2^32: the whole 63 bits are compared.
    const std::string modSeq = "9007199254740993";
    const std::string movedModSeq = "9007199254740995";
    const std::string enabledCondstore = "* ENABLED CONDSTORE\r\na2 OK Enabled.\r\n";
    // Asking for HIGHESTMODSEQ turns CONDSTORE on, as ENABLE would.
    const std::string status = "a2 STATUS \"INBOX\" (MESSAGES UNSEEN UIDVALIDITY UIDNEXT HIGHESTMODSEQ)\r\n";
    auto examinedAt = [](const std::string& tag, const std::string& highest) {
        return "* OK [HIGHESTMODSEQ " + highest + "] Highest\r\n" + examined(tag, 50, 7, 45);
    };
    auto statusAt = [](const std::string& unseen, const std::string& highest) {
        return "* STATUS \"INBOX\" (MESSAGES 50 UNSEEN " + unseen + " UIDVALIDITY 7 UIDNEXT 45 HIGHESTMODSEQ " +
               highest + ")\r\na2 OK Status completed.\r\n";
    };
    open("127.0.0.119",
         std::vector<Script>{
             imapGreeted({
                 expect(LOGIN),
                 expect(ENABLE),
                 expect("a3 EXAMINE \"INBOX\"\r\n"),
                 expect("a4 UID SEARCH UNSEEN\r\n"),
                 send(loggedIn() + enabledCondstore + examinedAt("a3", modSeq) + searched("a4", "41 44")),
                 expect("a5 UID FETCH 41,44 " + HEADER_ITEMS + "\r\n"),
                 expect("a6 LOGOUT\r\n"),
                 send("* 10 FETCH (MODSEQ (12) UID 41 RFC822.SIZE 100 BODY[HEADER.FIELDS (FROM SUBJECT DATE "
                      "MESSAGE-ID)] {" +
                      std::to_string(a.size()) + "}\r\n" + a + ")\r\n" + fetched(12, 44, 200, b) +
                      "a5 OK Fetch completed.\r\n" + loggedOut("a6")),
             }),
             imapGreeted({
                 expect(LOGIN),
                 expect(status),
                 send(loggedIn() + statusAt("2", modSeq)),
                 expect("a3 LOGOUT\r\n"),
                 stall(),
             }),
             imapGreeted({
                 expect(LOGIN),
                 expect(status),
                 send(loggedIn() + statusAt("2", movedModSeq)),
                 expect("a3 EXAMINE \"INBOX\"\r\n"),
                 expect("a4 UID SEARCH UNSEEN\r\n"),
                 send(examinedAt("a3", movedModSeq) + searched("a4", "39 44")),
                 expect("a5 UID FETCH 39 " + HEADER_ITEMS + "\r\n"),
                 expect("a6 LOGOUT\r\n"),
                 send(fetched(9, 39, 300, c) + "a5 OK Fetch completed.\r\n" + loggedOut("a6")),
             }),
             // Told of a change by the watch: no STATUS first.
             imapGreeted({
                 expect(LOGIN),
                 expect(ENABLE),
                 expect("a3 EXAMINE \"INBOX\"\r\n"),
                 expect("a4 UID SEARCH UNSEEN\r\n"),
                 send(loggedIn() + enabledCondstore + examinedAt("a3", movedModSeq) + searched("a4", "39 44")),
                 expect("a5 LOGOUT\r\n"),
                 stall(),
             }),
         });
    EXPECT_EQ(account->check(), 1);
    EXPECT_EQ(readMessageIds(*account), (Texts{"1@a.test", "2@b.test"}));

    EXPECT_EQ(account->check(), 0);
    EXPECT_EQ(server->received(1), LOGIN + status + "a3 LOGOUT\r\n");
    EXPECT_EQ(account->status, 1);
    EXPECT_EQ(account->messageCount, 2);
    EXPECT_EQ(readMessageIds(*account), (Texts{"1@a.test", "2@b.test"}));

    EXPECT_EQ(account->check(), 0);
    EXPECT_EQ(account->newMail, 0);
    EXPECT_EQ(server->received(2), LOGIN + status + "a3 EXAMINE \"INBOX\"\r\na4 UID SEARCH UNSEEN\r\n" +
                                       "a5 UID FETCH 39 " + HEADER_ITEMS + "\r\na6 LOGOUT\r\n");
    EXPECT_EQ(readMessageIds(*account), (Texts{"2@b.test", "3@c.test"}));
    EXPECT_EQ(account->messageCount, 2);

    account->changeTold = 1;
    EXPECT_EQ(account->check(), 0);
    EXPECT_EQ(server->received(3), LOGIN + ENABLE + "a3 EXAMINE \"INBOX\"\r\na4 UID SEARCH UNSEEN\r\na5 LOGOUT\r\n");
}

// A check that broke after its login leaves the next one nothing to compare
// STATUS with: it examines the folder again, though the mod-sequence of the
// last check that succeeded is the same.
TEST_F(ImapScriptedAccount, BrokenCheckExaminesAgain)
{
    const std::string a = header("ann@a.test", "1@a.test");
    const std::string examinedAtSeven =
        "* ENABLED CONDSTORE\r\na2 OK Enabled.\r\n* OK [HIGHESTMODSEQ 7] Highest\r\n" + examined("a3", 50, 7, 45);
    const std::string status = "a2 STATUS \"INBOX\" (MESSAGES UNSEEN UIDVALIDITY UIDNEXT HIGHESTMODSEQ)\r\n";
    open("127.0.0.120",
         std::vector<Script>{
             imapGreeted({expect(LOGIN), expect(ENABLE), expect("a3 EXAMINE \"INBOX\"\r\n"),
                          expect("a4 UID SEARCH UNSEEN\r\n"), send(loggedIn() + examinedAtSeven + searched("a4", "")),
                          expect("a5 LOGOUT\r\n"), stall()}),
             imapGreeted({expect(LOGIN), expect(status),
                          send(loggedIn() + "* STATUS \"INBOX\" (MESSAGES 51 UNSEEN 1 UIDVALIDITY 7 UIDNEXT 46 "
                                            "HIGHESTMODSEQ 8)\r\na2 OK Status completed.\r\n"),
                          expect("a3 EXAMINE \"INBOX\"\r\n"), expect("a4 UID SEARCH UNSEEN\r\n"), hangUp()}),
             imapGreeted({expect(LOGIN), expect(ENABLE), expect("a3 EXAMINE \"INBOX\"\r\n"),
                          expect("a4 UID SEARCH UNSEEN\r\n"), send(loggedIn() + examinedAtSeven + searched("a4", "")),
                          expect("a5 LOGOUT\r\n"), stall()}),
         });
    EXPECT_EQ(account->check(), 0);
    EXPECT_EQ(account->check(), -1);
    EXPECT_EQ(account->check(), 0);
    EXPECT_EQ(server->received(2), LOGIN + ENABLE + "a3 EXAMINE \"INBOX\"\r\na4 UID SEARCH UNSEEN\r\na5 LOGOUT\r\n");
}

// A check with no headers to read is done once the search has answered: it
// sends LOGOUT and closes behind it, without waiting for the BYE.
TEST_F(ImapScriptedAccount, NothingToReadClosesBehindLogout)
{
    open("127.0.0.118", std::vector<Script>{
                            inboxCheck(7, 45, "", {expect("a5 LOGOUT\r\n"), stall()}),
                        });
    EXPECT_EQ(account->check(), 0);
    EXPECT_EQ(account->status, 1);
    EXPECT_EQ(server->received(0), LOGIN + ENABLE + "a3 EXAMINE \"INBOX\"\r\na4 UID SEARCH UNSEEN\r\na5 LOGOUT\r\n");
}

// A changed UIDVALIDITY: every unseen message's headers are read again, and
// those matching a known message by Message-ID and size are that message,
// not announced; the next check knows them by their new UIDs.
TEST_F(ImapScriptedAccount, UidValidityChange)
{
    const std::string a = header("ann@a.test", "1@a.test");
    const std::string b = header("bob@b.test", "2@b.test");
    const std::string c = header("cy@c.test", "3@c.test");
    open("127.0.0.111",
         std::vector<Script>{
             inboxCheck(7, 7, "5 6",
                        {expect("a5 UID FETCH 5:6 " + HEADER_ITEMS + "\r\n"), expect("a6 LOGOUT\r\n"),
                         send(fetched(1, 5, 100, a) + fetched(2, 6, 200, b) + "a5 OK Fetch completed.\r\n" +
                              loggedOut("a6"))}),
             inboxCheck(9, 3, "1 2",
                        {expect("a5 UID FETCH 1:2 " + HEADER_ITEMS + "\r\n"), expect("a6 LOGOUT\r\n"),
                         send(fetched(1, 1, 200, b) + fetched(2, 2, 100, a) + "a5 OK Fetch completed.\r\n" +
                              loggedOut("a6"))}),
             inboxCheck(9, 3, "1 2", {expect("a5 LOGOUT\r\n"), send(loggedOut("a5"))}),
             // The same Message-ID at another size is another message.
             inboxCheck(11, 4, "1 2 3",
                        {expect("a5 UID FETCH 1:3 " + HEADER_ITEMS + "\r\n"), expect("a6 LOGOUT\r\n"),
                         send(fetched(1, 1, 100, a) + fetched(2, 2, 200, b) + fetched(3, 3, 999, c) +
                              "a5 OK Fetch completed.\r\n" + loggedOut("a6"))}),
         });
    EXPECT_EQ(account->check(), 1);
    EXPECT_EQ(account->check(), 0);
    EXPECT_EQ(readMessageIds(*account), (Texts{"1@a.test", "2@b.test"}));
    for (const MessageEntry& entry : readTable(*account))
        EXPECT_EQ(entry.uidValidity, 9u);
    EXPECT_EQ(account->check(), 0);
    EXPECT_EQ(account->check(), 1);
    EXPECT_EQ(readMessageIds(*account), (Texts{"1@a.test", "2@b.test", "3@c.test"}));
}

// Folder names in modified UTF-7: the settings' bytes as UTF-8, or as
// Latin-1 where they are not UTF-8. The headers of the folder open last are
// read first; every other folder is examined again before its own.
TEST_F(ImapScriptedAccount, SeveralFoldersOnTheWire)
{
    const std::string a = header("ann@a.test", "1@a.test");
    const std::string b = header("bob@b.test", "2@b.test");
    const std::string batch = LOGIN + ENABLE +
                              "a3 EXAMINE \"Entw&APw-rfe\"\r\na4 UID SEARCH UNSEEN\r\n"
                              "a5 EXAMINE \"Gel&APY-scht\"\r\na6 UID SEARCH UNSEEN\r\n";
    const std::string fetches = "a7 UID FETCH 8 " + HEADER_ITEMS + "\r\na8 EXAMINE \"Entw&APw-rfe\"\r\n" +
                                "a9 UID FETCH 3 " + HEADER_ITEMS + "\r\na10 LOGOUT\r\n";
    open("127.0.0.112",
         std::vector<Script>{imapGreeted({
             expect(LOGIN),
             expect(ENABLE),
             expect("a3 EXAMINE \"Entw&APw-rfe\"\r\n"),
             expect("a4 UID SEARCH UNSEEN\r\n"),
             expect("a5 EXAMINE \"Gel&APY-scht\"\r\n"),
             expect("a6 UID SEARCH UNSEEN\r\n"),
             send(loggedIn() + enabled() + examined("a3", 3, 70, 4) + searched("a4", "3") +
                  examined("a5", 8, 80, 9) + searched("a6", "8")),
             expect("a7 UID FETCH 8 " + HEADER_ITEMS + "\r\n"),
             expect("a8 EXAMINE \"Entw&APw-rfe\"\r\n"),
             expect("a9 UID FETCH 3 " + HEADER_ITEMS + "\r\n"),
             expect("a10 LOGOUT\r\n"),
             send(fetched(8, 8, 100, b) + "a7 OK Fetch completed.\r\n" + examined("a8", 3, 70, 4) +
                  fetched(3, 3, 100, a) + "a9 OK Fetch completed.\r\n" + loggedOut("a10")),
         })});
    account->folderCount = 2;
    strcpy(account->folders[0], "Entw\xc3\xbcrfe");
    strcpy(account->folders[1], "Gel\xf6scht");
    EXPECT_EQ(account->check(), 1);
    EXPECT_EQ(server->received(0), batch + fetches);
    EXPECT_EQ(readMessageIds(*account), (Texts{"1@a.test", "2@b.test"}));
    std::vector<MessageEntry> table = readTable(*account);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].folder, 0);
    EXPECT_EQ(table[1].folder, 1);
}

// A folder the server will not open fails the check after the login, says
// which one it is, and leaves the table as it was.
TEST_F(ImapScriptedAccount, MissingFolder)
{
    open("127.0.0.113",
         std::vector<Script>{imapGreeted({
             expect(LOGIN),
             expect(ENABLE),
             expect("a3 EXAMINE \"INBOX\"\r\n"),
             expect("a4 UID SEARCH UNSEEN\r\n"),
             expect("a5 EXAMINE \"Lists/Dev\"\r\n"),
             expect("a6 UID SEARCH UNSEEN\r\n"),
             send(loggedIn() + enabled() + examined("a3", 0, 70, 1) + searched("a4", "") +
                  "a5 NO Mailbox doesn't exist: Lists/Dev\r\na6 BAD No mailbox selected.\r\n"),
             expect("a7 LOGOUT\r\n"),
             send(loggedOut("a7")),
         })});
    account->folderCount = 2;
    strcpy(account->folders[0], "INBOX");
    strcpy(account->folders[1], "Lists/Dev");
    EXPECT_EQ(account->check(), -1);
    EXPECT_EQ(account->missingFolder, 1);
    EXPECT_EQ(account->status, 1);
    EXPECT_EQ(account->imapConnection.failure, FAILURE_FOLDER_MISSING);
}

// A refused login ends the conversation there: no LOGOUT, nothing more.
TEST_F(ImapScriptedAccount, RefusedLogin)
{
    open("127.0.0.114", std::vector<Script>{imapGreeted({
                            expect(LOGIN),
                            expect(ENABLE),
                            expect("a3 EXAMINE \"INBOX\"\r\n"),
                            expect("a4 UID SEARCH UNSEEN\r\n"),
                            send("a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"
                                 "a2 BAD Not logged in.\r\na3 BAD Not logged in.\r\na4 BAD Not logged in.\r\n"),
                        })});
    EXPECT_EQ(account->check(), -1);
    EXPECT_EQ(account->status, 0);
    EXPECT_EQ(server->received(0), LOGIN + ENABLE + "a3 EXAMINE \"INBOX\"\r\na4 UID SEARCH UNSEEN\r\n");
}

// The quick view: LOGIN, EXAMINE of the message's folder, BODY.PEEK[] of its
// UID and LOGOUT in one batch. Where the folder's UIDVALIDITY changed since
// the check, the message is gone, whatever that UID holds now.
TEST_F(ImapScriptedAccount, QuickViewOnTheWire)
{
    const std::string a = header("ann@a.test", "1@a.test");
    const std::string whole = a + "Hello.\r\n";
    const std::string view = LOGIN + "a2 EXAMINE \"INBOX\"\r\na3 UID FETCH 41 (BODY.PEEK[])\r\na4 LOGOUT\r\n";
    auto viewScript = [&](unsigned uidValidity) {
        return imapGreeted({
            expect(LOGIN),
            expect("a2 EXAMINE \"INBOX\"\r\n"),
            expect("a3 UID FETCH 41 (BODY.PEEK[])\r\n"),
            expect("a4 LOGOUT\r\n"),
            send(loggedIn() + examined("a2", 1, uidValidity, 42) + "* 1 FETCH (UID 41 BODY[] {" +
                 std::to_string(whole.size()) + "}\r\n" + whole + ")\r\na3 OK Fetch completed.\r\n" +
                 loggedOut("a4")),
        });
    };
    open("127.0.0.115",
         std::vector<Script>{
             inboxCheck(7, 42, "41",
                        {expect("a5 UID FETCH 41 " + HEADER_ITEMS + "\r\n"), expect("a6 LOGOUT\r\n"),
                         send(fetched(1, 41, (unsigned)whole.size(), a) + "a5 OK Fetch completed.\r\n" +
                              loggedOut("a6"))}),
             viewScript(7),
             viewScript(8),
         });
    ASSERT_EQ(account->check(), 1);
    MessageEntry picked;
    ASSERT_EQ(account->copyEntry(0, &picked), 1);
    EXPECT_EQ(picked.size, (int)whole.size());
    std::vector<char> buffer(picked.size + 300);
    picked.lendText(buffer.data(), (int)buffer.size());
    EXPECT_EQ(account->fetchMessage(&picked), FETCH_DONE);
    EXPECT_EQ(std::string(buffer.data()), whole);
    EXPECT_EQ(server->received(1), view);
    EXPECT_EQ(account->fetchMessage(&picked), FETCH_GONE);
    EXPECT_EQ(server->received(2), view);
    picked.takeText();
}

// The settings program's Test: STATUS of the first folder gives its unseen
// messages and all of them, without opening it.
TEST_F(ImapScriptedAccount, TestOnTheWire)
{
    open("127.0.0.116",
         std::vector<Script>{
             imapGreeted({
                 expect(LOGIN),
                 expect("a2 STATUS \"INBOX\" (MESSAGES UNSEEN UIDVALIDITY UIDNEXT)\r\n"),
                 expect("a3 LOGOUT\r\n"),
                 send(loggedIn() + "* STATUS INBOX (MESSAGES 120 UNSEEN 3 UIDVALIDITY 7 UIDNEXT 121)\r\n"
                                   "a2 OK Status completed.\r\n" +
                      loggedOut("a3")),
             }),
             imapGreeted({
                 expect(LOGIN),
                 expect("a2 STATUS \"Lists/Dev\" (MESSAGES UNSEEN UIDVALIDITY UIDNEXT)\r\n"),
                 expect("a3 LOGOUT\r\n"),
                 send(loggedIn() + "a2 NO Mailbox doesn't exist: Lists/Dev\r\n" + loggedOut("a3")),
             }),
         });
    int count = -1;
    EXPECT_EQ(account->test(&count), FAILURE_NONE);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(account->testTotal, 120);
    EXPECT_EQ(server->received(0),
              LOGIN + "a2 STATUS \"INBOX\" (MESSAGES UNSEEN UIDVALIDITY UIDNEXT)\r\na3 LOGOUT\r\n");

    account->folderCount = 1;
    strcpy(account->folders[0], "Lists/Dev");
    EXPECT_EQ(account->test(&count), FAILURE_FOLDER_MISSING);
    EXPECT_EQ(account->missingFolder, 0);
    EXPECT_EQ(account->testTotal, -1);
}

// A reload keeps an IMAP account's table and what it knew of its folders
// while the protocol, the login and the folders stay: the next check reads
// no known header again, and a message that was there before the reload is
// not announced.
TEST_F(ImapScriptedAccount, ReloadKeepsWhatTheAccountKnew)
{
    const std::string a = header("ann@a.test", "1@a.test");
    const std::string b = header("bob@b.test", "2@b.test");
    open("127.0.0.117",
         std::vector<Script>{
             inboxCheck(7, 42, "41",
                        {expect("a5 UID FETCH 41 " + HEADER_ITEMS + "\r\n"), expect("a6 LOGOUT\r\n"),
                         send(fetched(1, 41, 100, a) + "a5 OK Fetch completed.\r\n" + loggedOut("a6"))}),
             // A message read at the first check is unread again.
             inboxCheck(7, 42, "39 41",
                        {expect("a5 UID FETCH 39 " + HEADER_ITEMS + "\r\n"), expect("a6 LOGOUT\r\n"),
                         send(fetched(1, 39, 100, b) + "a5 OK Fetch completed.\r\n" + loggedOut("a6"))}),
         });
    ASSERT_EQ(account->check(), 1);

    Account pop3("joe", "secret", "127.0.0.117");
    pop3.port = IMAP_PORT;
    EXPECT_EQ(pop3.takeOverTable(*account), 0);
    Account otherFolders("joe", "secret", "127.0.0.117");
    otherFolders.protocol = PROTOCOL_IMAP;
    otherFolders.port = IMAP_PORT;
    otherFolders.folderCount = 2;
    strcpy(otherFolders.folders[0], "INBOX");
    strcpy(otherFolders.folders[1], "Lists/Dev");
    EXPECT_EQ(otherFolders.takeOverTable(*account), 0);

    Account reloaded("joe", "secret", "127.0.0.117");
    reloaded.protocol = PROTOCOL_IMAP;
    reloaded.port = IMAP_PORT;
    reloaded.folderCount = 1;
    strcpy(reloaded.folders[0], "INBOX");
    ASSERT_EQ(reloaded.takeOverTable(*account), 1);
    EXPECT_EQ(readMessageIds(reloaded), Texts{"1@a.test"});
    EXPECT_EQ(reloaded.check(), 0);
    EXPECT_EQ(server->received(1), LOGIN + ENABLE + "a3 EXAMINE \"INBOX\"\r\na4 UID SEARCH UNSEEN\r\na5 UID FETCH 39 " +
                                       HEADER_ITEMS + "\r\na6 LOGOUT\r\n");
    EXPECT_EQ(readMessageIds(reloaded), (Texts{"1@a.test", "2@b.test"}));
    EXPECT_EQ(reloaded.messageCount, 2);
}
