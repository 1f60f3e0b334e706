// An OAuth 2.0 provider as a mail account names it: the two endpoints, the
// scope to ask for and the client registration, which each user or
// organisation makes with the provider. Microsoft and Google are built in;
// any other comes from the settings file whole.
#pragma once

const int OAUTH_NAME_TEXT_SIZE = 64;
const int OAUTH_URL_TEXT_SIZE = 512;
const int OAUTH_SCOPE_TEXT_SIZE = 512;
const int OAUTH_CLIENT_TEXT_SIZE = 256;
const int OAUTH_EXTRA_TEXT_SIZE = 64;

struct OAuthProvider {
    char name[OAUTH_NAME_TEXT_SIZE];
    char authorizeUrl[OAUTH_URL_TEXT_SIZE];
    char tokenUrl[OAUTH_URL_TEXT_SIZE];
    // Space-separated, as the authorization and token requests send it.
    char scope[OAUTH_SCOPE_TEXT_SIZE];
    char clientId[OAUTH_CLIENT_TEXT_SIZE];
    // Empty for a public client; Google issues one to desktop apps and its
    // token endpoint asks for it, though it is no secret there.
    char clientSecret[OAUTH_CLIENT_TEXT_SIZE];
    // Parameters the authorization URL carries beside the standard ones,
    // already form-encoded and joined with '&' ("access_type=offline&
    // prompt=consent" for Google, which gives a refresh token only then).
    char authorizeExtra[OAUTH_EXTRA_TEXT_SIZE];
};

// Which mail protocol the built-in scopes are for.
enum OAuthMailProtocol { OAUTH_FOR_POP3 = 0, OAUTH_FOR_IMAP = 1 };

extern const char OAUTH_MICROSOFT[];  // "Microsoft"
extern const char OAUTH_GOOGLE[];     // "Google"

// The built-in provider of that name (in any case) with its endpoints and
// its scope for the protocol, its client id and secret empty: 1, else 0
// and provider untouched.
int builtInProvider(const char* name, int protocol, OAuthProvider* provider);

// An endpoint as a request goes to it.
const int OAUTH_HOST_TEXT_SIZE = 254;
struct EndpointUrl {
    int secure;  // https
    char host[OAUTH_HOST_TEXT_SIZE];
    unsigned short port;
    // From the first '/' on, with the query; "/" when the URL has no path.
    char path[OAUTH_URL_TEXT_SIZE];
};

// Whether host names this machine's loopback: 127.0.0.0/8 as four decimal
// numbers, ::1 (bracketed or not), or "localhost" in any case.
bool isLoopbackHost(const char* host);

// Reads an absolute http or https URL without user information; 1 when it
// is well-formed and may be used: https to any host, http only to a
// loopback host, since anything of a token sent in the clear could be read
// on the way. 0 otherwise, endpoint then undefined.
int parseEndpointUrl(const char* url, EndpointUrl* endpoint);

// How an account logs in: "Auth" of its section.
enum AccountAuth { AUTH_PASSWORD = 0, AUTH_OAUTH2 = 1 };
