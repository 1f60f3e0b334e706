// The settings program's sign-in of one account with an OAuth 2.0 provider
// (RFC 8252): a listener on 127.0.0.1 for the redirect, the system browser
// opened on the authorization URL, the code that comes back exchanged for
// tokens. The browser and the exchange run on a thread of its own, so that
// the dialog answers all the while.
#pragma once

#include <windows.h>

#include "oauth/provider.h"
#include "oauth/token_client.h"

// How long the user has to sign in in the browser. Set in
// zembrale/sign_in_bound.cpp; a test program may link a shorter one.
extern const int SIGN_IN_WAIT_SECONDS;

struct SignIn;

// Opens the listener and the browser: the sign-in under way, whose end is
// posted to dialog as doneMessage with the sign-in as lParam; or nullptr,
// with the line that says why it did not start.
SignIn* startSignIn(HWND dialog, UINT doneMessage, const OAuthProvider& provider, const char* userId, char* line,
                    int size);
// Ends the wait for the browser; the sign-in still ends by doneMessage.
void cancelSignIn(SignIn* signIn);
// After doneMessage: 1 with the refresh token when the sign-in gave one,
// else 0 with token empty; the line that says what happened either way.
// The sign-in is gone after it.
int finishSignIn(SignIn* signIn, char token[REFRESH_TOKEN_TEXT_SIZE], char* line, int size);

// The line for an exchange with the provider's token endpoint that gave
// result (a TokenResult other than TOKEN_ISSUED), as sign-ins and Tests say
// it; again, when the user must sign in again.
void describeTokenFailure(int result, const TokenAnswer& answer, const OAuthProvider& provider, int again,
                          char* line, int size);
