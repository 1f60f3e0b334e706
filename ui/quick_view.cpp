// The quick view: one message fetched from its server and shown as plain
// text under its sender's address.
// The account's sockets need winsock2.h ahead of windows.h.
#include <winsock2.h>

#include "ui/quick_view.h"

#include <string.h>

#include <new>

#include "app/startup.h"
#include "mail/account.h"
#include "resources/resource.h"
#include "ui/tray_menu.h"

const int MESSAGES_PER_ACCOUNT_BAND = 1000;
const int BUFFER_MARGIN = 300;
// The most of a message that is shown: whatever size the server lists, the
// buffer is at most this and the margin, and a message cut says so.
const int SHOWN_MOST = 4 << 20;
static const char UNAVAILABLE_TEXT[] = "Message is unavailable";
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

// The entry is a copy taken under the table lock: a check that frees or
// moves the original meanwhile cannot touch it, and the retrieval gives up
// at once while a check of the same account holds the conversation.
static int showRetrieved(HWND window, Account* account, MessageEntry* entry)
{
    if (entry->size < 0)
        return FETCH_FAILED;
    int capacity = (entry->size < SHOWN_MOST ? entry->size : SHOWN_MOST) + BUFFER_MARGIN;
    char* buffer = new (std::nothrow) char[capacity + sizeof CUT_TEXT];
    if (!buffer)
        return FETCH_FAILED;
    buffer[0] = '\0';
    entry->lendText(buffer, capacity);
    int fetched = account->fetchMessage(entry);
    entry->takeText();
    buffer[capacity - 1] = '\0';
    char* text = fetched > 0 ? messageText(buffer) : nullptr;
    if (text && fetched == RETRIEVED_CUT)
        strcat(text, CUT_TEXT);
    if (text)
        SetDlgItemTextA(window, IDC_QUICK_VIEW_TEXT, text);
    delete[] buffer;
    return fetched;
}

static INT_PTR onInitDialog(HWND window, LPARAM accountAndMessage)
{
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
    if (showRetrieved(window, account, &entry) == FETCH_GONE)
        return showGone(window);
    // The dialog selects all of an edit box's text when it gives it the
    // focus on opening; the reader wants the message, not a selection.
    PostMessageA(GetDlgItem(window, IDC_QUICK_VIEW_TEXT), EM_SETSEL, 0, 0);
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
    }
    return FALSE;
}
