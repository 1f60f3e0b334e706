/*
 * Supplies the two built-in OAuth providers from a table and turns an endpoint URL into the host,
 * port and path a request goes to. builtInProvider copies one table row into the caller's struct,
 * leaving the client registration for others to fill. parseEndpointUrl cuts the URL at its
 * delimiters and ends by asking isLoopbackHost whether plain http may be used. Nothing is kept
 * between calls; results go into structs that the caller owns.
 */
#include "oauth/provider.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

// The extern declarations in the header give these constants external linkage; without them a
// namespace-scope const would be private to this file.
const char OAUTH_MICROSOFT[] = "Microsoft";
const char OAUTH_GOOGLE[] = "Google";

namespace {

struct BuiltIn {
    const char* name;
    const char* authorizeUrl;
    const char* tokenUrl;
    const char* scopes[2];  // by OAuthMailProtocol
    const char* authorizeExtra;
};

// offline_access is what makes Microsoft issue a refresh token;
// access_type=offline is Google's way.
const BuiltIn builtIns[] = {
    {OAUTH_MICROSOFT, "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
     "https://login.microsoftonline.com/common/oauth2/v2.0/token",
     {"https://outlook.office.com/POP.AccessAsUser.All offline_access",
      "https://outlook.office.com/IMAP.AccessAsUser.All offline_access"},
     ""},
    {OAUTH_GOOGLE, "https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token",
     {"https://mail.google.com/", "https://mail.google.com/"}, "access_type=offline&prompt=consent"},
};

void copyText(char* destination, int size, const char* source)
{
    snprintf(destination, size, "%s", source);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Four decimal numbers of at most 255 each, the first 127.
bool isLoopbackIPv4(const char* host)
{
    int parts = 0;
    const char* p = host;
    int first = -1;
    while (parts < 4) {
        if (!isDigit(*p)) return false;
        int value = 0;
        int digits = 0;
        for (; isDigit(*p); ++p) {
            value = value * 10 + (*p - '0');
            if (++digits > 3 || value > 255) return false;
        }
        if (parts == 0) first = value;
        ++parts;
        if (parts < 4) {
            if (*p != '.') return false;
            ++p;
        }
    }
    return *p == '\0' && first == 127;
}

}  // namespace

int builtInProvider(const char* name, int protocol, OAuthProvider* provider)
{
    // protocol indexes scopes below, so any value but the two known ones has to be turned away
    // first.
    if (protocol != OAUTH_FOR_POP3 && protocol != OAUTH_FOR_IMAP) return 0;
    for (const BuiltIn& builtIn : builtIns) {
        if (strcasecmp(name, builtIn.name) != 0) continue;
        // Zeroing leaves clientId and clientSecret as empty strings, since the table has neither.
        memset(provider, 0, sizeof *provider);
        copyText(provider->name, sizeof provider->name, builtIn.name);
        copyText(provider->authorizeUrl, sizeof provider->authorizeUrl, builtIn.authorizeUrl);
        copyText(provider->tokenUrl, sizeof provider->tokenUrl, builtIn.tokenUrl);
        copyText(provider->scope, sizeof provider->scope, builtIn.scopes[protocol]);
        copyText(provider->authorizeExtra, sizeof provider->authorizeExtra, builtIn.authorizeExtra);
        return 1;
    }
    return 0;
}

bool isLoopbackHost(const char* host)
{
    // parseEndpointUrl keeps the brackets of an IPv6 host, hence both spellings of ::1.
    return strcasecmp(host, "localhost") == 0 || strcmp(host, "::1") == 0 || strcmp(host, "[::1]") == 0 ||
           isLoopbackIPv4(host);
}

// scheme "://" host [":" port] [path]; the host a DNS name, an IPv4
// address or a bracketed IPv6 address. No user information, no fragment,
// no byte below '!' or above '~'.
int parseEndpointUrl(const char* url, EndpointUrl* endpoint)
{
    // Checked over the whole URL before any splitting, so no space, line break or non-ASCII byte
    // can reach host or path.
    for (const char* p = url; *p; ++p) {
        if ((unsigned char)*p <= ' ' || (unsigned char)*p > '~' || *p == '#') return 0;
    }
    const char* rest;
    if (strncasecmp(url, "https://", 8) == 0) {
        endpoint->secure = 1;
        endpoint->port = 443;
        rest = url + 8;
    } else if (strncasecmp(url, "http://", 7) == 0) {
        endpoint->secure = 0;
        endpoint->port = 80;
        rest = url + 7;
    } else {
        return 0;
    }
    // Only the part before the path or query is searched for '@' and ':', which may appear freely
    // later on.
    size_t authority = strcspn(rest, "/?");
    const char* hostEnd = rest + authority;
    if (memchr(rest, '@', authority) != nullptr) return 0;
    const char* portStart = nullptr;
    // An IPv6 address has colons of its own, so a port is looked for only after the ']':
    // "[::1]:8080" gives host "[::1]" and port 8080.
    if (rest[0] == '[') {
        const char* close = (const char*)memchr(rest, ']', authority);
        if (close == nullptr) return 0;
        if (close + 1 < hostEnd) {
            if (close[1] != ':') return 0;
            portStart = close + 2;
        }
        hostEnd = close + 1;
    } else {
        const char* colon = (const char*)memchr(rest, ':', authority);
        if (colon != nullptr) {
            portStart = colon + 1;
            hostEnd = colon;
        }
    }
    size_t hostLength = (size_t)(hostEnd - rest);
    if (hostLength == 0 || hostLength >= sizeof endpoint->host) return 0;
    memcpy(endpoint->host, rest, hostLength);
    endpoint->host[hostLength] = '\0';
    if (portStart != nullptr) {
        const char* end = rest + authority;
        // A colon needs a port after it; five digits are enough for 65535 and keep the sum far
        // from overflowing.
        if (portStart == end || end - portStart > 5) return 0;
        long port = 0;
        for (const char* p = portStart; p < end; ++p) {
            if (!isDigit(*p)) return 0;
            port = port * 10 + (*p - '0');
        }
        if (port < 1 || port > 65535) return 0;
        endpoint->port = (unsigned short)port;
    }
    const char* path = rest + authority;
    if (*path == '\0') {
        copyText(endpoint->path, sizeof endpoint->path, "/");
    } else if (*path == '/') {
        if (strlen(path) >= sizeof endpoint->path) return 0;
        copyText(endpoint->path, sizeof endpoint->path, path);
    } else {
        if (strlen(path) + 1 >= sizeof endpoint->path) return 0;
        snprintf(endpoint->path, sizeof endpoint->path, "/%s", path);
    }
    return endpoint->secure || isLoopbackHost(endpoint->host) ? 1 : 0;
}
