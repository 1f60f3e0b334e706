// The quick view: one message fetched from its server and shown as plain
// text under its sender's address.
// The account's sockets need winsock2.h ahead of windows.h.
#include <winsock2.h>

#include "ui/quick_view.h"

#include <string.h>

#include <atomic>
#include <mutex>
#include <new>

#include "base/app_record.h"
#include "mail/account.h"
#include "resources/resource.h"
#include "ui/tray_menu.h"

const int MESSAGES_PER_ACCOUNT_BAND = 1000;
// Posted by the fetch's worker to the view, once the fetch has ended.
const UINT WM_QUICK_VIEW_FETCHED = WM_APP + 1;
const int BUFFER_MARGIN = 300;
// The most of a message that is shown: whatever size the server lists, the
// buffer is at most this and the margin, and a message cut says so.
const int SHOWN_MOST = 4 << 20;
static const char UNAVAILABLE_TEXT[] = "Message is unavailable";
static const char LOADING_TEXT[] = "Loading the message...";
static const char CUT_TEXT[] = "\r\n\r\n[The rest of this message is not shown.]";
static const char GONE_TEXT[] = "This message is no longer on the server.";

static void fitTextToClient(HWND window)
{
    RECT client;
    GetClientRect(window, &client);
    MoveWindow(GetDlgItem(window, IDC_QUICK_VIEW_TEXT), 0, 0, client.right - client.left,
               client.bottom - client.top, TRUE);
}

static Account* accountAt(int index)
{
    if (index < 0 || index >= appContext.accountCount || index >= MAX_ACCOUNTS)
        return nullptr;
    return appContext.accounts[index];
}

// The message as its sender wrote it, from the retrieved reply: the text
// after the server's status line, with the full stop that the server put
// before each line starting with one taken away again, up to the line that
// holds the end mark alone. Null when there is no status line.
static char* messageText(char* retrieved)
{
    char* lineFeed = strchr(retrieved, '\n');
    if (!lineFeed)
        return nullptr;
    char* text = lineFeed + 1;
    char* to = text;
    for (const char* from = text; *from;) {
        if (*from == '.') {
            if (from[1] == '\r' || from[1] == '\n' || from[1] == '\0')
                break;
            from++;
        }
        while (*from && *from != '\n')
            *to++ = *from++;
        if (*from)
            *to++ = *from++;
    }
    *to = '\0';
    return text;
}

// Where both have a unique-id it stands for the size, which a check updates
// when the server has changed the message under the same unique-id.
static int isShown(const MessageEntry& entry, const ShownMessage& shown)
{
    int sameIdentity = entry.uniqueId[0] != '\0' && shown.uniqueId[0] != '\0'
                           ? strcmp(entry.uniqueId, shown.uniqueId) == 0
                           : entry.size == shown.size;
    return sameIdentity && strcmp(entry.sender, shown.sender) == 0 &&
           strcmp(entry.messageId, shown.messageId) == 0;
}

// A check since the menu was built may have moved the row's entry to
// another slot, or dropped it: looked for in its own slot first, then in
// the rest of the table, as copied under the table lock.
static MessageEntry tableCopy[MAX_MESSAGES];

static int findShownEntry(Account* account, int messageIndex, const ShownMessage& shown,
                          MessageEntry* entry)
{
    int count = account->copyEntries(tableCopy, MAX_MESSAGES);
    if (messageIndex < count && isShown(tableCopy[messageIndex], shown)) {
        *entry = tableCopy[messageIndex];
        return 1;
    }
    for (int j = 0; j < count; j++) {
        if (isShown(tableCopy[j], shown)) {
            *entry = tableCopy[j];
            return 1;
        }
    }
    return 0;
}

// In place of another message's text, or of a window that could only say
// it is unavailable.
static INT_PTR showGone(HWND window)
{
    DestroyWindow(window);
    showError(GONE_TEXT);
    return FALSE;
}

// The fetch runs on a worker of its own, so that a slow server holds neither
// the view nor the program. The view may close, and the program may end,
// before the fetch does, so the record belongs to both and the last one to
// let go of it frees it; the worker posts its result only to a view that
// still exists, and the view reads it only on that message.
struct QuickViewFetch {
    std::atomic<int> holders;
    // Under fetchLock; null once the view is gone.
    HWND window;
    Account* account;
    // A copy taken under the table lock: a check that frees or moves the
    // original meanwhile cannot touch it.
    MessageEntry entry;
    char* buffer;
    int capacity;
    int fetched;
};

// fetchLock keeps the running count, the held reload and each record's
// window together, so that no fetch ends unseen between a reload's look and
// its hold.
static std::mutex fetchLock;
static int fetchesRunning;
static int reloadHeld;

static void releaseFetch(QuickViewFetch* fetch)
{
    if (--fetch->holders != 0)
        return;
    delete[] fetch->buffer;
    delete fetch;
}

int quickViewFetchesRunning()
{
    std::lock_guard<std::mutex> lock(fetchLock);
    return fetchesRunning;
}

int holdReloadForFetches()
{
    std::lock_guard<std::mutex> lock(fetchLock);
    if (fetchesRunning == 0)
        return 0;
    reloadHeld = 1;
    return 1;
}

// The retrieval gives up at once while a check of the same account holds
// the conversation.
static DWORD WINAPI fetchThreadMain(LPVOID parameter)
{
    QuickViewFetch* fetch = (QuickViewFetch*)parameter;
    fetch->entry.lendText(fetch->buffer, fetch->capacity);
    fetch->fetched = fetch->account->fetchMessage(&fetch->entry);
    fetch->entry.takeText();
    {
        std::lock_guard<std::mutex> lock(fetchLock);
        if (fetch->window)
            PostMessageA(fetch->window, WM_QUICK_VIEW_FETCHED, 0, 0);
        if (--fetchesRunning == 0 && reloadHeld) {
            reloadHeld = 0;
            PostMessageA(mainWindow, WM_RELOADSETTINGS, 0, 1);
        }
    }
    releaseFetch(fetch);
    return 0;
}

static QuickViewFetch* startFetch(HWND window, Account* account, const MessageEntry& entry)
{
    if (entry.size < 0)
        return nullptr;
    QuickViewFetch* fetch = new (std::nothrow) QuickViewFetch();
    if (!fetch)
        return nullptr;
    fetch->capacity = (entry.size < SHOWN_MOST ? entry.size : SHOWN_MOST) + BUFFER_MARGIN;
    fetch->buffer = new (std::nothrow) char[fetch->capacity + sizeof CUT_TEXT];
    if (!fetch->buffer) {
        delete fetch;
        return nullptr;
    }
    fetch->buffer[0] = '\0';
    fetch->holders = 2;
    fetch->window = window;
    fetch->account = account;
    fetch->entry = entry;
    fetch->fetched = FETCH_FAILED;
    std::lock_guard<std::mutex> lock(fetchLock);
    HANDLE thread = CreateThread(nullptr, 0, fetchThreadMain, fetch, 0, nullptr);
    if (!thread) {
        delete[] fetch->buffer;
        delete fetch;
        return nullptr;
    }
    CloseHandle(thread);
    fetchesRunning++;
    return fetch;
}

// The edit box selects all of its text when the dialog gives it the focus
// on opening; the reader wants the message, not a selection.
static void showText(HWND window, const char* text)
{
    HWND edit = GetDlgItem(window, IDC_QUICK_VIEW_TEXT);
    SetWindowTextA(edit, text);
    PostMessageA(edit, EM_SETSEL, 0, 0);
}

static INT_PTR onInitDialog(HWND window, LPARAM accountAndMessage)
{
    SetWindowLongPtrA(window, DWLP_USER, 0);
    fitTextToClient(window);
    int accountIndex = (int)accountAndMessage / MESSAGES_PER_ACCOUNT_BAND;
    int messageIndex = (int)accountAndMessage % MESSAGES_PER_ACCOUNT_BAND;
    SetDlgItemTextA(window, IDC_QUICK_VIEW_TEXT, UNAVAILABLE_TEXT);

    Account* account = accountAt(accountIndex);
    ShownMessage shown;
    if (!account || !shownMessage(accountIndex, messageIndex, &shown))
        return TRUE;
    MessageEntry entry;
    if (!findShownEntry(account, messageIndex, shown, &entry))
        return showGone(window);
    SetWindowTextA(window, entry.sender);
    QuickViewFetch* fetch = startFetch(window, account, entry);
    if (fetch) {
        SetWindowLongPtrA(window, DWLP_USER, (LONG_PTR)fetch);
        showText(window, LOADING_TEXT);
    }
    return FALSE;
}

static INT_PTR onFetched(HWND window)
{
    QuickViewFetch* fetch = (QuickViewFetch*)GetWindowLongPtrA(window, DWLP_USER);
    if (!fetch)
        return TRUE;
    if (fetch->fetched == FETCH_GONE)
        return showGone(window);
    fetch->buffer[fetch->capacity - 1] = '\0';
    char* text = fetch->fetched > 0 ? messageText(fetch->buffer) : nullptr;
    if (text && fetch->fetched == RETRIEVED_CUT)
        strcat(text, CUT_TEXT);
    showText(window, text ? text : UNAVAILABLE_TEXT);
    return TRUE;
}

// A fetch still running goes on without the view, and its result is
// dropped.
static INT_PTR onDestroy(HWND window)
{
    QuickViewFetch* fetch = (QuickViewFetch*)GetWindowLongPtrA(window, DWLP_USER);
    if (!fetch)
        return FALSE;
    SetWindowLongPtrA(window, DWLP_USER, 0);
    {
        std::lock_guard<std::mutex> lock(fetchLock);
        fetch->window = nullptr;
    }
    releaseFetch(fetch);
    return FALSE;
}

static INT_PTR onSize(HWND window)
{
    fitTextToClient(window);
    return TRUE;
}

static INT_PTR onCommand(HWND window, WPARAM wParam)
{
    int command = LOWORD(wParam);
    if (command == IDOK || command == IDCANCEL)
        DestroyWindow(window);
    return TRUE;
}

INT_PTR CALLBACK quickViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: return onInitDialog(window, lParam);
    case WM_SIZE: return onSize(window);
    case WM_COMMAND: return onCommand(window, wParam);
    case WM_QUICK_VIEW_FETCHED: return onFetched(window);
    case WM_DESTROY: return onDestroy(window);
    }
    return FALSE;
}
