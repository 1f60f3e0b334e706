// How long the login texts of an account may be, wherever they are held:
// the settings file, the account, the settings program's dialog and the
// command lines sent.
#pragma once

// An e-mail address (RFC 5321), a password as password managers make them,
// a DNS name (RFC 1035).
const int MAX_USER_ID_LENGTH = 254;
const int MAX_PASSWORD_LENGTH = 255;
const int MAX_HOST_LENGTH = 253;
// Each text with its NUL.
const int USER_ID_TEXT_SIZE = MAX_USER_ID_LENGTH + 1;
const int PASSWORD_TEXT_SIZE = MAX_PASSWORD_LENGTH + 1;
const int HOST_TEXT_SIZE = MAX_HOST_LENGTH + 1;

// A command line has at most 255 octets with its CRLF (RFC 2449, which
// raised RFC 1939's limit), so "USER " leaves room for 248 characters of
// a user id. PASS alone may go beyond, since a password is sent whole or
// not at all.
const int COMMAND_LINE_LIMIT = 255;
const int MAX_SENT_USER_ID_LENGTH = COMMAND_LINE_LIMIT - 7;
