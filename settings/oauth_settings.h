// What the settings file says of an account that signs in with OAuth 2.0:
// "Auth", "OAuthProvider" and "ProtectedRefreshToken" of its section, and
// the "[OAuth NAME]" sections of the providers.
#pragma once

#include "oauth/provider.h"
#include "oauth/token_client.h"

extern const char AUTH_NAME[];                  // "Auth"
extern const char* const AUTH_NAMES[2];         // "Password", "OAuth2", by AccountAuth
extern const char OAUTH_PROVIDER_NAME[];        // "OAuthProvider"
extern const char PROTECTED_REFRESH_TOKEN_NAME[];  // "ProtectedRefreshToken"
// "OAuth " and the provider's name.
extern const char OAUTH_SECTION_PREFIX[];
// The keys of a provider's section.
extern const char OAUTH_AUTHORIZE_URL_NAME[];   // "AuthorizeUrl"
extern const char OAUTH_TOKEN_URL_NAME[];       // "TokenUrl"
extern const char OAUTH_SCOPE_NAME[];           // "Scope"
extern const char OAUTH_CLIENT_ID_NAME[];       // "ClientId"
extern const char OAUTH_CLIENT_SECRET_NAME[];   // "ClientSecret"

// The AccountAuth that text names, in any case; AUTH_PASSWORD for an empty
// text; -1 for any other.
int parseAuth(const char* text);
// "Auth" of the section, as parseAuth reads it.
int readAccountAuth(const char* path, const char* section);

// The provider of that name for the protocol (OAuthMailProtocol): a built-in
// one with the ClientId and ClientSecret of its section "[OAuth NAME]", any
// other from its section whole (AuthorizeUrl, TokenUrl, Scope, ClientId,
// ClientSecret). 1 when it is usable: both endpoints allowed
// (parseEndpointUrl) and a client id set; else 0, with what could be read.
int readOAuthProvider(const char* path, const char* name, int protocol, OAuthProvider* provider);
