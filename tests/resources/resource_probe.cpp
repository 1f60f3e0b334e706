// Loads the program's resources the way the program does, under Wine or
// Windows: every icon at its sizes, every dialog template, and the arrival
// clip in a SysAnimate32 control, which must open it and paint changing frames.
// Prints gtest-like lines and exits 1 on a failure.
#include <windows.h>
#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>

#include "resources/resource.h"

namespace {

int passed = 0;
int failed = 0;

void check(const char* name, bool ok, const char* detail = "")
{
    printf("[ RUN      ] %s\n", name);
    if (ok) {
        ++passed;
        printf("[       OK ] %s\n", name);
    } else {
        ++failed;
        if (detail[0] != '\0')
            printf("    %s\n", detail);
        printf("[  FAILED  ] %s\n", name);
    }
}

// Every icon holds an image for each of these sizes: loaded at one of them,
// it must come back that size without stretching.
const int iconIds[] = {IDI_NO_MAIL,        IDI_MAIL,          IDI_PROPERTY,        IDI_ABOUT,
                       IDI_EXIT,           IDI_CHECKING,      IDI_NETWORK,         IDI_MAIL_ERRORS,
                       IDI_NO_MAIL_ERRORS, IDI_ONE_MAIL_ERRORS, IDI_ARRIVAL_CLOSE, IDI_ARRIVAL_READ};
const int iconSizes[] = {16, 20, 24, 32, 48};

int iconWidth(HICON icon)
{
    int width = 0;
    ICONINFO info = {};
    if (icon != nullptr && GetIconInfo(icon, &info)) {
        BITMAP mask = {};
        GetObjectA(info.hbmMask, sizeof mask, &mask);
        width = mask.bmWidth;
        DeleteObject(info.hbmMask);
        if (info.hbmColor != nullptr)
            DeleteObject(info.hbmColor);
    }
    return width;
}

void checkIcons(HINSTANCE instance)
{
    for (int id : iconIds) {
        for (int size : iconSizes) {
            char name[64];
            snprintf(name, sizeof name, "Probe.Icon%d.Loads%dx%d", id, size, size);
            HICON icon = static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(id), IMAGE_ICON,
                                                       size, size, 0));
            check(name, iconWidth(icon) == size);
            if (icon != nullptr)
                DestroyIcon(icon);
        }
        // Loaded at its own size (as the menu and the arrival window load
        // them), an icon gives its 32-pixel image.
        char name[64];
        snprintf(name, sizeof name, "Probe.Icon%d.OwnSizeIs32", id);
        HICON icon = static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(id), IMAGE_ICON, 0, 0,
                                                   LR_DEFAULTCOLOR));
        check(name, iconWidth(icon) == 32);
        if (icon != nullptr)
            DestroyIcon(icon);
    }
    HICON shared = LoadIconA(instance, MAKEINTRESOURCEA(IDI_NO_MAIL));
    check("Probe.Icon101.LoadIconA", shared != nullptr);
}

INT_PTR CALLBACK quietDialogProc(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

// Every text of a static control is drawn whole within the control, in the
// dialog's own font; trailing blanks leave no mark and are not measured.
BOOL CALLBACK checkTextFits(HWND control, LPARAM dialogId)
{
    char cls[32];
    char text[128];
    GetClassNameA(control, cls, sizeof cls);
    if (lstrcmpiA(cls, "Static") != 0 || GetWindowTextA(control, text, sizeof text) == 0)
        return TRUE;
    if ((GetWindowLongA(control, GWL_STYLE) & SS_TYPEMASK) != SS_LEFT)
        return TRUE;
    RECT r;
    GetClientRect(control, &r);
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
    int visible = lstrlenA(text);
    while (visible > 0 && text[visible - 1] == ' ')
        --visible;
    SIZE size;
    GetTextExtentPoint32A(dc, text, visible, &size);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    char name[200];
    char detail[64];
    snprintf(name, sizeof name, "Probe.Dialog%d.TextFits \"%s\"", static_cast<int>(dialogId), text);
    snprintf(detail, sizeof detail, "%ld x %ld pixels in %ld x %ld", size.cx, size.cy, r.right, r.bottom);
    check(name, size.cx <= r.right, detail);
    return TRUE;
}

void checkDialogs(HINSTANCE instance)
{
    const int ids[] = {IDD_ABOUT, IDD_PROGRESS, IDD_ARRIVAL, IDD_QUICK_VIEW};
    for (int id : ids) {
        char name[64];
        snprintf(name, sizeof name, "Probe.Dialog%d.Creates", id);
        HWND dialog = CreateDialogParamA(instance, MAKEINTRESOURCEA(id), nullptr, quietDialogProc, 0);
        check(name, dialog != nullptr);
        if (dialog == nullptr)
            continue;
        EnumChildWindows(dialog, checkTextFits, id);
        DestroyWindow(dialog);
    }
}

void pump(DWORD milliseconds)
{
    DWORD end = GetTickCount() + milliseconds;
    while (static_cast<LONG>(end - GetTickCount()) > 0) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(10);
    }
}

// A cheap fingerprint of what the control shows at this moment.
unsigned long long snapshot(HWND control)
{
    RECT r;
    GetClientRect(control, &r);
    HDC screen = GetDC(control);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, r.right, r.bottom);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, r.right, r.bottom, screen, 0, 0, SRCCOPY);
    unsigned long long sum = 1469598103934665603ULL;
    for (int y = 0; y < r.bottom; ++y)
        for (int x = 0; x < r.right; ++x)
            sum = (sum ^ GetPixel(memory, x, y)) * 1099511628211ULL;
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(control, screen);
    return sum;
}

void checkClip(HINSTANCE instance, DWORD holdMilliseconds)
{
    HWND dialog = CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_ARRIVAL), nullptr, quietDialogProc, 0);
    HWND animation = dialog ? GetDlgItem(dialog, IDC_ARRIVAL_ANIMATION) : nullptr;
    check("Probe.Clip.AnimationControlExists", animation != nullptr);
    if (animation == nullptr)
        return;
    MoveWindow(dialog, 100, 100, 160, 80, TRUE);
    MoveWindow(animation, 94, 0, 50, 40, TRUE);
    LRESULT opened = SendMessageA(animation, ACM_OPENA, 0, reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(IDR_ARRIVAL_AVI)));
    check("Probe.Clip.Opens", opened != 0);
    LRESULT played = SendMessageA(animation, ACM_PLAY, static_cast<WPARAM>(-1), MAKELONG(0, 0xFFFF));
    check("Probe.Clip.Plays", played != 0);

    // Over three seconds, 15 frames go by at 200 ms a frame.
    unsigned long long seen[16];
    int distinct = 0;
    for (int i = 0; i < 16; ++i) {
        pump(190);
        unsigned long long s = snapshot(animation);
        bool fresh = true;
        for (int j = 0; j < distinct; ++j)
            fresh = fresh && seen[j] != s;
        if (fresh)
            seen[distinct++] = s;
    }
    char detail[64];
    snprintf(detail, sizeof detail, "%d distinct pictures", distinct);
    check("Probe.Clip.FramesChangeOnScreen", distinct >= 6, detail);
    // Leaves the window on the screen for a screenshot taken from outside.
    printf("holding\n");
    fflush(stdout);
    pump(holdMilliseconds);
    DestroyWindow(dialog);
}

}  // namespace

// Usage: resource_probe [hold-milliseconds]
int main(int argc, char** argv)
{
    DWORD hold = argc > 1 ? static_cast<DWORD>(atoi(argv[1])) : 0;
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_ANIMATE_CLASS};
    InitCommonControlsEx(&controls);
    HINSTANCE instance = GetModuleHandleA(nullptr);
    checkIcons(instance);
    checkDialogs(instance);
    checkClip(instance, hold);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
