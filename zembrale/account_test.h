// The settings program's Test of one account: what it says in one line.
#pragma once

#include <windows.h>

#include "net/certificate_pin.h"
#include "zembrale/settings_record.h"

// Logs in to the account on a thread of its own, counts and leaves; posts
// doneMessage to dialog with the outcome (a ConversationFailure) as wParam
// and the count as lParam. 0 when the thread could not be started. The
// account's pin, where it is one, takes part; a malformed one does not.
int startAccountTest(HWND dialog, UINT doneMessage, const AccountSettings& settings);
// The certificate that the last finished Test met (seen 0 where it met
// none); read once doneMessage has come.
const ServerCertificate& testedCertificate();

// The line for the outcome of Account::test (a ConversationFailure), the
// count it gave, and the account's host and port.
void describeTestOutcome(int failure, int count, const char* host, int port, char* line, int size);
