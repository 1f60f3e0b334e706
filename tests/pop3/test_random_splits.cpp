// Status lines and message ends cut into chunks at random places, many
// times over: every reply is read to its own end and no further, whatever
// the chunks, so the conversation stays in step. Lines run from a few bytes
// to far more than the buffer holds; every cut between a CR and its LF is
// tried as well. The cuts come from a fixed seed, so a failure repeats.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/message_entry.h"
#include "pop3/connection.h"
#include "tests/pop3/chunked_peer_calls.h"

namespace {

const int ROUNDS = 400;

std::mt19937& random()
{
    static std::mt19937 generator(20261222);
    return generator;
}

int between(int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(random());
}

// Cuts at random places, and always between each CR LF's two bytes when
// splitLineEnds is set; sorted, each inside the bytes.
std::vector<size_t> randomCuts(const std::string& bytes, bool splitLineEnds)
{
    std::vector<size_t> cuts;
    int count = between(0, 1 + (int)bytes.size() / 40);
    for (int i = 0; i < count; i++)
        cuts.push_back((size_t)between(1, (int)bytes.size() - 1));
    for (size_t i = 1; splitLineEnds && i < bytes.size(); i++)
        if (bytes[i - 1] == '\r' && bytes[i] == '\n') cuts.push_back(i);
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

// Lengths around the places where the reader's buffer fills and is reused.
int lineLength()
{
    static const int edges[] = {5, 126, 127, 128, 129, 130, 253, 254, 255, 256, 257, 383, 384, 385, 510, 511};
    if (between(0, 2) == 0) return between(5, 4000);
    return edges[between(0, (int)(sizeof edges / sizeof edges[0]) - 1)] + between(-1, 1);
}

// "+OK", the number n, filler bytes of any value but LF, and CR LF: length
// bytes in all.
std::string statusLine(int n, int length)
{
    std::string line = "+OK " + std::to_string(n) + " ";
    while ((int)line.size() < length - 2) {
        char c = (char)between(1, 255);
        line += c == '\n' ? 'x' : c;
    }
    return line + "\r\n";
}

}  // namespace

TEST(RandomSplits, StatusLinesEndAtTheirLineFeed)
{
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string bytes = statusLine(0, lineLength());
        const int lines = 6;
        for (int n = 1; n <= lines; n++) bytes += statusLine(n, lineLength());
        playBytes(bytes, randomCuts(bytes, round % 2 == 0));
        Pop3Connection connection;
        ASSERT_EQ(connection.open("127.0.0.1"), 1);
        ASSERT_GT(connection.connectAndGreet(), 0);
        for (int n = 1; n <= lines; n++) {
            SCOPED_TRACE("line " + std::to_string(n));
            int count = -1, total = -1;
            ASSERT_EQ(connection.stat(&count, &total), 1);
            EXPECT_EQ(count, n);
            EXPECT_EQ(connection.lost, 0);
        }
        // Every line was read to its end and no further: the server has
        // nothing more to give, and the next reply is missed, not misread.
        EXPECT_EQ(connection.command(KEYWORD_STAT, nullptr, -1), -1);
        connection.close();
    }
}

namespace {

// A message of header lines and body lines of random lengths, full stops at
// the start of lines doubled as a server sends them, and its end.
std::string messageReply(int n, std::string* header)
{
    std::string lines = "Return-Path: <" + std::to_string(n) + "@x>\r\nMessage-ID: <" + std::to_string(n) + "@x>\r\n";
    int headerLines = between(0, 12);
    for (int i = 0; i < headerLines; i++) lines += "X-Filler: " + std::string(between(0, 300), 'h') + "\r\n";
    *header = lines;
    std::string body;
    int bodyLines = between(0, 30);
    for (int i = 0; i < bodyLines; i++) {
        std::string line = between(0, 3) == 0 ? ".." : "";
        line += std::string(between(0, 200), (char)('a' + i % 26));
        body += line + "\r\n";
    }
    if (between(0, 4) == 0) return "+OK\r\n" + lines + ".\r\n";  // headers alone, no empty line
    return "+OK " + std::to_string(n) + " octets\r\n" + lines + "\r\n" + body + ".\r\n";
}

}  // namespace

TEST(RandomSplits, MessagesEndAtTheirMessageEnd)
{
    const std::string greeting = "+OK ready\r\n";
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::string> replies;
        std::vector<std::string> headers;
        std::string bytes = greeting;
        const int messages = 4;
        for (int n = 1; n <= messages; n++) {
            std::string header;
            replies.push_back(messageReply(n, &header));
            headers.push_back(header);
            bytes += replies.back();
        }
        bytes += statusLine(99, 20);
        playBytes(bytes, randomCuts(bytes, round % 2 == 0));
        Pop3Connection connection;
        ASSERT_EQ(connection.open("127.0.0.1"), 1);
        ASSERT_GT(connection.connectAndGreet(), 0);
        for (int n = 1; n <= messages; n++) {
            SCOPED_TRACE("message " + std::to_string(n));
            int mode = (round + n) % 2 == 0 ? RETRIEVE_WHOLE : RETRIEVE_HEADERS;
            std::vector<char> text(16384, 'x');
            MessageEntry entry;
            entry.number = n;
            entry.lendText(text.data(), (int)text.size());
            ASSERT_EQ(connection.retrieve(&entry, mode), 1);
            entry.takeText();
            std::string got(text.data());
            if (mode == RETRIEVE_WHOLE) {
                EXPECT_EQ(got, replies[n - 1]);
            } else {
                size_t statusEnd = replies[n - 1].find('\n') + 1;
                EXPECT_EQ(got.substr(0, statusEnd + headers[n - 1].size()),
                          replies[n - 1].substr(0, statusEnd + headers[n - 1].size()));
                EXPECT_LE(got.size(), replies[n - 1].size());
            }
            EXPECT_EQ(connection.lost, 0);
        }
        int count = -1, total = -1;
        EXPECT_EQ(connection.stat(&count, &total), 1);
        EXPECT_EQ(count, 99);
        connection.close();
    }
}

namespace {

// "+OK", text and CR LF: length bytes in all, or "+OK\r\n" where length is
// shorter than that.
std::string statusLineOf(int length)
{
    std::string line = "+OK";
    while ((int)line.size() < length - 2) line += (char)('a' + line.size() % 26);
    return line + "\r\n";
}

// The client's side of one retrieval of an empty message whose status line
// came in the chunks given, and of the STAT behind it.
void retrieveEmptyMessage(const std::string& reply, const std::vector<size_t>& cuts, int mode)
{
    const std::string greeting = "+OK ready\r\n";
    const std::string next = "+OK 5 0\r\n";
    std::vector<size_t> all = {greeting.size()};
    for (size_t cut : cuts) all.push_back(greeting.size() + cut);
    all.push_back(greeting.size() + reply.size());
    playBytes(greeting + reply + next, all);
    Pop3Connection connection;
    ASSERT_EQ(connection.open("127.0.0.1"), 1);
    ASSERT_GT(connection.connectAndGreet(), 0);
    std::vector<char> text(4096, 'x');
    MessageEntry entry;
    entry.number = 1;
    entry.lendText(text.data(), (int)text.size());
    EXPECT_GE(connection.retrieve(&entry, mode), 1);
    entry.takeText();
    EXPECT_EQ(connection.lost, 0);
    int count = -1, total = -1;
    EXPECT_EQ(connection.stat(&count, &total), 1);
    EXPECT_EQ(count, 5);
    connection.close();
}

}  // namespace

// Around the sizes of the buffer and of the part kept of a line it cannot
// hold, a receive that ends on the status line's CR must leave its CR LF
// whole in front of the message's end.
TEST(EverySplit, StatusLinesOfAnyLengthBeforeAnEmptyMessage)
{
    const int lengths[] = {1, 127, 128, 255, 256, 257, 383};
    for (int length : lengths) {
        std::string reply = statusLineOf(length) + ".\r\n";
        for (int mode : {RETRIEVE_HEADERS, RETRIEVE_WHOLE}) {
            for (size_t first = 1; first < reply.size(); first++) {
                SCOPED_TRACE("line of " + std::to_string(length) + " bytes, cut at " + std::to_string(first));
                retrieveEmptyMessage(reply, {first}, mode);
                if (HasFailure()) return;
                for (size_t second = first + 1; second < reply.size(); second++) {
                    SCOPED_TRACE("and at " + std::to_string(second));
                    retrieveEmptyMessage(reply, {first, second}, mode);
                    if (HasFailure()) return;
                }
            }
        }
    }
}
