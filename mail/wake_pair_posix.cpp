/*
 * Builds the wake channel from a Unix stream socket pair with both ends non-blocking: a wake
 * leaves a byte for select to see, and the drain reads until nothing is left.
 */
#include "mail/wake_pair.h"

#include <fcntl.h>

bool openWakePair(SOCKET* sendEnd, SOCKET* receiveEnd)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return false;
    // A full pair must not block the waker, nor an empty one the drain.
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    // Close-on-exec keeps a program started from this process from holding the ends open.
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    *sendEnd = ends[0];
    *receiveEnd = ends[1];
    return true;
}

void wakeUp(SOCKET sendEnd)
{
    // The result is dropped: if the pair is full, bytes already wait and the other end is readable
    // anyway.
    char byte = 1;
    (void)!send(sendEnd, &byte, 1, SEND_FLAGS);
}

void drainWake(SOCKET receiveEnd)
{
    char bytes[64];
    while (recv(receiveEnd, bytes, sizeof bytes, 0) > 0) {
    }
}

void closeWakePair(SOCKET sendEnd, SOCKET receiveEnd)
{
    ::close(sendEnd);
    ::close(receiveEnd);
}
