// An IMAP peer played from the fuzzer's input, with the rules a client must
// keep towards it checked on every socket call.
#pragma once

#include <stddef.h>

#include "net/socket_shim.h"

// Plays the input as what the server sends, from its start, over every
// conversation that follows.
void imapPeerPlay(const unsigned char* data, size_t size);
// Lines the client sent in the conversation that the last close ended.
int imapPeerLines();
