// The system's socket calls, counted: what a peer could have seen of the
// client (connects, sends) and how often it waited on a socket. Linked into
// test_unknown_host in place of net/socket_calls.cpp.
#pragma once

#include "net/socket_shim.h"

extern int connectCalls;
extern int sendCalls;
extern int sentBytes;
// socketSelect for a receive, for a send, and socketRecv.
extern int receiveWaits;
extern int sendWaits;
extern int recvCalls;
// While set, every send fails as on a connection the peer has reset.
extern bool failSends;

void resetSocketCounts();
