// The pieces of a native app's sign-in (RFC 8252): the PKCE verifier and its
// S256 challenge (RFC 7636), the random state, the authorization URL that the
// browser opens, and the one request that the browser brings back to the
// loopback redirect. All pure: the random bytes come from the caller.
#pragma once

// 32 random bytes make a verifier of 43 characters, the shortest allowed,
// and a state of 22.
const int CODE_VERIFIER_BYTES = 32;
const int CODE_VERIFIER_SIZE = 44;
const int CODE_CHALLENGE_SIZE = 44;
const int STATE_BYTES = 16;
const int STATE_SIZE = 23;
// "http://127.0.0.1:65535/" and its NUL.
const int REDIRECT_URI_SIZE = 32;
// Providers' codes run to a few kilobytes (Microsoft's are the longest).
const int AUTHORIZATION_CODE_SIZE = 4096;
// What an error names is a short ASCII word such as access_denied.
const int REDIRECT_ERROR_SIZE = 64;

// bytes as base64url (RFC 4648 section 5) without padding, into text, which
// takes (count * 4 + 2) / 3 characters and a NUL.
void base64UrlEncode(const unsigned char* bytes, int count, char* text);

void formCodeVerifier(const unsigned char random[CODE_VERIFIER_BYTES], char verifier[CODE_VERIFIER_SIZE]);
// BASE64URL(SHA256(verifier)).
void formCodeChallenge(const char* verifier, char challenge[CODE_CHALLENGE_SIZE]);
void formState(const unsigned char random[STATE_BYTES], char state[STATE_SIZE]);
void formRedirectUri(int port, char uri[REDIRECT_URI_SIZE]);

// text with every byte but the unreserved ones (RFC 3986: letters, digits,
// "-", ".", "_", "~") as %XX, appended to out at *length; 0 when it does not
// fit in size bytes with the NUL (out then holds what fitted).
int appendPercentEncoded(const char* text, char* out, int size, int* length);

struct AuthorizationRequest {
    const char* authorizeUrl;
    const char* clientId;
    const char* scope;
    const char* redirectUri;
    const char* state;
    const char* challenge;
    // The mailbox's address, so that the provider offers that account
    // first; nothing when empty.
    const char* loginHint;
    // The provider's own parameters, already encoded and joined with '&'
    // (Google gives a refresh token only with access_type=offline, and on a
    // later sign-in only with prompt=consent); nothing when empty.
    const char* extra;
};

// The authorization URL of the request, into url; 0 when it does not fit.
int formAuthorizationUrl(const AuthorizationRequest& request, char* url, int size);

// What a request that came to the redirect's listener is.
enum RedirectKind {
    // Not whole yet: more bytes may make it one of the others.
    REDIRECT_INCOMPLETE = 0,
    // The redirect with the state asked for, and its code.
    REDIRECT_CODE,
    // The redirect with the state asked for, and the provider's error.
    REDIRECT_REFUSED,
    // A redirect with another state, or none: not the answer to this sign-in.
    REDIRECT_WRONG_STATE,
    // Another path, or no code nor error: nothing of the sign-in (a
    // browser's own request for an icon); answered 404.
    REDIRECT_NOT_FOUND,
    // Not a GET that can be read, or a query that names a parameter twice;
    // answered 400.
    REDIRECT_BAD_REQUEST,
};

struct Redirect {
    int kind;
    char code[AUTHORIZATION_CODE_SIZE];
    // The provider's error: its letters, digits, "_", "-" and ".", cut to
    // its size.
    char error[REDIRECT_ERROR_SIZE];
};

// The first length bytes that came on one connection: a RedirectKind, and
// with it the code or the error. The request is whole at the blank line
// after its headers.
int parseRedirectRequest(const char* request, int length, const char* state, Redirect* redirect);
