// The hidden main window: each message becomes calls into the room that
// owns the work, in a fixed order.
#include "app/main_window.h"

#include "base/app_record.h"
#include "app/check_cycle.h"
#include "app/push_watch.h"
#include "resources/resource.h"
#include "settings/settings_file.h"
#include "ui/about_box.h"
#include "ui/arrival_window.h"
#include "ui/quick_view.h"
#include "ui/tray_icon.h"
#include "ui/tray_menu.h"

const int MENU_ITEM_WIDTH = 140;
const int MENU_ITEM_HEIGHT = 20;
const int MINUTE_MS = 60000;

// Sent to every top-level window when the shell (re)starts; the icons it
// showed before are gone then.
static UINT taskbarCreatedMessage;

// Restarted by every reload, so that the next tick comes a whole interval
// after the check that the reload starts, at the interval the file gives
// now. The product wraps in 32 bits, as the interval always has.
static void startPollTimer()
{
    SetTimer(mainWindow, POLL_TIMER_ID, (UINT)appContext.timerMinutes * (UINT)MINUTE_MS, nullptr);
}

static LRESULT onCreate()
{
    taskbarCreatedMessage = RegisterWindowMessageA("TaskbarCreated");
    updateTrayIcon(TRAY_STATE_OK, NIM_ADD);
    loadSettings(appContext);
    startPushWatch();
    if (appContext.accountCount != 0) {
        startCheck(1);
        startPollTimer();
    } else {
        updateTrayIcon(TRAY_STATE_OK, NIM_MODIFY);
        runSettingsProgram();
    }
    return 1;
}

static LRESULT onClose(WPARAM exitCode)
{
    setTrayIcon(NIM_DELETE, TRAY_ICON_ID, IDI_MAIL, "");
    KillTimer(mainWindow, POLL_TIMER_ID);
    dropCheckRequests();
    PostQuitMessage((int)exitCode);
    return 1;
}

static LRESULT onDrawItem(LPARAM lParam)
{
    drawMenuItem(trayMenuItems, (const DRAWITEMSTRUCT*)lParam);
    return 1;
}

static LRESULT onMeasureItem(LPARAM lParam)
{
    MEASUREITEMSTRUCT* measure = (MEASUREITEMSTRUCT*)lParam;
    int dpi = screenDpi();
    measure->itemWidth = menuScaled(MENU_ITEM_WIDTH, dpi);
    measure->itemHeight = menuScaled(MENU_ITEM_HEIGHT, dpi);
    return 1;
}

static void openAboutBox()
{
    CreateDialogParamA(appInstance, MAKEINTRESOURCEA(IDD_ABOUT), mainWindow, aboutBoxProc, 0);
}

static void startScreenSaver()
{
    PostMessageA(mainWindow, WM_SYSCOMMAND, SC_SCREENSAVE, 0);
}

static void exitProgram()
{
    PostMessageA(mainWindow, WM_CLOSE, 0, 0);
}

static void openQuickView(int accountAndMessage)
{
    CreateDialogParamA(appInstance, MAKEINTRESOURCEA(IDD_QUICK_VIEW), mainWindow, quickViewProc,
                       accountAndMessage);
}

static LRESULT onCommand(WPARAM wParam)
{
    int command = LOWORD(wParam);
    switch (command) {
    case CMD_RUN_MAIL_CLIENT: runMailClient(1); break;
    case CMD_CHECK_MAIL: startCheck(1); break;
    case CMD_PROPERTY: runSettingsProgram(); break;
    case CMD_ABOUT: openAboutBox(); break;
    case CMD_SCREEN_SAVER: startScreenSaver(); break;
    case CMD_EXIT: exitProgram(); break;
    default:
        if (command >= CMD_QUICK_VIEW_BASE && HIWORD(wParam) == 0)
            openQuickView(command - CMD_QUICK_VIEW_BASE);
        break;
    }
    return 1;
}

static LRESULT onTimer()
{
    startCheck(0);
    return 1;
}

static void showTrayMenu()
{
    POINT cursor;
    GetCursorPos(&cursor);
    trayMenu = CreatePopupMenu();
    quickViewMenu = CreatePopupMenu();
    buildTrayMenu(trayMenu, quickViewMenu, trayMenuItems);
    SetForegroundWindow(mainWindow);
    TrackPopupMenu(trayMenu, TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, mainWindow, nullptr);
    PostMessageA(mainWindow, WM_NULL, 0, 0);
    DestroyMenu(quickViewMenu);
    DestroyMenu(trayMenu);
    quickViewMenu = nullptr;
    trayMenu = nullptr;
}

static LRESULT onTrayNotify(LPARAM mouseEvent)
{
    switch (mouseEvent) {
    case WM_RBUTTONUP: showTrayMenu(); break;
    case WM_LBUTTONDBLCLK: runSettingsProgram(); break;
    }
    return 1;
}

static void announceNewMail()
{
    playArrivalSound();
    runMailClient(0);
    showArrivalWindow();
}

static LRESULT onCheckDone()
{
    if (appContext.newMailFlag.load() != 0)
        announceNewMail();
    watchCheckedAccounts();
    startRequestedCheck();
    return 1;
}

static LRESULT onReloadSettings(LPARAM lParam)
{
    if (lParam != 1)
        return 1;
    // A quick view's fetch uses its account until it ends; the reload comes
    // again then, and the window answers meanwhile.
    if (holdReloadForFetches())
        return 1;
    waitForCheckToEnd();
    forgetPushWatch();
    loadSettings(appContext);
    startPollTimer();
    startCheck(1);
    return 1;
}

static LRESULT onPushEvent(WPARAM index, LPARAM eventAndWatch)
{
    onPushNews(index, eventAndWatch);
    return 0;
}

// Mail may have come while the PC slept, and the connections of before
// are likely gone.
static LRESULT onPowerBroadcast(WPARAM event)
{
    if (event == PBT_APMRESUMEAUTOMATIC || event == PBT_APMRESUMESUSPEND)
        resumePushWatch();
    return TRUE;
}

static LRESULT onAddressChange()
{
    reconnectPushWatch();
    return 0;
}

static LRESULT onTaskbarCreated()
{
    restoreTrayIcon();
    return 1;
}

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    mainWindow = window;
    if (message == taskbarCreatedMessage && message != 0)
        return onTaskbarCreated();
    switch (message) {
    case WM_CREATE: return onCreate();
    case WM_CLOSE: return onClose(wParam);
    case WM_DRAWITEM: return onDrawItem(lParam);
    case WM_MEASUREITEM: return onMeasureItem(lParam);
    case WM_COMMAND: return onCommand(wParam);
    case WM_TIMER: return onTimer();
    case WM_TRAYNOTIFY: return onTrayNotify(lParam);
    case WM_CHECKDONE: return onCheckDone();
    case WM_RELOADSETTINGS: return onReloadSettings(lParam);
    case WM_PUSHEVENT: return onPushEvent(wParam, lParam);
    case WM_POWERBROADCAST: return onPowerBroadcast(wParam);
    case WM_ADDRESSCHANGE: return onAddressChange();
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
