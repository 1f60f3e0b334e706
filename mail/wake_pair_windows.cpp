/*
 * Connects a socket to a short-lived loopback listener and keeps the two ends of that connection,
 * non-blocking, as the wake channel. A wake sends one byte; the drain reads until recv has nothing
 * more to give.
 */
#include "mail/wake_pair.h"

namespace {

void setNonBlocking(SOCKET sock)
{
    u_long on = 1;
    ioctlsocket(sock, FIONBIO, &on);
}

}  // namespace

// A listener on a port of the system's choosing on 127.0.0.1, one connect
// to it, and the accepted end; the listener closes at once.
bool openWakePair(SOCKET* sendEnd, SOCKET* receiveEnd)
{
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return false;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int length = sizeof address;
    SOCKET sender = INVALID_SOCKET;
    SOCKET receiver = INVALID_SOCKET;
    // getsockname writes the port the system chose over the 0 in address, and the connect below
    // needs it.
    if (bind(listener, (sockaddr*)&address, sizeof address) == 0 && listen(listener, 1) == 0 &&
        getsockname(listener, (sockaddr*)&address, &length) == 0) {
        sender = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (sender != INVALID_SOCKET && connect(sender, (sockaddr*)&address, sizeof address) == 0)
            receiver = accept(listener, nullptr, nullptr);
    }
    closesocket(listener);
    // Whichever step failed, receiver is still INVALID_SOCKET, so this one test covers them all;
    // sender may be open by then.
    if (receiver == INVALID_SOCKET) {
        if (sender != INVALID_SOCKET) closesocket(sender);
        return false;
    }
    // Done after the connect, which on a non-blocking socket would return at once with an error.
    setNonBlocking(sender);
    setNonBlocking(receiver);
    *sendEnd = sender;
    *receiveEnd = receiver;
    return true;
}

void wakeUp(SOCKET sendEnd)
{
    char byte = 1;
    send(sendEnd, &byte, 1, 0);
}

void drainWake(SOCKET receiveEnd)
{
    char bytes[64];
    while (recv(receiveEnd, bytes, sizeof bytes, 0) > 0) {
    }
}

void closeWakePair(SOCKET sendEnd, SOCKET receiveEnd)
{
    closesocket(sendEnd);
    closesocket(receiveEnd);
}
