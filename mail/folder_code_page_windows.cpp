/*
 * Converts in one system call, whose 0 for failure becomes -1.
 */
#include "mail/folder_code_page.h"

#include <string.h>
#include <windows.h>

int folderNameToUtf16(const char* name, uint16_t* out, int size)
{
    int length = (int)strlen(name);
    // A zero length would fail there.
    if (length == 0)
        return 0;
    int units = MultiByteToWideChar(CP_ACP, 0, name, length, (wchar_t*)out, size);
    return units > 0 ? units : -1;
}
