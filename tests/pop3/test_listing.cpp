// Multi-line lists (CAPA, and LIST or UIDL without an argument): the lines a
// body gives in any chunking, and CAPA's exchange on the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pop3/listing.h"
#include "tests/pop3/session.h"

namespace {

struct Lines {
    std::vector<std::string> lines;
    std::vector<bool> overlong;
};

void collect(void* context, const char* line, int length, bool overlong)
{
    Lines* lines = (Lines*)context;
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
    std::vector<size_t> ends = cuts;
    ends.push_back(body.size());
    for (size_t to : ends) {
        used += reader->feed(body.data() + from, (int)(to - from), collect, lines);
        from = to;
    }
    return used;
}

const std::string BODY = "TOP\r\n..dotted\r\nbare lf\ncr\rinside\r\n\r\nUIDL\r\n.\r\n";
const std::vector<std::string> BODY_LINES = {"TOP", ".dotted", "bare lf", "cr\rinside", "", "UIDL"};

TEST(Listing, EveryOneAndTwoCutsGiveTheSameLines)
{
    for (size_t a = 0; a <= BODY.size(); a++) {
        for (size_t b = a; b <= BODY.size(); b++) {
            ListingReader reader;
            Lines lines;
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
    EXPECT_EQ(lines.lines[0], std::string(LISTING_LINE_SIZE - 1, 'x'));
    EXPECT_TRUE(lines.overlong[0]);
    EXPECT_EQ(lines.lines[1], "UIDL");
    EXPECT_FALSE(lines.overlong[1]);
}

TEST(Listing, AFullStopThatIsNotAloneDoesNotEndIt)
{
    ListingReader reader;
    Lines lines;
    feedCut(&reader, ". \r\n.x\r\n", {}, &lines);
    EXPECT_FALSE(reader.ended);
    EXPECT_EQ(lines.lines, (std::vector<std::string>{" ", "x"}));
}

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
    double seconds = secondsOf([&] { EXPECT_EQ(connection.capa(), -1); });
    EXPECT_LT(seconds, IO_TIMEOUT_SECONDS + 1.5);
    EXPECT_EQ(connection.lost, 1);
    connection.close();
}

}  // namespace
