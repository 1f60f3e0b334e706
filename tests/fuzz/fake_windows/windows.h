// The few profile calls of the settings code shared by both programs, for its native fuzz target:
// their answers come from the fuzzer's input (fake_profile.cpp).
#pragma once

typedef int BOOL;
typedef unsigned int UINT;
typedef unsigned long DWORD;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef void* LPVOID;

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, int fallback, LPCSTR path);
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR path);
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR out, DWORD size,
                               LPCSTR path);
BOOL GetPrivateProfileStructA(LPCSTR section, LPCSTR key, LPVOID out, UINT size, LPCSTR path);
BOOL WritePrivateProfileStructA(LPCSTR section, LPCSTR key, LPVOID data, UINT size, LPCSTR path);
