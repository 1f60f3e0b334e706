/*
 * Hands each socket call of the client to one system function and returns its result unexamined,
 * so callers must deal with SOCKET_ERROR and partial sends themselves.
 */
#include "net/socket_shim.h"

SOCKET socketOpen(int family, int type, int protocol)
{
    return socket(family, type, protocol);
}

int socketConnect(SOCKET sock, const sockaddr_in* address)
{
    return connect(sock, (const sockaddr*)address, sizeof *address);
}

int socketSelect(SOCKET sock, fd_set* readSet, fd_set* writeSet, timeval* timeout)
{
    // No exception set is passed; socketWaitConnected is the call that watches for a failed
    // connect.
    return select(SELECT_WIDTH(sock), readSet, writeSet, nullptr, timeout);
}

int socketSend(SOCKET sock, const char* data, int length)
{
    return send(sock, data, length, SEND_FLAGS);
}

int socketRecv(SOCKET sock, char* destination, int capacity)
{
    return recv(sock, destination, capacity, 0);
}

int socketClose(SOCKET sock)
{
    return closesocket(sock);
}
