// The system's socket calls, except that while hideCapabilities is set a
// CAPA line never reaches the server and is answered "-ERR" here, as a
// server that knows no CAPA would: the check then talks as it did before
// CAPA, one LIST n and TOP n 0 per message. Linked into test_account_ways
// in place of pop3/socket_calls.cpp.
#pragma once

#include "pop3/socket_shim.h"

extern bool hideCapabilities;
