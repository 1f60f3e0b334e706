// The settings program's Test of one account: what it says in one line.
#pragma once

#include <windows.h>

#include "zembrale/settings_record.h"

// What the Test of an account that signs in brings back beside its outcome.
struct SignInTestResult {
    // The provider's error when it refused the refresh token.
    char providerError[OAUTH_ERROR_TEXT_SIZE];
    // A refresh token that the provider gave in place of the account's.
    int refreshTokenChanged;
    char refreshToken[REFRESH_TOKEN_TEXT_SIZE];
};

// Logs in to the account on a thread of its own, counts and leaves; posts
// doneMessage to dialog with the outcome (a ConversationFailure) as wParam
// and the count as lParam. An account that signs in does so with provider
// first, and fills signInResult before the post. 0 when the thread could
// not be started.
int startAccountTest(HWND dialog, UINT doneMessage, const AccountSettings& settings, const OAuthProvider* provider,
                     SignInTestResult* signInResult);

// The line for the outcome of Account::test (a ConversationFailure), the
// count it gave, and the account's host and port; for an account that
// signs in, with the provider's error of a refusal.
void describeTestOutcome(int failure, int count, const char* host, int port, const char* providerError, char* line,
                         int size);
