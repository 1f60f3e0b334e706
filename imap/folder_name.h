// Folder names as IMAP puts them on the wire: modified UTF-7 (RFC 3501
// section 5.1.3) from UTF-16, and a mailbox argument as a quoted string.
#pragma once

#include <stdint.h>

// The most bytes a folder's name takes on the wire, quoted, with its NUL.
const int FOLDER_WIRE_SIZE = 1024;

// Writes the name of length UTF-16 code units in modified UTF-7 into out,
// NUL-terminated: printable ASCII but "&" stands for itself, "&" is "&-",
// and every run of other characters is "&", their UTF-16 in base64 with ","
// for "/" and no padding, and "-". The length written, or -1 (and out
// empty) when it does not fit size bytes with the NUL.
int encodeFolderName(const uint16_t* name, int length, char* out, int size);

// Writes the name as a quoted string (RFC 3501 section 4.3), with "\" before
// each '"' and "\\"; the length written, or -1 (and out empty) when it does
// not fit size bytes with the NUL, or the name holds a byte that a quoted
// string cannot carry (a line break, a control character, a byte above
// 0x7F), which a modified UTF-7 name never holds.
int quoteFolderName(const char* name, char* out, int size);
