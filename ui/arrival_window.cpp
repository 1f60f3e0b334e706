// The new-mail alerts (sound, mail client, the "Mail arrived" window) and
// the one way this program starts another.
#include "ui/arrival_window.h"

#include <commctrl.h>
#include <mmsystem.h>

#include "base/app_record.h"
#include "resources/resource.h"
#include "settings/settings_file.h"
#include "ui/tray_menu.h"

// The first, 68-byte form of the start-up record.
const DWORD STARTUP_INFO_SIZE = 68;
// Also stops a 64-bit build, where the pointers in the record make it larger.
static_assert(sizeof(STARTUPINFOA) == STARTUP_INFO_SIZE, "STARTUPINFOA is 68 bytes on Win32");

// Must agree with the 146 by 40 of IDC_ARRIVAL_FRAME in arrivalControlPlaces, since onInitDialog
// sizes the window from these two.
const int CLIENT_WIDTH = 146;
const int CLIENT_HEIGHT = 40;
const int NO_BUTTON = -1;
// The button numbers index the rectangles, the icon places and onPaint's icon list, and
// onMouseMove gets the other button as 1 - button, so they must stay 0 and 1.
const int BUTTON_READ = 0;
const int BUTTON_CLOSE = 1;
const int ARRIVAL_BUTTONS = 2;

static const RECT arrivalButtonRects[ARRIVAL_BUTTONS] = {
    {4, 4, 46, 36},
    {46, 4, 88, 36},
};
static const POINT arrivalIconPlaces[ARRIVAL_BUTTONS] = {{9, 4}, {51, 4}};

struct ControlPlace {
    int id;
    RECT place;  // left, top, width, height
};

static const ControlPlace arrivalControlPlaces[] = {
    {IDC_ARRIVAL_FRAME, {0, 0, 146, 40}},
    {IDC_ARRIVAL_ANIMATION_FRAME, {92, 0, 54, 40}},
    {IDC_ARRIVAL_ANIMATION, {94, 0, 50, 40}},
};

// The path goes in as the application name with no command line, so it must name the program file
// alone: no arguments are split off it. Returns without waiting for the program to end.
void runProgram(const char* path, const char* errorText)
{
    STARTUPINFOA startup = {};
    startup.cb = STARTUP_INFO_SIZE;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(path, nullptr, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                        nullptr, &startup, &process)) {
        showError(errorText);
        return;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// Returns 1 when the option is off and nothing was tried, 0 after an attempt, even one that failed
// and showed the error box.
int runMailClient(int force)
{
    if (!appContext.isMail && !force)
        return 1;
    runProgram(appContext.mailClient,
               "Cannot execute mail application.\n Check the mail application with property setting.");
    return 0;
}

// Returns 0 only when the sound could not be started; 1 covers both a started sound and the option
// being off.
int playArrivalSound()
{
    if (!appContext.isSound)
        return 1;
    if (sndPlaySoundA(appContext.soundFile, SND_ASYNC))
        return 1;
    showError("Cannot play sound. Check the sound file.");
    return 0;
}

// The animation control's class exists only once the common controls are
// initialised; once per process is enough.
static void initAnimationClass()
{
    static int done;
    if (done)
        return;
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_ANIMATE_CLASS};
    InitCommonControlsEx(&controls);
    done = 1;
}

// The result is 1 whether or not a window appeared. The dialog is modeless, so this does not wait
// for it to close.
int showArrivalWindow()
{
    if (appContext.notify) {
        initAnimationClass();
        CreateDialogParamA(appInstance, MAKEINTRESOURCEA(IDD_ARRIVAL), mainWindow,
                           arrivalWindowProc, 0);
    }
    return 1;
}

// Button 0 is tested first, so a point on the shared edge is button 1's.
static int buttonAt(LPARAM lParam)
{
    // LOWORD is unsigned: under capture, a pointer one pixel left of the client area gives 65535,
    // not -1, which still lies outside both buttons.
    int x = LOWORD(lParam);
    int y = HIWORD(lParam);
    for (int b = 0; b < ARRIVAL_BUTTONS; b++) {
        const RECT& r = arrivalButtonRects[b];
        if (r.left <= x && x < r.right && r.top <= y && y < r.bottom)
            return b;
    }
    return NO_BUTTON;
}

struct ButtonColours {
    COLORREF highlight;
    COLORREF shadow;
    COLORREF face;
};

static ButtonColours readButtonColours()
{
    return {GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW),
            GetSysColor(COLOR_BTNFACE)};
}

static void drawButtonFrame(HWND window, int button, COLORREF topLeft, COLORREF bottomRight)
{
    HDC dc = GetDC(window);
    drawFrame3d(dc, &arrivalButtonRects[button], topLeft, bottomRight);
    ReleaseDC(window, dc);
}

// Both buttons, the timer and IDCANCEL end here. The rectangle is read before DestroyWindow, while
// the handle is still valid, and its corner is where the next window opens. The icons become null
// so that neither is destroyed twice, and the open flag falls last to let a new window in.
static void closeArrivalWindow(HWND window)
{
    KillTimer(window, ARRIVAL_TIMER_ID);
    RECT place;
    GetWindowRect(window, &place);
    DestroyWindow(window);
    appContext.arrivalX = place.left;
    appContext.arrivalY = place.top;
    saveArrivalPosition(appContext);
    if (arrivalReadIcon)
        DestroyIcon(arrivalReadIcon);
    if (arrivalCloseIcon)
        DestroyIcon(arrivalCloseIcon);
    arrivalReadIcon = nullptr;
    arrivalCloseIcon = nullptr;
    arrivalWindowOpen = 0;
}

// Loaded without LR_SHARED, so the icon must be destroyed by its user, which closeArrivalWindow
// does.
static HICON loadArrivalIcon(int id)
{
    return (HICON)LoadImageA(appInstance, MAKEINTRESOURCEA(id), IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR);
}

static INT_PTR onInitDialog(HWND window)
{
    // A second window goes before it touches the shared icons, and not through closeArrivalWindow,
    // which would destroy the icons the first one still draws.
    if (arrivalWindowOpen) {
        DestroyWindow(window);
        return TRUE;
    }
    arrivalWindowOpen = 1;

    RECT outer;
    RECT client;
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    // Border and caption are measured from the window itself: an outer width of 206 over a client
    // width of 200 gives 6, and the window becomes 6 + 146 = 152 wide.
    int frameWidth = (outer.right - outer.left) - (client.right - client.left);
    int frameHeight = (outer.bottom - outer.top) - (client.bottom - client.top);

    for (const ControlPlace& control : arrivalControlPlaces) {
        const RECT& p = control.place;
        MoveWindow(GetDlgItem(window, control.id), p.left, p.top, p.right, p.bottom, TRUE);
    }
    MoveWindow(window, appContext.arrivalX, appContext.arrivalY, frameWidth + CLIENT_WIDTH,
               frameHeight + CLIENT_HEIGHT, TRUE);

    SendDlgItemMessageA(window, IDC_ARRIVAL_ANIMATION, ACM_OPENA, 0,
                        (LPARAM)MAKEINTRESOURCEA(IDR_ARRIVAL_AVI));
    arrivalReadIcon = loadArrivalIcon(IDI_ARRIVAL_READ);
    arrivalCloseIcon = loadArrivalIcon(IDI_ARRIVAL_CLOSE);
    SetTimer(window, ARRIVAL_TIMER_ID, ARRIVAL_TIMER_PERIOD, nullptr);
    return TRUE;
}

static INT_PTR onPaint(HWND window)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    HICON icons[ARRIVAL_BUTTONS] = {arrivalReadIcon, arrivalCloseIcon};
    for (int b = 0; b < ARRIVAL_BUTTONS; b++) {
        if (icons[b])
            DrawIcon(dc, arrivalIconPlaces[b].x, arrivalIconPlaces[b].y, icons[b]);
    }
    EndPaint(window, &paint);
    return TRUE;
}

static INT_PTR onTimer(HWND window)
{
    // Posted, so the window closes through onCommand after this handler has returned.
    if (appContext.totalMail.load() == 0)
        PostMessageA(window, WM_COMMAND, IDOK, 0);
    return TRUE;
}

static INT_PTR onMouseMove(HWND window, WPARAM keys, LPARAM position)
{
    ButtonColours colours = readButtonColours();
    int button = buttonAt(position);
    if (button == NO_BUTTON) {
        ReleaseCapture();
        drawButtonFrame(window, BUTTON_CLOSE, colours.face, colours.face);
        drawButtonFrame(window, BUTTON_READ, colours.face, colours.face);
        return TRUE;
    }
    // Capture keeps the moves coming once the pointer leaves the window; without it the last frame
    // would stay drawn. A move off the buttons releases it above.
    SetCapture(window);
    COLORREF first = colours.highlight;
    COLORREF second = colours.shadow;
    if (keys & MK_LBUTTON) {
        first = colours.shadow;
        second = colours.highlight;
    }
    // The pointer can cross straight from one button to the other, so the neighbour's frame is
    // flattened here too.
    drawButtonFrame(window, 1 - button, colours.face, colours.face);
    drawButtonFrame(window, button, first, second);
    return TRUE;
}

static INT_PTR onLeftButtonDown(HWND window, LPARAM position)
{
    ButtonColours colours = readButtonColours();
    int button = buttonAt(position);
    if (button != NO_BUTTON)
        drawButtonFrame(window, button, colours.shadow, colours.highlight);
    return TRUE;
}

// Acts on the button under the pointer at release, wherever the press began; a release off both
// buttons does nothing.
static INT_PTR onLeftButtonUp(HWND window, LPARAM position)
{
    int button = buttonAt(position);
    if (button == NO_BUTTON)
        return TRUE;
    if (button == BUTTON_READ)
        runMailClient(1);
    // A failed start shows a modal box, during which a tick may have closed
    // the window already.
    if (IsWindow(window))
        closeArrivalWindow(window);
    return TRUE;
}

static INT_PTR onCommand(HWND window, WPARAM wParam)
{
    int command = LOWORD(wParam);
    if (command == IDOK || command == IDCANCEL)
        closeArrivalWindow(window);
    return TRUE;
}

INT_PTR CALLBACK arrivalWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: return onInitDialog(window);
    case WM_PAINT: return onPaint(window);
    case WM_TIMER: return onTimer(window);
    case WM_MOUSEMOVE: return onMouseMove(window, wParam, lParam);
    case WM_LBUTTONDOWN: return onLeftButtonDown(window, lParam);
    case WM_LBUTTONUP: return onLeftButtonUp(window, lParam);
    case WM_COMMAND: return onCommand(window, wParam);
    }
    return FALSE;
}
