/*
 * Asks the system's preferred generator; a non-negative NTSTATUS means success and becomes 1.
 */
#include "oauth/random_bytes.h"

#include <windows.h>
#include <bcrypt.h>

int randomBytes(unsigned char* bytes, int count)
{
    return BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}
