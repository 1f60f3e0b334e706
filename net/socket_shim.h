// The few differences between Winsock and BSD sockets that the POP3 client
// meets. Everything else calls the same socket functions on both systems.
#pragma once

#ifdef _WIN32
#include <winsock2.h>

// Winsock ignores select's first argument.
#define SELECT_WIDTH(sock) ((void)(sock), 0)
#define SEND_FLAGS 0

#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)
#define SELECT_WIDTH(sock) ((sock) + 1)
// A peer that has gone away must give an error, not a SIGPIPE.
#define SEND_FLAGS MSG_NOSIGNAL

inline int closesocket(SOCKET sock) { return ::close(sock); }
#endif

// Whether a connect that gave SOCKET_ERROR on a non-blocking socket is
// still under way rather than refused.
// And whether a send that gave SOCKET_ERROR on a non-blocking socket only
// found no room.
#ifdef _WIN32
inline bool connectPending() { return WSAGetLastError() == WSAEWOULDBLOCK; }
inline bool sendWouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }
#else
#include <errno.h>
inline bool connectPending() { return errno == EINPROGRESS; }
inline bool sendWouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }
#endif

// The client's socket calls, one thin function each. net/socket_calls.cpp
// passes them straight to the system; a test or fuzz program may link a file
// of its own in their place.
SOCKET socketOpen(int family, int type, int protocol);
int socketConnect(SOCKET sock, const sockaddr_in* address);
// 0 when the socket was switched to blocking (1) or non-blocking (0) mode.
int socketSetBlocking(SOCKET sock, int blocking);
// Waits with select until a connect under way has ended: 1 when it
// succeeded, 0 when it failed or the time ran out.
int socketWaitConnected(SOCKET sock, timeval* timeout);
int socketSelect(SOCKET sock, fd_set* readSet, fd_set* writeSet, timeval* timeout);
int socketSend(SOCKET sock, const char* data, int length);
int socketRecv(SOCKET sock, char* destination, int capacity);
int socketClose(SOCKET sock);

// Whether an fd_set can hold the socket: a Winsock set holds any handle, a
// BSD set only descriptors below FD_SETSIZE (and never INVALID_SOCKET).
#ifdef _WIN32
inline bool socketFitsSet(SOCKET) { return true; }
#else
inline bool socketFitsSet(SOCKET sock) { return sock >= 0 && sock < FD_SETSIZE; }
#endif
