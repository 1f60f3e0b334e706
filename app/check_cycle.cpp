// A check: one pass over every account on a worker thread of its own, with
// the progress window when asked, ending in the totals, the tray icon, the
// saved statuses and WM_CHECKDONE.
#include "app/check_cycle.h"

#include <limits.h>

#include <atomic>
#include <mutex>
#include <new>

#include "app/main_window.h"
#include "base/app_record.h"
#include "mail/account.h"
#include "resources/resource.h"
#include "settings/settings_file.h"
#include "ui/tray_icon.h"

const DWORD RELOAD_WAIT_MS = 2000;
const DWORD PROGRESS_START_WAIT_MS = 10000;
// Posted to the progress window itself: a message to a window reaches its
// procedure from any loop of its thread, the move loop of a drag or a
// menu's included, where a thread message would be lost.
const UINT WM_PROGRESS_SHOW = WM_APP + 1;
const UINT WM_PROGRESS_CLOSE = WM_APP + 2;

// The progress window lives on a thread of its own that does nothing but
// serve it, so that it paints and answers while the worker waits on a
// server. The worker never waits on that thread for long: it leaves the
// texts here and posts, it gives up on a thread that is slow to start, and
// it never waits for the window to go, since a window's teardown can take
// seconds (2 s under Wine on a desktop without a window manager) while the
// check is over. So the record belongs to both and the last one to let go
// of it frees it.
struct ProgressWindow {
    std::atomic<int> holders;
    std::atomic<int> closing;
    std::atomic<HWND> window;
    HANDLE created;
    CRITICAL_SECTION textLock;
    char host[sizeof(Account::host)];
    char userId[sizeof(Account::userId)];
};

static void releaseProgress(ProgressWindow* progress)
{
    if (--progress->holders != 0)
        return;
    CloseHandle(progress->created);
    DeleteCriticalSection(&progress->textLock);
    delete progress;
}

static DWORD WINAPI progressThreadMain(LPVOID parameter)
{
    ProgressWindow* progress = (ProgressWindow*)parameter;
    HWND window = CreateDialogParamA(appInstance, MAKEINTRESOURCEA(IDD_PROGRESS), mainWindow,
                                     progressDialogProc, (LPARAM)progress);
    progress->window = window;
    SetEvent(progress->created);
    // The check ended, or gave up waiting, before the window came.
    if (window && progress->closing)
        DestroyWindow(window);
    // The window may go inside any dispatch, a drag's move loop included.
    MSG message;
    while (IsWindow(window) && GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    releaseProgress(progress);
    return 0;
}

static ProgressWindow* openProgressWindow()
{
    ProgressWindow* progress = new (std::nothrow) ProgressWindow();
    if (!progress)
        return nullptr;
    progress->holders = 2;
    progress->closing = 0;
    progress->window = nullptr;
    progress->host[0] = '\0';
    progress->userId[0] = '\0';
    InitializeCriticalSection(&progress->textLock);
    progress->created = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = progress->created
                        ? CreateThread(nullptr, 0, progressThreadMain, progress, 0, nullptr)
                        : nullptr;
    if (!thread) {
        progress->holders = 1;
        releaseProgress(progress);
        return nullptr;
    }
    CloseHandle(thread);
    WaitForSingleObject(progress->created, PROGRESS_START_WAIT_MS);
    return progress;
}

static void closeProgressWindow(ProgressWindow* progress)
{
    progress->closing = 1;
    HWND window = progress->window;
    if (window)
        PostMessageA(window, WM_PROGRESS_CLOSE, 0, 0);
    releaseProgress(progress);
}

static void showProgressAccount(ProgressWindow* progress, const Account* account)
{
    if (!progress)
        return;
    EnterCriticalSection(&progress->textLock);
    lstrcpynA(progress->host, account->host, sizeof progress->host);
    lstrcpynA(progress->userId, account->userId, sizeof progress->userId);
    LeaveCriticalSection(&progress->textLock);
    HWND window = progress->window;
    if (window)
        PostMessageA(window, WM_PROGRESS_SHOW, 0, 0);
}

// checkBusy and the signal that the reload waits on change together under
// idleLock, so that the signal is set exactly while no check runs: a check
// that starts as the last one ends can neither leave it set under a running
// worker nor clear it after the worker has gone. Made on the user-interface
// thread before the first worker starts.
static std::mutex idleLock;
static HANDLE checkIdle;
// Set when the program ends: a worker still running then writes no status,
// since what it saw is cut short by the end, not by the servers.
static int exiting;
// A "Check eMail" that comes while a check runs: the user-interface thread
// keeps it and starts one check for all such requests once the running one
// has ended. A poll timer's tick then is dropped, as the next one comes.
static int checkRequested;
// The accounts that their watch asked to check (a bit each): checked alone,
// at once or right after the running check, by one worker for all of them.
static unsigned accountChecksRequested;
// Whether each account's last check succeeded, which the tooltip's total
// and its errors state stand on: written by the worker, and on the
// user-interface thread while no check runs.
static int accountOk[MAX_ACCOUNTS];

static int markBusy()
{
    std::lock_guard<std::mutex> idle(idleLock);
    if (checkBusy.load())
        return 0;
    if (!checkIdle)
        checkIdle = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    checkBusy = 1;
    ResetEvent(checkIdle);
    return 1;
}

static void markIdle()
{
    checkBusy = 0;
    SetEvent(checkIdle);
}

static int checkRunning()
{
    std::lock_guard<std::mutex> idle(idleLock);
    return checkBusy.load();
}

// Under idleLock, so that the end of the program never cuts a save short.
static void endCheck()
{
    std::lock_guard<std::mutex> idle(idleLock);
    if (!exiting)
        saveStatuses(appContext);
    // Also at the end: a rotated refresh token is all that signs in again.
    saveRefreshTokens(appContext);
    markIdle();
}

int checksEndedForExit()
{
    std::lock_guard<std::mutex> idle(idleLock);
    exiting = 1;
    return !checkBusy.load();
}

// What a worker is to do, in its thread's parameter: the accounts it
// checks, and whether it is a whole check (the tray's checking state)
// with the progress window.
const unsigned CHECK_ACCOUNTS_MASK = 0xFFFF;
const unsigned CHECK_WHOLE = 0x10000;
const unsigned CHECK_WITH_PROGRESS = 0x20000;

static int startWorker(unsigned task)
{
    if (!markBusy())
        return 0;
    HANDLE thread = CreateThread(nullptr, 0, checkThreadMain, (LPVOID)(UINT_PTR)task, 0, nullptr);
    if (thread) {
        CloseHandle(thread);
    } else {
        std::lock_guard<std::mutex> idle(idleLock);
        markIdle();
    }
    return 1;
}

int startCheck(int showProgress)
{
    if (!startWorker(CHECK_WHOLE | CHECK_ACCOUNTS_MASK | (showProgress ? CHECK_WITH_PROGRESS : 0))) {
        checkRequested |= showProgress;
        return 1;
    }
    // This check serves every request so far, those of single accounts
    // too; one without the progress window leaves a request for the window
    // to the next.
    if (showProgress)
        checkRequested = 0;
    accountChecksRequested = 0;
    return 1;
}

void startAccountsCheck(unsigned accounts)
{
    accountChecksRequested |= accounts & CHECK_ACCOUNTS_MASK;
    if (!accountChecksRequested)
        return;
    if (startWorker(accountChecksRequested))
        accountChecksRequested = 0;
}

void startRequestedCheck()
{
    if (checkRequested)
        startCheck(1);
    else if (accountChecksRequested && startWorker(accountChecksRequested))
        accountChecksRequested = 0;
}

void dropCheckRequests()
{
    checkRequested = 0;
    accountChecksRequested = 0;
}

// Each count is what a server said, up to 2^31 - 1: the total stops there.
static int addCount(int total, int count)
{
    return count > INT_MAX - total ? INT_MAX : total + count;
}

// The total and the errors state come from every account's last check, so
// that a check of some accounts keeps what the others last gave.
static int sumAccounts()
{
    int total = 0;
    int allOk = 1;
    for (int i = 0; i < appContext.accountCount; i++) {
        if (accountOk[i])
            total = addCount(total, appContext.accounts[i]->messageCount);
        else
            allOk = 0;
    }
    appContext.totalMail = total;
    return allOk;
}

int checkAccounts(unsigned accounts, ProgressWindow* progress, int told)
{
    int anyNew = 0;
    for (int i = 0; i < appContext.accountCount; i++) {
        if (!(accounts & (1u << i)))
            continue;
        Account* account = appContext.accounts[i];
        showProgressAccount(progress, account);
        account->changeTold = told;
        accountOk[i] = account->check() >= 0;
        if (accountOk[i])
            anyNew |= account->newMail;
    }
    appContext.newMailFlag = anyNew;
    return sumAccounts();
}

DWORD WINAPI checkThreadMain(LPVOID parameter)
{
    unsigned task = (unsigned)(UINT_PTR)parameter;
    ProgressWindow* progress = (task & CHECK_WITH_PROGRESS) ? openProgressWindow() : nullptr;
    if (task & CHECK_WHOLE)
        updateTrayIcon(TRAY_STATE_CHECKING, NIM_MODIFY);
    // Only the accounts that their watch asked for are checked alone.
    int ok = checkAccounts(task & CHECK_ACCOUNTS_MASK, progress, !(task & CHECK_WHOLE));
    if (progress)
        closeProgressWindow(progress);
    // From the result on, a request is either a new check or kept for one.
    updateTrayIcon(ok ? TRAY_STATE_OK : TRAY_STATE_ERRORS, NIM_MODIFY);
    endCheck();
    PostMessageA(mainWindow, WM_CHECKDONE, 0, 0);
    return 0;
}

int accountCheckSucceeded(int index)
{
    return index >= 0 && index < MAX_ACCOUNTS && accountOk[index];
}

int failAccountOutsideCheck(int index)
{
    std::lock_guard<std::mutex> idle(idleLock);
    if (checkBusy.load() || index < 0 || index >= appContext.accountCount)
        return 0;
    appContext.accounts[index]->status = 0;
    accountOk[index] = 0;
    sumAccounts();
    updateTrayIcon(TRAY_STATE_ERRORS, NIM_MODIFY);
    if (!exiting)
        saveStatuses(appContext);
    return 1;
}

static INT_PTR onProgressInit(HWND window, LPARAM progress)
{
    SetWindowLongPtrA(window, DWLP_USER, progress);
    return FALSE;
}

static INT_PTR onProgressShow(HWND window)
{
    ProgressWindow* progress = (ProgressWindow*)GetWindowLongPtrA(window, DWLP_USER);
    if (!progress)
        return TRUE;
    char host[sizeof progress->host];
    char userId[sizeof progress->userId];
    EnterCriticalSection(&progress->textLock);
    lstrcpynA(host, progress->host, sizeof host);
    lstrcpynA(userId, progress->userId, sizeof userId);
    LeaveCriticalSection(&progress->textLock);
    SetDlgItemTextA(window, IDC_PROGRESS_HOST, host);
    SetDlgItemTextA(window, IDC_PROGRESS_USER, userId);
    return TRUE;
}

static INT_PTR onProgressClose(HWND window)
{
    DestroyWindow(window);
    return TRUE;
}

// Leaves everything else to the default dialog handling.
INT_PTR CALLBACK progressDialogProc(HWND window, UINT message, WPARAM, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: return onProgressInit(window, lParam);
    case WM_PROGRESS_SHOW: return onProgressShow(window);
    case WM_PROGRESS_CLOSE: return onProgressClose(window);
    }
    return FALSE;
}

void waitForCheckToEnd()
{
    // The progress window belongs to the main window, so creating it sends
    // messages to this thread: answer those (and only those) while waiting,
    // or the check would wait for us until it gave up on its window.
    MSG message;
    while (checkRunning()) {
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        MsgWaitForMultipleObjects(1, &checkIdle, FALSE, RELOAD_WAIT_MS, QS_SENDMESSAGE);
    }
}
