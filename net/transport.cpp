#include "net/transport.h"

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

Transport::Transport()
    : sock(0), lost(0), unreadLength(0), security(SECURITY_NONE), failure(FAILURE_NONE),
      conversationEnd(LLONG_MAX)
{
    memset(&serverAddress, 0, sizeof serverAddress);
    serverAddress.sin_family = AF_INET;
    peerName[0] = '\0';
    certificatePin[0] = '\0';
}

// The bound starts behind the name's resolution, which it cannot cut short.
int Transport::openTransport(const char* host, unsigned short port, int security, int conversationSeconds)
{
    serverAddress = resolveAddress(host, port);
    conversationEnd = steadyMilliseconds() + conversationSeconds * 1000LL;
    lost = 0;
    unreadLength = 0;
    this->security = security;
    snprintf(peerName, sizeof peerName, "%s", host);
    failure = serverAddress.sin_family == 0 ? FAILURE_UNKNOWN_HOST : FAILURE_NONE;
    int created = createSocket(SOCK_STREAM);
    if (!created && failure == FAILURE_NONE) failure = FAILURE_NO_CONNECTION;
    return created;
}

int Transport::createSocket(int type)
{
    if (sock != 0) close();
    sock = socketOpen(AF_INET, type, 0);
    return sock != INVALID_SOCKET ? 1 : 0;
}

// Started without blocking and waited for with select, so that it ends
// within CONNECT_TIMEOUT_SECONDS. The name resolution before it (in open)
// is the one wait that the system gives no bound: gethostbyname waits as
// long as the name servers make it.
int Transport::connectTo(const sockaddr_in* address)
{
    if (sock == 0) return 0;
    if (socketSetBlocking(sock, 0) != 0) return 0;
    timeval wait = {CONNECT_TIMEOUT_SECONDS, 0};
    int connected = socketConnect(sock, address) != SOCKET_ERROR ||
                    (connectPending() && socketWaitConnected(sock, &wait) == 1);
    return connected && socketSetBlocking(sock, 1) == 0 ? 1 : 0;
}

int Transport::connectServer()
{
    // No conversation to end: a command would only wait on a socket that
    // never connected, or is still trying to.
    if (failure == FAILURE_UNKNOWN_HOST) {
        lost = 1;
        return 0;
    }
    if (!connectTo(&serverAddress)) {
        if (failure == FAILURE_NONE) failure = FAILURE_NO_CONNECTION;
        lost = 1;
        return 0;
    }
    return security == SECURITY_SSL ? startTls() : 1;
}

// A failed handshake leaves the socket in no state to carry anything more,
// in TLS or in the clear: the conversation counts as lost.
int Transport::startTls()
{
    int result = tls.start(sock, peerName, certificatePin);
    if (result == FAILURE_NONE) return 1;
    failure = result;
    lost = 1;
    return 0;
}

int Transport::waitWithinBound(int timeoutSeconds) const
{
    long long left = conversationEnd - steadyMilliseconds();
    long long wait = timeoutSeconds * 1000LL;
    if (left < wait) wait = left;
    return wait > 0 ? (int)wait : 0;
}

// The channel counts in whole seconds: its last wait may pass the bound by
// less than one.
int Transport::sendTimed(const char* data, int length, int timeoutSeconds)
{
    if (sock == 0) return 0;
    int wait = waitWithinBound(timeoutSeconds);
    if (wait == 0) return -1;
    if (tls.active()) return tls.send(sock, data, length, (wait + 999) / 1000);
    if (!waitSocket(sock, true, wait)) return -1;
    int sent = socketSend(sock, data, length);
    return sent == SOCKET_ERROR ? -1 : sent;
}

int Transport::recvTimed(char* destination, int capacity, int timeoutSeconds)
{
    if (sock == 0) return 0;
    int wait = waitWithinBound(timeoutSeconds);
    if (wait == 0) return -1;
    if (tls.active()) return tls.recv(sock, destination, capacity, (wait + 999) / 1000);
    if (!waitSocket(sock, false, wait)) return -1;
    int received = socketRecv(sock, destination, capacity);
    return received == SOCKET_ERROR ? -1 : received;
}

int Transport::receive(char* destination, int capacity, int timeoutSeconds)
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
void Transport::keepUnread(const char* bytes, int length)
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

// Without a socket no send makes progress, so that ends at once.
int Transport::sendAll(const char* data, int length, int timeoutSeconds)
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
int Transport::sendWithoutWaiting(const char* data, int length)
{
    if (sock == 0 || waitWithinBound(IO_TIMEOUT_SECONDS) == 0) return -1;
    if (socketSetBlocking(sock, 0) != 0) return -1;
    int sent = socketSend(sock, data, length);
    bool noRoom = sent == SOCKET_ERROR && sendWouldBlock();
    if (socketSetBlocking(sock, 1) != 0) return -1;
    if (sent == SOCKET_ERROR) return noRoom ? 0 : -1;
    return sent;
}

int Transport::close()
{
    tls.end();
    if (sock == 0) return 1;
    if (socketClose(sock) == SOCKET_ERROR) return 0;
    sock = 0;
    return 1;
}
