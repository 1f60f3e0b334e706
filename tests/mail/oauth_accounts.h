// What the tests of accounts that sign in with OAuth 2.0 share: the user,
// an account of the tests' provider, the token endpoint's answer, and the
// challenges Dovecot sends to a token its passdb refuses.
#pragma once

#include <stdio.h>

#include <string>

#include "imap/connection.h"
#include "mail/account.h"
#include "oauth/sasl.h"

namespace oauth_accounts {

const char USER[] = "joe@example.org";
const char XOAUTH2_CHALLENGE[] = "+ eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJtYWlsIn0=\r\n";
const char BEARER_CHALLENGE[] = "+ eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0=\r\n";

inline std::string base64(const std::string& bytes)
{
    char out[SASL_RESPONSE_SIZE];
    encodeBase64((const unsigned char*)bytes.data(), (int)bytes.size(), out, sizeof out);
    return out;
}

// The token endpoint's answer: an access token, and a rotated refresh
// token where one is given.
inline std::string issued(const std::string& token, int seconds = 3600, const std::string& refresh = "")
{
    std::string json = "{\"access_token\":\"" + token + "\",\"token_type\":\"Bearer\",\"expires_in\":" +
                       std::to_string(seconds);
    if (!refresh.empty()) json += ",\"refresh_token\":\"" + refresh + "\"";
    return json + "}";
}

// A POP3 account that signs in with the provider "Test" and the refresh
// token "rt-1".
struct OAuthAccount : Account {
    explicit OAuthAccount(const char* host) : Account(USER, "", host)
    {
        OAuthProvider provider = {};
        snprintf(provider.name, sizeof provider.name, "Test");
        snprintf(provider.tokenUrl, sizeof provider.tokenUrl, "https://auth.quorvane.test/token");
        snprintf(provider.clientId, sizeof provider.clientId, "client-1");
        snprintf(provider.scope, sizeof provider.scope, "mail");
        useOAuth(provider, "rt-1");
    }
};

// The same of INBOX on an IMAP server.
struct ImapOAuthAccount : OAuthAccount {
    explicit ImapOAuthAccount(const char* host) : OAuthAccount(host)
    {
        protocol = PROTOCOL_IMAP;
        port = IMAP_PORT;
    }
};

}  // namespace oauth_accounts
