#pragma once

#include <stddef.h>
#include <string.h>

#include "net/socket_shim.h"

// Plays the input as what the server sends, from its start.
void fakeSocketsPlay(const unsigned char* data, size_t size);
