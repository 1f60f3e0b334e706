// One pass over every account on a worker thread of its own, or over the
// accounts whose watch told of a change.
#pragma once

#include <windows.h>

// A request while a check runs starts nothing now: with the progress window
// (a user's "Check eMail") it is kept for startRequestedCheck.
int startCheck(int showProgress);
// A check of these accounts alone (a bit each: their watch saw a change), without
// the progress window: at once, or right after the running check; the
// accounts asked meanwhile are checked together, and a whole check that
// starts serves them.
void startAccountsCheck(unsigned accounts);
// Called when a check has ended: the one check that the requests kept
// meanwhile ask for, if any.
void startRequestedCheck();
// At Exit: the requests kept start nothing.
void dropCheckRequests();
DWORD WINAPI checkThreadMain(LPVOID task);
// The progress window's record, shared by the worker and the window's thread.
struct ProgressWindow;

// Checks the accounts of the mask (a bit each), told where their watches
// told of a change; 1 when the last check of every account succeeded.
int checkAccounts(unsigned accounts, ProgressWindow* progress, int told);
// Whether the last check of that account succeeded; read while no check runs.
int accountCheckSucceeded(int index);
// The account's errors state, as a failed check of it gives (its Status 0,
// the tooltip's errors state), when no check runs; 0 when one does.
int failAccountOutsideCheck(int index);
INT_PTR CALLBACK progressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Runs the reload's wait: answers what other threads send to this one
// (the worker's progress window is owned by the main window) until no check
// runs.
void waitForCheckToEnd();
// Called once the message loop has ended: a check still running saves no
// statuses from then on. 1 when no check runs.
int checksEndedForExit();
