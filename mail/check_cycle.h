// One pass over every account on a worker thread of its own.
#pragma once

#include <windows.h>

int startCheck(int showProgress);
DWORD WINAPI checkThreadMain(LPVOID showProgress);
int checkAllAccounts(HWND progressWindow);
INT_PTR CALLBACK progressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Runs the reload's wait: answers what other threads send to this one
// (the worker's progress window is owned by the main window) until no check
// runs.
void waitForCheckToEnd();
