// The password key and the scrambled "Password" structure, shared by this
// program and the settings program.
#include "settings/settings_program.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "net/certificate_pin.h"

// Turns keys of the settings file into checked values and back, going through the Windows profile
// functions. The text readers fetch a key into a fixed buffer and hand it to a parser that touches
// no file, so the parsers also work on text from elsewhere. Results depend on one another: the
// password key must be read before a password, and the protocol before the connection keys,
// because it picks the default port. The return values tell whether a value was usable, and the
// readers of protocol, security and port fill in fallbacks even when it was not.
const unsigned char PASSWORD_KEY[PASSWORD_KEY_SIZE] = {0x5A, 0xC3, 0x17, 0x9E, 0x64};

static const char PROPERTY_SECTION[] = "Property";
static const char PASSWORD_KEY_NAME[] = "PasswordKey";
static const char PASSWORD_NAME[] = "Password";
static const int PASSWORD_KEY_DIGITS = PASSWORD_KEY_SIZE * 2;
// The default of a text read only to learn whether the key is there.
static const char ABSENT[] = "\x01";

int formPathBesideProgram(const char* programPath, const char* name, char* path, int size)
{
    const char* slash = strrchr(programPath, '\\');
    if (!slash) return 0;
    // Counts the backslash too: for "C:\Q\Quorvane.exe" it is 5, so the name is put directly after
    // "C:\Q\".
    int folder = static_cast<int>(slash + 1 - programPath);
    int length = snprintf(path, size, "%.*s%s", folder, programPath, name);
    // snprintf returns the length the whole text needs, so a result of size or more means that
    // path holds only a cut text.
    return length > 0 && length < size;
}

const char SETTINGS_PATH_TOO_LONG[] =
    "The settings file Quorvane.INI cannot be used: its path beside Quorvane.exe would have more than 255 "
    "characters. Move Quorvane.exe and Zembrale.exe to a folder with a shorter path.";

int formSettingsPathOf(const char* programPath, char path[SETTINGS_PATH_SIZE])
{
    size_t length = strlen(programPath);
    path[0] = '\0';
    // The lower bound keeps length - 3 from wrapping below zero; the upper one leaves room for the
    // NUL. On failure path is already empty.
    if (length < 4 || length > static_cast<size_t>(SETTINGS_PATH_SIZE - 1)) return 0;
    memcpy(path, programPath, length - 3);
    // Four bytes, to take the NUL along. The replacement goes by position and does not look for a
    // dot.
    memcpy(path + length - 3, "INI", 4);
    return 1;
}

int readProfileInteger(const char* section, const char* key, int defaultValue, const char* path)
{
    // The function returns an unsigned number; the cast brings back a negative value such as -5,
    // which readAccountCount relies on.
    return static_cast<int>(GetPrivateProfileIntA(section, key, defaultValue, path));
}

int readAccountCount(const char* path)
{
    int count = readProfileInteger(PROPERTY_SECTION, "Server", 0, path);
    if (count < 0) return 0;
    if (count > MAX_ACCOUNT_SECTIONS) return MAX_ACCOUNT_SECTIONS;
    return count;
}

void formAccountSection(char section[SECTION_NAME_SIZE], int index)
{
    snprintf(section, SECTION_NAME_SIZE, "Server %d", index);
}

static int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int parseHex(const char* text, unsigned char* bytes, int room)
{
    size_t length = strlen(text);
    // Tested before anything is written, so bytes cannot overrun. A bad digit is found only later,
    // when earlier bytes may already be stored.
    if (length == 0 || length % 2 != 0 || length / 2 > static_cast<size_t>(room)) return -1;
    for (size_t i = 0; i < length / 2; ++i) {
        int high = hexDigitValue(text[2 * i]);
        int low = hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return -1;
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return static_cast<int>(length / 2);
}

int parsePasswordKey(const char* text, unsigned char key[PASSWORD_KEY_SIZE])
{
    unsigned char parsed[PASSWORD_KEY_SIZE];
    // parseHex also accepts fewer bytes: eight digits give 4 and are refused here. Parsing into a
    // local array leaves key untouched on failure.
    if (parseHex(text, parsed, PASSWORD_KEY_SIZE) != PASSWORD_KEY_SIZE) return 0;
    memcpy(key, parsed, PASSWORD_KEY_SIZE);
    return 1;
}

int readPasswordKey(const char* path, unsigned char key[PASSWORD_KEY_SIZE])
{
    // Set first, so that key holds the built-in one both when the file has none and when its value
    // is refused.
    memcpy(key, PASSWORD_KEY, PASSWORD_KEY_SIZE);
    // One character more than a key holds, so that a longer value is refused;
    // the default cannot be a value of the file, which tells absent from empty.
    char text[PASSWORD_KEY_DIGITS + 2];
    // The buffer holds 11 characters and the NUL: a value of 12 digits arrives cut to 11, an odd
    // length that parseHex refuses.
    GetPrivateProfileStringA(PROPERTY_SECTION, PASSWORD_KEY_NAME, ABSENT, text, sizeof text, path);
    if (strcmp(text, ABSENT) == 0) return 1;
    return parsePasswordKey(text, key);
}

int isSendableText(const char* text)
{
    // In a line-based protocol a line break would end the command early, and the rest would be
    // taken for another command.
    return strpbrk(text, "\r\n") == nullptr;
}

void scramblePassword(const char* password, unsigned char field[PASSWORD_FIELD_SIZE],
                      const unsigned char key[PASSWORD_KEY_SIZE])
{
    memset(field, 0, PASSWORD_FIELD_SIZE);
    size_t length = strlen(password);
    // Leaves at least the last byte zero, without which unscramblePassword would find no end and
    // refuse the field.
    if (length > static_cast<size_t>(PASSWORD_FIELD_SIZE - 1)) length = PASSWORD_FIELD_SIZE - 1;
    memcpy(field, password, length);
    // The padding is scrambled as well, and the key repeats: byte 7 uses key[2], byte 31 uses
    // key[1].
    for (int i = 0; i < PASSWORD_FIELD_SIZE; ++i) field[i] ^= key[i % PASSWORD_KEY_SIZE];
}

int unscramblePassword(const unsigned char field[PASSWORD_FIELD_SIZE],
                       char password[PASSWORD_FIELD_SIZE],
                       const unsigned char key[PASSWORD_KEY_SIZE])
{
    unsigned char plain[PASSWORD_FIELD_SIZE];
    // XOR with the same key a second time restores the plain bytes.
    for (int i = 0; i < PASSWORD_FIELD_SIZE; ++i) plain[i] = field[i] ^ key[i % PASSWORD_KEY_SIZE];
    // Without a NUL in the field, end is null and valid 0; the loop and the text check below are
    // then skipped, so no string function runs past plain.
    const unsigned char* end = static_cast<const unsigned char*>(memchr(plain, 0, PASSWORD_FIELD_SIZE));
    int valid = end != nullptr;
    for (const unsigned char* rest = end; valid && rest < plain + PASSWORD_FIELD_SIZE; ++rest)
        valid = *rest == 0;
    valid = valid && isSendableText(reinterpret_cast<const char*>(plain));
    if (!valid) {
        password[0] = '\0';
        return 0;
    }
    memcpy(password, plain, PASSWORD_FIELD_SIZE);
    return 1;
}

int readPassword(const char* path, const char* section, const unsigned char* key,
                 char password[PASSWORD_FIELD_SIZE])
{
    password[0] = '\0';
    // A value of any length, to tell a missing one from a damaged one.
    char text[4];
    // Four bytes are enough, as the text is only compared with the one-character default; a longer
    // value is cut but still differs from it.
    GetPrivateProfileStringA(section, PASSWORD_NAME, ABSENT, text, sizeof text, path);
    if (strcmp(text, ABSENT) == 0) return PASSWORD_USABLE;
    // Comes after the test for a missing value, so an account without a password stays usable even
    // when the file's key is malformed.
    if (key == nullptr) return PASSWORD_KEY_MALFORMED;
    unsigned char field[PASSWORD_FIELD_SIZE];
    // Fails when the stored size or the checksum kept with the structure does not match, before
    // any unscrambling.
    if (!GetPrivateProfileStructA(section, PASSWORD_NAME, field, PASSWORD_FIELD_SIZE, path))
        return PASSWORD_DAMAGED;
    return unscramblePassword(field, password, key) ? PASSWORD_USABLE : PASSWORD_DAMAGED;
}
void writePassword(const char* path, const char* section,
                   const unsigned char key[PASSWORD_KEY_SIZE], const char* password)
{
    unsigned char field[PASSWORD_FIELD_SIZE];
    scramblePassword(password, field, key);
    // Stores the bytes as hex with a checksum, which readPassword's structure read verifies; the
    // size must be the same in both calls.
    WritePrivateProfileStructA(section, PASSWORD_NAME, field, PASSWORD_FIELD_SIZE, path);
}

// The position is the value: parseSecurity returns it, and defaultPort uses it as a column.
const char* const SECURITY_NAMES[SECURITY_KINDS] = {"None", "STLS", "SSL"};

const char SECURITY_NAME[] = "Security";
const char PORT_NAME[] = "Port";
static const int LOWEST_PORT = 1;
static const int HIGHEST_PORT = 65535;
// More than any valid value holds, so that a longer one is refused whole.
static const int KEY_TEXT_SIZE = 16;

static bool sameLetters(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        char x = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 'a' + 'A') : *a;
        char y = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 'a' + 'A') : *b;
        if (x != y) return false;
    }
    // At least one text has ended here; they match only if both have, so "SS" is not "SSL".
    return *a == *b;
}

int parseSecurity(const char* text)
{
    for (int kind = 0; kind < SECURITY_KINDS; ++kind)
        if (sameLetters(text, SECURITY_NAMES[kind])) return kind;
    return -1;
}

// By protocol and security, in the order of PROTOCOL_NAMES and
// SECURITY_NAMES.
static const int DEFAULT_PORTS[PROTOCOL_KINDS][SECURITY_KINDS] = {{110, 110, 995}, {143, 143, 993}};

int defaultPort(int protocol, int security)
{
    // Out-of-range arguments fall back to the first row or column, so the lookup stays inside the
    // table.
    if (protocol < 0 || protocol >= PROTOCOL_KINDS) protocol = 0;
    if (security < 0 || security >= SECURITY_KINDS) security = 0;
    return DEFAULT_PORTS[protocol][security];
}

int parsePort(const char* text, int protocol, int security)
{
    if (text[0] == '\0') return defaultPort(protocol, security);
    int value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        value = value * 10 + (*c - '0');
        // Checked after each digit, so value never exceeds 655359 and cannot overflow however long
        // the text is. "70000" is refused at its fifth digit, while "0080" gives 80.
        if (value > HIGHEST_PORT) return 0;
    }
    return value >= LOWEST_PORT ? value : 0;
}

// A value that names no security is not taken as "None": an account meant to
// be protected must not go out in the clear through a typing error.
int readConnectionKeys(const char* path, const char* section, int protocol, int* security, int* port)
{
    char text[KEY_TEXT_SIZE];
    GetPrivateProfileStringA(section, SECURITY_NAME, "", text, sizeof text, path);
    // A missing key and an empty one look alike here, and both mean "None". A misspelt "SLS" gives
    // -1: security becomes 0, but the function returns 0, so callers must go by the result.
    int kind = text[0] == '\0' ? 0 : parseSecurity(text);
    *security = kind < 0 ? 0 : kind;
    GetPrivateProfileStringA(section, PORT_NAME, "", text, sizeof text, path);
    // Needs the security settled above: an IMAP account with "SSL" and no port gets 993.
    int value = parsePort(text, protocol, *security);
    *port = value > 0 ? value : defaultPort(protocol, *security);
    return kind >= 0 && value > 0;
}

const char CERTIFICATE_PIN_NAME[] = "CertificatePin";

int readCertificatePinKey(const char* path, const char* section, char text[STORED_PIN_SIZE])
{
    GetPrivateProfileStringA(section, CERTIFICATE_PIN_NAME, "", text, STORED_PIN_SIZE, path);
    unsigned char hash[CERTIFICATE_HASH_SIZE];
    // The hash serves only to check the form; the caller receives the text.
    return text[0] == '\0' || parseCertificatePin(text, hash);
}

const char* const PROTOCOL_NAMES[PROTOCOL_KINDS] = {"POP3", "IMAP"};
const char PROTOCOL_NAME[] = "Protocol";

int parseProtocol(const char* text)
{
    for (int kind = 0; kind < PROTOCOL_KINDS; ++kind)
        if (sameLetters(text, PROTOCOL_NAMES[kind])) return kind;
    return -1;
}

// As with the security, a value that names no protocol is not taken for
// POP3: the account stays unchecked until its protocol is chosen.
int readProtocol(const char* path, const char* section, int* protocol)
{
    char text[KEY_TEXT_SIZE];
    GetPrivateProfileStringA(section, PROTOCOL_NAME, "", text, sizeof text, path);
    int kind = text[0] == '\0' ? 0 : parseProtocol(text);
    *protocol = kind < 0 ? 0 : kind;
    return kind >= 0;
}

const char FOLDERS_NAME[] = "Folders";
static const char DEFAULT_FOLDER[] = "INBOX";

static bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// One name of a list, from start up to end, without its blanks: 0, or why
// it cannot be a folder of the list.
static int takeFolderName(const char* start, const char* end, char name[FOLDER_NAME_SIZE])
{
    while (start < end && isBlank(*start)) ++start;
    while (end > start && isBlank(end[-1])) --end;
    // Measured after trimming, so blanks around a name do not count towards its 127 characters.
    size_t length = static_cast<size_t>(end - start);
    if (length == 0) return FOLDERS_NAME_EMPTY;
    for (const char* c = start; c < end; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) return FOLDERS_CONTROL_CHARACTER;
    if (length > static_cast<size_t>(FOLDER_NAME_SIZE - 1)) return FOLDERS_NAME_TOO_LONG;
    memcpy(name, start, length);
    name[length] = '\0';
    return 0;
}

// INBOX is the one name a server takes in any case; it keeps the others as
// they are written.
static bool sameFolder(const char* one, const char* other)
{
    if (sameLetters(one, DEFAULT_FOLDER)) return sameLetters(other, DEFAULT_FOLDER);
    return strcmp(one, other) == 0;
}

static bool namedBefore(const char folders[MAX_FOLDER_NAMES][FOLDER_NAME_SIZE], int count)
{
    // The name at index count is the new one, stored but not yet counted; it is compared with
    // those before it.
    for (int index = 0; index < count; ++index)
        if (sameFolder(folders[index], folders[count])) return true;
    return false;
}

int parseFolders(const char* text, char folders[MAX_FOLDER_NAMES][FOLDER_NAME_SIZE])
{
    const char* start = text;
    while (isBlank(*start)) ++start;
    // Must come before the loop, which would report a blank text as an empty name.
    if (*start == '\0') return 0;
    int count = 0;
    for (;;) {
        const char* end = strchr(start, ',');
        if (end == nullptr) end = start + strlen(start);
        // Guards the write to folders[count]: sixteen names pass, and a seventeenth is refused
        // before it is stored.
        if (count == MAX_FOLDER_NAMES) return FOLDERS_TOO_MANY;
        int problem = takeFolderName(start, end, folders[count]);
        if (problem) return problem;
        if (namedBefore(folders, count)) return FOLDERS_NAME_TWICE;
        ++count;
        if (*end == '\0') break;
        // After a trailing comma, as in "INBOX,", start is at the NUL, and the next turn reports
        // an empty name.
        start = end + 1;
    }
    return count == 1 && sameLetters(folders[0], DEFAULT_FOLDER) ? 0 : count;
}

void joinFolders(const char folders[MAX_FOLDER_NAMES][FOLDER_NAME_SIZE], int count, char* text, int size)
{
    int length = 0;
    text[0] = '\0';
    // snprintf adds the full length even when it cuts, so length can pass size; the loop then ends
    // before size - length could go negative. "INBOX" and "Work" bring it to 5, then 10.
    for (int index = 0; index < count && length < size; ++index)
        length += snprintf(text + length, size - length, "%s%s", index ? "," : "", folders[index]);
}

int readFolders(const char* path, const char* section, char folders[MAX_FOLDER_NAMES][FOLDER_NAME_SIZE])
{
    char text[FOLDERS_VALUE_SIZE];
    DWORD length = GetPrivateProfileStringA(section, FOLDERS_NAME, "", text, sizeof text, path);
    // A cut value returns size - 1, here 4095, and its last name could be incomplete; a value of
    // exactly that length is refused too.
    if (length >= sizeof text - 1) return FOLDERS_TOO_LONG;
    return parseFolders(text, folders);
}
