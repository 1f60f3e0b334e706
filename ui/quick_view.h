// The quick view: one message of a mailbox as plain text.
#pragma once

#include <windows.h>

INT_PTR CALLBACK quickViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The quick views whose fetch still runs on its worker; each uses its
// account until it ends, so the accounts must stay as they are meanwhile.
int quickViewFetchesRunning();
// For a reload, which replaces the accounts: 1 when fetches run, and the
// last of them to end then posts the reload to the main window again.
int holdReloadForFetches();
