// A peer without a network: what the client sends is recorded, and each
// receive gives the next of the chunks set beforehand, whatever was sent;
// so a server that answers every pipelined command at once is played in any
// chunking. Linked into test_pop3_chunked in place of net/socket_calls.cpp.
#pragma once

#include <string>
#include <vector>

#include "net/socket_shim.h"

// The chunks that the receives give, in order; once they are used up a
// receive gives 0, as when the server closes the connection.
extern std::vector<std::string> peerChunks;
// Every byte the client sent.
extern std::string peerReceived;
// Receives made so far.
extern int peerReceives;

// Sets the chunks: the bytes cut at the given positions.
void playBytes(const std::string& bytes, const std::vector<size_t>& cuts);
