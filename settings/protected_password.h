// Passwords protected for the Windows user by the system's data protection
// (CryptProtectData, bound to the user's logon), and bound to this PC as
// well; stored as "ProtectedPassword", the hex text of the protected data.
// Both programs read that first and today's scrambled "Password" when an
// account has none.
#pragma once

#include "base/login_limits.h"
#include "oauth/token_client.h"
#include "settings/settings_program.h"

// Hex text of protected data; what Windows makes of the longest password
// fits with room to spare.
const int PROTECTED_TEXT_SIZE = 2048;
extern const char PROTECTED_PASSWORD_NAME[];

// 1 with password protected into text, 0 when the system refused.
int protectPassword(const char* password, char text[PROTECTED_TEXT_SIZE]);
// A PasswordState: PASSWORD_USABLE with the password, PASSWORD_NOT_OPENED
// when this user on this PC cannot open it, PASSWORD_DAMAGED when it is no
// protected data or no password that can be sent; password empty then.
int unprotectPassword(const char* text, char password[PASSWORD_TEXT_SIZE]);

// The account's password from "ProtectedPassword" when the section has one,
// else from the scrambled "Password" (see readPassword, key as there),
// which holds at most 31 characters.
int readAccountPassword(const char* path, const char* section, const unsigned char* key,
                        char password[PASSWORD_TEXT_SIZE]);

// Refresh tokens of OAuth 2.0 accounts, protected as passwords are (the
// same data protection, bound to this PC the same way), stored as
// "ProtectedRefreshToken". A token is longer than a password, and so is
// its hex text.
const int PROTECTED_TOKEN_TEXT_SIZE = 8192;
// 1 with token protected into text, 0 when the system refused or it does
// not fit.
int protectRefreshToken(const char* token, char text[PROTECTED_TOKEN_TEXT_SIZE]);
// A PasswordState as unprotectPassword gives it, with the token: usable
// only for printable ASCII without blanks of at most
// MAX_REFRESH_TOKEN_LENGTH characters.
int unprotectRefreshToken(const char* text, char token[REFRESH_TOKEN_TEXT_SIZE]);
// "ProtectedRefreshToken" of the section as unprotectRefreshToken gives
// it; PASSWORD_DAMAGED with the token empty when the section has none.
// protectedText, when not null, receives the stored text as it was read.
int readRefreshToken(const char* path, const char* section, char token[REFRESH_TOKEN_TEXT_SIZE],
                     char* protectedText = nullptr);
