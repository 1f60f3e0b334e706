// The system's socket calls, as net/socket_calls.cpp makes them, counting
// the bytes and the calls on the way.
#include "net/socket_shim.h"
#include "tools/bench/counters.h"

// Zero at the start because it is a global, and not reset here: a reader copies it before and
// after a check and subtracts, as measure in check_bench.cpp does.
WireCounters wire;

SOCKET socketOpen(int family, int type, int protocol)
{
    return socket(family, type, protocol);
}

int socketConnect(SOCKET sock, const sockaddr_in* address)
{
    // Stands for the greeting. Connect, receive, send, receive, send makes three; clearing the
    // flag keeps data of an earlier connection from adding one.
    ++wire.roundTrips;
    wire.received = false;
    return connect(sock, (const sockaddr*)address, sizeof *address);
}

int socketSelect(SOCKET sock, fd_set* readSet, fd_set* writeSet, timeval* timeout)
{
    ++wire.selects;
    return select(SELECT_WIDTH(sock), readSet, writeSet, nullptr, timeout);
}

int socketSend(SOCKET sock, const char* data, int length)
{
    int sent = send(sock, data, length, SEND_FLAGS);
    ++wire.sends;
    if (wire.received) ++wire.roundTrips;
    wire.received = false;
    if (sent > 0) {
        wire.bytesSent += sent;
        // Looks at accepted bytes alone, so a tail sent again adds no command twice.
        for (int i = 0; i < sent; i++) wire.commands += data[i] == '\n';
    }
    return sent;
}

int socketRecv(SOCKET sock, char* destination, int capacity)
{
    int received = recv(sock, destination, capacity, 0);
    ++wire.receives;
    if (received > 0) {
        wire.bytesReceived += received;
        wire.received = true;
    }
    return received;
}

int socketClose(SOCKET sock)
{
    return closesocket(sock);
}
