// The settings file's password key and "Password" structure as the program
// reads them, with the profile calls answering from the input: a "PasswordKey"
// text of any bytes and length, and a "Password" structure of any length
// (the system gives one only when it holds exactly 32 bytes).
//
// Input: one byte n, n bytes of key text, then the structure's bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <windows.h>

#include "settings/settings_program.h"

namespace {

std::string keyText;
std::string structure;

}  // namespace

// "PasswordKey" gives the key text, "Password" the hex text of a structure
// when the input has one; an empty one stands for a missing key.
DWORD GetPrivateProfileStringA(LPCSTR, LPCSTR name, LPCSTR fallback, LPSTR out, DWORD size, LPCSTR)
{
    if (size == 0) return 0;
    int isKey = strcmp(name, "PasswordKey") == 0;
    const std::string& text = isKey ? keyText : structure;
    // The system cuts a value to size - 1 characters; it stops at a NUL.
    std::string value = text.empty() ? std::string(fallback) : isKey ? std::string(text.c_str()) : "00";
    if (value.size() > size - 1) value.resize(size - 1);
    memcpy(out, value.c_str(), value.size() + 1);
    return (DWORD)value.size();
}

UINT GetPrivateProfileIntA(LPCSTR, LPCSTR, int fallback, LPCSTR)
{
    return (UINT)fallback;
}

BOOL WritePrivateProfileStringA(LPCSTR, LPCSTR, LPCSTR, LPCSTR)
{
    return 1;
}

BOOL GetPrivateProfileStructA(LPCSTR, LPCSTR, LPVOID out, UINT size, LPCSTR)
{
    if (structure.size() != size) return 0;
    memcpy(out, structure.data(), size);
    return 1;
}

BOOL WritePrivateProfileStructA(LPCSTR, LPCSTR, LPVOID data, UINT size, LPCSTR)
{
    structure.assign((const char*)data, size);
    return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    size_t keyLength = data[0] < size - 1 ? data[0] : size - 1;
    keyText.assign((const char*)data + 1, keyLength);
    structure.assign((const char*)data + 1 + keyLength, size - 1 - keyLength);
    std::string written = structure;

    unsigned char key[PASSWORD_KEY_SIZE];
    int keyUsable = readPasswordKey("x.INI", key);
    if (!keyUsable && keyText.empty()) abort();
    char password[PASSWORD_FIELD_SIZE];
    memset(password, 'x', sizeof password);
    int state = readPassword("x.INI", "Server 0", keyUsable ? key : nullptr, password);
    if (memchr(password, '\0', sizeof password) == nullptr) abort();
    if (state != PASSWORD_USABLE && password[0] != '\0') abort();
    if (state == PASSWORD_USABLE && !isSendableText(password)) abort();
    if (written.size() != (size_t)PASSWORD_FIELD_SIZE && password[0] != '\0') abort();
    if (!keyUsable && state == PASSWORD_USABLE && !written.empty()) abort();
    if (state != PASSWORD_USABLE || !keyUsable) return 0;

    // What is written back reads back the same.
    writePassword("x.INI", "Server 0", key, password);
    char again[PASSWORD_FIELD_SIZE];
    if (readPassword("x.INI", "Server 0", key, again) != PASSWORD_USABLE) abort();
    if (strcmp(password, again) != 0) abort();
    return 0;
}
