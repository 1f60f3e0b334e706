// The program's side of the push watcher: the accounts given to it since
// the last reload, the news it posts to the main window, and the checks
// that news and a resume from sleep start.
#include "app/push_watch.h"

#include <winsock2.h>
#include <iphlpapi.h>

#include <atomic>

#include "app/check_cycle.h"
#include "base/app_record.h"
#include "mail/account.h"
#include "mail/push_watcher.h"

// Windows sends both resume events when a user wakes the PC, the automatic
// one first: the second within this time is the same resume.
const DWORD SAME_RESUME_MS = 30000;

// A network that comes and goes quickly is taken a change at a time, this
// far apart at least; the watcher's backoff covers what falls between.
const DWORD ADDRESS_CHANGE_SPACING_MS = 2000;
// The address thread only waits: a small stack.
const SIZE_T ADDRESS_THREAD_STACK = 64 * 1024;

static PushWatcher watcher;
static int watcherRunning;
// Counted up by each reload, so that news that the watcher posted for the
// accounts before it is not taken for the new ones at the same index.
static std::atomic<unsigned> watchGeneration;
// A bit per account, on the user-interface thread: given to the watcher,
// ended there (refused, or a server that does not push), and refused while
// a check ran (shown once it has ended).
static unsigned watchGiven;
static unsigned watchEnded;
static unsigned refusedDuringCheck;
static DWORD lastResume;
static int resumedOnce;

// On the watcher's thread: posts and returns.
static void receivePushEvent(int index, int event, void*)
{
    PostMessageA(mainWindow, WM_PUSHEVENT, (WPARAM)index,
                 MAKELPARAM(event, watchGeneration.load() & 0xFFFF));
}

// Each return of NotifyAddrChange is one change of the machine's addresses.
// A system that cannot tell of them (Wine's answers at once with
// another code) ends the thread there, and the backoff alone brings a
// lost watch back. The process's end ends the wait.
static DWORD WINAPI addressThreadMain(LPVOID)
{
    while (NotifyAddrChange(nullptr, nullptr) == NO_ERROR) {
        PostMessageA(mainWindow, WM_ADDRESSCHANGE, 0, 0);
        Sleep(ADDRESS_CHANGE_SPACING_MS);
    }
    return 0;
}

int startPushWatch()
{
    watcherRunning = watcher.start(receivePushEvent, nullptr);
    if (!watcherRunning)
        return 0;
    HANDLE thread = CreateThread(nullptr, ADDRESS_THREAD_STACK, addressThreadMain, nullptr,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread)
        CloseHandle(thread);
    return 1;
}

void reconnectPushWatch()
{
    if (watcherRunning && (watchGiven & ~watchEnded))
        watcher.reconnectAll();
}

static void showRefusals()
{
    for (int i = 0; i < MAX_ACCOUNTS; i++) {
        if ((refusedDuringCheck & (1u << i)) && failAccountOutsideCheck(i))
            refusedDuringCheck &= ~(1u << i);
    }
}

void watchCheckedAccounts()
{
    showRefusals();
    if (!watcherRunning)
        return;
    for (int i = 0; i < appContext.accountCount && i < PUSH_ACCOUNTS_MOST; i++) {
        Account* account = appContext.accounts[i];
        unsigned bit = 1u << i;
        if (account->protocol != PROTOCOL_IMAP || (watchGiven & bit) || !accountCheckSucceeded(i))
            continue;
        watcher.watch(i, account);
        watchGiven |= bit;
    }
}

static void onRefused(int index)
{
    if (!failAccountOutsideCheck(index))
        refusedDuringCheck |= 1u << index;
}

void onPushNews(WPARAM index, LPARAM eventAndWatch)
{
    if (HIWORD(eventAndWatch) != (watchGeneration.load() & 0xFFFF) || index >= (WPARAM)MAX_ACCOUNTS)
        return;
    unsigned bit = 1u << index;
    switch (LOWORD(eventAndWatch)) {
    case PUSH_NEWS: startAccountsCheck(bit); break;
    case PUSH_REFUSED: watchEnded |= bit; onRefused((int)index); break;
    case PUSH_UNSUPPORTED: watchEnded |= bit; break;
    }
}

void resumePushWatch()
{
    DWORD now = GetTickCount();
    if (resumedOnce && now - lastResume < SAME_RESUME_MS)
        return;
    resumedOnce = 1;
    lastResume = now;
    unsigned watching = watcherRunning ? watchGiven & ~watchEnded : 0;
    if (watching)
        watcher.reconnectAll();
    unsigned all = appContext.accountCount >= 32 ? ~0u : (1u << appContext.accountCount) - 1;
    startAccountsCheck(all & ~watching);
}

void forgetPushWatch()
{
    watchGeneration++;
    watchGiven = 0;
    watchEnded = 0;
    refusedDuringCheck = 0;
    if (watcherRunning)
        watcher.forgetAll();
}

void stopPushWatch()
{
    if (watcherRunning)
        watcher.stop();
    watcherRunning = 0;
}
