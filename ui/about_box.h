// The About box, and the start of the settings program.
#pragma once

#include <windows.h>

INT_PTR CALLBACK aboutBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void runSettingsProgram();
