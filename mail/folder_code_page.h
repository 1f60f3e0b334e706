// A folder's name from the settings file's code page to UTF-16, the form
// from which IMAP's modified UTF-7 is made. On Windows the file is in the
// system's ANSI code page (folder_code_page_windows.cpp); the native build
// takes the bytes as UTF-8, or as Latin-1 where they are not valid UTF-8
// (folder_code_page_native.cpp).
#pragma once

#include <stdint.h>

// The UTF-16 code units of the NUL-terminated name into out (no NUL
// added): how many, or -1 when they do not fit size units or the name
// cannot be converted.
int folderNameToUtf16(const char* name, uint16_t* out, int size);
