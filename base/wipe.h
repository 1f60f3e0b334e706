// Overwrites a secret (a password, a token, a SASL response) once it has
// served. The stores go through a volatile pointer, so that the compiler
// cannot leave them out as dead, even right before the memory is freed.
#pragma once

#include <stddef.h>

inline void wipe(void* bytes, size_t size)
{
    volatile unsigned char* p = static_cast<volatile unsigned char*>(bytes);
    while (size--) *p++ = 0;
}
