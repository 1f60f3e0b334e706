// Entry and exit: the single-copy test, the socket library, the hidden main
// window and the message loop; the application record and its teardown.
#include "base/app_record.h"

#include <winsock2.h>

#include "app/main_window.h"
#include "mail/account.h"
#include "app/check_cycle.h"
#include "app/push_watch.h"
#include "settings/settings_program.h"
#include "ui/quick_view.h"

AppContext appContext;

// Held for the life of the process: two copies started at the same moment
// may both find no window yet, but only one of them creates this.
static const char SINGLE_COPY_MUTEX[] = "Local\\Quorvane - Vyn";

HINSTANCE appInstance;
HWND mainWindow;
std::atomic<int> checkBusy;
int aboutBoxOpen;
int arrivalWindowOpen;
HMENU trayMenu;
HMENU quickViewMenu;
HICON arrivalReadIcon;
HICON arrivalCloseIcon;

void AppContext::releaseAccounts()
{
    for (int i = 0; i < accountCount; i++) {
        delete accounts[i];
        accounts[i] = nullptr;
    }
    accountCount = 0;
}

AppContext::~AppContext()
{
    // Exit waits neither for a running check, whose worker owns the
    // accounts until it clears checkBusy, nor for a quick view's fetch,
    // which uses its account until it ends; the process ends just after
    // this, so their memory is left to the system then.
    if (checkBusy.load() || quickViewFetchesRunning())
        return;
    releaseAccounts();
}

void showError(const char* text)
{
    MessageBoxA(nullptr, text, "Error", MB_ICONERROR | MB_OK);
}

static int registerMainWindowClass(HINSTANCE instance)
{
    WNDCLASSA windowClass = {};
    windowClass.style = CS_HREDRAW;
    windowClass.lpfnWndProc = mainWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_BACKGROUND + 1);
    windowClass.lpszClassName = MAIN_WINDOW_NAME;
    return RegisterClassA(&windowClass) != 0;
}

static int runMessageLoop()
{
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return (int)message.wParam;
}

// The window still answers a copy of an older build, which holds no mutex.
static int anotherCopyRuns()
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, SINGLE_COPY_MUTEX);
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS)
        return 1;
    return FindWindowA(MAIN_WINDOW_NAME, MAIN_WINDOW_NAME) != nullptr;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    if (anotherCopyRuns())
        return 0;

    appInstance = instance;
    appContext.instance = instance;

    if (!registerMainWindowClass(instance))
        return -1;

    WSADATA socketData;
    if (WSAStartup(MAKEWORD(2, 0), &socketData) != 0) {
        showError("Cannot initialize Winsock library.");
        return 1;
    }

    HWND window = CreateWindowExA(0, MAIN_WINDOW_NAME, MAIN_WINDOW_NAME, WS_POPUP,
                                  0, 0, 10, 10, nullptr, nullptr, appInstance, nullptr);
    if (!window)
        return -1;

    int exitCode = runMessageLoop();
    stopPushWatch();
    // A worker still waiting on a server keeps its sockets: torn down under
    // it they would only fail its accounts. The process's end frees them.
    if (checksEndedForExit() && !quickViewFetchesRunning())
        WSACleanup();
    return exitCode;
}
