// The settings program's Test of one account: what it says in one line.
#pragma once

#include <windows.h>

#include "net/certificate_pin.h"
#include "zembrale/settings_record.h"

// What a Test found: a ConversationFailure; for POP3 the messages, for IMAP
// the unseen ones of the total in the first folder; the folder that could
// not be opened. For an account that signs in, the provider's error when it
// refused the refresh token, and a refresh token that the provider gave in
// place of the account's.
struct TestOutcome {
    int failure;
    int count;
    int total;
    char folder[FOLDER_NAME_SIZE];
    char providerError[OAUTH_ERROR_TEXT_SIZE];
    int refreshTokenChanged;
    char refreshToken[REFRESH_TOKEN_TEXT_SIZE];
};

// Logs in to the account on a thread of its own, counts and leaves; posts
// doneMessage to dialog with a TestOutcome made with new as lParam, which
// the dialog wipes and deletes. An account that signs in does so with
// provider first. 0 when the thread could not be started. The account's
// pin, where it is one, takes part; a malformed one does not.
int startAccountTest(HWND dialog, UINT doneMessage, const AccountSettings& settings, const OAuthProvider* provider);
// The certificate that the last finished Test met (seen 0 where it met
// none); read once doneMessage has come.
const ServerCertificate& testedCertificate();

// The line for the outcome of a Test of account; for an account that signs
// in, with the provider's error of a refusal.
void describeTestOutcome(const TestOutcome& outcome, const AccountSettings& account, char* line, int size);
