// The tray icon's popup menu: the fixed rows, the quick-view submenu of
// every known message, and the owner drawing of the rows.
// The account's sockets need winsock2.h ahead of windows.h.
#include <winsock2.h>

#include "ui/tray_menu.h"

#include <stdio.h>
#include <string.h>

#include "base/app_record.h"
#include "mail/account.h"
#include "resources/resource.h"

// Fills the tray popup from a fixed row table and its submenu from the accounts' message tables,
// then paints the owner-drawn rows. A build also keeps what each message row showed, and
// shownMessage hands that back when a pick arrives as an account and a slot number. The main rows
// carry their table index as item data, so building and drawing must be given the same table.
// Layout constants are for 96 DPI and pass through menuScaled with the DPI of the DC being
// painted.
const UINT ROW_FLAGS = MF_BYPOSITION | MF_OWNERDRAW;
const UINT SUBMENU_ROW_FLAGS = MF_BYPOSITION | MF_OWNERDRAW | MF_POPUP;
const UINT SEPARATOR_FLAGS = MF_SEPARATOR;

const MenuItemSpec trayMenuItems[TRAY_MENU_ROWS] = {
    {"Run eMail Client", -1, CMD_RUN_MAIL_CLIENT, IDI_MAIL, ROW_FLAGS},
    {"Check eMail", -1, CMD_CHECK_MAIL, IDI_NO_MAIL, ROW_FLAGS},
    {"Quick View eMail", -1, CMD_QUICK_VIEW, 0, SUBMENU_ROW_FLAGS},
    {"Property", -1, CMD_PROPERTY, IDI_PROPERTY, ROW_FLAGS},
    {"About Quorvane", -1, CMD_ABOUT, IDI_ABOUT, ROW_FLAGS},
    {"", -1, 0, 0, SEPARATOR_FLAGS},
    {"Screen Saver", -1, CMD_SCREEN_SAVER, 0, ROW_FLAGS},
    {"", -1, 0, 0, SEPARATOR_FLAGS},
    {"Exit", -1, CMD_EXIT, IDI_EXIT, ROW_FLAGS},
};

// Spaces the command ids: slot 5 of account 2 gets CMD_QUICK_VIEW_BASE + 2005. The quick view
// divides by its own constant of the same value, so the two must change together, and a table of
// more than 1000 slots would run into the next account's ids.
const int MESSAGES_PER_ACCOUNT_BAND = 1000;
const int ICON_STRIP_WIDTH = 22;
const int ICON_LEFT = 4;
const int ICON_TOP = 2;
const int ICON_DRAWN_SIZE = 16;
// The frame's right edge at 21 stays inside the 22-pixel icon strip, clear of the label's fill.
const int FRAME_LEFT = 1;
const int FRAME_RIGHT = 21;
const int FRAME_BOTTOM = 19;
const int TEXT_LEFT = 28;
// The height given when the item was measured, not that of rcItem.
const int ITEM_HEIGHT = 20;

// The entries are copied under the account's table lock, so a check that
// rewrites the table meanwhile is neither waited for long nor seen halfway.
static MessageEntry copied[MAX_MESSAGES];
// Indexed by account and slot just as the command ids are. Slots from shownCounts on may still
// hold rows of earlier menus.
static ShownMessage shownMessages[MAX_ACCOUNTS][MAX_MESSAGES];
static int shownCounts[MAX_ACCOUNTS];

// Returns the number of rows added. Every insert goes in at position 0 and pushes down what is
// there, so the last slot ends up on top, and a later account above an earlier one.
static int addAccountItems(HMENU submenu, int accountIndex, Account* account)
{
    // Cleared before the null check, so that a pick for an account that is gone finds nothing.
    shownCounts[accountIndex] = 0;
    if (!account)
        return 0;
    int counted = 0;
    int count = account->copyEntries(copied, MAX_MESSAGES, &counted);
    // The older messages of a mailbox larger than the table are counted but
    // not listed: one row below the account's messages says how many.
    int more = counted > count;
    if (more) {
        char text[32];
        snprintf(text, sizeof text, "and %d more", counted - count);
        // Goes in before the messages, whose inserts at the top then push it below them.
        InsertMenuA(submenu, 0, MF_BYPOSITION | MF_GRAYED, 0, text);
    }
    for (int m = 0; m < count; m++) {
        ShownMessage& shown = shownMessages[accountIndex][m];
        shown.size = copied[m].size;
        memcpy(shown.sender, copied[m].sender, sizeof shown.sender);
        memcpy(shown.messageId, copied[m].messageId, sizeof shown.messageId);
        memcpy(shown.uniqueId, copied[m].uniqueId, sizeof shown.uniqueId);
        UINT_PTR id = CMD_QUICK_VIEW_BASE + accountIndex * MESSAGES_PER_ACCOUNT_BAND + m;
        InsertMenuA(submenu, 0, MF_BYPOSITION | MF_STRING, id, shown.sender);
    }
    shownCounts[accountIndex] = count;
    return count + more;
}

int shownMessage(int accountIndex, int messageIndex, ShownMessage* shown)
{
    // The account bound is tested before shownCounts is read with that index. On 0 the caller's
    // record is left untouched.
    if (accountIndex < 0 || accountIndex >= MAX_ACCOUNTS || messageIndex < 0 ||
        messageIndex >= shownCounts[accountIndex])
        return 0;
    *shown = shownMessages[accountIndex][messageIndex];
    return 1;
}

void buildTrayMenu(HMENU menu, HMENU submenu, const MenuItemSpec* table)
{
    int noMail = 1;
    // Runs to MAX_ACCOUNTS, past accountCount, so that the unused places have their counts cleared
    // too.
    for (int a = 0; a < MAX_ACCOUNTS; a++) {
        Account* account = a < appContext.accountCount ? appContext.accounts[a] : nullptr;
        if (addAccountItems(submenu, a, account) != 0)
            noMail = 0;
    }
    if (noMail)
        InsertMenuA(submenu, 0, MF_BYPOSITION | MF_GRAYED, 0, "No mail arrived");

    for (int r = 0; r < TRAY_MENU_ROWS; r++) {
        const MenuItemSpec& row = table[r];
        // With MF_POPUP the id argument is the submenu's handle instead of a command. A row
        // position of -1 becomes the largest UINT, which with MF_BYPOSITION appends the row.
        UINT_PTR id = row.commandId == CMD_QUICK_VIEW ? (UINT_PTR)submenu : (UINT_PTR)row.commandId;
        // An owner-drawn item's "text" is its item data: the row index.
        InsertMenuA(menu, (UINT)row.position, row.flags, id, (LPCSTR)(INT_PTR)r);
    }
}

// The fields are COLOR_ indices, looked up at each paint, so a change of system colours is
// followed. An unselected row has its frame in the menu colour, which wipes the frame that a
// selection left.
struct ItemColours {
    int background;
    int text;
    int frameTopLeft;
    int frameBottomRight;
};

static const ItemColours itemColours[2] = {
    {COLOR_MENU, COLOR_MENUTEXT, COLOR_MENU, COLOR_MENU},
    {COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW},
};

// MulDiv rounds to the nearest: 20 at 120 DPI gives 25, and 19 at 144 DPI gives 29 from 28.5. A
// DPI of 0 or less leaves the pixels as they are.
int menuScaled(int pixels, int dpi)
{
    return dpi > 0 ? MulDiv(pixels, dpi, MENU_LAYOUT_DPI) : pixels;
}

int screenDpi()
{
    HDC screen = GetDC(nullptr);
    // Without a screen DC the layout's own DPI is returned, with which menuScaled changes nothing.
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : MENU_LAYOUT_DPI;
    if (screen)
        ReleaseDC(nullptr, screen);
    return dpi;
}

static void drawRowIcon(HDC dc, const RECT& item, int iconId, const ItemColours& colours, int dpi)
{
    // Size 0 without LR_DEFAULTSIZE loads the image at its own size, and DrawIconEx scales it. It
    // is not loaded as shared, so it is destroyed after drawing.
    HICON icon = (HICON)LoadImageA(appInstance, MAKEINTRESOURCEA(iconId), IMAGE_ICON, 0, 0,
                                   LR_DEFAULTCOLOR);
    if (icon) {
        int size = menuScaled(ICON_DRAWN_SIZE, dpi);
        DrawIconEx(dc, item.left + menuScaled(ICON_LEFT, dpi), item.top + menuScaled(ICON_TOP, dpi),
                   icon, size, size, 0, nullptr, DI_NORMAL);
        DestroyIcon(icon);
    }
    RECT frame = {item.left + menuScaled(FRAME_LEFT, dpi), item.top,
                  item.left + menuScaled(FRAME_RIGHT, dpi), item.top + menuScaled(FRAME_BOTTOM, dpi)};
    drawFrame3d(dc, &frame, GetSysColor(colours.frameTopLeft),
                GetSysColor(colours.frameBottomRight));
}

void drawMenuItem(const MenuItemSpec* table, const DRAWITEMSTRUCT* drawItem)
{
    // The comparison is unsigned, so a negative index is turned away as well.
    if (drawItem->itemData >= (ULONG_PTR)TRAY_MENU_ROWS)
        return;
    const MenuItemSpec& row = table[drawItem->itemData];
    const ItemColours& colours = itemColours[(drawItem->itemState & ODS_SELECTED) ? 1 : 0];
    HDC dc = drawItem->hDC;
    int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    RECT item = drawItem->rcItem;
    // A system brush, which must not be deleted.
    HBRUSH background = GetSysColorBrush(colours.background);

    if (row.iconId != 0) {
        // Only the label is filled, so the highlight stops at the icon strip, where the frame
        // marks the selection instead.
        RECT label = item;
        label.left += menuScaled(ICON_STRIP_WIDTH, dpi);
        FillRect(dc, &label, background);
        drawRowIcon(dc, item, row.iconId, colours, dpi);
    } else {
        FillRect(dc, &item, background);
    }

    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, GetSysColor(colours.background));
    SetTextColor(dc, GetSysColor(colours.text));
    int length = lstrlenA(row.text);
    SIZE extent = {0, 0};
    GetTextExtentPoint32A(dc, row.text, length, &extent);
    // Centres the text in the row: at 96 DPI, text 16 high leaves (20 - 16) / 2 = 2 pixels above
    // it.
    TextOutA(dc, item.left + menuScaled(TEXT_LEFT, dpi),
             item.top + (menuScaled(ITEM_HEIGHT, dpi) - extent.cy) / 2, row.text, length);
}

static void drawTwoLines(HDC dc, COLORREF colour, POINT from, POINT first, POINT second)
{
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ previous = SelectObject(dc, pen);
    MoveToEx(dc, from.x, from.y, nullptr);
    LineTo(dc, first.x, first.y);
    MoveToEx(dc, from.x, from.y, nullptr);
    LineTo(dc, second.x, second.y);
    // The pen has to leave the DC before it can be deleted.
    SelectObject(dc, previous);
    DeleteObject(pen);
}

// The frame takes in rect's right column and bottom row, which FillRect would leave out. LineTo
// omits its end point, so the two colours do not meet on one pixel.
void drawFrame3d(HDC dc, const RECT* rect, COLORREF topLeftColour, COLORREF bottomRightColour)
{
    drawTwoLines(dc, topLeftColour, {rect->left, rect->top}, {rect->right, rect->top},
                 {rect->left, rect->bottom});
    drawTwoLines(dc, bottomRightColour, {rect->right, rect->bottom}, {rect->right, rect->top + 1},
                 {rect->left + 1, rect->bottom});
}
