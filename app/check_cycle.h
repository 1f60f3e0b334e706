// One pass over every account on a worker thread of its own.
#pragma once

#include <windows.h>

// A request while a check runs starts nothing now: with the progress window
// (a user's "Check eMail") it is kept for startRequestedCheck.
int startCheck(int showProgress);
// Called when a check has ended: the one check that the requests kept
// meanwhile ask for, if any.
void startRequestedCheck();
// At Exit: the requests kept start nothing.
void dropCheckRequests();
DWORD WINAPI checkThreadMain(LPVOID showProgress);
// The progress window's record, shared by the worker and the window's thread.
struct ProgressWindow;

int checkAllAccounts(ProgressWindow* progress);
INT_PTR CALLBACK progressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Runs the reload's wait: answers what other threads send to this one
// (the worker's progress window is owned by the main window) until no check
// runs.
void waitForCheckToEnd();
// Called once the message loop has ended: a check still running saves no
// statuses from then on. 1 when no check runs.
int checksEndedForExit();
