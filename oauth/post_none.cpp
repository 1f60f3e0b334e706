// A build without an HTTPS client: no token can be had, so an OAuth
// account fails instead of trying.
#include "oauth/https_post.h"

#include "oauth/token_client.h"

int postForm(const EndpointUrl&, const char*, char* body, int size, int* bodyLength, int* httpStatus, int*)
{
    if (size > 0) body[0] = '\0';
    *bodyLength = 0;
    *httpStatus = 0;
    return TOKEN_UNAVAILABLE;
}
