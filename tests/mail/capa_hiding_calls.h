// The system's socket calls, except that the server can be made to look as
// if it could do less than it can: without PIPELINING in its CAPA, without
// CAPA (the line never reaches the server and is answered "-ERR" here), or
// without CAPA and without LIST and UIDL without argument (answered "-ERR"
// too), which leaves a check one LIST n and TOP n 0 per message. And the
// client's turns are counted: each time it waits for the server after it
// spoke. Linked into test_account_ways in place of net/socket_calls.cpp.
#pragma once

#include "net/socket_shim.h"

enum ServerWay { SERVER_AS_IT_IS, SERVER_WITHOUT_PIPELINING, SERVER_WITHOUT_CAPA, SERVER_WITHOUT_LISTINGS };
extern ServerWay serverWay;

// The turns of the connection opened last: its connect and greeting, then
// every receive that follows a send.
extern int clientTurns;
