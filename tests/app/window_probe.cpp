// A small Windows console tool with which the scenario scripts look at and
// poke the windows of the programs under test, as a user's tools would.
//   window_probe windows                      every top-level window, one a line
//   window_probe children HWND                its child windows with ids and texts
//   window_probe find CLASS TITLE             the handle, or exit 1 ("-" for any)
//   window_probe send HWND MSG WPARAM LPARAM  SendMessage, prints the result
//   window_probe post HWND MSG WPARAM LPARAM  PostMessage
//   window_probe settext HWND TEXT            WM_SETTEXT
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
    } else {
        return 2;
    }
    fflush(stdout);
    return 0;
}
