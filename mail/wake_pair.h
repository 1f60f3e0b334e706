// Two connected sockets by which one thread wakes another out of its
// select: a byte sent on one end makes the other readable. A socket pair
// on POSIX systems; a loopback TCP connection on Windows, whose select
// waits on sockets alone.
#pragma once

#include "net/socket_shim.h"

// Both ends, or false (and neither) when the system gave none.
bool openWakePair(SOCKET* sendEnd, SOCKET* receiveEnd);
void wakeUp(SOCKET sendEnd);
// Takes every byte sent so far, so that the receive end waits again.
void drainWake(SOCKET receiveEnd);
void closeWakePair(SOCKET sendEnd, SOCKET receiveEnd);
