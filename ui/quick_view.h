// The quick view: one message of a mailbox as plain text.
#pragma once

#include <windows.h>

INT_PTR CALLBACK quickViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
