// Replies that a pipelining server sends back to back, in every chunking:
// each reply is read to its own end, the bytes behind it wait for the next
// one, and nothing of one reply reaches another's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/message_entry.h"
#include "pop3/connection.h"
#include "tests/pop3/chunked_peer_calls.h"

namespace {

const std::string GREETING = "+OK ready\r\n";

struct Reply {
    std::string bytes;
    int result;
    // The text holds at least this much of the reply, and never more than it.
    size_t atLeast;
};

const Reply BATCH[] = {
    {"+OK\r\nReturn-Path: <a@x>\r\nMessage-ID: <1@x>\r\n\r\n.\r\n", 1, 45},
    {"-ERR no such message\r\n", 0, 0},
    {"+OK\r\nMessage-ID: <3@x>\r\n.\r\n", 1, 27},
    {"+OK\r\nSubject: dotted\r\n\r\nbody\r\n..\r\n.\r\n", 1, 24},
};

std::string batchBytes()
{
    std::string all = GREETING;
    for (const Reply& reply : BATCH) all += reply.bytes;
    return all + "+OK bye\r\n";
}

// Plays the batch cut at the cuts; reports what differs.
void playBatch(const std::vector<size_t>& cuts)
{
    playBytes(batchBytes(), cuts);
    Pop3Connection connection;
    ASSERT_EQ(connection.open("127.0.0.1"), 1);
    ASSERT_GT(connection.connectAndGreet(), 0);
    connection.capabilities = CAPABILITY_TOP | CAPABILITY_PIPELINING;
    connection.capabilitiesKnown = 1;
    const int numbers[] = {1, 2, 3, 4};
    ASSERT_EQ(connection.requestHeaders(numbers, 4), 1);
    for (const Reply& reply : BATCH) {
        SCOPED_TRACE(reply.bytes);
        char text[2048] = "former";
        MessageEntry entry;
        entry.lendText(text, sizeof text);
        int result = connection.retrieveRequested(&entry);
        entry.takeText();
        ASSERT_EQ(result, reply.result);
        std::string got(text);
        if (reply.result == 0) {
            ASSERT_EQ(got, "former");
            continue;
        }
        ASSERT_GE(got.size(), reply.atLeast) << got;
        ASSERT_EQ(reply.bytes.compare(0, got.size(), got), 0) << got;
    }
    ASSERT_EQ(connection.quit(), 1);
    ASSERT_EQ(connection.lost, 0);
    connection.close();
    ASSERT_EQ(peerReceived, "TOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\nTOP 4 0\r\nQUIT\r\n");
}

TEST(PipelinedChunks, ABatchOfRepliesInEveryOneAndTwoCuts)
{
    size_t size = batchBytes().size();
    for (size_t a = 0; a <= size; a++) {
        for (size_t b = a; b <= size; b++) {
            SCOPED_TRACE(std::to_string(a) + " " + std::to_string(b));
            playBatch({a, b});
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

// The connection ends in the middle of a reply: that reply fails and the
// conversation is lost, wherever the cut falls.
TEST(PipelinedChunks, ABatchCutInTheMiddle)
{
    std::string first = BATCH[0].bytes;
    std::string second = BATCH[2].bytes;
    for (size_t cut = 0; cut < second.size(); cut++) {
        SCOPED_TRACE(cut);
        playBytes(GREETING + first + second.substr(0, cut), {GREETING.size() + first.size() + cut / 2});
        Pop3Connection connection;
        ASSERT_EQ(connection.open("127.0.0.1"), 1);
        ASSERT_GT(connection.connectAndGreet(), 0);
        connection.capabilities = CAPABILITY_TOP | CAPABILITY_PIPELINING;
        connection.capabilitiesKnown = 1;
        const int numbers[] = {1, 3};
        ASSERT_EQ(connection.requestHeaders(numbers, 2), 1);
        char text[2048];
        MessageEntry entry;
        entry.lendText(text, sizeof text);
        int first = connection.retrieveRequested(&entry);
        int firstLost = connection.lost;
        int second = connection.retrieveRequested(&entry);
        entry.takeText();
        EXPECT_EQ(first, 1);
        EXPECT_EQ(firstLost, 0);
        EXPECT_EQ(second, 0);
        EXPECT_EQ(connection.lost, 1);
        connection.close();
    }
}

// A server without TOP in its CAPA is asked RETR n in the batch.
TEST(PipelinedChunks, RetrWhereCapaListsNoTop)
{
    playBytes(GREETING, {});
    Pop3Connection connection;
    ASSERT_EQ(connection.open("127.0.0.1"), 1);
    ASSERT_GT(connection.connectAndGreet(), 0);
    connection.capabilities = CAPABILITY_PIPELINING | CAPABILITY_UIDL;
    connection.capabilitiesKnown = 1;
    const int numbers[] = {7, 8};
    EXPECT_EQ(connection.requestHeaders(numbers, 2), 1);
    EXPECT_EQ(peerReceived, "RETR 7\r\nRETR 8\r\n");
    connection.close();
}

// LIST and UIDL whose replies come at once with QUIT's, in every chunking.
TEST(PipelinedChunks, ListingsInEveryOneAndTwoCuts)
{
    const std::string bytes = GREETING + "+OK 3 messages\r\n1 120\r\n3 300\r\n2 200\r\n.\r\n" +
                              "+OK\r\n1 aaa\r\n2 bbb\r\n3 ccc\r\n.\r\n" + "+OK bye\r\n";
    for (size_t a = 0; a <= bytes.size(); a++) {
        for (size_t b = a; b <= bytes.size(); b++) {
            SCOPED_TRACE(std::to_string(a) + " " + std::to_string(b));
            playBytes(bytes, {a, b});
            Pop3Connection connection;
            ASSERT_EQ(connection.open("127.0.0.1"), 1);
            ASSERT_GT(connection.connectAndGreet(), 0);
            static MessageListing listing;
            listing.reset(1, 3);
            ASSERT_EQ(connection.listAll(&listing), 1);
            ASSERT_EQ(connection.uidlAll(&listing), 1);
            ASSERT_EQ(connection.quit(), 1);
            connection.close();
            ASSERT_EQ(peerReceived, "LIST\r\nUIDL\r\nQUIT\r\n");
            ASSERT_EQ(std::vector<int>(listing.size, listing.size + 3), (std::vector<int>{120, 200, 300}));
            ASSERT_STREQ(listing.uniqueId[0], "aaa");
            ASSERT_STREQ(listing.uniqueId[1], "bbb");
            ASSERT_STREQ(listing.uniqueId[2], "ccc");
        }
    }
}

// Single-line replies that come at once: each command meets its own.
TEST(PipelinedChunks, OneLineRepliesBackToBack)
{
    const std::string bytes = GREETING + "+OK\r\n+OK logged in\r\n+OK 2 320\r\n-ERR no\r\n+OK bye\r\n";
    for (size_t a = 0; a <= bytes.size(); a++) {
        SCOPED_TRACE(a);
        playBytes(bytes, {a});
        Pop3Connection connection;
        ASSERT_EQ(connection.open("127.0.0.1"), 1);
        ASSERT_GT(connection.connectAndGreet(), 0);
        EXPECT_EQ(connection.user("joe"), 1);
        EXPECT_EQ(connection.pass("secret"), 1);
        int count = 0, total = 0;
        EXPECT_EQ(connection.stat(&count, &total), 1);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(total, 320);
        MessageEntry entry;
        EXPECT_EQ(connection.list(&entry, 3), 0);
        EXPECT_EQ(connection.quit(), 1);
        connection.close();
    }
}

}  // namespace
