// Shared pieces of the POP3 client's tests.
#pragma once

#include <string>

#include "pop3/connection.h"
#include "tests/support/scripted_server.h"

const char GREETING[] = "+OK ready\r\n";

// The script of a conversation that greets and then plays the steps.
inline Script greeted(Script steps)
{
    steps.insert(steps.begin(), send(GREETING));
    return steps;
}

// Opens the connection to the address and reads the greeting.
inline bool openAndGreet(Pop3Connection* connection, const char* address)
{
    return connection->open(address) == 1 && connection->connectAndGreet() > 0;
}

// Seconds spent by a call.
template <typename Call>
double secondsOf(Call call)
{
    long long start = steadyMilliseconds();
    call();
    return (steadyMilliseconds() - start) / 1000.0;
}
