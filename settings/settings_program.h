// What this program and the settings program Zembrale.exe agree on.
#pragma once

// Class name and title of the main window; the settings program and a
// second copy find the running one by this pair.
#define MAIN_WINDOW_NAME "Quorvane - Vyn"
#define SETTINGS_PROGRAM "Zembrale.exe"
// This program's file, beside the settings program.
#define MAIN_PROGRAM "Quorvane.exe"

// Sent by the settings program after saving; acted on only with lParam 1.
const unsigned int WM_RELOADSETTINGS_ID = 0x0400 + 6;

// Stored password byte i is the plain byte i XOR PASSWORD_KEY[i % 5]. The
// "PasswordKey" key of "Property" (ten hex digits) overrides it.
const int PASSWORD_KEY_SIZE = 5;
extern const unsigned char PASSWORD_KEY[PASSWORD_KEY_SIZE];
const int PASSWORD_FIELD_SIZE = 32;

const int MAX_ACCOUNT_SECTIONS = 16;

// The longest check interval whose milliseconds fit the poll timer's signed
// 32 bits.
const int LONGEST_TIMER_MINUTES = 35791;

// The path of the file name in the folder of the program at programPath (a
// full path), into path of size bytes; 0 when programPath has no folder or
// the result would not fit.
int formPathBesideProgram(const char* programPath, const char* name, char* path, int size);

// The settings file is named like Quorvane.exe with its last three
// characters replaced by "INI", beside it. Its path, and that of the copy
// a change is written to (".new" added), must each fit the 260 bytes
// (MAX_PATH, with the NUL) that the system's file functions take: so the
// path has at most 255 characters.
const int SETTINGS_PATH_SIZE = 256;
const char SETTINGS_COPY_SUFFIX[] = ".new";
// The path of the settings file of the Quorvane.exe at programPath; 0 when
// it would not fit, and nothing else is to be read or written then.
int formSettingsPathOf(const char* programPath, char path[SETTINGS_PATH_SIZE]);
// What both programs say when the path does not fit.
extern const char SETTINGS_PATH_TOO_LONG[];

// An integer key as the profile functions read it; SettingsEdit writes one
// as "%d".
int readProfileInteger(const char* section, const char* key, int defaultValue, const char* path);
// "Server" of "Property": the number of accounts, held to 0 ... 16.
int readAccountCount(const char* path);

// The account section of index N is "Server N".
const int SECTION_NAME_SIZE = 16;
void formAccountSection(char section[SECTION_NAME_SIZE], int index);

// The bytes that text spells in hex digits, two a byte, into bytes: their
// count, or -1 when text is empty, is not hex or holds more than room.
int parseHex(const char* text, unsigned char* bytes, int room);
// 1 and the key's five bytes when text is exactly ten hex digits, else 0.
int parsePasswordKey(const char* text, unsigned char key[PASSWORD_KEY_SIZE]);
// The key of the settings file at path: 1 with PASSWORD_KEY when it has no
// "PasswordKey", 1 with its key when that is well-formed, and 0 when it is
// not: nothing scrambled with such a key can be read.
int readPasswordKey(const char* path, unsigned char key[PASSWORD_KEY_SIZE]);

// How an account's stored password could be read.
enum PasswordState {
    PASSWORD_USABLE = 0,
    // Not a value that the settings program writes, or a text that cannot
    // go into a command line.
    PASSWORD_DAMAGED,
    // Scrambled with a "PasswordKey" that is not ten hex digits.
    PASSWORD_KEY_MALFORMED,
    // Protected for another Windows user or another PC: the system cannot
    // open it (nor can it tell that from damage).
    PASSWORD_NOT_OPENED,
};

// 1 when text may be sent as a command argument: it holds no CR and no LF.
int isSendableText(const char* text);

// The 32 stored bytes of password: its text, a NUL and NULs after, each
// byte XOR key[i % 5]. A password longer than 31 characters is cut to 31.
void scramblePassword(const char* password, unsigned char field[PASSWORD_FIELD_SIZE],
                      const unsigned char key[PASSWORD_KEY_SIZE]);
// All 32 bytes unscrambled. 1 when they are what scramblePassword stores, a
// sendable text, a NUL and NULs after, with the text in password; else 0
// and password empty. A wrong key leaves bytes after the NUL: 0 then too.
int unscramblePassword(const unsigned char field[PASSWORD_FIELD_SIZE],
                       char password[PASSWORD_FIELD_SIZE],
                       const unsigned char key[PASSWORD_KEY_SIZE]);

// "Password" of the section, unscrambled with key, or with key nullptr when
// the file's key is malformed. PASSWORD_USABLE with the text, also empty
// when there is no "Password"; any other state with password empty.
int readPassword(const char* path, const char* section, const unsigned char* key,
                 char password[PASSWORD_FIELD_SIZE]);
void writePassword(const char* path, const char* section,
                   const unsigned char key[PASSWORD_KEY_SIZE], const char* password);

// "Protocol" of an account section: 0 "POP3" (the default) or 1 "IMAP", as
// the accounts count them.
const int PROTOCOL_KINDS = 2;
const int IMAP_PROTOCOL_KIND = 1;
extern const char* const PROTOCOL_NAMES[PROTOCOL_KINDS];
extern const char PROTOCOL_NAME[];
// The protocol that text names, in any case; -1 for any other text.
int parseProtocol(const char* text);
// "Protocol" of the section: 1 and the protocol (the default when the key
// is missing or empty), else 0 with the default.
int readProtocol(const char* path, const char* section, int* protocol);

// "Security" and "Port" of an account section (SECURITY_NAME, PORT_NAME). The values of a security are
// 0 "None" (in the clear, the default), 1 "STLS" (TLS after the STLS or
// STARTTLS command) and 2 "SSL" (TLS from the first byte), as the clients
// count them; the port is 1 ... 65535, by default 110, or 995 for "SSL",
// for POP3, and 143, or 993 for "SSL", for IMAP.
const int SECURITY_KINDS = 3;
extern const char* const SECURITY_NAMES[SECURITY_KINDS];
extern const char SECURITY_NAME[];
extern const char PORT_NAME[];
// The security that text names, in any case; -1 for any other text.
int parseSecurity(const char* text);
int defaultPort(int protocol, int security);
// The port that text gives, the default of the protocol and security when
// text is empty; 0 when it is not a whole number from 1 to 65535.
int parsePort(const char* text, int protocol, int security);
// Both keys of the section of an account of the protocol; 1 when they are
// usable (missing keys give the defaults), else 0 with security and port as
// far as they could be read.
int readConnectionKeys(const char* path, const char* section, int protocol, int* security, int* port);

// "Folders" of an IMAP account's section: the folders to watch, separated
// by commas, each without the blanks around it; by default (no key, or an
// empty one) INBOX alone.
extern const char FOLDERS_NAME[];
const int MAX_FOLDER_NAMES = 16;
// A name and its NUL.
const int FOLDER_NAME_SIZE = 128;
// Room for a value of any usable list; a value that fills it is too long.
const int FOLDERS_VALUE_SIZE = 4096;
// Why a list of folders cannot be watched.
enum FoldersProblem {
    FOLDERS_NAME_EMPTY = -1,
    FOLDERS_TOO_MANY = -2,
    FOLDERS_NAME_TOO_LONG = -3,
    FOLDERS_CONTROL_CHARACTER = -4,
    // The value fills FOLDERS_VALUE_SIZE.
    FOLDERS_TOO_LONG = -5,
    // Its unseen messages would count twice.
    FOLDERS_NAME_TWICE = -6,
};
// The names of text into folders: their count, 0 for a text of blanks
// alone (INBOX alone, the default), or a FoldersProblem when a name is
// empty, holds a control character or is longer than FOLDER_NAME_SIZE - 1
// characters, or there are more than MAX_FOLDER_NAMES, or a folder is named
// twice (INBOX in any case, other names byte for byte). A list that is INBOX
// alone, in any case, is the default too.
int parseFolders(const char* text, char folders[MAX_FOLDER_NAMES][FOLDER_NAME_SIZE]);
// The first count names joined by commas into text of size bytes, as the
// file holds them.
void joinFolders(const char folders[MAX_FOLDER_NAMES][FOLDER_NAME_SIZE], int count, char* text, int size);
// "Folders" of the section, parsed as parseFolders does.
int readFolders(const char* path, const char* section, char folders[MAX_FOLDER_NAMES][FOLDER_NAME_SIZE]);

// "CertificatePin" of an account section: the SHA-256 of the one server
// certificate the account trusts, 64 hex digits in either case. Read as the
// file holds it, cut to STORED_PIN_SIZE - 1 characters, so that both
// programs see the same text.
extern const char CERTIFICATE_PIN_NAME[];
const int STORED_PIN_SIZE = 128;
// 1 when the section has no pin, an empty one or 64 hex digits; else 0 (a
// pin that is not one: the account must not be checked). The text as read
// goes into text either way.
int readCertificatePinKey(const char* path, const char* section, char text[STORED_PIN_SIZE]);
