// The command exchanges: the lines the client sends and how it reads the
// status lines that come back.
#include <gtest/gtest.h>

#include "base/message_entry.h"
#include "tests/pop3/session.h"

namespace {

// greeted() puts the greeting in front, and each expect/send pair then serves one client call, so
// the calls below must keep the order of the script. Comparing everything the server received with
// the five lines at the end shows that the client sent nothing else in between.
TEST(Commands, ALoginAndCountTranscript)
{
    ScriptedServer server("127.0.0.30", greeted({
        expect("USER joe\r\n"), send("+OK\r\n"),
        expect("PASS secret\r\n"), send("+OK logged in\r\n"),
        expect("STAT\r\n"), send("+OK 3 4500\r\n"),
        expect("LIST 2\r\n"), send("+OK 2 1200\r\n"),
        expect("QUIT\r\n"), send("+OK bye\r\n"),
    }));
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.30"));
    EXPECT_EQ(connection.user("joe"), 1);
    EXPECT_EQ(connection.pass("secret"), 1);
    // Starting at -1 exposes a stat that returns 1 without storing its numbers.
    int count = -1, total = -1;
    EXPECT_EQ(connection.stat(&count, &total), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(total, 4500);
    MessageEntry entry;
    EXPECT_EQ(connection.list(&entry, 2), 1);
    EXPECT_EQ(entry.number, 2);
    EXPECT_EQ(entry.size, 1200);
    EXPECT_EQ(connection.quit(), 1);
    connection.close();
    EXPECT_EQ(server.received(), "USER joe\r\nPASS secret\r\nSTAT\r\nLIST 2\r\nQUIT\r\n");
}

// Covers the edges of line building: an empty argument keeps the space after the keyword, message
// number 0 is written out like any other number, and a text argument takes the place of the
// number. A -ERR reply gives 0 from user, pass and quit alike.
TEST(Commands, LinesOfEveryForm)
{
    ScriptedServer server("127.0.0.31", greeted({
        expect("USER \r\n"), send("-ERR who?\r\n"),
        expect("PASS " + std::string(31, 'p') + "\r\n"), send("-ERR no\r\n"),
        expect("DELE 0\r\n"), send("+OK\r\n"),
        expect("RETR 12345\r\n"), send("+OK\r\n"),
        expect("TOP 7 0\r\n"), send("+OK\r\n"),
        expect("QUIT\r\n"), send("-ERR\r\n"),
    }));
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.31"));
    EXPECT_EQ(connection.user(""), 0);
    EXPECT_EQ(connection.pass(std::string(31, 'p').c_str()), 0);
    // command returns the length of the status line rather than a yes or no: "+OK\r\n" is 5 bytes.
    EXPECT_EQ(connection.command(KEYWORD_DELE, nullptr, 0), 5);
    EXPECT_EQ(connection.command(KEYWORD_RETR, nullptr, 12345), 5);
    // The text "7 0" wins over the number; the 99 must not appear in the line the server expects.
    EXPECT_EQ(connection.command(KEYWORD_TOP, "7 0", 99), 5);
    EXPECT_EQ(connection.quit(), 0);
    connection.close();
}

// The longest login texts go out whole: a USER line of the 255 octets that
// a command line may have, a PASS line with a password of 255 characters.
// A USER line that would be longer is not sent at all; nor is anything cut.
TEST(Commands, LongestLoginLines)
{
    // "USER " is 5 octets and the line end 2, so 5 + 248 + 2 = 255. The PASS line comes to 5 + 255
    // + 2 = 262 octets, so the limit on the USER line does not hold for it.
    const std::string longestId(248, 'u');
    const std::string longestPassword(255, 'p');
    ScriptedServer server("127.0.0.201", greeted({
        expect("USER " + longestId + "\r\n"), send("+OK\r\n"),
        expect("PASS " + longestPassword + "\r\n"), send("+OK logged in\r\n"),
        expect("QUIT\r\n"), send("+OK bye\r\n"),
    }));
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.201"));
    // One character too many gives 0 with nothing sent, and the connection stays usable. Had any
    // of it gone out, the script would meet the wrong first line and the transcript below would
    // differ.
    EXPECT_EQ(connection.user((longestId + "u").c_str()), 0);
    EXPECT_EQ(connection.user(longestId.c_str()), 1);
    EXPECT_EQ(connection.pass((longestPassword + "p").c_str()), 0);
    EXPECT_EQ(connection.pass(longestPassword.c_str()), 1);
    EXPECT_EQ(connection.quit(), 1);
    connection.close();
    EXPECT_EQ(server.received(),
              "USER " + longestId + "\r\nPASS " + longestPassword + "\r\nQUIT\r\n");
    EXPECT_EQ(("USER " + longestId + "\r\n").size(), 255u);
}

// One server reply with what both readers make of it. list is held to result, first and second as
// they stand; stat is held to them only where count is true, and otherwise must return 0 and leave
// both outputs alone. For "+OK 3x 5" list returns 1 and stores 3, while stat refuses.
struct CountCase {
    const char* reply;
    int result;
    int first;
    // Stays -7 where the reply has no readable second number. That alone does not make stat fail:
    // "+OK 3" gives 1 with the total untouched.
    int second;
    // STAT takes the first number as a count of messages: digits that fit
    // an int, nothing else. Otherwise it refuses the reply.
    bool count;
};

// Outputs start at -7 so that an output left unchanged shows.
const CountCase COUNT_CASES[] = {
    {"+OK 3 4500\r\n", 1, 3, 4500, true},
    {"+OK\r\n", 1, -7, -7, false},
    {"+OK 3\r\n", 1, 3, -7, true},
    {"+OK x 5\r\n", 1, -7, -7, false},
    {"+OK 3 octets\r\n", 1, 3, -7, true},
    {"+OK\t-2 \t+8 messages\r\n", 1, -2, 8, false},
    {"+OK +2 8\r\n", 1, 2, 8, false},
    {"+OK 3x 5\r\n", 1, 3, -7, false},
    {"+OK 0 0\r\n", 1, 0, 0, true},
    {"+OK 2147483647 0\r\n", 1, 2147483647, 0, true},
    {"+OK 2147483648 0\r\n", 1, 2147483647, 0, false},
    {"+OK 99999999999 1\r\n", 1, 2147483647, 1, false},
    {"+OK 000000000000000000000000000007 1\r\n", 1, 7, 1, true},
    {"-ERR 3 4500\r\n", 0, -7, -7, false},
    {"+ok 3 4500\r\n", 0, -7, -7, false},
};

// All rows share one connection, so a reply that was not consumed to its line end would also upset
// the rows after it.
TEST(Commands, StatReadsACountAndASize)
{
    Script steps;
    for (const CountCase& c : COUNT_CASES) {
        steps.push_back(expect("STAT\r\n"));
        steps.push_back(send(c.reply));
    }
    ScriptedServer server("127.0.0.32", greeted(steps));
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.32"));
    for (const CountCase& c : COUNT_CASES) {
        int count = -7, total = -7;
        EXPECT_EQ(connection.stat(&count, &total), c.count ? 1 : 0) << c.reply;
        // A refused reply must not leave half a result: "+OK 2147483648 0" would give list the
        // capped 2147483647, but here the count has to stay -7.
        EXPECT_EQ(count, c.count ? c.first : -7) << c.reply;
        EXPECT_EQ(total, c.count ? c.second : -7) << c.reply;
    }
    connection.close();
}

// The request is for message 4 in every row, yet the entry must carry the number from the reply.
// "+OK 3 4500" therefore stores 3, and a reply without numbers leaves the field as it was instead
// of filling in 4.
TEST(Commands, ListTakesTheNumberTheServerNames)
{
    Script steps;
    for (const CountCase& c : COUNT_CASES) {
        steps.push_back(expect("LIST 4\r\n"));
        steps.push_back(send(c.reply));
    }
    // One exchange beyond the table, well formed but naming another message than the one asked
    // for; it is still accepted with 1.
    steps.push_back(expect("LIST 4\r\n"));
    steps.push_back(send("+OK 5 77\r\n"));
    ScriptedServer server("127.0.0.33", greeted(steps));
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.33"));
    for (const CountCase& c : COUNT_CASES) {
        MessageEntry entry;
        entry.number = -7;
        entry.size = -7;
        EXPECT_EQ(connection.list(&entry, 4), c.result) << c.reply;
        EXPECT_EQ(entry.number, c.first) << c.reply;
        EXPECT_EQ(entry.size, c.second) << c.reply;
    }
    MessageEntry entry;
    EXPECT_EQ(connection.list(&entry, 4), 1);
    EXPECT_EQ(entry.number, 5);
    EXPECT_EQ(entry.size, 77);
    connection.close();
}

// The second reply is cut inside a number: "45" and "00" must be joined before parsing, or the
// total would come out as 45.
TEST(Commands, StatusLineSplitOverChunksCountsEveryChunk)
{
    ScriptedServer server("127.0.0.34", greeted({
        expect("STAT\r\n"), sendChunks({"+O", "K 3 ", "4500\r\n"}),
        expect("STAT\r\n"), sendChunks({"+OK 3 45", "00\r\n"}),
    }));
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.34"));
    // The bytes of all chunks are added up: 2 + 4 + 6 = 12. The -1 stands for no number, so the
    // line is a bare STAT.
    EXPECT_EQ(connection.command(KEYWORD_STAT, nullptr, -1), 12);
    int count = 0, total = 0;
    EXPECT_EQ(connection.stat(&count, &total), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(total, 4500);
    connection.close();
}

TEST(Commands, NoStatusLine)
{
    // A hang-up ends the exchange short of the time-out; the others wait it
    // out once.
    const double timedOut = IO_TIMEOUT_SECONDS - 0.5;
    // A way for the status line to fail to arrive, with the range of seconds in which command must
    // give up. A good "+OK" at the start does not help if the line end is missing.
    struct Case {
        const char* address;
        Step step;
        double atLeast;
        double atMost;
    } cases[] = {
        {"127.0.0.35", hangUp(), 0.0, timedOut},
        {"127.0.0.36", send("+OK but the line never ends"), timedOut, HANG_FACTOR * IO_TIMEOUT_SECONDS},
        {"127.0.0.37", stall(), timedOut, HANG_FACTOR * IO_TIMEOUT_SECONDS},
    };
    for (const Case& c : cases) {
        ScriptedServer server(c.address, greeted({expect("STAT\r\n"), c.step}));
        Pop3Connection connection;
        ASSERT_TRUE(openAndGreet(&connection, c.address));
        // Neither a length nor the expected -1, so a result that was never assigned cannot pass.
        int result = -2;
        double seconds = secondsOf([&] { result = connection.command(KEYWORD_STAT, nullptr, -1); });
        EXPECT_EQ(result, -1) << c.address;
        EXPECT_GE(seconds, c.atLeast) << c.address;
        EXPECT_LT(seconds, c.atMost) << c.address;
        connection.close();
    }
}

// user, stat and quit return 0 for a lost connection just as for -ERR, whereas command returns -1.
// The later calls run on the connection the server has already ended and must fail too, without
// touching their outputs.
TEST(Commands, FailedExchangesGiveZero)
{
    ScriptedServer server("127.0.0.38", greeted({expect("USER joe\r\n"), hangUp()}));
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.38"));
    EXPECT_EQ(connection.user("joe"), 0);
    int count = -7, total = -7;
    EXPECT_EQ(connection.stat(&count, &total), 0);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(connection.quit(), 0);
    connection.close();
}

// A status line longer than the buffer keeps its start and is read through
// to its line end, so the next command meets its own reply.
TEST(Commands, OverlongStatusLinesStayInStep)
{
    // The numbers stand ahead of the 700 filler characters, so the part that is kept is enough to
    // parse.
    std::string longLine = "+OK 3 4500 " + std::string(700, 'x') + "\r\n";
    ScriptedServer server("127.0.0.39", greeted({
        expect("STAT\r\n"), send(longLine),
        expect("STAT\r\n"), sendChunks({"+OK 4 " + std::string(250, 'y'), std::string(250, 'y'), "z\r\n"}),
        expect("QUIT\r\n"), send("+OK bye\r\n"),
    }));
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.39"));
    int count = 0, total = 0;
    EXPECT_EQ(connection.stat(&count, &total), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(total, 4500);
    // This reply comes in three chunks with its line end only in the last. It has no second
    // number, so only the count is checked.
    EXPECT_EQ(connection.stat(&count, &total), 1);
    EXPECT_EQ(count, 4);
    // If the tail of an overlong line were still unread, quit would take it for its own reply and
    // not give 1.
    EXPECT_EQ(connection.quit(), 1);
    connection.close();
    EXPECT_EQ(server.received(), "STAT\r\nSTAT\r\nQUIT\r\n");
}

// Both lines end at last, so only the limits can fail them: megabytes
// before the line end, and a byte a second for longer than the wide bound.
TEST(Commands, EndlessStatusLineEndsInBoundedTime)
{
    std::string megabytes = "+OK " + std::string(4 << 20, 'm') + "\r\n";
    // Serves as the upper limit and also sizes the trickled line: at one byte per 1000 ms, that
    // many characters plus 10 put the line end beyond the limit. A byte each second keeps
    // satisfying the single waits, so a bound on the whole line has to stop it.
    const double trickleSeconds = HANG_FACTOR * STATUS_LINE_SECONDS;
    struct Case {
        const char* address;
        Step step;
        double atLeast;
        double atMost;
    } cases[] = {
        {"127.0.0.40", send(megabytes), 0.0, trickleSeconds},
        {"127.0.0.41", trickle("+OK " + std::string((size_t)trickleSeconds + 10, 't') + "\r\n", 1000),
         STATUS_LINE_SECONDS - 0.5, trickleSeconds},
    };
    for (const Case& c : cases) {
        // The closing stall() keeps the server from ending the conversation itself, so that -1
        // comes from the client's own limits.
        ScriptedServer server(c.address, greeted({expect("STAT\r\n"), c.step, stall()}));
        Pop3Connection connection;
        ASSERT_TRUE(openAndGreet(&connection, c.address));
        int result = -2;
        double seconds = secondsOf([&] { result = connection.command(KEYWORD_STAT, nullptr, -1); });
        EXPECT_EQ(result, -1) << c.address;
        EXPECT_GE(seconds, c.atLeast) << c.address;
        EXPECT_LT(seconds, c.atMost) << c.address;
        connection.close();
    }
}

}  // namespace

// AUTH in two steps: the response goes on its own line after the server's
// continuation, whatever its length; without a continuation nothing of it
// goes out.
TEST(Commands, AuthInTwoSteps)
{
    const std::string response(6000, 'A');
    // One login attempt: the server's script, the value authenticate must return and every byte
    // the client may send. A final -ERR gives 0, a connection lost before the final status gives
    // -1. A second continuation is answered with an empty line so that the server can go on to its
    // final status, which is then read.
    struct Row {
        const char* what;
        Script server;
        int result;
        std::string sent;
    } rows[] = {
        {"logged in", {expect("AUTH XOAUTH2\r\n"), send("+ \r\n"), expect(response + "\r\n"), send("+OK\r\n")}, 1,
         "AUTH XOAUTH2\r\n" + response + "\r\n"},
        {"a bare continuation", {expect("AUTH XOAUTH2\r\n"), send("+\r\n"), expect(response + "\r\n"), send("+OK\r\n")},
         1, "AUTH XOAUTH2\r\n" + response + "\r\n"},
        {"the mechanism refused", {expect("AUTH XOAUTH2\r\n"), send("-ERR no such mechanism\r\n")}, 0,
         "AUTH XOAUTH2\r\n"},
        {"a challenge answered", {expect("AUTH XOAUTH2\r\n"), send("+ \r\n"), expect(response + "\r\n"),
                                  send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n"), expect("\r\n"), send("-ERR failed\r\n")},
         0, "AUTH XOAUTH2\r\n" + response + "\r\n\r\n"},
        {"cut off", {expect("AUTH XOAUTH2\r\n"), send("+ \r\n"), expect(response + "\r\n"), hangUp()}, -1,
         "AUTH XOAUTH2\r\n" + response + "\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Every row uses the same address, so server and connection live inside the loop body and
        // are gone before the next row listens there.
        ScriptedServer server("127.0.0.249", greeted(row.server));
        Pop3Connection connection;
        ASSERT_TRUE(openAndGreet(&connection, "127.0.0.249"));
        EXPECT_EQ(connection.authenticate(0, response.c_str()), row.result);
        connection.close();
        // The return value alone would not show a response sent too early; for the refused
        // mechanism the transcript must end after the AUTH line.
        EXPECT_EQ(server.received(), row.sent);
    }
}
