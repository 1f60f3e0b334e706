// The tray menu as the user gets it: the rows and the quick-view submenu
// read back from the menus, the owner drawing read back pixel by pixel,
// and the tray icon coming back after the shell restarts.
#include "tests/ui/ui_support.h"

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "base/app_record.h"
#include "mail/account.h"
#include "resources/resource.h"
#include "ui/tray_icon.h"
#include "ui/tray_menu.h"

namespace {

// One submenu row as the tests compare it. The equality operator lets whole vectors of rows go
// into EXPECT_EQ, so a wrong row, a wrong order and a wrong count fail the same comparison.
struct SubmenuItem {
    std::string text;
    UINT id;
    bool grayed;
    bool operator==(const SubmenuItem& other) const
    {
        return text == other.text && id == other.id && grayed == other.grayed;
    }
};

// GoogleTest finds this operator through the type's namespace and prints failed rows with it, in
// the form of the initialisers below, for example {"No mail arrived", 0, grayed}.
std::ostream& operator<<(std::ostream& out, const SubmenuItem& item)
{
    return out << "{\"" << item.text << "\", " << item.id << (item.grayed ? ", grayed}" : "}");
}

// Rows are read by position, not by identifier, because identifiers can repeat: the information
// rows such as "No mail arrived" carry 0. Text beyond 255 characters would be cut by the buffer.
std::vector<SubmenuItem> readSubmenu(HMENU submenu)
{
    std::vector<SubmenuItem> items;
    int count = GetMenuItemCount(submenu);
    for (int i = 0; i < count; i++) {
        char text[256] = "";
        GetMenuStringA(submenu, i, text, sizeof text, MF_BYPOSITION);
        MENUITEMINFOA info = {};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_STATE;
        GetMenuItemInfoA(submenu, i, TRUE, &info);
        items.push_back({text, info.wID, (info.fState & MFS_GRAYED) != 0});
    }
    return items;
}

// Builds both menus from the accounts installed at that moment, so installAccounts must come
// first. The rows are copied into strings before the menus are destroyed, and the result doesn't
// depend on the handles.
std::vector<SubmenuItem> buildAndReadSubmenu()
{
    HMENU menu = CreatePopupMenu();
    HMENU submenu = CreatePopupMenu();
    buildTrayMenu(menu, submenu, trayMenuItems);
    std::vector<SubmenuItem> items = readSubmenu(submenu);
    DestroyMenu(submenu);
    DestroyMenu(menu);
    return items;
}

typedef std::vector<std::string> Senders;

// An entry of accounts may be null, which installAccounts turns into an empty slot that still
// takes up an index. The name appears in the failure message, since the cases share one loop.
struct SubmenuCase {
    const char* name;
    std::vector<const Senders*> accounts;
    std::vector<SubmenuItem> expected;
};

const Senders twoSenders = {"ann@a.test", "bob@a.test"};
const Senders oneSender = {"cid@b.test"};
const Senders noSender = {};

// The single row expected when there is nothing to list. It is grayed and has identifier 0, unlike
// message rows, which start at 10000.
const SubmenuItem noMail = {"No mail arrived", 0, true};

TEST(TrayMenu, SubmenuListsEveryKnownMessageLastFirst)
{
    // A message's identifier is 10000 + 1000 * account slot + message index, and the rows run from
    // the last account and its last message backwards. With slots {two, null, one}, cid is message
    // 0 of slot 2 and gets 12000, while bob is message 1 of slot 0 and gets 10001. An empty or
    // null slot adds no row but keeps its thousand, so identifiers still lead back to the right
    // slot.
    const SubmenuCase cases[] = {
        {"two accounts",
         {&twoSenders, &oneSender},
         {{"cid@b.test", 11000, false}, {"bob@a.test", 10001, false}, {"ann@a.test", 10000, false}}},
        {"no account", {}, {noMail}},
        {"accounts without messages", {&noSender, &noSender}, {noMail}},
        {"an empty account between two",
         {&oneSender, &noSender, &twoSenders},
         {{"bob@a.test", 12001, false}, {"ann@a.test", 12000, false}, {"cid@b.test", 10000, false}}},
        {"an empty account slot between two",
         {&twoSenders, nullptr, &oneSender},
         {{"cid@b.test", 12000, false}, {"bob@a.test", 10001, false}, {"ann@a.test", 10000, false}}},
    };
    for (const SubmenuCase& c : cases) {
        installAccounts(c.accounts);
        EXPECT_EQ(buildAndReadSubmenu(), c.expected) << c.name;
    }
    installAccounts({});
}

TEST(TrayMenu, SubmenuHoldsAFullTable)
{
    Senders full;
    // 256 messages fill indexes 0 to 255. In slot 1 these become identifiers 11000 to 11255, well
    // short of slot 2's range at 12000.
    for (int m = 0; m < 256; m++)
        full.push_back("s" + std::to_string(m) + "@c.test");
    installAccounts({&noSender, &full});
    std::vector<SubmenuItem> items = buildAndReadSubmenu();
    ASSERT_EQ(items.size(), 256u);
    EXPECT_EQ(items.front(), (SubmenuItem{"s255@c.test", 11255, false}));
    EXPECT_EQ(items.back(), (SubmenuItem{"s0@c.test", 11000, false}));
    installAccounts({});
}

// A mailbox larger than the table: its newest messages, then one row that
// says how many older ones the count holds, under that account's messages.
TEST(TrayMenu, OneRowSaysHowManyMoreTheServerHolds)
{
    Senders full;
    for (int m = 0; m < 256; m++)
        full.push_back("s" + std::to_string(m) + "@c.test");
    installAccounts({&full, &twoSenders});
    // installAccounts sets messageCount to the number of entries, so it has to be raised
    // afterwards to imitate a server that holds more than the table.
    appContext.accounts[0]->messageCount = 500;
    appContext.accounts[1]->messageCount = 3;
    std::vector<SubmenuItem> items = buildAndReadSubmenu();
    // The last account comes first: two messages plus its "more" row (3 - 2 = 1) at indexes 0 to
    // 2. The full account follows with 256 messages at 3 to 258, and its own "more" row (500 - 256
    // = 244) at 259.
    ASSERT_EQ(items.size(), 256u + 1 + 2 + 1);
    EXPECT_EQ(items[0], (SubmenuItem{"bob@a.test", 11001, false}));
    EXPECT_EQ(items[1], (SubmenuItem{"ann@a.test", 11000, false}));
    EXPECT_EQ(items[2], (SubmenuItem{"and 1 more", 0, true}));
    EXPECT_EQ(items[3], (SubmenuItem{"s255@c.test", 10255, false}));
    EXPECT_EQ(items[258], (SubmenuItem{"s0@c.test", 10000, false}));
    EXPECT_EQ(items[259], (SubmenuItem{"and 244 more", 0, true}));

    // With no entry but a count of 300, the "more" row stands alone: "No mail arrived" must not
    // appear while the server holds mail.
    installAccounts({&noSender});
    appContext.accounts[0]->messageCount = 300;
    EXPECT_EQ(buildAndReadSubmenu(), (std::vector<SubmenuItem>{{"and 300 more", 0, true}}));
    installAccounts({});
}

TEST(TrayMenu, RowsInTableOrderWithTwoSeparators)
{
    // The expected form of a menu row. The identifier is left unchecked for the row that opens the
    // submenu, which is recognised by its submenu handle instead.
    struct Row {
        UINT type;
        UINT id;
        bool submenu;
    };
    const Row expected[TRAY_MENU_ROWS] = {
        {MFT_OWNERDRAW, 1000, false}, {MFT_OWNERDRAW, 1001, false}, {MFT_OWNERDRAW, 0, true},
        {MFT_OWNERDRAW, 1002, false}, {MFT_OWNERDRAW, 1003, false}, {MFT_SEPARATOR, 0, false},
        {MFT_OWNERDRAW, 1004, false}, {MFT_SEPARATOR, 0, false},   {MFT_OWNERDRAW, 1005, false},
    };
    HMENU menu = CreatePopupMenu();
    HMENU submenu = CreatePopupMenu();
    buildTrayMenu(menu, submenu, trayMenuItems);
    ASSERT_EQ(GetMenuItemCount(menu), TRAY_MENU_ROWS);
    for (int r = 0; r < TRAY_MENU_ROWS; r++) {
        MENUITEMINFOA info = {};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_DATA | MIIM_SUBMENU;
        ASSERT_TRUE(GetMenuItemInfoA(menu, r, TRUE, &info)) << "row " << r;
        EXPECT_EQ(info.fType & (MFT_OWNERDRAW | MFT_SEPARATOR), expected[r].type) << "row " << r;
        if (expected[r].type == MFT_OWNERDRAW) {
            // The item data has to be the row's index in trayMenuItems, because drawRow below
            // passes the same index to the owner drawing as itemData.
            EXPECT_EQ(info.dwItemData, (ULONG_PTR)r) << "row " << r;
            if (!expected[r].submenu) {
                EXPECT_EQ(info.wID, expected[r].id) << "row " << r;
            }
        }
        EXPECT_EQ(info.hSubMenu, expected[r].submenu ? submenu : nullptr) << "row " << r;
    }
    DestroyMenu(submenu);
    DestroyMenu(menu);
}

// The drawing tests depend on no drawn colour being equal to this one. The canvas is larger than
// the 140 by 20 row placed on it, which leaves a margin where drawing outside the row would show.
const COLORREF UNTOUCHED = RGB(1, 2, 3);
const int W = 200;
const int H = 40;

// A 32-bit memory bitmap filled with UNTOUCHED, so that every pixel the
// drawing leaves alone can be told apart.
class Canvas {
public:
    Canvas()
    {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = W;
        // A negative height makes the bitmap top-down.
        info.bmiHeader.biHeight = -H;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        previous = SelectObject(dc, bitmap);
        clear(UNTOUCHED);
    }
    ~Canvas()
    {
        // GDI can't delete a bitmap while it is selected into a device context, so the original
        // one goes back first.
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    void clear(COLORREF colour)
    {
        RECT all = {0, 0, W, H};
        HBRUSH brush = CreateSolidBrush(colour);
        FillRect(dc, &all, brush);
        DeleteObject(brush);
    }
    COLORREF at(int x, int y) { return GetPixel(dc, x, y); }
    // The top-left corner of what differs from the background within the
    // area; (-1, -1) when nothing does.
    POINT firstInk(COLORREF background, RECT area)
    {
        // Rows are scanned downwards, so the first hit fixes y, but x must still shrink on later
        // rows. The result is the corner of the bounding box and needn't be an inked pixel itself:
        // ink at (5, 1) and (3, 2) gives (3, 1). The right and bottom edges of the area are
        // exclusive.
        POINT ink = {-1, -1};
        for (int y = area.top; y < area.bottom; y++)
            for (int x = area.left; x < area.right; x++)
                if (at(x, y) != background) {
                    if (ink.y < 0)
                        ink.y = y;
                    if (ink.x < 0 || x < ink.x)
                        ink.x = x;
                }
        return ink;
    }
    HDC dc;

private:
    HBITMAP bitmap;
    HGDIOBJ previous;
};

// The row is drawn away from the origin, so drawing code that ignored the left or top of its
// rectangle would miss the probed pixels.
const int L = 10;
const int T = 5;

// Stands in for the WM_DRAWITEM message: fills the fields for a row of 140 by 20 pixels at (L, T)
// and calls the drawing directly. A font selected into the canvas beforehand stays in effect for
// the call.
void drawRow(Canvas& canvas, int row, bool selected)
{
    DRAWITEMSTRUCT item = {};
    item.CtlType = ODT_MENU;
    item.itemData = row;
    item.itemState = selected ? ODS_SELECTED : 0;
    item.hDC = canvas.dc;
    item.rcItem = {L, T, L + 140, T + 20};
    drawMenuItem(trayMenuItems, &item);
}

TEST(TrayMenuDrawing, FrameLeavesItsFourCornerPixels)
{
    Canvas canvas;
    // Unlike a usual GDI rectangle, the right and bottom edges are drawn on: column 10 and row 8
    // belong to the frame. The first colour takes the top and left, the second the right and
    // bottom.
    RECT rect = {2, 2, 10, 8};
    drawFrame3d(canvas.dc, &rect, RGB(255, 0, 0), RGB(0, 0, 255));
    for (int x = 2; x <= 9; x++)
        EXPECT_EQ(canvas.at(x, 2), RGB(255, 0, 0)) << x;
    for (int y = 2; y <= 7; y++)
        EXPECT_EQ(canvas.at(2, y), RGB(255, 0, 0)) << y;
    for (int y = 4; y <= 8; y++)
        EXPECT_EQ(canvas.at(10, y), RGB(0, 0, 255)) << y;
    for (int x = 4; x <= 10; x++)
        EXPECT_EQ(canvas.at(x, 8), RGB(0, 0, 255)) << x;
    // Two pixels stay free at the top-right and two at the bottom-left, where the colours would
    // meet. The last point, (5, 5), lies inside and shows that the frame isn't filled.
    const POINT corners[] = {{10, 2}, {10, 3}, {2, 8}, {3, 8}, {5, 5}};
    for (const POINT& p : corners)
        EXPECT_EQ(canvas.at(p.x, p.y), UNTOUCHED) << p.x << "," << p.y;
}

TEST(TrayMenuDrawing, IconRowColoursByState)
{
    struct Probe {
        int x, y;
        int selectedColour;    // system colour index, or -1 for untouched
        int unselectedColour;
    };
    // Relative to the row, the frame spans x 1 to 21 and y 0 to 19, with the same gaps as in the
    // frame test above. Unselected, it is painted in the menu colour, which wipes out an earlier
    // highlight, so those pixels expect COLOR_MENU and not UNTOUCHED. The -1 marker is needed
    // because 0 is a valid system colour index.
    const Probe probes[] = {
        {L + 23, T + 10, COLOR_HIGHLIGHT, COLOR_MENU},       // label area, left of the text
        {L + 139, T + 19, COLOR_HIGHLIGHT, COLOR_MENU},      // label area, far corner
        {L + 0, T + 10, -1, -1},                             // the unfilled strip
        {L + 2, T + 1, -1, -1},                              // inside the frame, above the icon
        {L + 1, T, COLOR_BTNHIGHLIGHT, COLOR_MENU},          // frame top-left
        {L + 20, T, COLOR_BTNHIGHLIGHT, COLOR_MENU},         // frame top
        {L + 1, T + 18, COLOR_BTNHIGHLIGHT, COLOR_MENU},     // frame left
        {L + 21, T + 19, COLOR_BTNSHADOW, COLOR_MENU},       // frame bottom-right
        {L + 21, T + 2, COLOR_BTNSHADOW, COLOR_MENU},        // frame right
        {L + 3, T + 19, COLOR_BTNSHADOW, COLOR_MENU},        // frame bottom
        {L + 21, T, -1, -1},                                 // the four corners left alone
        {L + 21, T + 1, -1, -1},
        {L + 1, T + 19, -1, -1},
        {L + 2, T + 19, -1, -1},
    };
    const int property = 3;
    for (bool selected : {true, false}) {
        // A new canvas for each state, or pixels left by the selected drawing could pass for
        // untouched ones in the next round.
        Canvas canvas;
        drawRow(canvas, property, selected);
        for (const Probe& p : probes) {
            int index = selected ? p.selectedColour : p.unselectedColour;
            COLORREF expected = index < 0 ? UNTOUCHED : GetSysColor(index);
            EXPECT_EQ(canvas.at(p.x, p.y), expected)
                << (selected ? "selected " : "unselected ") << p.x - L << "," << p.y - T;
        }
    }
}

TEST(TrayMenuDrawing, RowWithoutIconIsFilledWhole)
{
    const int screenSaver = 6;
    Canvas canvas;
    // Without an icon the fill begins at the row's left edge, so the strip and the frame area that
    // stay different in an icon row take the highlight here. The last probe, at L + 140, is the
    // first column outside the row.
    drawRow(canvas, screenSaver, true);
    EXPECT_EQ(canvas.at(L, T), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(canvas.at(L + 1, T + 19), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(canvas.at(L + 21, T + 19), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(canvas.at(L + 139, T + 19), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(canvas.at(L + 140, T + 10), UNTOUCHED);
}

// A font whose label measures the given height in the canvas.
HFONT fontOfHeight(HDC dc, const char* text, int height)
{
    // The cell height asked for and the height measured may differ with the installed fonts, so
    // sizes are tried until the measurement fits. The caller owns the returned font and must
    // delete it; null means that no size from 6 to 39 fits.
    for (int cell = 6; cell < 40; cell++) {
        HFONT font = CreateFontA(cell, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                                 NONANTIALIASED_QUALITY, 0, "Tahoma");
        HGDIOBJ old = SelectObject(dc, font);
        SIZE extent;
        GetTextExtentPoint32A(dc, text, lstrlenA(text), &extent);
        SelectObject(dc, old);
        if (extent.cy == height)
            return font;
        DeleteObject(font);
    }
    return nullptr;
}

TEST(TrayMenuDrawing, LabelAt28AndCentredOnTwentyPixels)
{
    struct LabelCase {
        int row;
        int fontHeight;
        int top;
    };
    // The expected top is (20 - height) / 2 in whole numbers: 14 gives 3, and 15 gives 5 / 2 = 2.
    // The rows cover one with an icon, one without and the one that opens the submenu.
    const LabelCase cases[] = {{3, 14, 3}, {3, 15, 2}, {6, 14, 3}, {2, 15, 2}};
    for (const LabelCase& c : cases) {
        const char* text = trayMenuItems[c.row].text;
        Canvas reference;
        HFONT font = fontOfHeight(reference.dc, text, c.fontHeight);
        ASSERT_NE(font, nullptr) << c.fontHeight;

        // Where the glyphs of the label fall when drawn at (0, 0).
        reference.clear(RGB(255, 255, 255));
        HGDIOBJ old = SelectObject(reference.dc, font);
        SetTextColor(reference.dc, RGB(0, 0, 0));
        SetBkColor(reference.dc, RGB(255, 255, 255));
        TextOutA(reference.dc, 0, 0, text, lstrlenA(text));
        SelectObject(reference.dc, old);
        POINT glyphs = reference.firstInk(RGB(255, 255, 255), {0, 0, W, H});

        Canvas canvas;
        old = SelectObject(canvas.dc, font);
        drawRow(canvas, c.row, true);
        SelectObject(canvas.dc, old);
        // The search starts at L + 22, just right of the icon frame, whose last column is L + 21.
        // The row is drawn selected, so the background there is one known colour.
        POINT ink = canvas.firstInk(GetSysColor(COLOR_HIGHLIGHT), {L + 22, T, L + 140, T + 20});
        // Glyphs don't begin exactly at the text origin: there is space at their left and above
        // them. Subtracting the offset measured on the reference canvas leaves the origin that the
        // drawing passed for the label.
        EXPECT_EQ(ink.x - glyphs.x, L + 28) << text << " " << c.fontHeight;
        EXPECT_EQ(ink.y - glyphs.y, T + c.top) << text << " " << c.fontHeight;
        DeleteObject(font);
    }
}

TEST(TrayIcon, AddedAgainWhenTheShellRestarts)
{
    // Windows returns the same message number to every caller that registers this string, so the
    // test sends the message the main window knows from its own registration.
    UINT taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
    ASSERT_NE(taskbarCreated, 0u);
    // The shell lost every icon: modifying ours fails until it is added again.
    ASSERT_TRUE(setTrayIcon(NIM_DELETE, TRAY_ICON_ID, IDI_NO_MAIL, ""));
    // Proves that the icon is really gone. Otherwise the successful modification after the message
    // would show nothing.
    EXPECT_FALSE(setTrayIcon(NIM_MODIFY, TRAY_ICON_ID, IDI_NO_MAIL, "gone"));
    // SendMessage returns after the window procedure has handled the message, so the icon can be
    // tested straight away without pumping.
    SendMessageA(mainWindow, taskbarCreated, 0, 0);
    EXPECT_TRUE(setTrayIcon(NIM_MODIFY, TRAY_ICON_ID, IDI_NO_MAIL_ERRORS, "back"));
    // Brings the icon back to the errors state that the environment's first check left, for the
    // tests that follow.
    updateTrayIcon(TRAY_STATE_ERRORS, NIM_MODIFY);
}

// The menu on the screen, with the quick-view submenu opened by keys, as a
// picture for people; tracked through the main window's own handler.
struct MenuShot {
    int tick;
    int menusSeen;
    RECT area;
};
// Global because a timer procedure receives no pointer of the caller's own; driveMenu and
// unionOfMenus leave their results here for the test.
MenuShot menuShot;

// "#32768" is the system's window class for menus. UnionRect ignores an empty rectangle, so
// starting from zeros doesn't pull the union towards the screen's corner.
BOOL CALLBACK unionOfMenus(HWND window, LPARAM parameter)
{
    char className[16];
    GetClassNameA(window, className, sizeof className);
    if (strcmp(className, "#32768") == 0 && IsWindowVisible(window)) {
        RECT* area = (RECT*)parameter;
        RECT place;
        GetWindowRect(window, &place);
        UnionRect(area, area, &place);
        menuShot.menusSeen++;
    }
    return TRUE;
}

// Runs inside the menu's own message loop, in two steps. The first tick posts the keys and
// returns, because the loop can handle them only after that; the second, 400 ms later, finds the
// submenu open, measures and closes.
void CALLBACK driveMenu(HWND, UINT, UINT_PTR timer, DWORD)
{
    menuShot.tick++;
    if (menuShot.tick == 1) {
        // Three times Down goes from no selection to the third row, index 2, which holds the
        // submenu; Right then opens it.
        for (WPARAM key : {VK_DOWN, VK_DOWN, VK_DOWN, VK_RIGHT})
            PostMessageA(mainWindow, WM_KEYDOWN, key, 0);
        return;
    }
    RECT area = {0, 0, 0, 0};
    menuShot.menusSeen = 0;
    EnumWindows(unionOfMenus, (LPARAM)&area);
    // Stored before the rectangle grows by 8 pixels for the picture, since the test compares the
    // true edges with the cursor position.
    menuShot.area = area;
    InflateRect(&area, 8, 8);
    saveScreenshot("tray_menu_open", area);
    // The timer belongs to no window, so it is stopped by the identifier passed in. EndMenu then
    // lets the blocked SendMessage in the test return.
    KillTimer(nullptr, timer);
    EndMenu();
}

TEST(TrayMenu, OpensAtTheCursorWithItsSubmenu)
{
    installAccounts({&twoSenders, &oneSender});
    SetCursorPos(300, 250);
    menuShot = {0, 0, {0, 0, 0, 0}};
    // The timer must be running before the message is sent: the test thread stays in the menu loop
    // until driveMenu ends it.
    SetTimer(nullptr, 0, 400, driveMenu);
    SendMessageA(mainWindow, WM_TRAYNOTIFY, TRAY_ICON_ID, WM_RBUTTONUP);
    EXPECT_EQ(menuShot.menusSeen, 2) << "the menu and its submenu";
    // The area is the union of both menus, so these two checks also require that the submenu opens
    // neither left of the menu nor above it.
    EXPECT_EQ(menuShot.area.left, 300);
    EXPECT_EQ(menuShot.area.top, 250);
    EXPECT_EQ(trayMenu, nullptr);
    pumpMessages(50);
    installAccounts({});
}

}  // namespace
