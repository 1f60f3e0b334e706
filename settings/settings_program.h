// What this program and the settings program Zembrale.exe agree on.
#pragma once

// Class name and title of the main window; the settings program and a
// second copy find the running one by this pair.
#define MAIN_WINDOW_NAME "Quorvane - Vyn"
#define SETTINGS_PROGRAM "Zembrale.exe"

// Sent by the settings program after saving; acted on only with lParam 1.
const unsigned int WM_RELOADSETTINGS_ID = 0x0400 + 6;

// Stored password byte i is the plain byte i XOR PASSWORD_KEY[i % 5]. The
// "PasswordKey" key of "Property" (ten hex digits) overrides it.
const int PASSWORD_KEY_SIZE = 5;
extern const unsigned char PASSWORD_KEY[PASSWORD_KEY_SIZE];
const int PASSWORD_FIELD_SIZE = 32;

const int MAX_ACCOUNT_SECTIONS = 16;

// An integer key as the profile functions read it, and written as "%d".
int readProfileInteger(const char* section, const char* key, int defaultValue, const char* path);
void writeProfileInteger(const char* section, const char* key, int value, const char* path);
// "Server" of "Property": the number of accounts, held to 0 ... 16.
int readAccountCount(const char* path);

// The account section of index N is "Server N".
const int SECTION_NAME_SIZE = 16;
void formAccountSection(char section[SECTION_NAME_SIZE], int index);

// 1 and the key's five bytes when text is exactly ten hex digits, else 0.
int parsePasswordKey(const char* text, unsigned char key[PASSWORD_KEY_SIZE]);
// The key of the settings file at path: its "PasswordKey" when well-formed,
// else PASSWORD_KEY.
void readPasswordKey(const char* path, unsigned char key[PASSWORD_KEY_SIZE]);

// The 32 stored bytes of password: its text, a NUL and NULs after, each
// byte XOR key[i % 5]. A password longer than 31 characters is cut to 31.
void scramblePassword(const char* password, unsigned char field[PASSWORD_FIELD_SIZE],
                      const unsigned char key[PASSWORD_KEY_SIZE]);
// All 32 bytes unscrambled; the password is the text up to the first NUL,
// at most 31 characters.
void unscramblePassword(const unsigned char field[PASSWORD_FIELD_SIZE],
                        char password[PASSWORD_FIELD_SIZE],
                        const unsigned char key[PASSWORD_KEY_SIZE]);

// "Password" of the section, unscrambled; empty when it is missing or not a
// valid 32-byte structure.
void readPassword(const char* path, const char* section,
                  const unsigned char key[PASSWORD_KEY_SIZE],
                  char password[PASSWORD_FIELD_SIZE]);
void writePassword(const char* path, const char* section,
                   const unsigned char key[PASSWORD_KEY_SIZE], const char* password);
