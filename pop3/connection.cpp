#include "pop3/connection.h"

#include <chrono>
#include <string.h>

namespace {

// Waits until the socket is ready for a send or a receive; false on time-out
// or failure.
bool waitReady(SOCKET sock, bool forWrite, int timeoutSeconds)
{
    if (!socketFitsSet(sock)) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(sock, &set);
    timeval wait;
    wait.tv_sec = timeoutSeconds;
    wait.tv_usec = 0;
    int ready = forWrite ? socketSelect(sock, nullptr, &set, &wait)
                         : socketSelect(sock, &set, nullptr, &wait);
    return ready > 0;
}

}  // namespace

long long steadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
}

sockaddr_in resolveAddress(const char* host, unsigned short port)
{
    sockaddr_in address;
    memset(&address, 0, sizeof address);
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
    : sock(0), topRefused(0), lost(0), capabilities(0), capabilitiesKnown(0)
{
    memset(&serverAddress, 0, sizeof serverAddress);
    serverAddress.sin_family = AF_INET;
}

int Pop3Connection::open(const char* host)
{
    serverAddress = resolveAddress(host, POP3_PORT);
    topRefused = 0;
    lost = 0;
    capabilities = 0;
    capabilitiesKnown = 0;
    return createSocket(SOCK_STREAM);
}

int Pop3Connection::createSocket(int type)
{
    if (sock != 0) close();
    sock = socketOpen(AF_INET, type, 0);
    return sock != INVALID_SOCKET ? 1 : 0;
}

int Pop3Connection::connectTo(const sockaddr_in* address)
{
    if (sock == 0) return 0;
    return socketConnect(sock, address) != SOCKET_ERROR ? 1 : 0;
}

int Pop3Connection::connectAndGreet()
{
    if (!connectTo(&serverAddress)) return 0;
    int lastChunk = 0;
    int received = readStatusLine(&lastChunk);
    if (received < 0) lost = 1;
    if (received < 3 || memcmp(buffer, "+OK", 3) != 0) return 0;
    return lastChunk;
}

// A line longer than the buffer keeps its first STATUS_LINE_KEPT bytes; the
// rest of it is read over the bytes behind them until the line feed comes,
// so that the conversation stays in step and the last chunk (with what
// follows the line, such as the start of a message) is held whole. A line
// longer than STATUS_LINE_LIMIT, or one that takes more than
// STATUS_LINE_SECONDS in all, fails the exchange.
int Pop3Connection::readStatusLine(int* lastChunk)
{
    long long deadline = steadyMilliseconds() + STATUS_LINE_SECONDS * 1000LL;
    int held = 0;
    int total = 0;
    for (;;) {
        if (held == CHUNK_SIZE) held = STATUS_LINE_KEPT;
        int n = recvTimed(buffer + held, CHUNK_SIZE - held, IO_TIMEOUT_SECONDS);
        if (n <= 0) return -1;
        const char* chunk = buffer + held;
        held += n;
        total += n;
        if (memchr(chunk, '\n', n) != nullptr) {
            *lastChunk = n;
            return held;
        }
        if (total >= STATUS_LINE_LIMIT || steadyMilliseconds() >= deadline) return -1;
    }
}

int Pop3Connection::sendTimed(const char* data, int length, int timeoutSeconds)
{
    if (sock == 0) return 0;
    if (!waitReady(sock, true, timeoutSeconds)) return -1;
    int sent = socketSend(sock, data, length);
    return sent == SOCKET_ERROR ? -1 : sent;
}

int Pop3Connection::recvTimed(char* destination, int capacity, int timeoutSeconds)
{
    if (sock == 0) return 0;
    if (!waitReady(sock, false, timeoutSeconds)) return -1;
    int received = socketRecv(sock, destination, capacity);
    return received == SOCKET_ERROR ? -1 : received;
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

int Pop3Connection::close()
{
    if (sock == 0) return 1;
    if (socketClose(sock) == SOCKET_ERROR) return 0;
    sock = 0;
    return 1;
}
