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
const DWORD PROGRESS_START_WAIT_MS = 10000;

// The progress window lives on a thread of its own that does nothing but
// serve it, so that it paints and answers while the worker waits on a
// server; the worker only sets its texts and asks it to close.
struct ProgressWindow {
    HANDLE thread;
    DWORD threadId;
    HANDLE created;
    HWND window;
};

static DWORD WINAPI progressThreadMain(LPVOID parameter)
{
    ProgressWindow* progress = (ProgressWindow*)parameter;
    MSG message;
    // Makes this thread's message queue before the worker may post to it.
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    HWND window = CreateDialogParamA(appInstance, MAKEINTRESOURCEA(IDD_PROGRESS), mainWindow,
                                     progressDialogProc, 0);
    progress->window = window;
    SetEvent(progress->created);
    if (!window)
        return 0;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == nullptr && message.message == WM_CLOSE) {
            DestroyWindow(window);
            break;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

static HWND openProgressWindow(ProgressWindow* progress)
{
    progress->window = nullptr;
    progress->created = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!progress->created)
        return nullptr;
    progress->thread = CreateThread(nullptr, 0, progressThreadMain, progress, 0, &progress->threadId);
    if (progress->thread)
        WaitForSingleObject(progress->created, PROGRESS_START_WAIT_MS);
    CloseHandle(progress->created);
    if (progress->thread && !progress->window) {
        CloseHandle(progress->thread);
        progress->thread = nullptr;
    }
    return progress->window;
}

static void closeProgressWindow(ProgressWindow* progress)
{
    PostThreadMessageA(progress->threadId, WM_CLOSE, 0, 0);
    WaitForSingleObject(progress->thread, INFINITE);
    CloseHandle(progress->thread);
}

// Signalled whenever no check runs, so that the reload's wait ends the
// moment the worker clears checkBusy. Made on the user-interface thread
// before the first worker starts.
static HANDLE checkIdle;

static void markIdle()
{
    checkBusy = 0;
    SetEvent(checkIdle);
}

int startCheck(int showProgress)
{
    int idle = 0;
    if (!checkBusy.compare_exchange_strong(idle, 1))
        return 1;
    if (!checkIdle)
        checkIdle = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ResetEvent(checkIdle);
    HANDLE thread = CreateThread(nullptr, 0, checkThreadMain,
                                 (LPVOID)(INT_PTR)showProgress, 0, nullptr);
    if (thread)
        CloseHandle(thread);
    else
        markIdle();
    return 1;
}

static void showProgressAccount(HWND progressWindow, const Account* account)
{
    if (!progressWindow)
        return;
    SetDlgItemTextA(progressWindow, IDC_PROGRESS_HOST, account->host);
    SetDlgItemTextA(progressWindow, IDC_PROGRESS_USER, account->userId);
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
    ProgressWindow progress;
    HWND progressWindow = showProgress ? openProgressWindow(&progress) : nullptr;
    updateTrayIcon(TRAY_STATE_CHECKING, NIM_MODIFY);
    int ok = checkAllAccounts(progressWindow);
    updateTrayIcon(ok ? TRAY_STATE_OK : TRAY_STATE_ERRORS, NIM_MODIFY);
    if (progressWindow)
        closeProgressWindow(&progress);
    saveStatuses(appContext);
    markIdle();
    PostMessageA(mainWindow, WM_CHECKDONE, 0, 0);
    return 0;
}

INT_PTR CALLBACK progressDialogProc(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

void waitForCheckToEnd()
{
    // The progress window belongs to the main window, so creating and
    // destroying it sends messages to this thread: answer those (and only
    // those) while waiting, or the check would wait for us forever.
    MSG message;
    while (checkBusy.load()) {
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        MsgWaitForMultipleObjects(1, &checkIdle, FALSE, RELOAD_WAIT_MS, QS_SENDMESSAGE);
    }
}
