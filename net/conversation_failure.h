// Why a conversation failed, whatever protocol it spoke: what the tray and
// the settings program's Test tell the user.
#pragma once

// Why a conversation ended before or at its login (Transport::failure).
enum ConversationFailure {
    FAILURE_NONE = 0,
    FAILURE_SETTINGS,          // the account's settings are not usable
    FAILURE_UNKNOWN_HOST,      // the server's name does not resolve
    FAILURE_NO_CONNECTION,     // no socket, or the connect failed
    FAILURE_NO_GREETING,       // no positive greeting
    FAILURE_TLS_UNAVAILABLE,   // this build or system has no TLS
    FAILURE_STLS_REFUSED,      // the server refused STLS
    FAILURE_TLS_HANDSHAKE,     // no TLS 1.2 or newer, or a broken handshake
    FAILURE_CERT_UNTRUSTED,    // no chain to a trusted root
    FAILURE_CERT_EXPIRED,      // not valid now
    FAILURE_CERT_WRONG_USE,    // not meant for server authentication
    FAILURE_CERT_WRONG_NAME,   // does not name the account's host
    FAILURE_CERT_CHANGED,      // not the one certificate the account trusts
    FAILURE_USER_REFUSED,      // USER answered negatively
    FAILURE_PASSWORD_REFUSED,  // PASS answered negatively
    FAILURE_NO_ANSWER,         // a reply did not come whole
    FAILURE_STAT_REFUSED,      // STAT answered negatively after the login
    FAILURE_LOGIN_DISABLED,    // the server takes no login that could be sent
    FAILURE_FOLDER_MISSING,    // a folder could not be opened
    FAILURE_SIGN_IN_REFUSED,   // the OAuth provider refused the refresh token: sign in again
    FAILURE_NO_ACCESS_TOKEN,   // no access token could be had from the provider now
    FAILURE_TOKEN_REFUSED,     // the server refused the access token, also a fresh one
    FAILURE_NO_OAUTH_MECHANISM,  // the server lists no login with an access token
};
