// The About box, and the start of the settings program.
#pragma once

#include <windows.h>

INT_PTR CALLBACK aboutBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Starts Zembrale.exe from this program's own folder.
void runSettingsProgram();
