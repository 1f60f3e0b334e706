// The response reader: what each kind of response gives, in whatever
// pieces it comes, and where the reader gives up.
#include <gtest/gtest.h>

#include "tests/imap/reader_transcript.h"

namespace {

// Feeds bytes to the response reader and compares the transcript of what it hands on with an
// expected one. A table of valid responses is read whole, split at every offset and byte by byte;
// literals are moved through every position; other inputs must fail with a given error. The
// remaining tests use the reader without the table, for what it consumes, where it cuts long
// fields and how it passes on a very long SEARCH. A failed reader does not recover, so each input
// gets a fresh one.
struct ReadCase {
    const char* bytes;
    const char* read;  // the responses, one line each
};

// In the expected text "#172" is the number before the keyword, "=4392" the value of a numeric
// code, "code:" a token inside the brackets, and the digit behind a parenthesis its depth. So "(("
// gives [(1] [(2]. Literals show their size and bytes, and their content is not parsed: {2} with
// "()" does not change the depth. A number too large for 64 bits stays at 18446744073709551615.
// The keyword is matched in any case, and a bare LF ends a line too.
const ReadCase READ_CASES[] = {
    {"* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] Dovecot ready.\r\n",
     "untagged OK [CAPABILITY] text=Dovecot ready. [code:atom IMAP4rev1] [code:atom STARTTLS] "
     "[code:atom LOGINDISABLED]\n"},
    {"a1 OK LOGIN completed\r\n", "tagged a1 OK text=LOGIN completed\n"},
    {"a2 NO [ALERT] Mailbox is over quota\r\n", "tagged a2 NO [ALERT] text=Mailbox is over quota\n"},
    {"a3 BAD\r\n", "tagged a3 BAD\n"},
    {"a3 ok done\n", "tagged a3 OK text=done\n"},
    {"* 172 EXISTS\r\n* 3 EXPUNGE\r\n", "untagged #172 EXISTS\nuntagged #3 EXPUNGE\n"},
    {"* OK [UIDVALIDITY 3857529045] UIDs valid\r\n* OK [UIDNEXT 4392] Predicted next UID\r\n",
     "untagged OK [UIDVALIDITY]=3857529045 text=UIDs valid [code:number 3857529045]\n"
     "untagged OK [UIDNEXT]=4392 text=Predicted next UID [code:number 4392]\n"},
    {"* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited\r\n",
     "untagged OK [PERMANENTFLAGS] text=Limited [code:(1] [code:atom \\Deleted] [code:atom \\Seen] "
     "[code:atom \\*] [code:)1]\n"},
    {"* OK [READ-ONLY]\r\n", "untagged OK [READ-ONLY]\n"},
    {"* BYE Autologout; idle for too long\r\n", "untagged BYE text=Autologout; idle for too long\n"},
    {"* PREAUTH IMAP4rev1 server logged in as Smith\r\n",
     "untagged PREAUTH text=IMAP4rev1 server logged in as Smith\n"},
    {"+ Ready for literal data\r\n+\r\n+ \r\n", "continuation text=Ready for literal data\ncontinuation\ncontinuation\n"},
    {"* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR\r\n",
     "untagged CAPABILITY [atom IMAP4rev1] [atom AUTH=PLAIN] [atom SASL-IR]\n"},
    {"* SEARCH 2 84 882\r\n* SEARCH\r\n", "untagged SEARCH [number 2] [number 84] [number 882]\nuntagged SEARCH\n"},
    {"* STATUS \"Lists/Dev\" (MESSAGES 231 UIDNEXT 44292)\r\n",
     "untagged STATUS [quoted Lists/Dev] [(1] [atom MESSAGES] [number 231] [atom UIDNEXT] [number 44292] [)1]\n"},
    {"* STATUS {4}\r\nA\"\\B (MESSAGES 1)\r\n",
     "untagged STATUS [literal{4} A\"\\B] [(1] [atom MESSAGES] [number 1] [)1]\n"},
    {"* 12 FETCH (UID 345 RFC822.SIZE 44827 BODY[HEADER.FIELDS (FROM SUBJECT)] {11}\r\nFrom: a\r\n\r\n)\r\n",
     "untagged #12 FETCH [(1] [atom UID] [number 345] [atom RFC822.SIZE] [number 44827] "
     "[atom BODY[HEADER.FIELDS (FROM SUBJECT)]] [literal{11} From: a\r\n\r\n] [)1]\n"},
    {"* 1 FETCH (BODY[] {0}\r\n UID 7)\r\n", "untagged #1 FETCH [(1] [atom BODY[]] [literal{0} ] [atom UID] [number 7] [)1]\n"},
    {"* 1 FETCH (BODY[]<0> {3+}\r\nabc)\r\n", "untagged #1 FETCH [(1] [atom BODY[]<0>] [literal{3} abc] [)1]\n"},
    {"* 2 FETCH (FLAGS (\\Seen) BODY[HEADER] NIL X \"q\\\"t\\\\\")\r\n",
     "untagged #2 FETCH [(1] [atom FLAGS] [(2] [atom \\Seen] [)2] [atom BODY[HEADER]] [NIL] [atom X] "
     "[quoted q\"t\\] [)1]\n"},
    {"* LIST (\\HasNoChildren) \"/\" {5}\r\nIN\r\nX\r\n",
     "untagged LIST [(1] [atom \\HasNoChildren] [)1] [quoted /] [literal{5} IN\r\nX]\n"},
    {"* 4 FETCH ((( {2}\r\n()))) nil\r\n",
     "untagged #4 FETCH [(1] [(2] [(3] [literal{2} ()] [)3] [)2] [)1] [NIL]\n"},
    {"* 1 FETCH (UID 99999999999999999999999)\r\n",
     "untagged #1 FETCH [(1] [atom UID] [number 18446744073709551615] [)1]\n"},
};

// Gives the responses joined with a line end behind each, so a case with two responses expects two
// lines. The cuts are offsets into the bytes, and an empty list feeds them in one piece.
std::string readAll(const ReadCase& c, const std::vector<size_t>& cuts, int* failures)
{
    ReaderTranscript t;
    t.feed(c.bytes, cuts);
    *failures = t.failures;
    std::string out;
    for (const std::string& line : t.responses) out += line + "\n";
    return out;
}

TEST(ResponseReader, ReadsEveryKindOfResponse)
{
    for (const ReadCase& c : READ_CASES) {
        int failures = 0;
        EXPECT_EQ(readAll(c, {}, &failures), c.read) << c.bytes;
        // Checked apart from the text, because a reader could give the right responses and still
        // fail behind them.
        EXPECT_EQ(failures, 0) << c.bytes;
    }
}

// Split at every offset into two pieces, and into pieces of one byte: the
// same responses, token for token and byte for byte.
TEST(ResponseReader, GivesTheSameInAnyChunking)
{
    for (const ReadCase& c : READ_CASES) {
        size_t size = strlen(c.bytes);
        // Runs from 1 to size - 1, so neither piece is empty: the 8 bytes of "a3 BAD\r\n" are
        // split in 7 ways.
        for (size_t split = 1; split < size; split++) {
            int failures = 0;
            EXPECT_EQ(readAll(c, {split}, &failures), c.read) << c.bytes << " split at " << split;
            EXPECT_EQ(failures, 0);
        }
        std::vector<size_t> everyByte;
        // A cut at every inner offset leaves pieces of one byte, so the reader must carry its
        // whole state from one call to the next.
        for (size_t at = 1; at < size; at++) everyByte.push_back(at);
        int failures = 0;
        EXPECT_EQ(readAll(c, everyByte, &failures), c.read) << c.bytes << " byte by byte";
        EXPECT_EQ(failures, 0);
    }
}

// A literal in every position of a response, split at each of its
// boundaries: the size, the line end behind it, its bytes and what follows.
TEST(ResponseReader, LiteralsAtEveryPositionAndBoundary)
{
    // The five bytes hold a closing parenthesis and a quote. Read as tokens they would end a list
    // or open a string, so only a reader that counts the bytes gets through.
    const std::string literal = "{5}\r\nab)c\"";
    const std::vector<std::string> shapes = {
        "* 1 FETCH (@ ATOM)\r\n", "* 1 FETCH (ATOM @)\r\n", "* 1 FETCH ((@) ATOM)\r\n",
        "* 1 FETCH (ATOM (@))\r\n", "* STATUS @ (MESSAGES 1)\r\n", "* LIST () \"/\" @\r\n",
    };
    for (const std::string& shape : shapes) {
        std::string bytes = shape;
        // The @ marks the place of the literal and must occur once in each shape, as only the
        // first one is replaced.
        bytes.replace(bytes.find('@'), 1, literal);
        ReaderTranscript whole;
        whole.feed(bytes);
        // Has to stop the test here, since the next line and the loops use the first response.
        ASSERT_EQ(whole.responses.size(), 1u) << bytes;
        EXPECT_NE(whole.responses[0].find("[literal{5} ab)c\"]"), std::string::npos) << whole.responses[0];
        for (size_t a = 1; a < bytes.size(); a++) {
            // Two cuts make three pieces, so a short middle piece falls on every boundary of the
            // literal. The LIST shape has 26 bytes with its literal, which gives 25 * 24 / 2 = 300
            // pairs of cuts.
            for (size_t b = a + 1; b < bytes.size(); b++) {
                ReaderTranscript t;
                t.feed(bytes, {a, b});
                // Stops at the first difference, which names the bytes and both cuts, instead of
                // reporting hundreds of pairs.
                ASSERT_EQ(t.responses, whole.responses) << bytes << " cut at " << a << " and " << b;
            }
        }
    }
}

TEST(ResponseReader, TakesNoByteBehindAResponse)
{
    ReaderTranscript t;
    const std::string bytes = "a1 OK done\r\n* 3 EXISTS\r\n";
    int taken = 0;
    EXPECT_EQ(t.reader.feed(bytes.data(), (int)bytes.size(), &taken), READER_DONE);
    // "a1 OK done\r\n" is 12 bytes. The reader stops there although more was offered, and the
    // caller must pass the rest in a new call.
    EXPECT_EQ(taken, 12);
    EXPECT_EQ(t.reader.feed(bytes.data() + taken, (int)bytes.size() - taken, &taken), READER_DONE);
    // The count is that of this call alone, not a running total: the second response has 12 bytes
    // as well.
    EXPECT_EQ(taken, 12);
    EXPECT_EQ(t.reader.response.number, 3u);
}

// Holds a std::string, unlike ReadCase, because several inputs are built from the reader's limits.
struct FailCase {
    std::string bytes;
    int error;
};

TEST(ResponseReader, GivesUpWhereTheGrammarOrABoundIsBroken)
{
    // Each input breaks one rule and names the error it must give. The bounds are overstepped by
    // as little as one: 1048577 is a byte more than 1 MiB, and the nesting goes one level past its
    // limit. The row of open parentheses has no line end, so it fails only if the reader gives up
    // at the parenthesis itself.
    const std::vector<FailCase> cases = {
        {"a1 MAYBE done\r\n", READER_ERROR_SYNTAX},
        {" a1 OK\r\n", READER_ERROR_SYNTAX},
        {"*  OK\r\n", READER_ERROR_SYNTAX},
        {"* 1 FETCH (UID 3\r\n", READER_ERROR_SYNTAX},
        {"* 1 FETCH (UID 3))\r\n", READER_ERROR_SYNTAX},
        {"* OK [ALERT\r\n", READER_ERROR_SYNTAX},
        {"a1 OK x\ry\r\n", READER_ERROR_SYNTAX},
        {"* 1 FETCH (X \"a\\b\")\r\n", READER_ERROR_SYNTAX},
        {"* 1 FETCH (X {3x}\r\nabc)\r\n", READER_ERROR_SYNTAX},
        {"* 1 FETCH (X {}\r\n)\r\n", READER_ERROR_SYNTAX},
        {"* 1 FETCH (X {3}abc)\r\n", READER_ERROR_SYNTAX},
        {"* 1 FETCH (X \"a\r\n", READER_ERROR_SYNTAX},
        {"* 1 FETCH (BODY[] {4294967296}\r\n", READER_ERROR_LITERAL_TOO_LARGE},
        {"* 1 FETCH (BODY[] {1048577}\r\n", READER_ERROR_LITERAL_TOO_LARGE},
        {"* 1 FETCH (BODY[] {99999999999999999999999999}\r\n", READER_ERROR_LITERAL_TOO_LARGE},
        {"* OK " + std::string(READER_LINE_LIMIT, 'x') + "\r\n", READER_ERROR_LINE_TOO_LONG},
        {"* 1 FETCH " + std::string(READER_DEPTH_LIMIT + 1, '('), READER_ERROR_TOO_DEEP},
        {"* 1 FETCH (X" + std::string(READER_DEPTH_LIMIT + 1, '[') + "\r\n", READER_ERROR_TOO_DEEP},
    };
    std::string manyTokens = "* LIST";
    // The loop includes the limit, so it adds one token more than is allowed.
    for (int i = 0; i <= READER_TOKEN_LIMIT; i++) manyTokens += " a";
    std::vector<FailCase> all = cases;
    all.push_back({manyTokens + "\r\n", READER_ERROR_TOO_MANY_TOKENS});
    for (const FailCase& c : all) {
        ReaderTranscript t;
        t.feed(c.bytes);
        // The messages show 60 bytes at most, since some inputs are as long as the line limit.
        EXPECT_EQ(t.failures, 1) << c.bytes.substr(0, 60);
        EXPECT_EQ(t.reader.error, c.error) << c.bytes.substr(0, 60);
        // What was read before the error must not come out as a response.
        EXPECT_TRUE(t.responses.empty());
        // Once failed, it stays failed.
        int taken = 0;
        EXPECT_EQ(t.reader.feed("a1 OK\r\n", 7, &taken), READER_FAILED);
    }
}

// The literal announced as 4 GiB fails as soon as its size is read, before
// the line end behind it.
TEST(ResponseReader, AHugeLiteralFailsAtItsSize)
{
    ReaderTranscript t;
    // 4294967296 is 2^32, one more than 32 bits can hold. Not even the closing brace has come when
    // the reader must refuse it.
    const std::string bytes = "* 1 FETCH (BODY[] {4294967296";
    int taken = 0;
    EXPECT_EQ(t.reader.feed(bytes.data(), (int)bytes.size(), &taken), READER_FAILED);
    EXPECT_EQ(t.reader.error, READER_ERROR_LITERAL_TOO_LARGE);
    EXPECT_LE(taken, (int)bytes.size());
}

// A SEARCH of 100,000 numbers is read within its own line bound, each
// number handed on as it comes; an ordinary line of that length is not.
TEST(ResponseReader, ALongSearchIsReadNumberByNumber)
{
    // The line comes to 588,905 bytes: 8 for the start, 100,000 spaces, 488,895 digits and the
    // line end.
    std::string bytes = "* SEARCH";
    for (int i = 1; i <= 100000; i++) bytes += " " + std::to_string(i);
    bytes += "\r\n";
    struct Count {
        int numbers = 0;
        unsigned long long last = 0;
        // A static function, because it has no object of its own: the context given to setSinks
        // leads it back to the counter.
        static void onToken(void* context, const ImapResponse&, const ImapToken& token)
        {
            Count* c = (Count*)context;
            if (token.kind == TOKEN_NUMBER) {
                c->numbers++;
                c->last = token.number;
            }
        }
    } count;
    ResponseReader reader;
    reader.setSinks(Count::onToken, nullptr, &count);
    int taken = 0;
    // The whole line goes in with one call, and the tokens reach the sink before the call returns.
    EXPECT_EQ(reader.feed(bytes.data(), (int)bytes.size(), &taken), READER_DONE);
    EXPECT_EQ(count.numbers, 100000);
    // With the count, the last number shows that the end of the line was handed on and not only
    // its beginning.
    EXPECT_EQ(count.last, 100000u);

    // The first 8 characters are "* SEARCH", so the LIST carries the very same numbers and differs
    // in its keyword alone.
    std::string list = "* LIST" + bytes.substr(8);
    ReaderTranscript t;
    t.feed(list);
    EXPECT_EQ(t.failures, 1);
}

TEST(ResponseReader, CutsLongFieldsAndReadsOn)
{
    ReaderTranscript t;
    std::string longAtom(1000, 'A');
    // The tag has 103 characters, and the text and the atom 1000 each. Unlike a line that is too
    // long, an overlong field is shortened and the response still completes.
    t.feed("tag" + std::string(100, 't') + " OK " + std::string(1000, 'x') + "\r\n* LIST (" + longAtom + ")\r\n");
    ASSERT_EQ(t.responses.size(), 2u);
    // "LIST" has 4 letters: the reader now holds the second response, so the long first one did
    // not stop it.
    EXPECT_EQ(strlen(t.reader.response.keyword), 4u);
    // "tag" and READER_TAG_SIZE - 4 further letters make one character less than the size. The "
    // OK" behind them shows that the cut falls exactly there.
    EXPECT_NE(t.responses[0].find("tagged tag" + std::string(READER_TAG_SIZE - 4, 't') + " OK"), std::string::npos);
    // The closing bracket directly behind the letters shows that no more than READER_TOKEN_KEPT -
    // 1 of the 1000 were kept.
    EXPECT_NE(t.responses[1].find("[atom " + std::string(READER_TOKEN_KEPT - 1, 'A') + "]"), std::string::npos);
}

}  // namespace
