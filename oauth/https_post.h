// The one HTTP exchange the token client needs: a form POSTed to an
// endpoint, its answer's status and body. WinHTTP on Windows
// (winhttp_post.cpp); a build without it (post_none.cpp) has none.
#pragma once

#include "oauth/provider.h"

// POSTs form to the endpoint with "Content-Type:
// application/x-www-form-urlencoded" and "Accept: application/json"; the
// answer's body (NUL-terminated, at most size - 1 bytes) into body, its
// length and the HTTP status. A TokenResult: TOKEN_ISSUED for any answer
// that came whole (whatever its status), TOKEN_BAD_ANSWER for a body longer
// than size - 1, else why none came (certificateFailure set with
// TOKEN_CERTIFICATE). Within TOKEN_REQUEST_SECONDS.
int postForm(const EndpointUrl& endpoint, const char* form, char* body, int size, int* bodyLength, int* httpStatus,
             int* certificateFailure);
