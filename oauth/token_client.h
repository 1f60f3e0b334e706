// The token endpoint of an OAuth 2.0 provider (RFC 6749 section 3.2): one
// POST of a form, one JSON answer. The access token it gives is kept in
// memory only; nothing of a token is ever logged or shown.
#pragma once

#include "oauth/provider.h"

// What providers issue, with room: Microsoft's access tokens (JWTs) run to
// about 2,500 characters, its refresh tokens to about 1,800; Google's are
// far shorter. A longer one is not taken.
const int MAX_ACCESS_TOKEN_LENGTH = 4096;
const int MAX_REFRESH_TOKEN_LENGTH = 2048;
const int ACCESS_TOKEN_TEXT_SIZE = MAX_ACCESS_TOKEN_LENGTH + 1;
const int REFRESH_TOKEN_TEXT_SIZE = MAX_REFRESH_TOKEN_LENGTH + 1;
const int OAUTH_ERROR_TEXT_SIZE = 64;
const int OAUTH_DESCRIPTION_TEXT_SIZE = 256;

// The most of an answer that is read; a longer one is no token answer.
const int TOKEN_ANSWER_LIMIT = 16384;
// A whole request, from the connect to the last byte of the answer.
const int TOKEN_REQUEST_SECONDS = 30;
// Room for any form the client sends: the refresh token or the code, the
// verifier, the redirect, the client id and secret and the scope, each
// form-encoded (up to three times its length).
const int TOKEN_FORM_SIZE = 3 * (MAX_REFRESH_TOKEN_LENGTH + 2 * OAUTH_CLIENT_TEXT_SIZE + OAUTH_SCOPE_TEXT_SIZE +
                                 OAUTH_URL_TEXT_SIZE + 256) + 256;

// What requestTokens gives.
enum TokenResult {
    TOKEN_ISSUED = 0,        // an access token came, with what else the answer said
    TOKEN_REFUSED,           // the provider answered with an error: see error
    TOKEN_ENDPOINT_REFUSED,  // the token URL is malformed, or http to a host off this machine
    TOKEN_NO_CONNECTION,     // the endpoint's host did not resolve or could not be reached
    TOKEN_CERTIFICATE,       // its certificate did not pass: see certificateFailure
    TOKEN_NO_ANSWER,         // no whole answer came within TOKEN_REQUEST_SECONDS
    TOKEN_BAD_ANSWER,        // the answer is no token answer (not JSON, too long, no token)
    TOKEN_UNAVAILABLE,       // this build has no HTTPS
};

struct TokenAnswer {
    // Printable ASCII without blanks, as RFC 6750 has bearer tokens.
    char accessToken[ACCESS_TOKEN_TEXT_SIZE];
    // A new refresh token, which replaces the one sent; empty when none came.
    char refreshToken[REFRESH_TOKEN_TEXT_SIZE];
    // Seconds the access token lasts, -1 when the answer did not say.
    long long expiresIn;
    // RFC 6749 section 5.2: "invalid_grant" and the like, and its
    // description (cut to its buffer); empty when there was none.
    char error[OAUTH_ERROR_TEXT_SIZE];
    char errorDescription[OAUTH_DESCRIPTION_TEXT_SIZE];
    // The HTTP status of the answer, 0 when none came.
    int httpStatus;
    // With TOKEN_CERTIFICATE: the ConversationFailure (FAILURE_CERT_...)
    // that the mail servers' certificates are judged by.
    int certificateFailure;
};

// Empties every field, the tokens overwritten.
void clearTokenAnswer(TokenAnswer* answer);

// Appends "name=value" to the form of size bytes (an '&' before it when the
// form is not empty), both form-encoded (application/x-www-form-urlencoded:
// letters, digits and "-._~" as they are, ' ' as '+', all else as %XX).
// 1 when it fits, else 0 and the form as it was.
int appendFormField(char* form, int size, const char* name, const char* value);

// The form of a refresh (RFC 6749 section 6): grant_type=refresh_token,
// refresh_token, client_id, client_secret where the provider has one, and
// scope. 1 when it fits TOKEN_FORM_SIZE.
int formRefreshRequest(const OAuthProvider& provider, const char* refreshToken, char form[TOKEN_FORM_SIZE]);

// POSTs the form (application/x-www-form-urlencoded, as formed with
// appendFormField, whatever its grant type) to the provider's TokenUrl and
// reads the answer into answer: a TokenResult. TOKEN_ISSUED only for an
// answer of status 200 that holds an access token; TOKEN_REFUSED for one
// that names an error. On Windows through WinHTTP, the server's certificate
// judged as strictly as a mail server's (chain to a trusted root, valid
// now, for server authentication, naming the host). Blocks for at most
// TOKEN_REQUEST_SECONDS and some; call it from a thread that may wait.
int requestTokens(const OAuthProvider& provider, const char* form, TokenAnswer* answer);

// formRefreshRequest and requestTokens.
int refreshTokens(const OAuthProvider& provider, const char* refreshToken, TokenAnswer* answer);

// Reads a token endpoint's JSON answer of length bytes into answer's
// tokens, lifetime, error and description (the HTTP status is the
// caller's): strict JSON (RFC 8259), one object, nested at most a few
// levels, a field's string longer than its buffer refused (but the
// description, which is cut). 1 when it is such an object, else 0.
int readTokenAnswer(const char* json, int length, TokenAnswer* answer);
