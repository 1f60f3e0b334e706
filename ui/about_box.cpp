// The About box, one at a time, and the start of the settings program.
#include "ui/about_box.h"

#include "app/startup.h"
#include "settings/settings_program.h"
#include "ui/arrival_window.h"

void runSettingsProgram()
{
    runProgram(SETTINGS_PROGRAM,
               "I cannot execute [" SETTINGS_PROGRAM "] application.\n[" SETTINGS_PROGRAM
               "] is missing, or corrupted");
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
