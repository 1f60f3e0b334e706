// The tray icon's owner-drawn popup menu and its quick-view submenu.
#pragma once

#include <windows.h>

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
void drawMenuItem(const MenuItemSpec* table, const DRAWITEMSTRUCT* drawItem);
void drawFrame3d(HDC dc, const RECT* rect, COLORREF topLeftColour, COLORREF bottomRightColour);
