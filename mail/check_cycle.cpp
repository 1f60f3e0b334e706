// A check: one pass over every account on a worker thread of its own, with
// the progress window when asked, ending in the totals, the tray icon, the
// saved statuses and WM_CHECKDONE.
#include "mail/check_cycle.h"

#include "app/main_window.h"
#include "app/startup.h"
#include "mail/account.h"
#include "resources/resource.h"
#include "settings/settings_file.h"
#include "ui/tray_icon.h"

const DWORD RELOAD_WAIT_MS = 2000;

int startCheck(int showProgress)
{
    int idle = 0;
    if (!checkBusy.compare_exchange_strong(idle, 1))
        return 1;
    HANDLE thread = CreateThread(nullptr, 0, checkThreadMain,
                                 (LPVOID)(INT_PTR)showProgress, 0, nullptr);
    if (thread)
        CloseHandle(thread);
    else
        checkBusy = 0;
    return 1;
}

static void showProgressAccount(HWND progressWindow, const Account* account)
{
    if (!progressWindow)
        return;
    SetDlgItemTextA(progressWindow, IDC_PROGRESS_HOST, account->host);
    SetDlgItemTextA(progressWindow, IDC_PROGRESS_USER, account->userId);
    // The worker runs no message loop, so it paints its window itself.
    UpdateWindow(progressWindow);
}

int checkAllAccounts(HWND progressWindow)
{
    int succeeded = 0;
    int total = 0;
    int anyNew = 0;
    for (int i = 0; i < appContext.accountCount; i++) {
        Account* account = appContext.accounts[i];
        showProgressAccount(progressWindow, account);
        if (account->check() >= 0) {
            succeeded++;
            anyNew |= account->newMail;
            total += account->messageCount;
        }
    }
    appContext.newMailFlag = anyNew;
    appContext.totalMail = total;
    return succeeded == appContext.accountCount;
}

DWORD WINAPI checkThreadMain(LPVOID showProgress)
{
    HWND progressWindow = nullptr;
    if (showProgress) {
        progressWindow = CreateDialogParamA(appInstance, MAKEINTRESOURCEA(IDD_PROGRESS), mainWindow,
                                            progressDialogProc, 0);
        if (progressWindow)
            UpdateWindow(progressWindow);
    }
    updateTrayIcon(TRAY_STATE_CHECKING, NIM_MODIFY);
    int ok = checkAllAccounts(progressWindow);
    updateTrayIcon(ok ? TRAY_STATE_OK : TRAY_STATE_ERRORS, NIM_MODIFY);
    if (progressWindow)
        DestroyWindow(progressWindow);
    saveStatuses(appContext);
    checkBusy = 0;
    PostMessageA(mainWindow, WM_CHECKDONE, 0, 0);
    return 0;
}

INT_PTR CALLBACK progressDialogProc(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

void waitForCheckToEnd()
{
    // The worker's window belongs to the main window, so creating and
    // destroying it sends messages to this thread: answer those (and only
    // those) while waiting, or the worker would wait for us forever.
    MSG message;
    while (checkBusy.load()) {
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, RELOAD_WAIT_MS, QS_SENDMESSAGE);
    }
}
