// What the settings program accepts. Each check gives nullptr when the
// input is acceptable, else the message that tells the user what is wrong.
#pragma once

#include "zembrale/settings_record.h"

const char* checkAccountInput(const char* host, const char* userId, const char* password);
// Before an account is added to a list of accountCount accounts.
const char* checkAccountRoom(int accountCount);
// A whole number of minutes from 1 up to LONGEST_TIMER_MINUTES, into minutes.
const char* checkIntervalInput(const char* text, int* minutes);
const char* checkPathInput(const char* soundFile, const char* mailClient);
// The port field of an account: empty gives the default of the protocol
// and security, else a whole number from 1 to 65535, into port.
const char* checkPortInput(const char* text, int protocol, int security, int* port);
// The folders field of an IMAP account: names separated by commas, into
// folders as the file holds them (empty for INBOX alone).
const char* checkFoldersInput(const char* text, char folders[FOLDERS_TEXT_SIZE]);
