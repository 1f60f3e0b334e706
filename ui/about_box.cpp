// The About box, one at a time, and the start of the settings program.
#include "ui/about_box.h"

#include "base/app_record.h"
#include "settings/settings_program.h"
#include "ui/arrival_window.h"

static const char SETTINGS_PROGRAM_MISSING[] =
    "I cannot execute [" SETTINGS_PROGRAM "] application.\n[" SETTINGS_PROGRAM "] is missing, or corrupted";

// Started from the Run key or a shortcut, the current folder is another
// one, where a Zembrale.exe that someone put there must not run: only the
// one beside this program does.
void runSettingsProgram()
{
    char programPath[MAX_PATH];
    DWORD length = GetModuleFileNameA(appInstance, programPath, sizeof programPath);
    char path[MAX_PATH];
    if (length == 0 || length >= sizeof programPath || !formPathBesideProgram(programPath, SETTINGS_PROGRAM, path, sizeof path)) {
        showError(SETTINGS_PROGRAM_MISSING);
        return;
    }
    runProgram(path, SETTINGS_PROGRAM_MISSING);
}

static INT_PTR onInitDialog(HWND window)
{
    if (aboutBoxOpen) {
        DestroyWindow(window);
        return FALSE;
    }
    aboutBoxOpen = 1;
    SetForegroundWindow(window);
    return FALSE;
}

static INT_PTR onCommand(HWND window, WPARAM wParam)
{
    int command = LOWORD(wParam);
    if (command != IDOK && command != IDCANCEL)
        return FALSE;
    aboutBoxOpen = 0;
    DestroyWindow(window);
    return TRUE;
}

INT_PTR CALLBACK aboutBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: return onInitDialog(window);
    case WM_COMMAND: return onCommand(window, wParam);
    }
    return FALSE;
}
