/*
 * Fills the buffer through getrandom, looping because one call may return fewer bytes than asked.
 */
#include "oauth/random_bytes.h"

#include <sys/random.h>

int randomBytes(unsigned char* bytes, int count)
{
    int filled = 0;
    while (filled < count) {
        ssize_t got = getrandom(bytes + filled, count - filled, 0);
        if (got <= 0) return 0;
        filled += static_cast<int>(got);
    }
    return 1;
}
