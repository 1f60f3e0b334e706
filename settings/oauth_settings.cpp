/*
 * Turns the account and provider keys of the settings file into a sign-in kind and a checked
 * provider record. An account's "Auth" text is matched against a table whose index is the result.
 * A provider starts zeroed, takes its endpoints from the built-in ones or from its own section,
 * then its client keys from that section, and is judged as a whole at the end.
 */
#include "settings/oauth_settings.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "settings/protected_password.h"

const char AUTH_NAME[] = "Auth";
const char* const AUTH_NAMES[2] = {"Password", "OAuth2"};
const char OAUTH_PROVIDER_NAME[] = "OAuthProvider";
const char PROTECTED_REFRESH_TOKEN_NAME[] = "ProtectedRefreshToken";
const char OAUTH_SECTION_PREFIX[] = "OAuth ";
const char OAUTH_AUTHORIZE_URL_NAME[] = "AuthorizeUrl";
const char OAUTH_TOKEN_URL_NAME[] = "TokenUrl";
const char OAUTH_SCOPE_NAME[] = "Scope";
const char OAUTH_CLIENT_ID_NAME[] = "ClientId";
const char OAUTH_CLIENT_SECRET_NAME[] = "ClientSecret";

int parseAuth(const char* text)
{
    if (text[0] == '\0') return AUTH_PASSWORD;
    // The index is the result, so the order of AUTH_NAMES must stay that of AccountAuth: "oauth2"
    // matches entry 1 and gives 1.
    for (int auth = 0; auth < 2; ++auth) {
        if (lstrcmpiA(text, AUTH_NAMES[auth]) == 0) return auth;
    }
    return -1;
}

int readAccountAuth(const char* path, const char* section)
{
    // A longer value is cut to 15 characters, which still equals neither name and so gives -1.
    char text[16];
    GetPrivateProfileStringA(section, AUTH_NAME, "", text, sizeof text, path);
    return parseAuth(text);
}

// A value that fills its buffer may have been cut: it is not taken.
static bool readWhole(const char* path, const char* section, const char* key, char* value, DWORD size)
{
    DWORD length = GetPrivateProfileStringA(section, key, "", value, size, path);
    // The call returns size - 1 for a cut value, so with a buffer of 16 a length of 15 is refused
    // and 14 is the longest taken.
    return length + 1 < size;
}

int readOAuthProvider(const char* path, const char* name, int protocol, OAuthProvider* provider)
{
    memset(provider, 0, sizeof *provider);
    if (name[0] == '\0' || strlen(name) >= sizeof provider->name) return 0;
    char section[sizeof OAUTH_SECTION_PREFIX + OAUTH_NAME_TEXT_SIZE];
    snprintf(section, sizeof section, "%s%s", OAUTH_SECTION_PREFIX, name);
    bool whole = true;
    // For a built-in provider the section's endpoint and scope keys are not read, so the file
    // cannot redirect it.
    if (!builtInProvider(name, protocol, provider)) {
        snprintf(provider->name, sizeof provider->name, "%s", name);
        whole = readWhole(path, section, OAUTH_AUTHORIZE_URL_NAME, provider->authorizeUrl,
                          sizeof provider->authorizeUrl) &&
                readWhole(path, section, OAUTH_TOKEN_URL_NAME, provider->tokenUrl, sizeof provider->tokenUrl) &&
                readWhole(path, section, OAUTH_SCOPE_NAME, provider->scope, sizeof provider->scope);
    }
    // After a value that was cut, the remaining keys are not read and their fields stay empty.
    whole = whole &&
            readWhole(path, section, OAUTH_CLIENT_ID_NAME, provider->clientId, sizeof provider->clientId) &&
            readWhole(path, section, OAUTH_CLIENT_SECRET_NAME, provider->clientSecret, sizeof provider->clientSecret);
    EndpointUrl endpoint;
    // An empty client secret does not make the provider unusable; only the client id must be set.
    return whole && provider->clientId[0] != '\0' && parseEndpointUrl(provider->authorizeUrl, &endpoint) &&
           parseEndpointUrl(provider->tokenUrl, &endpoint);
}
