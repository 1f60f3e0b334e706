// Everything that the settings program edits, as one record.
#pragma once

#include "base/login_limits.h"
#include "settings/settings_program.h"

const int MAX_ACCOUNT_SETTINGS = 16;
const int PATH_SETTING_SIZE = 255;  // 254 characters and a NUL
const int DEFAULT_INTERVAL_MINUTES = 5;
const int STORED_PROTECTED_SIZE = 2048;
const int STORED_SCRAMBLED_SIZE = 80;
// More than Quorvane reads of either key, so that what it reads of a value
// written back is what it read of the file's.
const int STORED_CONNECTION_KEY_SIZE = 64;
// The folders of an IMAP account as Zembrale writes them: the names,
// separated by commas, and a NUL.
const int FOLDERS_TEXT_SIZE = MAX_FOLDER_NAMES * FOLDER_NAME_SIZE;

struct AccountSettings {
    char host[HOST_TEXT_SIZE];
    char userId[USER_ID_TEXT_SIZE];
    char password[PASSWORD_TEXT_SIZE];
    // A PasswordState: anything but PASSWORD_USABLE leaves password empty,
    // and the user is asked to enter it again.
    int passwordState;
    // When the password could not be read: its stored values as the file
    // held them, written back as they are until a password is entered, so
    // that a save here does not destroy one that opens elsewhere.
    char storedProtected[STORED_PROTECTED_SIZE];
    char storedScrambled[STORED_SCRAMBLED_SIZE];
    // "Security" (0 None, 1 STLS, 2 SSL) and "Port" (0: the default of the
    // security). When the file's values name no security or no port,
    // connectionKeysBad is set and the file's values, kept in storedSecurity
    // and storedPort, are written back as they are until the account is
    // changed, into whichever section the account moves to: an account
    // meant to be protected must not turn into one in the clear.
    int security;
    int port;
    int connectionKeysBad;
    char storedSecurity[STORED_CONNECTION_KEY_SIZE];
    char storedPort[STORED_CONNECTION_KEY_SIZE];
    // "CertificatePin" as the file holds it, written back as it is; it
    // belongs to the host and port it was trusted for and goes when either
    // changes. certificatePinBad: it is not 64 hex digits.
    char certificatePin[STORED_PIN_SIZE];
    int certificatePinBad;
    // "Protocol" (0 POP3, 1 IMAP) and, for IMAP, "Folders": the names joined
    // by commas, empty for INBOX alone. When the file's values name no
    // protocol or no usable folders, mailboxKeysBad is set and they are kept
    // and written back as the file held them, as the connection keys are.
    int protocol;
    char folders[FOLDERS_TEXT_SIZE];
    int mailboxKeysBad;
    char storedProtocol[STORED_CONNECTION_KEY_SIZE];
    char storedFolders[FOLDERS_VALUE_SIZE];
};

struct SettingsRecord {
    int isSound;
    char soundFile[PATH_SETTING_SIZE];
    int isMail;
    char mailClient[PATH_SETTING_SIZE];
    int notify;
    int timerMinutes;
    // The file's PasswordKey is not ten hex digits.
    int passwordKeyMalformed;
    int accountCount;
    AccountSettings accounts[MAX_ACCOUNT_SETTINGS];
};
