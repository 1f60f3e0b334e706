// Socket calls played from the fuzzer's input instead of a network, linked
// into fuzz_check in place of net/socket_calls.cpp.
//
// The input is played as tests/fuzz/chunked_input.h has it; each
// conversation takes it up where the one before it left.
//
// Beside playing, the peer holds the client to its rules and aborts (a
// finding) when one is broken:
// - after the connection was lost (the server closed it, or a receive timed
//   out), nothing more is sent or received until the socket is closed;
// - after QUIT nothing more is sent;
// - one conversation sends at most MOST_COMMANDS lines: the login, STAT, a
//   listing, three commands for each message of the window, and QUIT; or,
//   where a mailbox larger than the window is listed message by message,
//   LIST n and UIDL n of the last check's window and of the eight numbers
//   above it, which may lie outside this one, beside LIST n, UIDL n and
//   TOP n 0 of each of this window.
#include "tests/fuzz/scripted_peer_calls.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tests/fuzz/chunked_input.h"

namespace {

const int FAKE_SOCKET = 3;
const int MOST_COMMANDS = 16 + 5 * 256 + 2 * 8;

ChunkedInput server;

bool open;
bool lost;
bool quitSent;
std::string sentLine;  // the part of the line the client is sending
std::string delivered;  // what the server sent in this conversation
PeerConversation conversation;
PeerConversation last;

void fail(const char* rule)
{
    fprintf(stderr, "scripted peer: %s\n", rule);
    abort();
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// "+OK", white space and digits at the start of a line: the count that
// line names, at most 2^31.
long long countNamed(const std::string& bytes, size_t start)
{
    if (bytes.compare(start, 3, "+OK") != 0) return -1;
    size_t p = start + 3;
    while (p < bytes.size() && isSpace(bytes[p])) ++p;
    long long value = -1;
    for (; p < bytes.size() && bytes[p] >= '0' && bytes[p] <= '9'; ++p) {
        if (value < 0) value = 0;
        if (value <= 2147483648LL) value = value * 10 + (bytes[p] - '0');
    }
    return value;
}

long long largestCount(const std::string& bytes)
{
    long long largest = -1;
    for (size_t start = 0; start < bytes.size();) {
        long long named = countNamed(bytes, start);
        if (named > largest) largest = named;
        size_t lineFeed = bytes.find('\n', start);
        if (lineFeed == std::string::npos) break;
        start = lineFeed + 1;
    }
    return largest;
}

void mustBeOpen()
{
    if (!open) fail("a call on a socket that is not open");
    if (lost) fail("a call after the connection was lost");
}

}  // namespace

void peerPlay(const unsigned char* data, size_t size)
{
    server.play(data, size);
    open = false;
    last = PeerConversation{0, -1};
}

const PeerConversation& peerLastConversation()
{
    return last;
}

SOCKET socketOpen(int, int, int)
{
    if (open) fail("a second socket while one is open");
    open = true;
    lost = false;
    quitSent = false;
    sentLine.clear();
    delivered.clear();
    conversation = PeerConversation{0, -1};
    return FAKE_SOCKET;
}

int socketConnect(SOCKET, const sockaddr_in*)
{
    mustBeOpen();
    return 0;
}

int socketSetBlocking(SOCKET, int)
{
    mustBeOpen();
    return 0;
}

int socketWaitConnected(SOCKET, timeval*)
{
    mustBeOpen();
    return 1;
}

int socketSelect(SOCKET, fd_set* readSet, fd_set*, timeval*)
{
    mustBeOpen();
    if (readSet == nullptr || server.readable()) return 1;
    lost = true;
    return 0;
}

int socketSend(SOCKET, const char* data, int length)
{
    mustBeOpen();
    if (quitSent) fail("a send after QUIT");
    for (int i = 0; i < length; i++) {
        if (quitSent) fail("a send after QUIT");
        sentLine += data[i];
        if (data[i] != '\n') continue;
        if (++conversation.commands > MOST_COMMANDS) fail("more commands than a check can need");
        quitSent = sentLine == "QUIT\r\n";
        sentLine.clear();
    }
    return length;
}

int socketRecv(SOCKET, char* destination, int capacity)
{
    mustBeOpen();
    const unsigned char* bytes = nullptr;
    int taken = server.receive(destination, capacity, &bytes);
    if (taken == 0) lost = true;
    else delivered.append((const char*)bytes, taken);
    return taken;
}

int socketClose(SOCKET)
{
    if (!open) fail("a close of a socket that is not open");
    open = false;
    server.dropChunk();
    conversation.largestCount = largestCount(delivered);
    last = conversation;
    return 0;
}
