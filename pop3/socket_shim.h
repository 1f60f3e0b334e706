// The few differences between Winsock and BSD sockets that the POP3 client
// meets. Everything else calls the same socket functions on both systems.
#pragma once

#ifdef _WIN32
#include <winsock2.h>

// Winsock ignores select's first argument.
#define SELECT_WIDTH(sock) 0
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
