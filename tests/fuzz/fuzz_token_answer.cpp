// A token endpoint's answer of any bytes, read as the token client reads
// it: whatever it holds, the fields stay within their buffers, ended, and a
// token taken is of the characters a bearer token may have.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "oauth/token_client.h"

static bool isTokenText(const char* text)
{
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        if (*p < 0x21 || *p > 0x7E) return false;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > TOKEN_ANSWER_LIMIT) return 0;
    // A buffer of exactly the input, so that a read past its end is seen.
    std::vector<char> json(data, data + size);
    TokenAnswer answer;
    clearTokenAnswer(&answer);
    int read = readTokenAnswer(json.data(), (int)json.size(), &answer);
    if (memchr(answer.accessToken, '\0', sizeof answer.accessToken) == nullptr ||
        memchr(answer.refreshToken, '\0', sizeof answer.refreshToken) == nullptr ||
        memchr(answer.error, '\0', sizeof answer.error) == nullptr ||
        memchr(answer.errorDescription, '\0', sizeof answer.errorDescription) == nullptr)
        __builtin_trap();
    if (!read && (answer.accessToken[0] || answer.refreshToken[0] || answer.error[0])) __builtin_trap();
    if (!isTokenText(answer.accessToken) || !isTokenText(answer.refreshToken)) __builtin_trap();
    return 0;
}
