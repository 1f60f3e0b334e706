// The application record, the program-wide variables and the messages and
// commands of the hidden main window, which every room of the program may
// read; app/startup.cpp defines them.
#pragma once

#include <windows.h>

#include <atomic>

class Account;

const int MAX_ACCOUNTS = 16;
const int PATH_TEXT_SIZE = 256;

struct AppContext {
    HINSTANCE instance;
    Account* accounts[MAX_ACCOUNTS];
    int accountCount;
    // Written once per check by the worker, read on the user-interface thread.
    std::atomic<int> totalMail;
    std::atomic<int> newMailFlag;
    int isSound;
    int isMail;
    int notify;
    char soundFile[PATH_TEXT_SIZE];
    char mailClient[PATH_TEXT_SIZE];
    int timerMinutes;
    int arrivalX;
    int arrivalY;

    // Runs at process exit: releases every account with its entries.
    ~AppContext();
    void releaseAccounts();
};

extern AppContext appContext;

// The main window's timer, messages and commands.
const UINT_PTR POLL_TIMER_ID = 5000;
const UINT WM_TRAYNOTIFY = WM_USER + 3;
const UINT WM_CHECKDONE = WM_USER + 4;
const UINT WM_RELOADSETTINGS = WM_USER + 6;
// From the push watcher's thread: wParam the account's index, lParam the
// event (LOWORD) and the watch it came from (HIWORD).
const UINT WM_PUSHEVENT = WM_USER + 7;
// From the thread that waits for the system's network addresses to change.
const UINT WM_ADDRESSCHANGE = WM_USER + 8;

const int CMD_RUN_MAIL_CLIENT = 1000;
const int CMD_CHECK_MAIL = 1001;
const int CMD_PROPERTY = 1002;
const int CMD_ABOUT = 1003;
const int CMD_SCREEN_SAVER = 1004;
const int CMD_EXIT = 1005;
const int CMD_QUICK_VIEW = 1006;
const int CMD_QUICK_VIEW_BASE = 10000;


extern HINSTANCE appInstance;
extern HWND mainWindow;
extern std::atomic<int> checkBusy;
extern int aboutBoxOpen;
extern int arrivalWindowOpen;
extern HMENU trayMenu;
extern HMENU quickViewMenu;
extern HICON arrivalReadIcon;
extern HICON arrivalCloseIcon;

// A modal error box with the caption "Error".
void showError(const char* text);
