/*
 * Passes each call on to the real socket functions and counts it in global variables, which
 * resetSocketCounts zeroes before a measurement.
 */
#include "tests/pop3/counting_socket_calls.h"

int connectCalls = 0;
int sendCalls = 0;
int sentBytes = 0;
int receiveWaits = 0;
int sendWaits = 0;
int recvCalls = 0;
bool failSends = false;

void resetSocketCounts()
{
    connectCalls = sendCalls = sentBytes = receiveWaits = sendWaits = recvCalls = 0;
    failSends = false;
}

SOCKET socketOpen(int family, int type, int protocol)
{
    return socket(family, type, protocol);
}

int socketConnect(SOCKET sock, const sockaddr_in* address)
{
    ++connectCalls;
    return connect(sock, (const sockaddr*)address, sizeof *address);
}

int socketSelect(SOCKET sock, fd_set* readSet, fd_set* writeSet, timeval* timeout)
{
    // A wait for both directions counts once in each counter.
    if (readSet != nullptr) ++receiveWaits;
    if (writeSet != nullptr) ++sendWaits;
    return select(SELECT_WIDTH(sock), readSet, writeSet, nullptr, timeout);
}

int socketSend(SOCKET sock, const char* data, int length)
{
    ++sendCalls;
    // The failed attempt is already counted in sendCalls, but no byte reaches the socket.
    if (failSends) return SOCKET_ERROR;
    int sent = send(sock, data, length, SEND_FLAGS);
    // Adds what was really taken, which may be less than length; an error adds nothing.
    if (sent > 0) sentBytes += sent;
    return sent;
}

int socketRecv(SOCKET sock, char* destination, int capacity)
{
    ++recvCalls;
    return recv(sock, destination, capacity, 0);
}

int socketClose(SOCKET sock)
{
    return closesocket(sock);
}
