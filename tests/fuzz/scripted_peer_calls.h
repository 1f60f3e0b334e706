// A POP3 peer played from the fuzzer's input, with the rules a client must
// keep towards it checked on every socket call.
#pragma once

#include <stddef.h>

#include "net/socket_shim.h"

// What one conversation (one socket, from its open to its close) showed.
struct PeerConversation {
    int commands;  // lines the client sent
    // The largest count that a status line of this conversation named
    // ("+OK" and a number at the start of a line), or -1 when none did.
    long long largestCount;
};

// Plays the input as what the server sends, from its start, over every
// conversation that follows.
void peerPlay(const unsigned char* data, size_t size);
// The conversation that the last close ended.
const PeerConversation& peerLastConversation();
