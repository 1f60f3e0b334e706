// The SASL mechanisms that log in with an OAuth 2.0 access token, for every
// mail protocol: XOAUTH2 (Google's and Microsoft's) and OAUTHBEARER
// (RFC 7628). Each gives the client's response as base64, as POP3's AUTH
// and IMAP's AUTHENTICATE send it.
#pragma once

#include "oauth/token_client.h"

enum SaslMechanism { SASL_XOAUTH2 = 0, SASL_OAUTHBEARER = 1 };
extern const char* const SASL_MECHANISM_NAMES[];  // "XOAUTH2", "OAUTHBEARER"

// The longest response: the base64 of the longest user id, host and token
// with the mechanism's own bytes.
const int SASL_RESPONSE_SIZE = (MAX_ACCESS_TOKEN_LENGTH + 3 * 254 + 320 + 2) / 3 * 4 + 1;

// base64 (RFC 4648, with padding) of length bytes into out of size bytes,
// NUL-terminated: its length, or -1 when it does not fit.
int encodeBase64(const unsigned char* bytes, int length, char* out, int size);

// XOAUTH2: base64 of "user=" user "\x01auth=Bearer " token "\x01\x01".
// Its length, or -1 when it does not fit or a text holds a byte that
// would end its field (a control character).
int xoauth2Response(const char* user, const char* token, char* out, int size);
// OAUTHBEARER: base64 of "n,a=" user ",\x01host=" host "\x01port=" port
// "\x01auth=Bearer " token "\x01\x01", the user with ',' and '=' written
// as "=2C" and "=3D" (RFC 5801). As xoauth2Response.
int oauthBearerResponse(const char* user, const char* host, int port, const char* token, char* out, int size);
// The response of either mechanism.
int saslResponse(int mechanism, const char* user, const char* host, int port, const char* token, char* out,
                 int size);

// What the client answers a server's error challenge with, so that the
// server ends the exchange with its failure: an empty response for XOAUTH2,
// base64 of "\x01" ("AQ==") for OAUTHBEARER.
const char* saslFailureAnswer(int mechanism);
