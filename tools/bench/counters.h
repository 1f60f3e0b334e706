// What the counting socket calls saw: bytes and calls each way, and the
// command lines sent (one per line feed).
#pragma once

struct WireCounters {
    long long bytesReceived;
    long long bytesSent;
    long long receives;
    long long sends;
    long long selects;
    long long commands;
};

extern WireCounters wire;
