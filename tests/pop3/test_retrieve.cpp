// Retrieval in both modes: what the client asks for, what lands in the lent
// buffer, and that the next command meets its own reply.
#include <gtest/gtest.h>

#include <string.h>

#include "base/message_entry.h"
#include "tests/pop3/session.h"

namespace {

// No reply in this file contains this character, so a reply byte written into the guard area shows
// up as a change.
const char GUARD = '#';
const int GUARD_BYTES = 64;

// A buffer lent to an entry, with guard bytes behind its capacity.
class LentBuffer {
public:
    LentBuffer(int capacity, const char* former = "former")
        : capacity(capacity), memory(capacity + GUARD_BYTES, GUARD)
    {
        // strncpy stops at the capacity and so leaves the guard alone, but it adds no NUL when the
        // word does not fit: a capacity of 2 holds "fo" unterminated. text() then reports a
        // missing NUL unless the retrieval writes one.
        strncpy(memory.data(), former, capacity);
    }
    // The memory stays owned by this object. The tests declare the entry before the buffer, so the
    // buffer is destroyed first; they call takeText() before that, lest the entry be left pointing
    // at freed memory.
    void lendTo(MessageEntry* entry) { entry->lendText(memory.data(), capacity); }
    // The text up to its NUL, which must lie within the capacity.
    std::string text() const
    {
        // The search is bounded by the capacity, so a missing terminator is reported as text that
        // fails the comparison and is not read past into the guard bytes.
        const void* nul = memchr(memory.data(), '\0', capacity);
        if (nul == nullptr) return "<no NUL within the buffer>";
        return std::string(memory.data(), (const char*)nul - memory.data());
    }
    bool guardIntact() const
    {
        // Starts at the first byte behind the loan, so a NUL written one place too far is caught.
        for (int i = capacity; i < (int)memory.size(); ++i) {
            if (memory[i] != GUARD) return false;
        }
        return true;
    }

private:
    int capacity;
    std::vector<char> memory;
};

// The command that retrieve() must send for a mode: for message 3, "TOP 3 0" for the headers,
// where 0 asks for no body lines, or "RETR 3" for the whole.
std::string commandLine(int mode, int number)
{
    return (mode == RETRIEVE_HEADERS ? "TOP " + std::to_string(number) + " 0" : "RETR " + std::to_string(number)) + "\r\n";
}

std::string joined(const std::vector<std::string>& chunks)
{
    std::string all;
    for (const std::string& chunk : chunks) all += chunk;
    return all;
}

// One complete line of 298 letters and CR LF, 300 bytes in all.
const std::string BODY_300 = std::string(298, 'b') + "\r\n";

struct Course {
    const char* address;
    const char* what;
    std::vector<std::string> chunks;
    // How many leading chunks headers-only retrieval stores (each chunk up to
    // the header end fits one receive).
    size_t storedByHeaders;
};

// Every course ends with the message end, so both modes give 1 without a
// time-out, and QUIT afterwards meets its own reply.
const Course COURSES[] = {
    {"127.0.0.42", "all in the first chunk",
     {"+OK 45 octets\r\nFrom: ann@example.org\r\nSubject: Hi\r\n\r\nHello.\r\n.\r\n"}, 1},
    {"127.0.0.43", "header end split CR LF CR | LF",
     {"+OK\r\nFrom: a\r\n\r", "\nbody\r\n.\r\n"}, 2},
    {"127.0.0.44", "status line split, header end in the third chunk",
     {"+OK 120 oc", "tets\r\nFrom: a\r\n", "\r\nbody\r\n.\r\n"}, 3},
    {"127.0.0.45", "message end's last LF alone in a chunk",
     {"+OK\r\nFrom: a\r\n\r\nbody\r\n.\r", "\n"}, 1},
    {"127.0.0.46", "message end split CR LF full stop | CR LF",
     {"+OK\r\nFrom: a\r\n\r\nbody\r\n.", "\r\n"}, 1},
    {"127.0.0.47", "headers, then the full stop line alone",
     {"+OK\r\nFrom: a\r\n\r\n", ".\r\n"}, 1},
    {"127.0.0.48", "chunks of 10 bytes or fewer at the end",
     {"+OK\r\nFrom: a\r\n\r\n", BODY_300, "last\r\n", "\r\n", ".", "\r\n"}, 1},
    {"127.0.0.49", "a body of many chunks",
     {"+OK\r\nFrom: a\r\n\r\n", BODY_300, BODY_300, BODY_300 + ".", "\r", "\n"}, 1},
    // A message of headers alone needs no empty line: its end ends them too.
    {"127.0.0.27", "headers without an empty line, then the message end",
     {"+OK\r\nFrom: a\r\nSubject: no empty line\r\n.\r\n"}, 1},
    {"127.0.0.28", "headers without an empty line, message end in its own chunk",
     {"+OK\r\nFrom: a\r\n", ".\r\n"}, 2},
};

TEST(Retrieve, CoursesThatReachTheMessageEnd)
{
    for (const Course& c : COURSES) {
        for (int mode : {RETRIEVE_HEADERS, RETRIEVE_WHOLE}) {
            SCOPED_TRACE(std::string(c.what) + (mode == RETRIEVE_HEADERS ? ", headers" : ", whole"));
            // The same chunks are served to both modes, including the body that a TOP with 0 lines
            // would not normally bring. The headers mode must therefore read on and throw away
            // what it does not store.
            ScriptedServer server(c.address, greeted({
                expect(commandLine(mode, 3)), sendChunks(c.chunks),
                expect("QUIT\r\n"), send("+OK bye\r\n"),
            }));
            Pop3Connection connection;
            ASSERT_TRUE(openAndGreet(&connection, c.address));
            MessageEntry entry;
            entry.number = 3;
            LentBuffer lent(4096);
            lent.lendTo(&entry);
            // A value that no course expects, so a result left unset cannot pass for a real one.
            int result = -2;
            double seconds = secondsOf([&] { result = connection.retrieve(&entry, mode); });
            EXPECT_EQ(result, 1);
            // Short of the time-out: nothing waits for bytes after the end.
            EXPECT_LT(seconds, IO_TIMEOUT_SECONDS - 0.5);
            // Headers mode stores up to and including the chunk in which the headers end, with
            // whatever else that chunk holds. For the header end split before its last LF that is
            // 2 chunks, so "body" is stored too; where the empty line closes the first chunk, it
            // is 1.
            std::vector<std::string> stored(c.chunks.begin(),
                mode == RETRIEVE_HEADERS ? c.chunks.begin() + c.storedByHeaders : c.chunks.end());
            EXPECT_EQ(lent.text(), joined(stored));
            // The proof that the reply was drained: a rest of the message left on the wire would
            // be read here in place of the +OK.
            EXPECT_EQ(connection.quit(), 1);
            connection.close();
            EXPECT_EQ(server.received(), commandLine(mode, 3) + "QUIT\r\n");
            entry.takeText();
        }
    }
}

TEST(Retrieve, NegativeReplyLeavesTheTextAlone)
{
    // Two retrievals take three exchanges: the refused TOP is followed by a RETR for the same
    // message, and only when that is refused too does the headers mode give 0.
    ScriptedServer server("127.0.0.50", greeted({
        expect("RETR 9\r\n"), send("-ERR no such message\r\n"),
        expect("TOP 9 0\r\n"), send("-ERR no such message\r\n"),
        expect("RETR 9\r\n"), send("-ERR no such message\r\n"),
    }));
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.50"));
    MessageEntry entry;
    entry.number = 9;
    LentBuffer lent(2048);
    lent.lendTo(&entry);
    EXPECT_EQ(connection.retrieve(&entry, RETRIEVE_WHOLE), 0);
    EXPECT_EQ(connection.retrieve(&entry, RETRIEVE_HEADERS), 0);
    // The refusal's own status line must not land in the buffer either.
    EXPECT_EQ(lent.text(), "former");
    connection.close();
    EXPECT_EQ(server.received(), "RETR 9\r\nTOP 9 0\r\nRETR 9\r\n");
    entry.takeText();
}

// A server that refuses TOP still has its headers read, through RETR, for
// the rest of that conversation; the next conversation asks with TOP again.
TEST(Retrieve, ServerRefusingTopGetsRetr)
{
    const std::string message1 = "+OK\r\nFrom: a\r\n\r\nbody one\r\n.\r\n";
    const std::string message2 = "+OK\r\nFrom: b\r\n\r\nbody two\r\n.\r\n";
    // One script for each conversation, in order; received(0) and received(1) below read them
    // apart.
    ScriptedServer server("127.0.0.51", std::vector<Script>{
        greeted({
            expect("TOP 1 0\r\n"), send("-ERR unknown command\r\n"),
            expect("RETR 1\r\n"), send(message1),
            expect("RETR 2\r\n"), send(message2),
            expect("QUIT\r\n"), send("+OK\r\n"),
        }),
        greeted({
            expect("TOP 1 0\r\n"), send(message1),
        }),
    });
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.51"));
    MessageEntry entry;
    LentBuffer lent(2048);
    lent.lendTo(&entry);
    entry.number = 1;
    EXPECT_EQ(connection.retrieve(&entry, RETRIEVE_HEADERS), 1);
    // The body is in the text although only headers were asked for: RETR sends it, and it came in
    // the same chunk as the header end.
    EXPECT_EQ(lent.text(), message1);
    entry.number = 2;
    EXPECT_EQ(connection.retrieve(&entry, RETRIEVE_HEADERS), 1);
    EXPECT_EQ(lent.text(), message2);
    EXPECT_EQ(connection.quit(), 1);
    // The same connection object is opened again, so its memory of the refused TOP must be cleared
    // by then; the second script answers nothing but a TOP first.
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.51"));
    entry.number = 1;
    EXPECT_EQ(connection.retrieve(&entry, RETRIEVE_HEADERS), 1);
    connection.close();
    EXPECT_EQ(server.received(0), "TOP 1 0\r\nRETR 1\r\nRETR 2\r\nQUIT\r\n");
    EXPECT_EQ(server.received(1), "TOP 1 0\r\n");
    entry.takeText();
}

TEST(Retrieve, TopWithoutAnyReplyIsNotRetried)
{
    ScriptedServer server("127.0.0.52", greeted({expect("TOP 1 0\r\n"), hangUp()}));
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.52"));
    MessageEntry entry;
    entry.number = 1;
    LentBuffer lent(2048);
    lent.lendTo(&entry);
    // RETR takes the place of TOP only after an actual -ERR. Here the server hangs up without a
    // reply, so the result is 0 and no second command may go out.
    EXPECT_EQ(connection.retrieve(&entry, RETRIEVE_HEADERS), 0);
    connection.close();
    EXPECT_EQ(server.received(), "TOP 1 0\r\n");
    entry.takeText();
}

// One broken-off reply, with the result and the exact text that must be left in the buffer, since
// what arrived before the pause is kept even when the retrieval fails.
struct Stop {
    const char* address;
    const char* what;
    int mode;
    std::vector<std::string> chunks;
    int result;
    std::string text;
};

// Courses where a receive gives nothing before the end: each waits out the
// 5-second time-out once.
TEST(Retrieve, CoursesThatStopShort)
{
    // What counts is whether the mode already has what it needs. With the headers complete, a
    // pause in the rest still gives 1, and "more body" is not stored. The whole mode needs the
    // message end, so the same chunks give 0, with both pieces in the text.
    const Stop stops[] = {
        {"127.0.0.53", "header end never comes, headers", RETRIEVE_HEADERS,
         {"+OK\r\nFrom: a\r\nSubject: cut short\r\n"}, 0, "+OK\r\nFrom: a\r\nSubject: cut short\r\n"},
        {"127.0.0.54", "header end never comes, whole", RETRIEVE_WHOLE,
         {"+OK\r\nFrom: a\r\nSubject: cut short\r\n"}, 0, "+OK\r\nFrom: a\r\nSubject: cut short\r\n"},
        {"127.0.0.55", "pause in the drain", RETRIEVE_HEADERS,
         {"+OK\r\nFrom: a\r\n\r\nbody", "more body"}, 1, "+OK\r\nFrom: a\r\n\r\nbody"},
        {"127.0.0.56", "pause before the message end, whole", RETRIEVE_WHOLE,
         {"+OK\r\nFrom: a\r\n\r\nbody", "more body"}, 0, "+OK\r\nFrom: a\r\n\r\nbodymore body"},
    };
    for (const Stop& c : stops) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(c.address, greeted({expect(commandLine(c.mode, 1)), sendChunks(c.chunks), stall()}));
        Pop3Connection connection;
        ASSERT_TRUE(openAndGreet(&connection, c.address));
        MessageEntry entry;
        entry.number = 1;
        LentBuffer lent(2048);
        lent.lendTo(&entry);
        int result = -2;
        double seconds = secondsOf([&] { result = connection.retrieve(&entry, c.mode); });
        EXPECT_EQ(result, c.result);
        // The lower bound shows that the client did wait for more, with half a second of slack;
        // with the 5-second time-out that is 4.5 seconds. The upper bound catches waits that add
        // up one after another.
        EXPECT_GE(seconds, IO_TIMEOUT_SECONDS - 0.5);
        EXPECT_LT(seconds, HANG_FACTOR * IO_TIMEOUT_SECONDS);
        EXPECT_EQ(lent.text(), c.text);
        connection.close();
        entry.takeText();
    }
}

// A reply larger than the lent buffer: the buffer takes what fits,
// NUL-terminated, and the reply is read to its end; a whole message says
// that it was cut. The last two capacities hold the reply and its NUL but
// for one byte, and exactly.
TEST(Retrieve, BufferLimitIsKeptAndTheReplyReadToItsEnd)
{
    std::string headers;
    // Lines of 28 to 30 bytes are added until 3000 is reached, which comes to 3010 bytes.
    for (int i = 0; headers.size() < 3000; ++i) headers += "X-Line-" + std::to_string(i) + ": some header text\r\n";
    const std::string reply = "+OK\r\n" + headers + "\r\n" + BODY_300 + BODY_300 + ".\r\n";
    // The offset just behind the empty line: 5 bytes of status line, 3010 of headers and 2 make
    // 3017. A capacity of 3000 thus ends inside the headers.
    const size_t headerEnd = reply.find("\r\n\r\n") + 4;
    // The reply has 5 + 3010 + 2 + 600 + 3 = 3620 bytes and needs one more for the NUL, so 3621 is
    // the smallest capacity that holds it.
    const int fits = (int)reply.size() + 1;
    const int capacities[] = {1, 2, 10, 200, 255, 256, 257, 511, 2048, 3000, fits - 1, fits};
    Script steps;
    for (int capacity : capacities) {
        for (int mode : {RETRIEVE_HEADERS, RETRIEVE_WHOLE}) {
            // The capacity doubles as the message number, so the command on the wire tells which
            // round the server is answering. The retrieval loop below must go through capacities
            // and modes in this same order.
            steps.push_back(expect(commandLine(mode, capacity)));
            // substr takes a length and not an end, so the chunks hold 1000, 1500 and 1120 bytes
            // and join up to the reply without a gap.
            steps.push_back(sendChunks({reply.substr(0, 1000), reply.substr(1000, 1500), reply.substr(2500)}, 20));
        }
    }
    steps.push_back(expect("QUIT\r\n"));
    steps.push_back(send("+OK\r\n"));
    // All 24 retrievals share one conversation, so a reply not read to its end would upset the
    // round after it.
    ScriptedServer server("127.0.0.57", greeted(steps));
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.57"));
    for (int capacity : capacities) {
        for (int mode : {RETRIEVE_HEADERS, RETRIEVE_WHOLE}) {
            SCOPED_TRACE("capacity " + std::to_string(capacity) + (mode == RETRIEVE_HEADERS ? ", headers" : ", whole"));
            MessageEntry entry;
            entry.number = capacity;
            LentBuffer lent(capacity);
            lent.lendTo(&entry);
            // Only the whole mode reports a cut. Headers mode gives 1 even where the buffer is too
            // small for the headers themselves.
            int whole = mode == RETRIEVE_WHOLE && capacity < fits ? RETRIEVED_CUT : 1;
            EXPECT_EQ(connection.retrieve(&entry, mode), whole);
            std::string text = lent.text();
            EXPECT_EQ(text, reply.substr(0, text.size()));
            if (mode == RETRIEVE_WHOLE) {
                // One byte is kept for the NUL: a capacity of 1 gives an empty text, and 3621
                // gives the full 3620 bytes.
                EXPECT_EQ(text.size(), std::min<size_t>(capacity - 1, reply.size()));
            } else {
                // How much of the body comes along with the header end depends on the receives, so
                // the size is held between two bounds: at least the headers or as much of them as
                // fits, and at most the capacity less the NUL.
                EXPECT_GE(text.size(), std::min<size_t>(capacity - 1, headerEnd));
                EXPECT_LE(text.size(), (size_t)capacity - 1);
            }
            EXPECT_TRUE(lent.guardIntact());
            entry.takeText();
        }
    }
    EXPECT_EQ(connection.quit(), 1);
    connection.close();
}

// The quick view lends the listed size plus 300 bytes; a server doubles the
// full stop of every line that starts with one, so the reply outgrows it.
TEST(Retrieve, QuickViewBufferHoldsADotStuffedMessage)
{
    std::string message = "From: a\r\n\r\n";
    std::string stuffed = message;
    for (int i = 0; i < 500; ++i) {
        // Each line is 3 bytes in the message but 4 on the wire, so the message has 11 + 1500 =
        // 1511 bytes and its stuffed form 2011. With the status line and the end line the reply
        // comes to 2031.
        message += ".\r\n";
        stuffed += "..\r\n";
    }
    const std::string reply = "+OK " + std::to_string(message.size()) + " octets\r\n" + stuffed + ".\r\n";
    ScriptedServer server("127.0.0.58", greeted({
        expect("LIST 1\r\n"), send("+OK 1 " + std::to_string(message.size()) + "\r\n"),
        expect("RETR 1\r\n"), send(reply),
        expect("QUIT\r\n"), send("+OK\r\n"),
    }));
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.58"));
    MessageEntry entry;
    ASSERT_EQ(connection.list(&entry, 1), 1);
    // 1511 + 300 = 1811 bytes are lent, too few for 2031, so the retrieval must report a cut and
    // keep the first 1810 bytes, leaving one for the NUL.
    LentBuffer lent(entry.size + 300);
    lent.lendTo(&entry);
    EXPECT_EQ(connection.retrieve(&entry, RETRIEVE_WHOLE), RETRIEVED_CUT);
    EXPECT_EQ(lent.text(), reply.substr(0, entry.size + 299));
    EXPECT_TRUE(lent.guardIntact());
    EXPECT_EQ(connection.quit(), 1);
    connection.close();
    entry.takeText();
}

}  // namespace
