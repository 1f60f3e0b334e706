// The two socket calls of a connect with a time-out, apart from the others
// so that the test programs' own socket calls (net/socket_calls.cpp's
// doubles) link these unchanged.
#include "net/socket_shim.h"

#ifdef _WIN32
typedef int OptionLength;
#else
#include <fcntl.h>
typedef socklen_t OptionLength;
#endif

int socketSetBlocking(SOCKET sock, int blocking)
{
#ifdef _WIN32
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(sock, FIONBIO, &nonBlocking) == 0 ? 0 : -1;
#else
    int flags = fcntl(sock, F_GETFL, 0);
    if (flags < 0) return -1;
    flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    return fcntl(sock, F_SETFL, flags) == 0 ? 0 : -1;
#endif
}

// Winsock tells a failed connect in the exception set, BSD sockets by
// making the socket writable; SO_ERROR tells which it was on both.
int socketWaitConnected(SOCKET sock, timeval* timeout)
{
    if (!socketFitsSet(sock)) return 0;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(sock, &writable);
    FD_SET(sock, &failed);
    if (select(SELECT_WIDTH(sock), nullptr, &writable, &failed, timeout) <= 0) return 0;
    int error = 0;
    OptionLength length = sizeof error;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, (char*)&error, &length) != 0) return 0;
    return error == 0 && FD_ISSET(sock, &writable) ? 1 : 0;
}
