// The tray icon: its picture and tooltip, chosen from the last check.
#pragma once

#include <windows.h>
#include <shellapi.h>

const int TRAY_STATE_ERRORS = 0;
const int TRAY_STATE_OK = 1;
const int TRAY_STATE_CHECKING = 10000;
const UINT TRAY_ICON_ID = 1000;
const int TRAY_TIP_SIZE = 64;

// The pure choice: icon id and tip for a state and a mail count.
int composeTrayIcon(int state, int totalMail, char tip[TRAY_TIP_SIZE]);

BOOL setTrayIcon(DWORD operation, UINT identifier, int iconId, const char* tip);
void updateTrayIcon(int state, DWORD operation);
// Adds the icon again, as the last update left it, after the shell restarted.
void restoreTrayIcon();
