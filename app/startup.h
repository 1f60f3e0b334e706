// The application record and the program-wide variables.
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
