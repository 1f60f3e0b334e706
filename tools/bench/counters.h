// What the counting socket calls saw: bytes and calls each way, the command
// lines sent (one per line feed), and the round trips: the greeting, then
// every send that follows a receive, which is when the client has waited
// for the server and now speaks again.
#pragma once

struct WireCounters {
    long long bytesReceived;
    long long bytesSent;
    long long receives;
    long long sends;
    long long selects;
    long long commands;
    long long roundTrips;
    bool received;
};

extern WireCounters wire;
