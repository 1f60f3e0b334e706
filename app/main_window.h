// The hidden main window: the hub that turns messages into calls.
#pragma once

#include <windows.h>

const UINT_PTR POLL_TIMER_ID = 5000;
const UINT WM_TRAYNOTIFY = WM_USER + 3;
const UINT WM_CHECKDONE = WM_USER + 4;
const UINT WM_RELOADSETTINGS = WM_USER + 6;

const int CMD_RUN_MAIL_CLIENT = 1000;
const int CMD_CHECK_MAIL = 1001;
const int CMD_PROPERTY = 1002;
const int CMD_ABOUT = 1003;
const int CMD_SCREEN_SAVER = 1004;
const int CMD_EXIT = 1005;
const int CMD_QUICK_VIEW = 1006;
const int CMD_QUICK_VIEW_BASE = 10000;

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
