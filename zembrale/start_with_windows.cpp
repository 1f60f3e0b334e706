/*
 * Enters the program in the user's Run key, which Windows goes through at logon, removes it from
 * there and tells whether it is entered. formRunCommand builds the quoted command that
 * setStartWithWindows takes, and runCommandProgramExists strips the quotes again to look for the
 * file.
 */
#include "zembrale/start_with_windows.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "settings/settings_program.h"

static const char RUN_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
static const char RUN_VALUE_NAME[] = "Quorvane";

int formRunCommand(const char* programPath, char command[RUN_COMMAND_SIZE])
{
    char path[MAX_PATH];
    if (!formPathBesideProgram(programPath, MAIN_PROGRAM, path, sizeof path)) return 0;
    int length = snprintf(command, RUN_COMMAND_SIZE, "\"%s\"", path);
    return length > 0 && length < RUN_COMMAND_SIZE;
}

int runCommandProgramExists(const char* command)
{
    char path[RUN_COMMAND_SIZE];
    size_t length = strlen(command);
    if (length < 2 || command[0] != '"' || command[length - 1] != '"') return 0;
    // Leaves out the first and last quote: a command of 10 characters gives a path of 8.
    snprintf(path, sizeof path, "%.*s", static_cast<int>(length - 2), command + 1);
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int startsWithWindows()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return 0;
    // Asks only whether the value exists; its command is not compared.
    int found =
        RegQueryValueExA(key, RUN_VALUE_NAME, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

int setStartWithWindows(const char* command)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return 0;
    if (command) {
        RegSetValueExA(key, RUN_VALUE_NAME, 0, REG_SZ, reinterpret_cast<const BYTE*>(command),
                       static_cast<DWORD>(strlen(command) + 1));
    } else {
        RegDeleteValueA(key, RUN_VALUE_NAME);
    }
    RegCloseKey(key);
    // Success means that the value is there after a command was given, or gone after nullptr.
    return startsWithWindows() == (command != nullptr);
}
