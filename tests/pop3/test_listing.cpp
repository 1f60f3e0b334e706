// Multi-line lists (CAPA, and LIST or UIDL without an argument): the lines a
// body gives in any chunking, and CAPA's exchange on the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/message_entry.h"
#include "pop3/listing.h"
#include "tests/pop3/session.h"

namespace {

// Two parallel vectors: collect() pushes to both for each line it is given, so overlong[i] speaks
// of lines[i].
struct Lines {
    std::vector<std::string> lines;
    std::vector<bool> overlong;
};

// The callback that feed() calls for a finished line; context is the Lines that feedCut() hands
// through. It copies the bytes, so the collected lines do not depend on how long the reader's
// pointer stays good.
void collect(void* context, const char* line, int length, bool overlong)
{
    Lines* lines = (Lines*)context;
    // The reader gives a length and a NUL behind it as well; a caller may rely on either, so both
    // are held to here.
    EXPECT_EQ(line[length], '\0');
    lines->lines.push_back(std::string(line, length));
    lines->overlong.push_back(overlong);
}

// Feeds the body in the pieces given by cuts (positions in body); gives the
// bytes used in all.
int feedCut(ListingReader* reader, const std::string& body, const std::vector<size_t>& cuts, Lines* lines)
{
    int used = 0;
    size_t from = 0;
    // The cuts must rise and stay within the body: to - from is unsigned, and a step backwards
    // would wrap to a huge length.
    std::vector<size_t> ends = cuts;
    // The body's end serves as the last cut, so an empty list of cuts feeds the whole body in one
    // piece.
    ends.push_back(body.size());
    for (size_t to : ends) {
        // Two equal cuts make a piece of length 0, which the reader must bear without giving a
        // line. The next piece starts at the cut and not behind the bytes used, so bytes the
        // reader leaves behind the end line are not offered again.
        used += reader->feed(body.data() + from, (int)(to - from), collect, lines);
        from = to;
    }
    return used;
}

// One line for each rule: a doubled full stop loses one, a bare LF ends a line, a CR without an LF
// behind it stays in the text, an empty line is still given, and the lone full stop ends the list
// without being given itself.
const std::string BODY = "TOP\r\n..dotted\r\nbare lf\ncr\rinside\r\n\r\nUIDL\r\n.\r\n";
const std::vector<std::string> BODY_LINES = {"TOP", ".dotted", "bare lf", "cr\rinside", "", "UIDL"};

TEST(Listing, EveryOneAndTwoCutsGiveTheSameLines)
{
    for (size_t a = 0; a <= BODY.size(); a++) {
        // Starting b at a covers the single cuts too. BODY has 45 bytes, so a and b run from 0 to
        // 45, which makes 46 * 47 / 2 = 1081 pairs.
        for (size_t b = a; b <= BODY.size(); b++) {
            ListingReader reader;
            Lines lines;
            // The start of a next reply stands behind the end line. The reader must stop in front
            // of it: used comes to 45, not 53, since bytes taken beyond that would be lost to the
            // command that follows.
            int used = feedCut(&reader, BODY + "+OK next", {a, b}, &lines);
            ASSERT_TRUE(reader.ended) << a << " " << b;
            ASSERT_EQ(lines.lines, BODY_LINES) << a << " " << b;
            ASSERT_EQ(used, (int)BODY.size()) << a << " " << b;
        }
    }
}

TEST(Listing, ALongLineKeepsItsStartAndTheNextLineIsWhole)
{
    std::string longLine(LISTING_LINE_SIZE * 3, 'x');
    ListingReader reader;
    Lines lines;
    feedCut(&reader, longLine + "\r\nUIDL\r\n.\r\n", {100, 200, 300}, &lines);
    ASSERT_TRUE(reader.ended);
    ASSERT_EQ(lines.lines.size(), 2u);
    // One byte of LISTING_LINE_SIZE goes to the NUL, so that many less one are kept. The rest of
    // the line is dropped up to its line end and does not come out as further lines, hence the
    // count of 2 above.
    EXPECT_EQ(lines.lines[0], std::string(LISTING_LINE_SIZE - 1, 'x'));
    EXPECT_TRUE(lines.overlong[0]);
    EXPECT_EQ(lines.lines[1], "UIDL");
    EXPECT_FALSE(lines.overlong[1]);
}

TEST(Listing, AFullStopThatIsNotAloneDoesNotEndIt)
{
    ListingReader reader;
    Lines lines;
    // Both lines start with a full stop but have more behind it, so they lose the full stop and
    // count as text: ". " gives " " and ".x" gives "x". With no end line behind them the reader
    // stays open.
    feedCut(&reader, ". \r\n.x\r\n", {}, &lines);
    EXPECT_FALSE(reader.ended);
    EXPECT_EQ(lines.lines, (std::vector<std::string>{" ", "x"}));
}

// What capa() must return (1 for a list read to its end, 0 for a refusal, -1 for a lost
// conversation) and what it must leave in the connection. known is apart from capabilities because
// a list may name nothing of use: that gives 0 capabilities but known 1, while a refusal gives 0
// and 0.
struct CapaCase {
    const char* name;
    Script server;
    int result;
    int capabilities;
    int known;
    int lost;
};

TEST(Capa, Transcripts)
{
    // Words match whole and in either letter case: "uidl" counts, "UIDLX" does not. Mechanisms
    // count behind SASL, parted by spaces or tabs, so a line "XOAUTH2" of its own sets nothing. In
    // the last case TOP had arrived before the cut, yet capabilities must stay 0: half a list is
    // not kept.
    const CapaCase cases[] = {
        {"all it can", {expect("CAPA\r\n"),
                        send("+OK Capability list follows\r\nTOP\r\nuidl\r\nPIPELINING\r\nSTLS\r\n"
                             "USER\r\nSASL PLAIN\r\nRESP-CODES\r\n.\r\n")},
         1, CAPABILITY_TOP | CAPABILITY_UIDL | CAPABILITY_PIPELINING | CAPABILITY_STLS | CAPABILITY_USER, 1, 0},
        {"words that only begin alike", {expect("CAPA\r\n"),
                                         send("+OK\r\nTOPS\r\nUIDLX\r\nX-TOP\r\n.\r\n")},
         1, 0, 1, 0},
        {"in small chunks", {expect("CAPA\r\n"), sendChunks({"+OK\r", "\nTO", "P\r\nUI", "DL\r\n.", "\r\n"})},
         1, CAPABILITY_TOP | CAPABILITY_UIDL, 1, 0},
        {"the OAuth mechanisms", {expect("CAPA\r\n"), send("+OK\r\nSASL PLAIN xoauth2\tOAUTHBEARER\r\n.\r\n")},
         1, CAPABILITY_SASL_XOAUTH2 | CAPABILITY_SASL_OAUTHBEARER, 1, 0},
        {"mechanisms that only begin alike", {expect("CAPA\r\n"),
                                              send("+OK\r\nSASL XOAUTH2X OAUTH XOAUTH\r\nXOAUTH2\r\n.\r\n")},
         1, 0, 1, 0},
        {"refused", {expect("CAPA\r\n"), send("-ERR unknown command\r\n")}, 0, 0, 0, 0},
        {"cut before its end", {expect("CAPA\r\n"), send("+OK\r\nTOP\r\n"), hangUp()}, -1, 0, 0, 1},
    };
    for (const CapaCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server("127.0.0.33", greeted(c.server));
        Pop3Connection connection;
        ASSERT_TRUE(openAndGreet(&connection, "127.0.0.33"));
        EXPECT_EQ(connection.capa(), c.result);
        EXPECT_EQ(connection.capabilities, c.capabilities);
        EXPECT_EQ(connection.capabilitiesKnown, c.known);
        EXPECT_EQ(connection.lost, c.lost);
        connection.close();
        EXPECT_EQ(server.received(), "CAPA\r\n");
    }
}

TEST(Capa, ANeverEndingListFailsWithinItsTime)
{
    ScriptedServer server("127.0.0.34", greeted({expect("CAPA\r\n"), send("+OK\r\nTOP\r\n"), stall()}));
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.34"));
    // The check sits inside the timed call, so the result and the time come from the same run. The
    // server sends one capability and then falls silent, so only the client's own time-out can end
    // the wait.
    double seconds = secondsOf([&] { EXPECT_EQ(connection.capa(), -1); });
    EXPECT_LT(seconds, HANG_FACTOR * IO_TIMEOUT_SECONDS);
    EXPECT_EQ(connection.lost, 1);
    connection.close();
}

// LIST and UIDL without an argument into the window of the newest numbers:
// what the server sends, and what the listing then says of each number.
struct ListingCase {
    const char* name;
    int keyword;
    // The message number that slot 0 stands for; a number n belongs in slot n - first. With first
    // 5, "7 x" lands in slot 2, while 1 and 9 fall outside the three slots.
    int first;
    std::string body;  // behind the status line, the end line included
    int result;
    // The values of first, first + 1 and first + 2: sizes or unique-ids,
    // "-" for none.
    std::vector<std::string> values;
};

// Puts sizes and unique-ids into one form, so that both keywords share a table. A negative size or
// an empty id means that nothing was listed; a size of 0 would show as "0" and not as "-".
std::string valueOf(const MessageListing& listing, int keyword, int slot)
{
    if (keyword == KEYWORD_LIST) return listing.size[slot] < 0 ? "-" : std::to_string(listing.size[slot]);
    return listing.uniqueId[slot][0] == '\0' ? "-" : listing.uniqueId[slot];
}

TEST(ListAll, Transcripts)
{
    const std::string id70(70, 'i');
    // A faulty line costs its own slot and nothing else, so the result stays 1 throughout. A value
    // counts whole or not at all: "3x0" is not read as 3, nor "c c" as "c". The literal "a\x7f"
    // "b" is split because \x7fb would be read as one longer hex escape.
    const ListingCase cases[] = {
        {"sizes", KEYWORD_LIST, 1, "1 120\r\n2 200\r\n3 300\r\n.\r\n", 1, {"120", "200", "300"}},
        {"unique-ids", KEYWORD_UIDL, 1, "1 a\r\n2 b\r\n3 c\r\n.\r\n", 1, {"a", "b", "c"}},
        {"odd spacing", KEYWORD_UIDL, 1, "1\t\taaa \r\n  2  bbb\t\r\n3 c c\r\n.\r\n", 1, {"aaa", "bbb", "-"}},
        {"odd spacing of sizes", KEYWORD_LIST, 1, "1  120\r\n2\t200 \r\n3 3x0\r\n.\r\n", 1, {"120", "200", "-"}},
        {"ids of 70 characters, 71 and bytes outside ! to ~", KEYWORD_UIDL, 1,
         "1 " + id70 + "\r\n2 " + id70 + "j\r\n3 a\x7f" "b\r\n.\r\n", 1, {id70, "-", "-"}},
        {"out of order, missing, outside the window", KEYWORD_UIDL, 5,
         "7 x\r\n1 y\r\n5 z\r\n9 w\r\n99999999999 v\r\n.\r\n", 1, {"z", "-", "x"}},
        {"a number listed twice keeps its first line", KEYWORD_LIST, 1, "1 10\r\n1 11\r\n.\r\n", 1, {"10", "-", "-"}},
        {"overlong line, then a good one", KEYWORD_UIDL, 1, "1 " + std::string(300, 'o') + "\r\n2 b\r\n.\r\n", 1,
         {"-", "b", "-"}},
        {"lines of no number", KEYWORD_LIST, 1, "x 1\r\n-1 5\r\n\r\n2\r\n3 \r\n.\r\n", 1, {"-", "-", "-"}},
    };
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const char* line = c.keyword == KEYWORD_LIST ? "LIST\r\n" : "UIDL\r\n";
        ScriptedServer server("127.0.0.35", greeted({
            expect(line), send("+OK\r\n" + c.body), expect("QUIT\r\n"), send("+OK bye\r\n"),
        }));
        Pop3Connection connection;
        ASSERT_TRUE(openAndGreet(&connection, "127.0.0.35"));
        static MessageListing listing;
        // The listing is static and lives through all the cases, so reset() must clear the slots;
        // otherwise an expected "-" would show a value of the case before.
        listing.reset(c.first, 3);
        int result = c.keyword == KEYWORD_LIST ? connection.listAll(&listing) : connection.uidlAll(&listing);
        EXPECT_EQ(result, c.result);
        // QUIT gets its +OK only if the listing was read exactly to its end line; bytes left over
        // would be taken for this reply.
        EXPECT_EQ(connection.quit(), 1);
        connection.close();
        EXPECT_EQ(server.received(), std::string(line) + "QUIT\r\n");
        std::vector<std::string> values;
        for (int slot = 0; slot < 3; slot++) values.push_back(valueOf(listing, c.keyword, slot));
        EXPECT_EQ(values, c.values);
    }
}

// Refused: 0 and nothing listed, and the conversation goes on; cut before
// its end: -1 and the conversation is lost (the check then fails).
TEST(ListAll, RefusedOrCut)
{
    struct Case {
        const char* name;
        Step reply;
        int result;
        int lost;
    } cases[] = {
        {"refused", send("-ERR not here\r\n"), 0, 0},
        {"cut", send("+OK\r\n1 a\r\n"), -1, 1},
    };
    for (const Case& c : cases) {
        for (int keyword : {KEYWORD_LIST, KEYWORD_UIDL}) {
            SCOPED_TRACE(c.name);
            // Both keywords run against this script, so its first step takes whichever command
            // comes. "1 a" is no valid size, but a bad line alone does not fail a listing, so it
            // is the hang-up that gives -1 for LIST as well.
            ScriptedServer server("127.0.0.36", greeted({readLine(), c.reply, hangUp()}));
            Pop3Connection connection;
            ASSERT_TRUE(openAndGreet(&connection, "127.0.0.36"));
            static MessageListing listing;
            listing.reset(1, 3);
            int result = keyword == KEYWORD_LIST ? connection.listAll(&listing) : connection.uidlAll(&listing);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(connection.lost, c.lost);
            if (c.result == 0) {
                EXPECT_EQ(listing.size[0], -1);
                EXPECT_STREQ(listing.uniqueId[0], "");
            }
            connection.close();
        }
    }
}

// A mailbox of 100,000 messages lists in one reply, of which the window
// keeps the newest 256; the next command meets its own reply.
TEST(ListAll, AHundredThousandLines)
{
    std::string body;
    for (int number = 1; number <= 100000; number++)
        body += std::to_string(number) + " " + std::to_string(1000 + number) + "\r\n";
    ScriptedServer server("127.0.0.37", greeted({
        expect("LIST\r\n"), send("+OK 100000 messages\r\n" + body + ".\r\n"),
        expect("QUIT\r\n"), send("+OK bye\r\n"),
    }));
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.37"));
    static MessageListing listing;
    // With a window of 256 the first number is 100000 - 256 + 1 = 99745, whose size is 100745; the
    // last slot then stands for message 100000.
    listing.reset(100000 - LISTING_WINDOW + 1, LISTING_WINDOW);
    double seconds = secondsOf([&] { EXPECT_EQ(connection.listAll(&listing), 1); });
    // Ten times what it takes under Wine.
    EXPECT_LT(seconds, 15.0);
    for (int slot = 0; slot < LISTING_WINDOW; slot++)
        ASSERT_EQ(listing.size[slot], 1000 + listing.first + slot) << slot;
    EXPECT_EQ(connection.quit(), 1);
    connection.close();
}

// A listing that never ends: it fails after LISTING_LINE_LIMIT lines. Its
// end line comes after more lines than that, so only the count can fail it.
TEST(ListAll, AListingThatNeverEnds)
{
    std::string lines;
    // The division rounds down by less than 1000 lines and the 10 adds 10,000 after the repeat
    // below, so the count passes the limit by at least 9,001 whatever its value. The lines repeat
    // one number: they count against the limit even though they fill no new slot.
    for (int i = 0; i < LISTING_LINE_LIMIT / 1000 + 10; i++) lines += "1 1\r\n";
    std::string thousand;
    for (int i = 0; i < 1000; i++) thousand += lines;
    ScriptedServer server("127.0.0.38", greeted({expect("UIDL\r\n"), send("+OK\r\n" + thousand + ".\r\n"), stall()}));
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.38"));
    static MessageListing listing;
    listing.reset(1, 3);
    EXPECT_EQ(connection.uidlAll(&listing), -1);
    EXPECT_EQ(connection.lost, 1);
    connection.close();
}

// The header requests go out together, and their replies, sent back to back,
// are read in order with the next command meeting its own reply.
TEST(Pipelining, ABatchOnTheWire)
{
    // The server waits for all three requests before it sends a byte, so a client that waited for
    // a reply after each request would get stuck here.
    ScriptedServer server("127.0.0.39", greeted({
        expect("TOP 4 0\r\n"), expect("TOP 5 0\r\n"), expect("TOP 6 0\r\n"),
        send("+OK\r\nMessage-ID: <4@x>\r\n\r\n.\r\n-ERR gone\r\n+OK\r\nMessage-ID: <6@x>\r\n\r\n.\r\n"),
        expect("QUIT\r\n"), send("+OK bye\r\n"),
    }));
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.39"));
    // Set by hand in place of a CAPA exchange, so that the bytes received at the end are the batch
    // and QUIT alone.
    connection.capabilities = CAPABILITY_TOP | CAPABILITY_PIPELINING;
    connection.capabilitiesKnown = 1;
    const int numbers[] = {4, 5, 6};
    ASSERT_EQ(connection.requestHeaders(numbers, 3), 1);
    std::vector<std::string> texts;
    std::vector<int> results;
    for (int i = 0; i < 3; i++) {
        char text[2048] = "";
        MessageEntry entry;
        entry.lendText(text, sizeof text);
        // The entry is given no number: a reply belongs to a request by its order alone. The
        // refused one in the middle must use up its own line and leave the text empty, or message
        // 6 would be read out of step.
        results.push_back(connection.retrieveRequested(&entry));
        entry.takeText();
        texts.push_back(text);
    }
    EXPECT_EQ(results, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(texts, (std::vector<std::string>{"+OK\r\nMessage-ID: <4@x>\r\n\r\n.\r\n", "",
                                               "+OK\r\nMessage-ID: <6@x>\r\n\r\n.\r\n"}));
    EXPECT_EQ(connection.quit(), 1);
    connection.close();
    EXPECT_EQ(server.received(), "TOP 4 0\r\nTOP 5 0\r\nTOP 6 0\r\nQUIT\r\n");
}

}  // namespace
