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
