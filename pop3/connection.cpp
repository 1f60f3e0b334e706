#include "pop3/connection.h"

#include <string.h>

Pop3Connection::Pop3Connection()
    : topRefused(0), topAnswered(0), capabilities(0), capabilitiesKnown(0), statusLength(0),
      queuedLength(0), queuedSent(0), queuedLines(0), answeredLines(0), quitQueued(0)
{
}

int Pop3Connection::open(const char* host)
{
    return open(host, POP3_PORT, SECURITY_NONE);
}

int Pop3Connection::open(const char* host, unsigned short port, int security)
{
    return open(host, port, security, CHECK_CONVERSATION_SECONDS);
}

int Pop3Connection::open(const char* host, unsigned short port, int security, int conversationSeconds)
{
    topRefused = 0;
    topAnswered = 0;
    capabilities = 0;
    capabilitiesKnown = 0;
    clearQueue();
    return openTransport(host, port, security, conversationSeconds);
}

int Pop3Connection::connectAndGreet()
{
    if (!connectServer()) return 0;
    int lastChunk = 0;
    int received = readStatusLine(&lastChunk);
    if (received < 0) lost = 1;
    if (received > 0) received = keepBehindLine(received, lastChunk);
    if (received < 3 || memcmp(buffer, "+OK", 3) != 0) {
        failure = FAILURE_NO_GREETING;
        return 0;
    }
    return lastChunk;
}

// A line longer than the buffer keeps its first STATUS_LINE_KEPT bytes and
// the last byte received, which may be the CR of its CR LF; the rest of it
// is read over the bytes behind them until the line feed comes, so that the
// conversation stays in step and the last chunk (with what follows the
// line, such as the end of an empty message) is held whole behind the line's
// CR. A line longer than STATUS_LINE_LIMIT, or one that takes more than
// STATUS_LINE_SECONDS in all, fails the exchange.
int Pop3Connection::readStatusLine(int* lastChunk)
{
    long long deadline = steadyMilliseconds() + STATUS_LINE_SECONDS * 1000LL;
    int held = 0;
    int total = 0;
    bool cut = false;
    statusLength = 0;
    for (;;) {
        if (held == CHUNK_SIZE) {
            buffer[STATUS_LINE_KEPT] = buffer[held - 1];
            held = STATUS_LINE_KEPT + 1;
            cut = true;
        }
        int n = receive(buffer + held, CHUNK_SIZE - held, IO_TIMEOUT_SECONDS);
        if (n <= 0) return -1;
        const char* chunk = buffer + held;
        held += n;
        total += n;
        const char* lineFeed = (const char*)memchr(chunk, '\n', n);
        if (lineFeed != nullptr) {
            statusLength = cut ? STATUS_LINE_KEPT : (int)(lineFeed + 1 - buffer);
            *lastChunk = n;
            return held;
        }
        if (total >= STATUS_LINE_LIMIT || steadyMilliseconds() >= deadline) return -1;
    }
}

// The bytes of a single line's reply behind its line feed, which lies in its
// last chunk, belong to the next reply: they are kept, and the reply's
// length becomes that of the line.
int Pop3Connection::keepBehindLine(int received, int lastChunk)
{
    const char* chunk = buffer + received - lastChunk;
    const char* lineFeed = (const char*)memchr(chunk, '\n', lastChunk);
    if (lineFeed == nullptr) return received;
    int lineEnd = (int)(lineFeed + 1 - buffer);
    keepUnread(buffer + lineEnd, received - lineEnd);
    return lineEnd;
}
