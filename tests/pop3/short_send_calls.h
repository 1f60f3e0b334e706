#pragma once

#include "net/socket_shim.h"

const int SHORT_SEND_BYTES = 10;
// Calls of socketSend so far.
extern int shortSendCalls;
