#include "pop3/connection.h"

#include <chrono>
#include <climits>
#include <mutex>
#include <stdio.h>
#include <string.h>

bool waitSocket(SOCKET sock, bool forWrite, int milliseconds)
{
    if (!socketFitsSet(sock)) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(sock, &set);
    timeval wait;
    wait.tv_sec = milliseconds / 1000;
    wait.tv_usec = (milliseconds % 1000) * 1000;
    int ready = forWrite ? socketSelect(sock, nullptr, &set, &wait)
                         : socketSelect(sock, &set, nullptr, &wait);
    return ready > 0;
}

long long steadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
}

sockaddr_in resolveAddress(const char* host, unsigned short port)
{
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    // Outside Windows, gethostbyname gives every thread the same static
    // record, and a check may resolve while a quick view does.
    static std::mutex resolving;
    std::lock_guard<std::mutex> resolved(resolving);
    hostent* found = gethostbyname(host);
    if (found == nullptr || found->h_addrtype != AF_INET || found->h_length != 4 ||
        found->h_addr_list[0] == nullptr) {
        return address;
    }
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    memcpy(&address.sin_addr, found->h_addr_list[0], 4);
    return address;
}

Pop3Connection::Pop3Connection()
    : sock(0), topRefused(0), topAnswered(0), lost(0), capabilities(0), capabilitiesKnown(0), unreadLength(0),
      statusLength(0), security(SECURITY_NONE), failure(FAILURE_NONE), conversationEnd(LLONG_MAX),
      queuedLength(0), queuedSent(0), queuedLines(0), answeredLines(0), quitQueued(0)
{
    memset(&serverAddress, 0, sizeof serverAddress);
    serverAddress.sin_family = AF_INET;
    peerName[0] = '\0';
}

int Pop3Connection::open(const char* host)
{
    return open(host, POP3_PORT, SECURITY_NONE);
}

int Pop3Connection::open(const char* host, unsigned short port, int security)
{
    return open(host, port, security, CHECK_CONVERSATION_SECONDS);
}

// The bound starts behind the name's resolution, which it cannot cut short.
int Pop3Connection::open(const char* host, unsigned short port, int security, int conversationSeconds)
{
    serverAddress = resolveAddress(host, port);
    conversationEnd = steadyMilliseconds() + conversationSeconds * 1000LL;
    topRefused = 0;
    topAnswered = 0;
    lost = 0;
    capabilities = 0;
    capabilitiesKnown = 0;
    unreadLength = 0;
    clearQueue();
    this->security = security;
    snprintf(peerName, sizeof peerName, "%s", host);
    failure = serverAddress.sin_family == 0 ? FAILURE_UNKNOWN_HOST : FAILURE_NONE;
    int created = createSocket(SOCK_STREAM);
    if (!created && failure == FAILURE_NONE) failure = FAILURE_NO_CONNECTION;
    return created;
}

int Pop3Connection::createSocket(int type)
{
    if (sock != 0) close();
    sock = socketOpen(AF_INET, type, 0);
    return sock != INVALID_SOCKET ? 1 : 0;
}

// Started without blocking and waited for with select, so that it ends
// within CONNECT_TIMEOUT_SECONDS. The name resolution before it (in open)
// is the one wait that the system gives no bound: gethostbyname waits as
// long as the name servers make it.
int Pop3Connection::connectTo(const sockaddr_in* address)
{
    if (sock == 0) return 0;
    if (socketSetBlocking(sock, 0) != 0) return 0;
    timeval wait = {CONNECT_TIMEOUT_SECONDS, 0};
    int connected = socketConnect(sock, address) != SOCKET_ERROR ||
                    (connectPending() && socketWaitConnected(sock, &wait) == 1);
    return connected && socketSetBlocking(sock, 1) == 0 ? 1 : 0;
}

int Pop3Connection::connectAndGreet()
{
    // No conversation to end: a QUIT would only wait on a socket that never
    // connected, or is still trying to.
    if (failure == FAILURE_UNKNOWN_HOST) {
        lost = 1;
        return 0;
    }
    if (!connectTo(&serverAddress)) {
        if (failure == FAILURE_NONE) failure = FAILURE_NO_CONNECTION;
        lost = 1;
        return 0;
    }
    if (security == SECURITY_SSL && !startTls()) return 0;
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

// A failed handshake leaves the socket in no state to carry anything more,
// in TLS or in the clear: the conversation counts as lost.
int Pop3Connection::startTls()
{
    int result = tls.start(sock, peerName);
    if (result == FAILURE_NONE) return 1;
    failure = result;
    lost = 1;
    return 0;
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

int Pop3Connection::waitWithinBound(int timeoutSeconds) const
{
    long long left = conversationEnd - steadyMilliseconds();
    long long wait = timeoutSeconds * 1000LL;
    if (left < wait) wait = left;
    return wait > 0 ? (int)wait : 0;
}

// The channel counts in whole seconds: its last wait may pass the bound by
// less than one.
int Pop3Connection::sendTimed(const char* data, int length, int timeoutSeconds)
{
    if (sock == 0) return 0;
    int wait = waitWithinBound(timeoutSeconds);
    if (wait == 0) return -1;
    if (tls.active()) return tls.send(sock, data, length, (wait + 999) / 1000);
    if (!waitSocket(sock, true, wait)) return -1;
    int sent = socketSend(sock, data, length);
    return sent == SOCKET_ERROR ? -1 : sent;
}

int Pop3Connection::recvTimed(char* destination, int capacity, int timeoutSeconds)
{
    if (sock == 0) return 0;
    int wait = waitWithinBound(timeoutSeconds);
    if (wait == 0) return -1;
    if (tls.active()) return tls.recv(sock, destination, capacity, (wait + 999) / 1000);
    if (!waitSocket(sock, false, wait)) return -1;
    int received = socketRecv(sock, destination, capacity);
    return received == SOCKET_ERROR ? -1 : received;
}

int Pop3Connection::receive(char* destination, int capacity, int timeoutSeconds)
{
    if (unreadLength == 0) return recvTimed(destination, capacity, timeoutSeconds);
    int n = unreadLength < capacity ? unreadLength : capacity;
    memcpy(destination, unread, n);
    unreadLength -= n;
    memmove(unread, unread + n, unreadLength);
    return n;
}

// What is put back was taken from the front of unread or is the tail of the
// chunk received last, so it fits; a caller that broke that would lose the
// conversation's order, and then the conversation ends.
void Pop3Connection::keepUnread(const char* bytes, int length)
{
    if (length <= 0) return;
    if (length + unreadLength > (int)sizeof unread) {
        unreadLength = 0;
        lost = 1;
        return;
    }
    memmove(unread + length, unread, unreadLength);
    memcpy(unread, bytes, length);
    unreadLength += length;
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

// Without a socket no send makes progress, so that ends at once.
int Pop3Connection::sendAll(const char* data, int length, int timeoutSeconds)
{
    if (sock == 0) return -1;
    int sent = 0;
    while (sent < length) {
        int n = sendTimed(data + sent, length - sent, timeoutSeconds);
        if (n <= 0) return -1;
        sent += n;
    }
    return sent;
}

// The socket goes non-blocking for this one send only: a blocking send of
// more than the socket has room for waits until the peer reads.
int Pop3Connection::sendWithoutWaiting(const char* data, int length)
{
    if (sock == 0 || waitWithinBound(IO_TIMEOUT_SECONDS) == 0) return -1;
    if (socketSetBlocking(sock, 0) != 0) return -1;
    int sent = socketSend(sock, data, length);
    bool noRoom = sent == SOCKET_ERROR && sendWouldBlock();
    if (socketSetBlocking(sock, 1) != 0) return -1;
    if (sent == SOCKET_ERROR) return noRoom ? 0 : -1;
    return sent;
}

int Pop3Connection::close()
{
    tls.end();
    if (sock == 0) return 1;
    if (socketClose(sock) == SOCKET_ERROR) return 0;
    sock = 0;
    return 1;
}
