// The tray icon's owner-drawn popup menu and its quick-view submenu.
#pragma once

#include <windows.h>

#include "mail/message_entry.h"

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

// What a quick-view row of the last menu built showed: a pick names its
// entry by slot, and the table may have changed since.
struct ShownMessage {
    int size;
    char sender[ENTRY_TEXT_SIZE];
    char messageId[ENTRY_TEXT_SIZE];
};
// 1 and the row of message slot messageIndex of account accountIndex when
// the last menu had one, else 0.
int shownMessage(int accountIndex, int messageIndex, ShownMessage* shown);
void drawMenuItem(const MenuItemSpec* table, const DRAWITEMSTRUCT* drawItem);
void drawFrame3d(HDC dc, const RECT* rect, COLORREF topLeftColour, COLORREF bottomRightColour);
