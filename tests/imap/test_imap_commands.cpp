// The IMAP client's commands against a scripted server: the bytes the client
// sends, and what it makes of what the server sends back.
#include <gtest/gtest.h>

#include <memory>

#include "tests/imap/imap_session.h"

namespace {

const char HEADER_ITEMS[] = "(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)])";

std::string fetched(unsigned number, unsigned uid, unsigned long long size, const std::string& header)
{
    return "* " + std::to_string(number) + " FETCH (UID " + std::to_string(uid) + " RFC822.SIZE " +
           std::to_string(size) + " BODY[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)] {" +
           std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
}

const std::string HEADER_A = "From: Ann <ann@a.test>\r\nSubject: one\r\nMessage-ID: <1@a.test>\r\n\r\n";
const std::string HEADER_B = "From: bob@b.test\r\nSubject: two\r\n\r\n";

// A cold check as it goes on the wire: the greeting names the capabilities,
// so LOGIN, EXAMINE and UID SEARCH UNSEEN go out in one batch, the headers
// of the unseen messages in one command, and LOGOUT.
TEST(ImapCommands, ACheckTranscript)
{
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.80", imapGreeted({
        expect("a1 LOGIN \"joe\" \"secret\"\r\n"),
        expect("a2 EXAMINE \"INBOX\"\r\n"),
        expect("a3 UID SEARCH UNSEEN\r\n"),
        send("a1 OK [CAPABILITY IMAP4rev1 SASL-IR ID ENABLE IDLE SORT LITERAL+] Logged in\r\n"
             "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
             "* OK [PERMANENTFLAGS ()] Read-only mailbox.\r\n"
             "* 12 EXISTS\r\n* 0 RECENT\r\n"
             "* OK [UNSEEN 3] First unseen.\r\n"
             "* OK [UIDVALIDITY 1700000001] UIDs valid\r\n"
             "* OK [UIDNEXT 45] Predicted next UID\r\n"
             "a2 OK [READ-ONLY] Examine completed (0.001 + 0.000 secs).\r\n"
             "* SEARCH 41 44\r\n"
             "a3 OK Search completed (0.001 + 0.000 secs).\r\n"),
        expect(std::string("a4 UID FETCH 41,44 ") + HEADER_ITEMS + "\r\n"),
        send(fetched(10, 41, 2300, HEADER_A) + fetched(12, 44, 900, HEADER_B) + "a4 OK Fetch completed.\r\n"),
        expect("a5 LOGOUT\r\n"),
        send("* BYE Logging out\r\na5 OK Logout completed.\r\n"),
    })));
    ImapConnection connection;
    ASSERT_EQ(openImap(&connection, "127.0.0.80"), IMAP_GREETED);
    EXPECT_TRUE(connection.capabilities & IMAP_CAPABILITY_LITERAL_PLUS);
    ASSERT_EQ(connection.beginLogin("joe", "secret"), 1);
    ASSERT_EQ(connection.beginExamine("INBOX"), 1);
    ASSERT_EQ(connection.beginSearchUnseen(), 1);
    EXPECT_EQ(connection.endLogin(), 1);
    FolderState state;
    EXPECT_EQ(connection.endExamine(&state), 1);
    EXPECT_EQ(state.exists, 12u);
    EXPECT_EQ(state.uidValidity, 1700000001u);
    EXPECT_EQ(state.uidNext, 45u);
    EXPECT_EQ(state.readOnly, 1);
    unsigned uids[256];
    int total = -1;
    EXPECT_EQ(connection.endSearchUnseen(uids, 256, &total), 1);
    ASSERT_EQ(total, 2);
    EXPECT_EQ(uids[0], 41u);
    EXPECT_EQ(uids[1], 44u);

    LentText text(1024);
    MessageEntry entry;
    text.lendTo(&entry);
    HeaderRecord record;
    EXPECT_EQ(connection.fetchHeaders(uids, total, &entry, HeaderRecord::sink, &record), 1);
    entry.takeText();
    ASSERT_EQ(record.lines.size(), 2u);
    EXPECT_EQ(record.lines[0], "41 2300 " + HEADER_A);
    EXPECT_EQ(record.lines[1], "44 900 " + HEADER_B);
    EXPECT_EQ(connection.logout(), 1);
    EXPECT_EQ(connection.byeReceived, 1);
    connection.close();
    EXPECT_EQ(connection.failure, FAILURE_NONE);
}

// Without capabilities in the greeting they are asked first; a greeting of
// PREAUTH needs no login at all.
TEST(ImapCommands, CapabilityAskedWhenTheGreetingNamesNone)
{
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.81", std::vector<Script>{
        {send("* OK IMAP4rev1 Service Ready\r\n"),
         expect("a1 CAPABILITY\r\n"),
         send("* CAPABILITY IMAP4rev1 AUTH=PLAIN LITERAL-\r\na1 OK CAPABILITY completed\r\n"),
         expect("a2 LOGIN \"joe\" \"secret\"\r\n"),
         send("a2 OK LOGIN completed\r\n")},
        {send("* PREAUTH [CAPABILITY IMAP4rev1] Logged in as joe\r\n"),
         expect("a1 EXAMINE \"INBOX\"\r\n"),
         send("* 0 EXISTS\r\na1 OK [READ-ONLY] EXAMINE completed\r\n")},
    }));
    ImapConnection connection;
    ASSERT_EQ(openImap(&connection, "127.0.0.81"), IMAP_GREETED);
    EXPECT_EQ(connection.capabilities, IMAP_CAPABILITY_IMAP4REV1 | IMAP_CAPABILITY_AUTH_PLAIN |
                                           IMAP_CAPABILITY_LITERAL_MINUS);
    EXPECT_EQ(connection.login("joe", "secret"), 1);
    connection.close();
    EXPECT_EQ(server->received(0), "a1 CAPABILITY\r\na2 LOGIN \"joe\" \"secret\"\r\n");

    ASSERT_EQ(openImap(&connection, "127.0.0.81"), IMAP_PREAUTHENTICATED);
    EXPECT_EQ(connection.login("joe", "secret"), 1);
    FolderState state;
    EXPECT_EQ(connection.examine("INBOX", &state), 1);
    connection.close();
    EXPECT_EQ(server->received(1), "a1 EXAMINE \"INBOX\"\r\n");
}

// What LOGIN or AUTHENTICATE puts on the wire for each user id and password,
// and what the server is asked to wait for.
struct LoginCase {
    const char* what;
    const char* capabilities;
    std::string userId;
    std::string password;
    Script steps;         // what the server hears and says after the greeting
    std::string client;   // all that the client sends
    int result;
    int failure;
};

TEST(ImapCommands, LoginsOfEveryForm)
{
    const std::string umlaut = "p\xc3\xa4ss";
    const std::vector<LoginCase> cases = {
        {"quoted with its specials escaped", "IMAP4rev1", "joe", "a\"b\\c",
         {expect("a1 LOGIN \"joe\" \"a\\\"b\\\\c\"\r\n"), send("a1 OK\r\n")},
         "a1 LOGIN \"joe\" \"a\\\"b\\\\c\"\r\n", 1, FAILURE_NONE},
        {"a literal that waits for the continuation", "IMAP4rev1", "joe", umlaut,
         {expect("a1 LOGIN \"joe\" {5}\r\n"), send("+ Ready for literal data\r\n"),
          expect(umlaut + "\r\n"), send("a1 OK\r\n")},
         "a1 LOGIN \"joe\" {5}\r\n" + umlaut + "\r\n", 1, FAILURE_NONE},
        {"a literal without waiting", "IMAP4rev1 LITERAL+", "jo\ne", umlaut,
         {expect("a1 LOGIN {4+}\r\n"), expect("jo\n"), expect("e {5+}\r\n"), expect(umlaut + "\r\n"), send("a1 OK\r\n")},
         "a1 LOGIN {4+}\r\njo\ne {5+}\r\n" + umlaut + "\r\n", 1, FAILURE_NONE},
        {"a literal refused at its continuation", "IMAP4rev1", "joe", umlaut,
         {expect("a1 LOGIN \"joe\" {5}\r\n"), send("a1 NO [ALERT] No literals today\r\n")},
         "a1 LOGIN \"joe\" {5}\r\n", 0, FAILURE_PASSWORD_REFUSED},
        {"LOGINDISABLED: AUTHENTICATE PLAIN with an initial response", "IMAP4rev1 LOGINDISABLED AUTH=PLAIN SASL-IR",
         "joe", "secret",
         {expect("a1 AUTHENTICATE PLAIN AGpvZQBzZWNyZXQ=\r\n"), send("a1 OK\r\n")},
         "a1 AUTHENTICATE PLAIN AGpvZQBzZWNyZXQ=\r\n", 1, FAILURE_NONE},
        {"LOGINDISABLED: AUTHENTICATE PLAIN behind the continuation", "IMAP4rev1 LOGINDISABLED AUTH=PLAIN",
         "joe", "secret",
         {expect("a1 AUTHENTICATE PLAIN\r\n"), send("+ \r\n"), expect("AGpvZQBzZWNyZXQ=\r\n"),
          send("a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")},
         "a1 AUTHENTICATE PLAIN\r\nAGpvZQBzZWNyZXQ=\r\n", 0, FAILURE_PASSWORD_REFUSED},
        {"LOGINDISABLED and no mechanism: nothing is sent", "IMAP4rev1 STARTTLS LOGINDISABLED", "joe", "secret",
         {}, "", 0, FAILURE_LOGIN_DISABLED},
        {"refused", "IMAP4rev1", "joe", "wrong",
         {expect("a1 LOGIN \"joe\" \"wrong\"\r\n"), send("a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")},
         "a1 LOGIN \"joe\" \"wrong\"\r\n", 0, FAILURE_PASSWORD_REFUSED},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ScriptedServer> server(
            imapServer("127.0.0.82", imapGreeted(c.steps, std::string("* OK [CAPABILITY ") + c.capabilities + "] hi\r\n")));
        ImapConnection connection;
        ASSERT_EQ(openImap(&connection, "127.0.0.82"), IMAP_GREETED);
        EXPECT_EQ(connection.login(c.userId.c_str(), c.password.c_str()), c.result);
        EXPECT_EQ(connection.failure, c.failure);
        connection.close();
        EXPECT_EQ(server->received(), c.client);
    }
}

// NO [ALERT] is kept for the user to see; BYE in the middle of a command
// ends the conversation, and nothing more is sent.
TEST(ImapCommands, AlertsAndAByeMidConversation)
{
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.83", imapGreeted({
        expect("a1 LOGIN \"joe\" \"secret\"\r\n"),
        send("a1 NO [ALERT] Your account is locked: call the help desk\r\n"),
        expect("a2 LOGIN \"joe\" \"secret\"\r\n"),
        send("a2 OK\r\n"),
        expect("a3 EXAMINE \"INBOX\"\r\n"),
        send("* 4 EXISTS\r\n* BYE Server shutting down\r\n"),
        hangUp(),
    })));
    ImapConnection connection;
    ASSERT_EQ(openImap(&connection, "127.0.0.83"), IMAP_GREETED);
    EXPECT_EQ(connection.login("joe", "secret"), 0);
    EXPECT_STREQ(connection.alert, "Your account is locked: call the help desk");
    EXPECT_EQ(connection.failure, FAILURE_PASSWORD_REFUSED);
    connection.failure = FAILURE_NONE;
    EXPECT_EQ(connection.login("joe", "secret"), 1);
    FolderState state;
    EXPECT_EQ(connection.examine("INBOX", &state), -1);
    EXPECT_EQ(connection.byeReceived, 1);
    EXPECT_EQ(connection.lost, 1);
    EXPECT_EQ(connection.failure, FAILURE_NO_ANSWER);
    EXPECT_EQ(connection.logout(), -1);
    connection.close();
    EXPECT_EQ(server->received(), "a1 LOGIN \"joe\" \"secret\"\r\na2 LOGIN \"joe\" \"secret\"\r\na3 EXAMINE \"INBOX\"\r\n");
}

// Untagged responses of every kind between the tagged ones, and tagged
// completions in another order than the commands went out.
TEST(ImapCommands, UntaggedResponsesBetweenTaggedOnes)
{
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.84", imapGreeted({
        expect("a1 EXAMINE \"Lists/Dev\"\r\n"),
        expect("a2 UID SEARCH UNSEEN\r\n"),
        expect("a3 STATUS \"Entw&APw-rfe\" (MESSAGES UNSEEN UIDVALIDITY UIDNEXT)\r\n"),
        send("* OK [ALERT] Maintenance tonight\r\n* 3 EXISTS\r\n* OK [UIDVALIDITY 7] x\r\n"
             "a1 OK [READ-ONLY] done\r\n* 4 EXISTS\r\n* 1 EXPUNGE\r\n* 2 FETCH (FLAGS (\\Seen))\r\n"
             "* SEARCH 9 3\r\n* CAPABILITY IMAP4rev1 IDLE\r\n"
             "* STATUS \"Entw&APw-rfe\" (MESSAGES 20 UNSEEN 2 UIDVALIDITY 99 UIDNEXT 21)\r\n"
             "a3 OK status\r\na2 OK search\r\n"),
    })));
    ImapConnection connection;
    ASSERT_EQ(openImap(&connection, "127.0.0.84"), IMAP_GREETED);
    ASSERT_EQ(connection.beginExamine("Lists/Dev"), 1);
    ASSERT_EQ(connection.beginSearchUnseen(), 1);
    ASSERT_EQ(connection.beginStatus("Entw&APw-rfe"), 1);
    EXPECT_EQ(connection.outstanding(), 3);
    FolderState state;
    EXPECT_EQ(connection.endExamine(&state), 1);
    EXPECT_EQ(state.exists, 3u);
    EXPECT_EQ(state.uidValidity, 7u);
    unsigned uids[4];
    int total = 0;
    EXPECT_EQ(connection.endSearchUnseen(uids, 4, &total), 1);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(uids[0], 3u);
    EXPECT_EQ(uids[1], 9u);
    FolderState other;
    EXPECT_EQ(connection.endStatus(&other), 1);
    EXPECT_EQ(other.exists, 20u);
    EXPECT_EQ(other.unseen, 2u);
    EXPECT_EQ(other.uidValidity, 99u);
    EXPECT_EQ(other.uidNext, 21u);
    EXPECT_EQ(connection.outstanding(), 0);
    EXPECT_STREQ(connection.alert, "Maintenance tonight");
    EXPECT_EQ(connection.capabilities, IMAP_CAPABILITY_IMAP4REV1 | IMAP_CAPABILITY_IDLE);
    connection.close();
}

// A folder that does not exist, and a tag that this client never sent.
TEST(ImapCommands, AMissingFolderAndAStrangeTag)
{
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.85", imapGreeted({
        expect("a1 EXAMINE \"Nowhere\"\r\n"),
        send("a1 NO Mailbox doesn't exist: Nowhere (0.001 + 0.000 secs).\r\n"),
        expect("a2 CAPABILITY\r\n"),
        send("a7 OK what?\r\n"),
    })));
    ImapConnection connection;
    ASSERT_EQ(openImap(&connection, "127.0.0.85"), IMAP_GREETED);
    FolderState state;
    EXPECT_EQ(connection.examine("Nowhere", &state), 0);
    EXPECT_EQ(connection.failure, FAILURE_FOLDER_MISSING);
    EXPECT_EQ(connection.lost, 0);
    connection.failure = FAILURE_NONE;
    EXPECT_EQ(connection.capability(), -1);
    EXPECT_EQ(connection.lost, 1);
    EXPECT_EQ(connection.beginLogout(), 0);
    connection.close();
    EXPECT_EQ(server->received(), "a1 EXAMINE \"Nowhere\"\r\na2 CAPABILITY\r\n");
}

// The quick view's fetch: the message whole, its start where the text is
// smaller, and a UID that is gone (no FETCH in the answer), told apart; the
// FETCH responses that the server adds for flags changed elsewhere, before
// or behind the message's, leave its text alone.
TEST(ImapCommands, BodyWholeCutAndGone)
{
    const std::string message = "From: ann@a.test\r\nSubject: hi\r\n\r\nHello there.\r\n";
    const std::string literal = "{" + std::to_string(message.size()) + "}\r\n" + message;
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.86", imapGreeted({
        expect("a1 UID FETCH 41 (BODY.PEEK[])\r\n"),
        send("* 3 FETCH (FLAGS (\\Seen) UID 40)\r\n* 4 FETCH (UID 41 BODY[] " + literal +
             ")\r\n* 5 FETCH (FLAGS (\\Seen))\r\na1 OK\r\n"),
        expect("a2 UID FETCH 41 (BODY.PEEK[])\r\n"),
        send("* 4 FETCH (BODY[] " + literal + " UID 41)\r\na2 OK\r\n"),
        expect("a3 UID FETCH 40 (BODY.PEEK[])\r\n"),
        send("a3 OK Fetch completed.\r\n"),
        expect("a4 UID FETCH 42 (BODY.PEEK[])\r\n"),
        send("a4 BAD Error in IMAP command\r\n"),
    })));
    ImapConnection connection;
    ASSERT_EQ(openImap(&connection, "127.0.0.86"), IMAP_GREETED);
    MessageEntry entry;
    LentText whole(1000);
    whole.lendTo(&entry);
    EXPECT_EQ(connection.fetchBody(41, &entry), IMAP_BODY_WHOLE);
    EXPECT_EQ(whole.text(), message);
    EXPECT_EQ(entry.size, (int)message.size());
    entry.takeText();
    LentText small(11);
    small.lendTo(&entry);
    EXPECT_EQ(connection.fetchBody(41, &entry), IMAP_BODY_CUT);
    EXPECT_EQ(small.text(), message.substr(0, 10));
    EXPECT_TRUE(small.guardIntact());
    entry.takeText();
    LentText gone(100);
    gone.lendTo(&entry);
    EXPECT_EQ(connection.fetchBody(40, &entry), IMAP_BODY_GONE);
    EXPECT_EQ(gone.text(), "");
    EXPECT_EQ(connection.fetchBody(42, &entry), 0);
    entry.takeText();
    EXPECT_EQ(connection.lost, 0);
    connection.close();
}

// A literal announced as 4 GiB ends the conversation as soon as its size is
// read: nothing is allocated for it, and no receive waits for its bytes.
TEST(ImapCommands, AFourGibiByteLiteralEndsTheConversationAtOnce)
{
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.87", imapGreeted({
        expect("a1 UID FETCH 7 (BODY.PEEK[])\r\n"),
        send("* 1 FETCH (UID 7 BODY[] {4294967296}\r\nFrom: x\r\n"),
        stall(),
    })));
    ImapConnection connection;
    ASSERT_EQ(openImap(&connection, "127.0.0.87"), IMAP_GREETED);
    MessageEntry entry;
    LentText text(100);
    text.lendTo(&entry);
    int result = 0;
    double seconds = imapSecondsOf([&] { result = connection.fetchBody(7, &entry); });
    entry.takeText();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(connection.lost, 1);
    EXPECT_EQ(connection.failure, FAILURE_NO_ANSWER);
    EXPECT_LT(seconds, IO_TIMEOUT_SECONDS);
    EXPECT_EQ(connection.logout(), -1);
    connection.close();
    EXPECT_EQ(server->received(), "a1 UID FETCH 7 (BODY.PEEK[])\r\n");
}

// 100,000 unseen messages, in no order: the newest 256 are kept, all are
// counted.
TEST(ImapCommands, ASearchOfAHundredThousandUids)
{
    std::string numbers;
    for (unsigned i = 0; i < 100000; i++) numbers += " " + std::to_string((i * 7919u) % 100000u + 1);
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.88", imapGreeted({
        expect("a1 UID SEARCH UNSEEN\r\n"),
        send("* SEARCH" + numbers + "\r\na1 OK Search completed.\r\n"),
    })));
    ImapConnection connection;
    ASSERT_EQ(openImap(&connection, "127.0.0.88"), IMAP_GREETED);
    std::vector<unsigned> uids(256);
    int total = 0;
    EXPECT_EQ(connection.searchUnseen(uids.data(), 256, &total), 1);
    EXPECT_EQ(total, 100000);
    for (unsigned i = 0; i < 256; i++) EXPECT_EQ(uids[i], 100000u - 255u + i);
    connection.close();
}

// The header blocks of a FETCH in any chunking of the server's bytes: cut
// around each boundary of the literal, the bytes come in separate
// receives.
TEST(ImapCommands, HeadersInEveryChunkingAroundTheLiteral)
{
    const std::string response = fetched(1, 41, 2300, HEADER_A) + "a1 OK done\r\n";
    size_t open = response.find('{');
    size_t body = response.find("\r\n", open) + 2;
    size_t after = body + HEADER_A.size();
    const std::vector<size_t> cuts = {1, open, open + 1, body - 2, body - 1, body, body + 1, after - 1, after,
                                      after + 1, response.size() - 3, response.size() - 1};
    std::vector<Script> scripts;
    for (size_t cut : cuts) {
        scripts.push_back(imapGreeted({
            expect(std::string("a1 UID FETCH 41 ") + HEADER_ITEMS + "\r\n"),
            sendChunks({response.substr(0, cut), response.substr(cut)}, 20),
        }));
    }
    ScriptedServer server("127.0.0.89", IMAP_PORT, scripts);
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        ImapConnection connection;
        ASSERT_EQ(openImap(&connection, "127.0.0.89"), IMAP_GREETED);
        LentText text(1024);
        MessageEntry entry;
        text.lendTo(&entry);
        HeaderRecord record;
        const unsigned uid = 41;
        EXPECT_EQ(connection.fetchHeaders(&uid, 1, &entry, HeaderRecord::sink, &record), 1);
        entry.takeText();
        ASSERT_EQ(record.lines.size(), 1u);
        EXPECT_EQ(record.lines[0], "41 2300 " + HEADER_A);
        connection.close();
    }
}

// Header blocks longer than the text are cut to it; a FETCH the server adds
// (a flag changed elsewhere) gives nothing; UIDs in runs go as ranges.
TEST(ImapCommands, HeadersCutToTheTextAndUpdatesLeftOut)
{
    const std::string longHeader = "Subject: " + std::string(300, 's') + "\r\n\r\n";
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.90", imapGreeted({
        expect(std::string("a1 UID FETCH 3:5,9,11:12 ") + HEADER_ITEMS + "\r\n"),
        send("* 1 FETCH (FLAGS (\\Seen))\r\n" + fetched(2, 3, 5000000000u, longHeader) +
             "* 3 FETCH (UID 4 RFC822.SIZE 10 BODY[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)] NIL)\r\n"
             "* 4 FETCH (UID 5 RFC822.SIZE 12 BODY[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)] \"Subject: q\")\r\n"
             "a1 OK\r\n"),
    })));
    ImapConnection connection;
    ASSERT_EQ(openImap(&connection, "127.0.0.90"), IMAP_GREETED);
    LentText text(64);
    MessageEntry entry;
    text.lendTo(&entry);
    HeaderRecord record;
    const unsigned uids[] = {3, 4, 5, 9, 11, 12};
    EXPECT_EQ(connection.fetchHeaders(uids, 6, &entry, HeaderRecord::sink, &record), 1);
    entry.takeText();
    EXPECT_TRUE(text.guardIntact());
    ASSERT_EQ(record.lines.size(), 2u);
    EXPECT_EQ(record.lines[0], "3 2147483647 " + longHeader.substr(0, 63));
    EXPECT_EQ(record.lines[1], "5 12 Subject: q");
    connection.close();
}

}  // namespace

namespace {

// More untagged responses than one command may meet end the conversation
// before its completion is read.
TEST(ImapCommands, UntaggedResponsesAreBoundedPerCommand)
{
    std::string many;
    for (int i = 0; i <= IMAP_RESPONSES_PER_COMMAND; i++) many += "* 1 EXISTS\r\n";
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.94", imapGreeted({
        expect("a1 CAPABILITY\r\n"),
        send(many.substr(0, many.size() - 12) + "a1 OK\r\n"),
        expect("a2 CAPABILITY\r\n"),
        send(many + "a2 OK\r\n"),
    })));
    ImapConnection connection;
    ASSERT_EQ(openImap(&connection, "127.0.0.94"), IMAP_GREETED);
    EXPECT_EQ(connection.capability(), 1);
    EXPECT_EQ(connection.capability(), -1);
    EXPECT_EQ(connection.failure, FAILURE_NO_ANSWER);
    connection.close();
}

// A server that sends a byte every half second never lets a receive time
// out, but a response of a few dozen bytes may take IMAP_RESPONSE_SECONDS
// in all: the greeting, whole only after 30 s, fails at that bound.
TEST(ImapCommands, AResponseEndsAtItsBoundHoweverSteadilyItTrickles)
{
    const std::string greeting = "* OK " + std::string(55, 'g') + "\r\n";
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.95", {trickle(greeting, 500)}));
    ImapConnection connection;
    int greeted = -1;
    double seconds = imapSecondsOf([&] { greeted = openImap(&connection, "127.0.0.95"); });
    EXPECT_EQ(greeted, 0);
    EXPECT_EQ(connection.failure, FAILURE_NO_GREETING);
    EXPECT_GE(seconds, IMAP_RESPONSE_SECONDS - 1);
    connection.close();
    EXPECT_EQ(server->received(), "");
}

}  // namespace

namespace {

// A batch larger than the queue: its first lines go out as the later ones
// are begun, and every completion is read in order.
TEST(ImapCommands, ABatchLargerThanTheQueue)
{
    Script steps;
    std::string client;
    std::string replies;
    std::vector<std::string> folders;
    for (int i = 0; i < 24; i++) {
        folders.push_back("F" + std::to_string(i) + std::string(900, 'f'));
        std::string tag = "a" + std::to_string(i + 1);
        std::string line = tag + " EXAMINE \"" + folders.back() + "\"\r\n";
        steps.push_back(expect(line));
        client += line;
        replies += "* " + std::to_string(i) + " EXISTS\r\n" + tag + " OK [READ-ONLY] done\r\n";
    }
    steps.push_back(send(replies));
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.96", imapGreeted(steps)));
    ImapConnection connection;
    ASSERT_EQ(openImap(&connection, "127.0.0.96"), IMAP_GREETED);
    for (const std::string& folder : folders) ASSERT_EQ(connection.beginExamine(folder.c_str()), 1);
    for (unsigned i = 0; i < folders.size(); i++) {
        FolderState state;
        EXPECT_EQ(connection.endExamine(&state), 1);
        EXPECT_EQ(state.exists, i);
    }
    connection.close();
    EXPECT_EQ(server->received(), client);
    EXPECT_GT(client.size(), (size_t)IMAP_QUEUE_BYTES);
}

}  // namespace

namespace {

// A greeting of BYE, a tagged one, a POP3 greeting or none at all: the
// conversation ends unanswered, nothing sent.
TEST(ImapCommands, GreetingsThatAreNone)
{
    const std::vector<std::string> greetings = {
        "* BYE Too many connections\r\n", "a1 OK hello\r\n", "+OK POP3 ready\r\n", "* NO go away\r\n", "",
    };
    std::vector<Script> scripts;
    for (const std::string& greeting : greetings) {
        if (greeting.empty()) scripts.push_back({hangUp()});
        else scripts.push_back({send(greeting), readLine()});
    }
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.97", scripts));
    for (size_t i = 0; i < greetings.size(); i++) {
        SCOPED_TRACE(greetings[i]);
        ImapConnection connection;
        EXPECT_EQ(openImap(&connection, "127.0.0.97"), 0);
        EXPECT_EQ(connection.failure, FAILURE_NO_GREETING);
        EXPECT_EQ(connection.byeReceived, i == 0 ? 1 : 0);
        EXPECT_EQ(connection.capability(), -1);
        connection.close();
        EXPECT_EQ(server->received((int)i), "");
    }
}

}  // namespace

// AUTHENTICATE with an access token, from the server's side: a refusal of
// the mechanism before its continuation sends no token; a second challenge,
// or a login after the client gave up, ends the conversation.
TEST(ImapCommands, TokenLoginsTheServerDoesNotEnd)
{
    struct Row {
        const char* name;
        const char* greeting;
        Script steps;
        std::string sent;
        int result;
        int lost;
    } rows[] = {
        {"refused at once",
         "* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready\r\n",
         {expect("a1 AUTHENTICATE XOAUTH2\r\n"), send("a1 NO Unsupported mechanism\r\n")},
         "a1 AUTHENTICATE XOAUTH2\r\n", 0, 0},
        {"challenged twice",
         "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=OAUTHBEARER] ready\r\n",
         {expect("a1 AUTHENTICATE OAUTHBEARER dG9rZW4=\r\n"), send("+ e30=\r\n"), expect("AQ==\r\n"),
          send("+ e30=\r\n"), readLine()},
         "a1 AUTHENTICATE OAUTHBEARER dG9rZW4=\r\nAQ==\r\n", -1, 1},
        {"logged in after giving up",
         "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] ready\r\n",
         {expect("a1 AUTHENTICATE XOAUTH2 dG9rZW4=\r\n"), send("+ e30=\r\n"), expect("\r\n"), send("a1 OK in\r\n"),
          readLine()},
         "a1 AUTHENTICATE XOAUTH2 dG9rZW4=\r\n\r\n", -1, 1},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.139", imapGreeted(row.steps, row.greeting)));
        ImapConnection connection;
        ASSERT_EQ(openImap(&connection, "127.0.0.139"), IMAP_GREETED);
        EXPECT_EQ(connection.authenticateWithToken(connection.oauthMechanism(), "dG9rZW4="), row.result);
        EXPECT_EQ(connection.lost, row.lost);
        EXPECT_EQ(connection.authenticated, 0);
        connection.close();
        EXPECT_EQ(server->received(), row.sent);
    }
}
