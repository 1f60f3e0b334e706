// A small Windows console tool with which the scenario scripts look at and
// poke the windows of the programs under test, as a user's tools would.
//   window_probe windows                      every top-level window, one a line
//   window_probe children HWND                its child windows with ids and texts
//   window_probe find CLASS TITLE             the handle, or exit 1 ("-" for any)
//   window_probe send HWND MSG WPARAM LPARAM  SendMessage, prints the result
//   window_probe post HWND MSG WPARAM LPARAM  PostMessage
//   window_probe settext HWND TEXT            WM_SETTEXT
//   window_probe tips X Y MS [TEXT HWND MSG WPARAM LPARAM]
//       rests the mouse at X,Y (a tray icon) for MS milliseconds and prints
//       each change of the tooltip that shows there, as "SECONDS\tTEXT" (the
//       system clock as Unix time, an empty text while none shows); given
//       TEXT, posts the message the first time the tooltip reads TEXT and
//       prints "SECONDS\t>posted"
// Handles and numbers are hexadecimal with 0x or decimal.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned long number(const char* text)
{
    return strtoul(text, nullptr, 0);
}

static HWND handle(const char* text)
{
    return (HWND)(UINT_PTR)number(text);
}

// The caption that the system keeps needs no answer from the window's
// thread; only controls that keep their own text (edit boxes) are asked.
static void windowText(HWND window, char* text, int size)
{
    text[0] = '\0';
    DWORD_PTR ignored;
    if (GetWindowTextA(window, text, size) == 0)
        SendMessageTimeoutA(window, WM_GETTEXT, size, (LPARAM)text, SMTO_ABORTIFHUNG, 2000, &ignored);
    for (char* c = text; *c; c++)
        if (*c == '\n' || *c == '\r' || *c == '\t')
            *c = ' ';
}

static void printWindow(HWND window)
{
    char className[128];
    char text[512];
    GetClassNameA(window, className, sizeof className);
    windowText(window, text, sizeof text);
    RECT rect;
    GetWindowRect(window, &rect);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    printf("0x%lx\t%lu\t%d\t%d\t%s\t%s\t%ld,%ld,%ld,%ld\n", (unsigned long)(UINT_PTR)window,
           processId, IsWindowVisible(window) ? 1 : 0, GetDlgCtrlID(window), className, text,
           rect.left, rect.top, rect.right, rect.bottom);
}

static BOOL CALLBACK printEach(HWND window, LPARAM)
{
    printWindow(window);
    return TRUE;
}

static double unixSeconds()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULONGLONG ticks = ((ULONGLONG)now.dwHighDateTime << 32) | now.dwLowDateTime;
    return (double)(ticks - 116444736000000000ULL) / 1e7;
}

struct ShownTip {
    char text[512];
};

static BOOL CALLBACK findShownTip(HWND window, LPARAM found)
{
    char className[64];
    GetClassNameA(window, className, sizeof className);
    if (strcmp(className, "tooltips_class32") != 0 || !IsWindowVisible(window))
        return TRUE;
    ShownTip* tip = (ShownTip*)found;
    windowText(window, tip->text, sizeof tip->text);
    return tip->text[0] == '\0';
}

static void shownTip(ShownTip* tip)
{
    tip->text[0] = '\0';
    EnumWindows(findShownTip, (LPARAM)tip);
}

// A tooltip shows after the mouse has moved onto its tool and rested, and
// goes after a while: moving off and back shows it again.
static void restMouseAt(int x, int y)
{
    SetCursorPos(x + 1, y);
    Sleep(100);
    SetCursorPos(x, y);
}

static int watchTips(int argc, char** argv)
{
    int x = (int)number(argv[2]);
    int y = (int)number(argv[3]);
    DWORD duration = number(argv[4]);
    const char* postAt = argc == 10 ? argv[5] : nullptr;
    restMouseAt(x, y);
    DWORD started = GetTickCount();
    DWORD lastShown = started;
    ShownTip last = {};
    ShownTip now;
    while (GetTickCount() - started < duration) {
        shownTip(&now);
        if (strcmp(now.text, last.text) != 0) {
            printf("%.3f\t%s\n", unixSeconds(), now.text);
            fflush(stdout);
            last = now;
        }
        if (postAt && !strcmp(now.text, postAt)) {
            PostMessageA(handle(argv[6]), number(argv[7]), number(argv[8]), number(argv[9]));
            printf("%.3f\t>posted\n", unixSeconds());
            fflush(stdout);
            postAt = nullptr;
        }
        if (now.text[0])
            lastShown = GetTickCount();
        else if (GetTickCount() - lastShown > 1000) {
            restMouseAt(x, y);
            lastShown = GetTickCount();
        }
        Sleep(5);
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const char* verb = argv[1];
    if (!strcmp(verb, "windows")) {
        EnumWindows(printEach, 0);
    } else if (!strcmp(verb, "children") && argc == 3) {
        EnumChildWindows(handle(argv[2]), printEach, 0);
    } else if (!strcmp(verb, "find") && argc == 4) {
        const char* className = strcmp(argv[2], "-") ? argv[2] : nullptr;
        const char* title = strcmp(argv[3], "-") ? argv[3] : nullptr;
        HWND window = FindWindowA(className, title);
        if (!window)
            return 1;
        printf("0x%lx\n", (unsigned long)(UINT_PTR)window);
    } else if (!strcmp(verb, "send") && argc == 6) {
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutA(handle(argv[2]), number(argv[3]), number(argv[4]), number(argv[5]),
                                 SMTO_NORMAL, 120000, &result))
            return 1;
        printf("%ld\n", (long)result);
    } else if (!strcmp(verb, "post") && argc == 6) {
        if (!PostMessageA(handle(argv[2]), number(argv[3]), number(argv[4]), number(argv[5])))
            return 1;
    } else if (!strcmp(verb, "settext") && argc == 4) {
        SendMessageA(handle(argv[2]), WM_SETTEXT, 0, (LPARAM)argv[3]);
    } else if (!strcmp(verb, "tips") && (argc == 5 || argc == 10)) {
        return watchTips(argc, argv);
    } else {
        return 2;
    }
    fflush(stdout);
    return 0;
}
