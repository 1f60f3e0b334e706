// The settings program's Test of one account: what it says in one line.
#pragma once

#include <windows.h>

#include "net/certificate_pin.h"
#include "zembrale/settings_record.h"

// What a Test found: a ConversationFailure; for POP3 the messages, for IMAP
// the unseen ones of the total in the first folder; the folder that could
// not be opened.
struct TestOutcome {
    int failure;
    int count;
    int total;
    char folder[FOLDER_NAME_SIZE];
};

// Logs in to the account on a thread of its own, counts and leaves; posts
// doneMessage to dialog with a TestOutcome made with new as lParam, which
// the dialog deletes. 0 when the thread could not be started. The
// account's pin, where it is one, takes part; a malformed one does not.
int startAccountTest(HWND dialog, UINT doneMessage, const AccountSettings& settings);
// The certificate that the last finished Test met (seen 0 where it met
// none); read once doneMessage has come.
const ServerCertificate& testedCertificate();

// The line for the outcome of a Test of account.
void describeTestOutcome(const TestOutcome& outcome, const AccountSettings& account, char* line, int size);
