/*
 * Seals passwords and refresh tokens with the Windows data protection, keeps them as hex text, and
 * opens them again. Both kinds go through sealSecret and openSealed, which mix in the same
 * entropy, so whatever formEntropy yields when sealing it must yield again when opening. The
 * public functions add the size limits and the checks on the opened text, and wipe the plain bytes
 * before freeing them. The two functions that read from the settings file each use a static
 * buffer, so calls to the same one must not overlap.
 */
#include "settings/protected_password.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstring>

#include "settings/oauth_settings.h"

const char PROTECTED_PASSWORD_NAME[] = "ProtectedPassword";

// Part of the entropy of each stored secret: with another text here, those already in settings
// files would no longer open.
static const char ENTROPY_PREFIX[] = "Quorvane password";
static const int ENTROPY_SIZE = 128;

// The system's data protection opens data for the same user, also on
// another PC that the user's profile roams to (and under Wine, whose key is
// the same in every installation, for anyone): mixing in the PC's own
// identity keeps a settings file copied elsewhere from logging in there.
static DWORD formEntropy(BYTE entropy[ENTROPY_SIZE])
{
    // sizeof counts the NUL, so the prefix takes 18 bytes and leaves 110 of the 128 for the PC's
    // identity.
    DWORD length = sizeof ENTROPY_PREFIX;
    memcpy(entropy, ENTROPY_PREFIX, length);
    HKEY key;
    // The 64-bit view is asked for by name, so that a 32-bit build reads the same value as a
    // 64-bit one. If the key cannot be opened, the prefix alone is the entropy.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return length;
    DWORD size = ENTROPY_SIZE - length;
    DWORD type = 0;
    // The value lands right behind the prefix, but counts only when length grows: a failed query
    // or another type leaves the prefix alone.
    if (RegQueryValueExA(key, "MachineGuid", nullptr, &type, entropy + length, &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ)
        length += size;
    RegCloseKey(key);
    return length;
}

// Writes 2 * size digits and a NUL, high half first (byte 0xA5 becomes "A5"); the caller makes
// sure that text has room.
static void toHex(const BYTE* bytes, DWORD size, char* text)
{
    static const char digits[] = "0123456789ABCDEF";
    for (DWORD i = 0; i < size; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
    text[2 * size] = '\0';
}

// The secret sealed for this user, as hex digits in text: 0 when that does
// not fit in textSize.
static int sealSecret(const char* secret, char* text, int textSize)
{
    BYTE entropyBytes[ENTROPY_SIZE];
    DATA_BLOB entropy = {formEntropy(entropyBytes), entropyBytes};
    // The NUL is not sealed, so whoever opens the data must add one.
    DATA_BLOB plain = {static_cast<DWORD>(strlen(secret)), reinterpret_cast<BYTE*>(const_cast<char*>(secret))};
    DATA_BLOB sealed = {0, nullptr};
    if (!CryptProtectData(&plain, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &sealed))
        return 0;
    // Strictly less, to leave room for the NUL: a text of 2048 holds at most 1023 sealed bytes,
    // which are 2046 digits.
    int fits = sealed.cbData * 2 < static_cast<DWORD>(textSize);
    if (fits) toHex(sealed.pbData, sealed.cbData, text);
    // CryptProtectData allocated the sealed data, and it must be freed whether or not it fitted.
    LocalFree(sealed.pbData);
    return fits;
}

// Opens what sealSecret wrote, from a text of at most textSize digits, into
// plain, which the caller wipes and frees: PASSWORD_USABLE, or why not.
static int openSealed(const char* text, int textSize, DATA_BLOB* plain)
{
    // Sized for a token, the longer of the two kinds; a password uses at most the first 1024
    // bytes.
    BYTE bytes[PROTECTED_TOKEN_TEXT_SIZE / 2];
    int size = parseHex(text, bytes, textSize / 2);
    if (size < 0) return PASSWORD_DAMAGED;
    BYTE entropyBytes[ENTROPY_SIZE];
    DATA_BLOB entropy = {formEntropy(entropyBytes), entropyBytes};
    DATA_BLOB sealed = {static_cast<DWORD>(size), bytes};
    *plain = {0, nullptr};
    // Fails for another user or other entropy, and rather than show a prompt. The callers then
    // return at once, with nothing to wipe or free.
    if (!CryptUnprotectData(&sealed, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, plain))
        return PASSWORD_NOT_OPENED;
    return PASSWORD_USABLE;
}

int protectPassword(const char* password, char text[PROTECTED_TEXT_SIZE])
{
    return sealSecret(password, text, PROTECTED_TEXT_SIZE);
}

int unprotectPassword(const char* text, char password[PASSWORD_TEXT_SIZE])
{
    password[0] = '\0';
    DATA_BLOB plain;
    int opened = openSealed(text, PROTECTED_TEXT_SIZE, &plain);
    if (opened != PASSWORD_USABLE) return opened;
    int state = PASSWORD_DAMAGED;
    // The length must leave room for the NUL added below. A NUL inside the data would end the
    // string early and pass a shorter password off as the stored one.
    if (plain.cbData < static_cast<DWORD>(PASSWORD_TEXT_SIZE) &&
        memchr(plain.pbData, '\0', plain.cbData) == nullptr) {
        memcpy(password, plain.pbData, plain.cbData);
        password[plain.cbData] = '\0';
        state = isSendableText(password) ? PASSWORD_USABLE : PASSWORD_DAMAGED;
    }
    // Unlike a plain memset before a free, SecureZeroMemory is not optimized away.
    SecureZeroMemory(plain.pbData, plain.cbData);
    LocalFree(plain.pbData);
    // The password was copied before isSendableText judged it, so a refused one is cleared here.
    if (state != PASSWORD_USABLE) password[0] = '\0';
    return state;
}

int readAccountPassword(const char* path, const char* section, const unsigned char* key,
                        char password[PASSWORD_TEXT_SIZE])
{
    // Two more than the limit, so that a stored text of over 2048 digits is still too long after
    // being cut to 2049, and is not taken for a whole one.
    static char text[PROTECTED_TEXT_SIZE + 2];
    GetPrivateProfileStringA(section, PROTECTED_PASSWORD_NAME, "", text, sizeof text, path);
    // Only an absent or empty value leads to the scrambled password; a protected one that does not
    // open gives its error instead.
    if (text[0] == '\0') return readPassword(path, section, key, password);
    return unprotectPassword(text, password);
}

// Printable ASCII without blanks, as providers issue refresh tokens.
static bool isRefreshTokenText(const BYTE* bytes, DWORD size)
{
    // The copy in unprotectRefreshToken relies on this upper bound, having no length check of its
    // own.
    if (size == 0 || size > static_cast<DWORD>(MAX_REFRESH_TOKEN_LENGTH)) return false;
    for (DWORD i = 0; i < size; ++i) {
        // This refuses a NUL as well, so the token cannot end early once it is a string.
        if (bytes[i] < 0x21 || bytes[i] > 0x7E) return false;
    }
    return true;
}

int protectRefreshToken(const char* token, char text[PROTECTED_TOKEN_TEXT_SIZE])
{
    return sealSecret(token, text, PROTECTED_TOKEN_TEXT_SIZE);
}

int unprotectRefreshToken(const char* text, char token[REFRESH_TOKEN_TEXT_SIZE])
{
    token[0] = '\0';
    DATA_BLOB plain;
    int opened = openSealed(text, PROTECTED_TOKEN_TEXT_SIZE, &plain);
    if (opened != PASSWORD_USABLE) return opened;
    int state = PASSWORD_DAMAGED;
    if (isRefreshTokenText(plain.pbData, plain.cbData)) {
        memcpy(token, plain.pbData, plain.cbData);
        token[plain.cbData] = '\0';
        state = PASSWORD_USABLE;
    }
    SecureZeroMemory(plain.pbData, plain.cbData);
    LocalFree(plain.pbData);
    return state;
}

int readRefreshToken(const char* path, const char* section, char token[REFRESH_TOKEN_TEXT_SIZE], char* protectedText)
{
    static char text[PROTECTED_TOKEN_TEXT_SIZE + 2];
    GetPrivateProfileStringA(section, PROTECTED_REFRESH_TOKEN_NAME, "", text, sizeof text, path);
    // Copied before the token is opened, so the caller has the stored text even when opening
    // fails; it can compare that with the file later, before writing a new token over it. The full
    // PROTECTED_TOKEN_TEXT_SIZE bytes are copied, so the caller's buffer must be that large.
    if (protectedText != nullptr) memcpy(protectedText, text, PROTECTED_TOKEN_TEXT_SIZE);
    // The stored text may run to 8193 characters, past the end of the copy, which then has no NUL
    // of its own.
    if (protectedText != nullptr) protectedText[PROTECTED_TOKEN_TEXT_SIZE - 1] = '\0';
    if (text[0] == '\0') {
        token[0] = '\0';
        return PASSWORD_DAMAGED;
    }
    return unprotectRefreshToken(text, token);
}
