#pragma once

#include <windows.h>

// Dialog procedure of IDD_SETTINGS: edits the settings file and, on Save,
// writes it and asks a running Quorvane to reload it.
INT_PTR CALLBACK settingsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
