// The tray icon's owner-drawn popup menu and its quick-view submenu.
#pragma once

#include <windows.h>

#include "base/message_entry.h"

struct MenuItemSpec {
    char text[32];
    int position;
    int commandId;
    int iconId;
    unsigned int flags;
};

const int TRAY_MENU_ROWS = 9;
extern const MenuItemSpec trayMenuItems[TRAY_MENU_ROWS];

void buildTrayMenu(HMENU menu, HMENU submenu, const MenuItemSpec* table);

// The rows are laid out in pixels at 96 DPI; a program that declares itself
// DPI-aware is not stretched by the system, so the menu scales them itself.
const int MENU_LAYOUT_DPI = 96;
int menuScaled(int pixels, int dpi);
// The DPI of the screen, where the tray and its menu are.
int screenDpi();

// What a quick-view row of the last menu built showed: a pick names its
// entry by slot, and the table may have changed since.
struct ShownMessage {
    int size;
    char sender[ENTRY_TEXT_SIZE];
    char messageId[ENTRY_TEXT_SIZE];
    char uniqueId[UNIQUE_ID_SIZE];
};
// 1 and the row of message slot messageIndex of account accountIndex when
// the last menu had one, else 0.
int shownMessage(int accountIndex, int messageIndex, ShownMessage* shown);
void drawMenuItem(const MenuItemSpec* table, const DRAWITEMSTRUCT* drawItem);
void drawFrame3d(HDC dc, const RECT* rect, COLORREF topLeftColour, COLORREF bottomRightColour);
