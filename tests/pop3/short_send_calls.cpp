// The system's socket calls, but a send takes at most SHORT_SEND_BYTES, as a
// peer with a small window would; linked into test_pop3_short_sends in place
// of net/socket_calls.cpp.
#include "tests/pop3/short_send_calls.h"

int shortSendCalls = 0;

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
    return select(SELECT_WIDTH(sock), readSet, writeSet, nullptr, timeout);
}

int socketSend(SOCKET sock, const char* data, int length)
{
    ++shortSendCalls;
    return send(sock, data, length < SHORT_SEND_BYTES ? length : SHORT_SEND_BYTES, SEND_FLAGS);
}

int socketRecv(SOCKET sock, char* destination, int capacity)
{
    return recv(sock, destination, capacity, 0);
}

int socketClose(SOCKET sock)
{
    return closesocket(sock);
}
