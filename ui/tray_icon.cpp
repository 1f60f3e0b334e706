// The tray icon: one call that talks to the shell, and the choice of picture
// and tooltip from the state of the last check.
#include "ui/tray_icon.h"

#include <shellapi.h>

#include <atomic>
#include <stdio.h>
#include <string.h>

#include "base/app_record.h"
#include "resources/resource.h"

// The first, 88-byte form of NOTIFYICONDATAA, which every shell accepts.
const DWORD NOTIFY_ICON_DATA_V1_SIZE = 88;
const UINT TRAY_ICON_FLAGS = NIF_MESSAGE | NIF_ICON | NIF_TIP;

// The state of the last update, for restoreTrayIcon; the worker updates too.
static std::atomic<int> lastTrayState(TRAY_STATE_OK);

struct TrayCountRow {
    const char* format;  // the base text, "%d" taking the count
    int icon;            // while the last check succeeded
    int errorIcon;       // while it had errors
};

// By count: none, one, more.
static const TrayCountRow trayCountRows[] = {
    {"No mail arrived", IDI_NO_MAIL, IDI_NO_MAIL_ERRORS},
    {"1 mail arrived", IDI_MAIL, IDI_ONE_MAIL_ERRORS},
    {"%d mails arrived", IDI_MAIL, IDI_MAIL_ERRORS},
};

int composeTrayIcon(int state, int totalMail, char tip[TRAY_TIP_SIZE])
{
    const TrayCountRow& row = trayCountRows[totalMail == 0 ? 0 : totalMail == 1 ? 1 : 2];
    int icon = row.icon;
    const char* suffix = ".";
    if (state == TRAY_STATE_CHECKING) {
        icon = IDI_CHECKING;
        suffix = " : Checking mail...";
    } else if (state == TRAY_STATE_ERRORS) {
        icon = row.errorIcon;
        suffix = ", but some errors reported";
    }
    char base[TRAY_TIP_SIZE];
    snprintf(base, sizeof base, row.format, totalMail);
    snprintf(tip, TRAY_TIP_SIZE, "%s%s", base, suffix);
    return icon;
}

BOOL setTrayIcon(DWORD operation, UINT identifier, int iconId, const char* tip)
{
    // The small-icon size of this screen, so that the shell gets the image
    // drawn for it and need not shrink the 32-pixel one.
    HICON icon = iconId ? (HICON)LoadImageA(appInstance, MAKEINTRESOURCEA(iconId), IMAGE_ICON,
                                            GetSystemMetrics(SM_CXSMICON),
                                            GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR)
                        : nullptr;

    NOTIFYICONDATAA data;
    memset(&data, 0, sizeof data);
    data.cbSize = NOTIFY_ICON_DATA_V1_SIZE;
    data.hWnd = mainWindow;
    data.uID = identifier;
    data.uFlags = TRAY_ICON_FLAGS;
    data.uCallbackMessage = WM_TRAYNOTIFY;
    data.hIcon = icon;
    if (tip)
        lstrcpynA(data.szTip, tip, TRAY_TIP_SIZE);

    BOOL result = Shell_NotifyIconA(operation, &data);
    if (icon)
        DestroyIcon(icon);
    return result;
}

void updateTrayIcon(int state, DWORD operation)
{
    lastTrayState = state;
    char tip[TRAY_TIP_SIZE];
    int icon = composeTrayIcon(state, appContext.totalMail.load(), tip);
    setTrayIcon(operation, TRAY_ICON_ID, icon, tip);
}

void restoreTrayIcon()
{
    updateTrayIcon(lastTrayState, NIM_ADD);
}
