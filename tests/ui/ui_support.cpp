/*
 * Sets up and observes the program for the UI tests, which run it inside the test process. An
 * environment registered with GoogleTest creates the main window before the first test, and the
 * tests then keep it alive by pumping messages on the same thread. The account helpers replace the
 * contents of the shared appContext, so whatever one test installs stays until the next
 * installation. Error boxes block that thread, so a watcher on a second thread records and
 * dismisses them. Pictures of the screen or of a window are written as PNG files when an
 * environment variable names a folder.
 */
#include "tests/ui/ui_support.h"

#include <stdio.h>
#include <string.h>

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "base/app_record.h"
#include "mail/account.h"
#include "settings/settings_file.h"
#include "settings/settings_program.h"
#include "tests/support/scripted_server.h"

// Drains the queue at least once, even for 0 milliseconds, then sleeps until a message arrives or
// the time is up.
void pumpMessages(int milliseconds)
{
    DWORD end = GetTickCount() + milliseconds;
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        DWORD now = GetTickCount();
        // The signed difference survives the tick counter's wrap to zero: with end at 5 and now at
        // 0xFFFFFFF6 it is 15, so the wait goes on, where a plain comparison would stop too early.
        if ((int)(end - now) <= 0)
            break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, end - now, QS_ALLINPUT);
    }
}

// The trailing backslash is kept, so callers can append a file name directly.
std::string programDirectory()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    char* slash = strrchr(path, '\\');
    if (slash)
        slash[1] = '\0';
    return path;
}

// Uses the program's own function, so the tests write to the same file that the program reads.
std::string settingsPath()
{
    char path[PATH_TEXT_SIZE];
    formSettingsPath(appContext, path);
    return path;
}

// Goes over the whole table and not just accountCount slots, so no account is left behind whatever
// the count says. Deleting a null slot does nothing.
static void releaseAccounts()
{
    for (int i = 0; i < MAX_ACCOUNTS; i++) {
        delete appContext.accounts[i];
        appContext.accounts[i] = nullptr;
    }
    appContext.accountCount = 0;
}

// A null list leaves its slot empty but still counts: {two, null, one} gives accountCount 3 with
// slot 1 null. appContext owns the new accounts until the next installation, and an empty outer
// list just clears the table. The caller must stay within MAX_ACCOUNTS lists.
void installAccounts(const std::vector<const std::vector<std::string>*>& senders)
{
    releaseAccounts();
    int index = 0;
    for (const std::vector<std::string>* list : senders) {
        if (list) {
            Account* account = new Account("ui", "pw-ui", "127.0.0.100");
            int m = 0;
            for (const std::string& sender : *list) {
                MessageEntry* entry = new MessageEntry;
                // snprintf cuts a sender that is too long and still terminates it.
                snprintf(entry->sender, sizeof entry->sender, "%s", sender.c_str());
                // Message numbers start at 1 while table indexes start at 0.
                entry->number = m + 1;
                entry->size = 100;
                account->messages[m++] = entry;
            }
            account->entryCount = m;
            // Equal counts mean that the server holds nothing beyond the table; a test that needs
            // more raises messageCount afterwards.
            account->messageCount = m;
            appContext.accounts[index] = account;
        }
        index++;
    }
    appContext.accountCount = index;
}

// The returned pointer is still owned by appContext and becomes invalid with the next
// installation. The constructor takes user and password before the host, unlike this function.
Account* installAccount(const char* host, const char* user, const char* password)
{
    releaseAccounts();
    appContext.accounts[0] = new Account(user, password, host);
    appContext.accountCount = 1;
    return appContext.accounts[0];
}

void resetAlertSettings()
{
    appContext.isSound = 0;
    appContext.isMail = 0;
    appContext.notify = 0;
    appContext.soundFile[0] = '\0';
    appContext.mailClient[0] = '\0';
    appContext.newMailFlag = 0;
    appContext.totalMail = 0;
}

// Carries the caption into the enumeration callback and the matches out of it through a single
// LPARAM.
struct TitleSearch {
    const char* caption;
    std::vector<HWND> found;
};

static BOOL CALLBACK collectTitled(HWND window, LPARAM parameter)
{
    TitleSearch* search = (TitleSearch*)parameter;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // The process is compared first, so text is requested just from the test's own windows and
    // another program's window with the same caption doesn't count.
    if (process == GetCurrentProcessId() && windowText(window) == search->caption)
        search->found.push_back(window);
    return TRUE;
}

std::vector<HWND> windowsTitled(const char* caption)
{
    TitleSearch search = {caption, {}};
    EnumWindows(collectTitled, (LPARAM)&search);
    return search.found;
}

std::string windowText(HWND window)
{
    int length = GetWindowTextLengthA(window);
    // One character more for the terminator that GetWindowTextA writes; the string is then cut to
    // the length really copied, which is empty on failure.
    std::string text(length + 1, '\0');
    int got = GetWindowTextA(window, &text[0], length + 1);
    text.resize(got > 0 ? got : 0);
    return text;
}

static BOOL CALLBACK cancelDialog(HWND window, LPARAM)
{
    char className[16];
    GetClassNameA(window, className, sizeof className);
    // "#32770" is the system's class for dialogs. Other windows of the thread, the main window
    // among them, are left alone.
    if (strcmp(className, "#32770") == 0)
        SendMessageA(window, WM_COMMAND, IDCANCEL, 0);
    return TRUE;
}

void closeDialogs()
{
    // Reaches dialogs of the calling thread only, so it must be called from the thread that runs
    // the user interface.
    EnumThreadWindows(GetCurrentThreadId(), cancelDialog, 0);
    pumpMessages(50);
}

static BOOL CALLBACK readStatic(HWND child, LPARAM parameter)
{
    char className[16];
    GetClassNameA(child, className, sizeof className);
    std::string text = windowText(child);
    // Statics without text are passed over, such as one that just shows an icon; returning FALSE
    // ends the enumeration at the first one with text.
    if (_stricmp(className, "Static") == 0 && !text.empty()) {
        *(std::string*)parameter = text;
        return FALSE;
    }
    return TRUE;
}

ErrorBoxWatcher::ErrorBoxWatcher() : stopping(false)
{
    // The lock must exist before the thread starts, since run may enter it at once. The destructor
    // goes the other way: it joins the thread before deleting the lock.
    InitializeCriticalSection(&lock);
    thread = std::thread(&ErrorBoxWatcher::run, this);
}

ErrorBoxWatcher::~ErrorBoxWatcher()
{
    stopping = true;
    thread.join();
    DeleteCriticalSection(&lock);
}

// Polls from its own thread because the test thread is held in the box's message loop. That loop
// still answers the text requests readStatic sends from here.
void ErrorBoxWatcher::run()
{
    while (!stopping) {
        HWND box = FindWindowA("#32770", "Error");
        if (box && IsWindowVisible(box)) {
            std::string text;
            EnumChildWindows(box, readStatic, (LPARAM)&text);
            // Looked up while the box is still open, as dismissing it lets the test thread
            // continue and change which windows exist.
            bool arrivalOpen = FindWindowA("#32770", "Mail arrived") != nullptr;
            EnterCriticalSection(&lock);
            // Both lists grow under one lock, so the same index in each describes the same box.
            seen.push_back(text);
            arrivalSeen.push_back(arrivalOpen);
            LeaveCriticalSection(&lock);
            PostMessageA(box, WM_COMMAND, IDOK, 0);
            // Posting returns before the box closes. Without this wait the next round would find
            // the same box and record it twice.
            while (IsWindow(box) && !stopping)
                Sleep(20);
        }
        Sleep(20);
    }
}

// Returns a copy, so the caller can go through it while the watcher keeps adding.
std::vector<std::string> ErrorBoxWatcher::texts()
{
    EnterCriticalSection(&lock);
    std::vector<std::string> copy = seen;
    LeaveCriticalSection(&lock);
    return copy;
}

std::vector<bool> ErrorBoxWatcher::arrivalOpenAtBox()
{
    EnterCriticalSection(&lock);
    std::vector<bool> copy = arrivalSeen;
    LeaveCriticalSection(&lock);
    return copy;
}

std::string fakeClientPath()
{
    return programDirectory() + "ui_fake_client.exe";
}

// The existence of this file is what fakeClientRan takes as proof of a run, so forgetFakeClient
// must remove an old one before the action under test.
std::string fakeClientTracePath()
{
    return fakeClientPath() + ".ran";
}

void forgetFakeClient()
{
    DeleteFileA(fakeClientTracePath().c_str());
}

bool fakeClientRan(int milliseconds)
{
    return pumpUntil(
        [] { return GetFileAttributesA(fakeClientTracePath().c_str()) != INVALID_FILE_ATTRIBUTES; },
        milliseconds);
}

// A PNG of stored (uncompressed) deflate blocks: nothing to link, and the
// screenshots are small.
static unsigned long crcTable[256];

static unsigned long crc32(const unsigned char* data, size_t length, unsigned long crc = 0)
{
    // Entry 0 of the table is zero even when filled, so entry 1 tells whether it has been built.
    if (crcTable[1] == 0) {
        for (unsigned long n = 0; n < 256; n++) {
            unsigned long c = n;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320UL ^ (c >> 1) : c >> 1;
            crcTable[n] = c;
        }
    }
    // Inverting on entry and exit lets a previous result be passed in as crc to continue over more
    // data.
    crc ^= 0xFFFFFFFFUL;
    for (size_t i = 0; i < length; i++)
        crc = crcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFUL;
}

// PNG stores its numbers with the highest byte first: 300 becomes 00 00 01 2C.
static void putBigEndian(std::string& out, unsigned long value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += (char)((value >> shift) & 0xFF);
}

static void putChunk(std::string& out, const char* type, const std::string& data)
{
    // The length counts the data alone, while the checksum also covers the four letters of the
    // type.
    putBigEndian(out, data.size());
    std::string body = std::string(type, 4) + data;
    out += body;
    putBigEndian(out, crc32((const unsigned char*)body.data(), body.size()));
}

static std::string encodePng(int width, int height, const std::vector<unsigned char>& rgbRows)
{
    std::string raw;
    for (int y = 0; y < height; y++) {
        // Each PNG row starts with its filter type; 0 means that the bytes are stored as they are.
        raw += '\0';
        raw.append((const char*)&rgbRows[(size_t)y * width * 3], (size_t)width * 3);
    }
    std::string zlib("\x78\x01", 2);
    size_t offset = 0;
    do {
        // A stored block has a 16-bit length, so larger data is split. A 200 by 200 picture has
        // 200 * 601 = 120200 bytes and becomes blocks of 65535 and 54665, the second flagged as
        // last.
        size_t block = raw.size() - offset < 65535 ? raw.size() - offset : 65535;
        bool last = offset + block == raw.size();
        zlib += (char)(last ? 1 : 0);
        // The length goes low byte first, followed by its complement: 54665 is 0xD589, written as
        // 89 D5 76 2A.
        zlib += (char)(block & 0xFF);
        zlib += (char)(block >> 8);
        zlib += (char)(~block & 0xFF);
        zlib += (char)((~block >> 8) & 0xFF);
        zlib.append(raw, offset, block);
        offset += block;
    } while (offset < raw.size());
    // The Adler-32 checksum that ends a zlib stream. It covers the raw rows, not the block
    // headers, and goes high byte first.
    unsigned long a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    putBigEndian(zlib, (b << 16) | a);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    putBigEndian(header, width);
    putBigEndian(header, height);
    // The explicit length is needed because the literal contains zero bytes, which would otherwise
    // end it.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", zlib);
    putChunk(png, "IEND", "");
    return png;
}

static bool screenshotFolder(char folder[MAX_PATH])
{
    DWORD length = GetEnvironmentVariableA("QUORVANE_SCREENSHOTS", folder, MAX_PATH);
    // Zero means that the variable is unset or empty. When the buffer is too small the call
    // returns the size needed, which the second test rejects.
    return length > 0 && length < MAX_PATH;
}

// Draws into a 32-bit bitmap of the given size and writes it as a PNG.
template <typename Draw>
static void savePicture(const char* name, int width, int height, Draw draw)
{
    // Without a folder, or with an empty area, nothing is drawn or written and the calling test
    // goes on.
    char folder[MAX_PATH];
    if (!screenshotFolder(folder) || width <= 0 || height <= 0)
        return;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height puts the top row first in memory, the order in which encodePng expects the
    // rows.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    draw(memory, screen);
    // GDI may still hold drawing calls in a batch; they must be finished before the pixels are
    // read through bits.
    GdiFlush();

    std::vector<unsigned char> rgb((size_t)width * height * 3);
    const unsigned char* bgra = (const unsigned char*)bits;
    // Bitmap pixels are blue, green, red and an unused byte, so the order is turned round and the
    // fourth dropped. This has to happen before DeleteObject, which also frees the memory behind
    // bits.
    for (size_t i = 0; i < (size_t)width * height; i++) {
        rgb[i * 3] = bgra[i * 4 + 2];
        rgb[i * 3 + 1] = bgra[i * 4 + 1];
        rgb[i * 3 + 2] = bgra[i * 4];
    }
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    std::string path = std::string(folder) + "/" + name + ".png";
    FILE* out = fopen(path.c_str(), "wb");
    if (!out)
        return;
    std::string png = encodePng(width, height, rgb);
    fwrite(png.data(), 1, png.size(), out);
    fclose(out);
}

void saveScreenshot(const char* name, RECT area)
{
    savePicture(name, area.right - area.left, area.bottom - area.top, [&](HDC memory, HDC screen) {
        BitBlt(memory, 0, 0, area.right - area.left, area.bottom - area.top, screen, area.left,
               area.top, SRCCOPY);
    });
}

void saveWindowPicture(const char* name, HWND window)
{
    RECT area;
    GetWindowRect(window, &area);
    RECT client;
    GetClientRect(window, &client);
    // Converts the two corners of the client rectangle to screen coordinates, so they can be
    // compared with the window rectangle.
    MapWindowPoints(window, nullptr, (POINT*)&client, 2);
    savePicture(name, area.right - area.left, area.bottom - area.top, [&](HDC memory, HDC screen) {
        BitBlt(memory, 0, 0, area.right - area.left, area.bottom - area.top, screen, area.left,
               area.top, SRCCOPY);
        // Without a window manager nobody draws a normal window's caption on
        // the screen: draw it as the system would, from the window's own text.
        int border = client.left - area.left;
        // Window coordinates: for a window at (100, 100) with its client area at (103, 122), the
        // border is 3 and the caption runs from 3 down to 22. Without a caption, top and bottom
        // coincide and nothing is drawn.
        RECT caption = {border, border, area.right - area.left - border, client.top - area.top};
        if (caption.bottom > caption.top)
            DrawCaption(window, memory, &caption, DC_ACTIVE | DC_TEXT | DC_GRADIENT);
    });
}

COLORREF clientPixel(HWND window, int x, int y)
{
    HDC dc = GetDC(window);
    COLORREF colour = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return colour;
}

// The program's main window, made once as start-up makes it, with one
// account on an address where nothing listens: the first check fails at
// once and leaves the tray icon in its errors state.
class MainWindowEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        appInstance = GetModuleHandleA(nullptr);
        appContext.instance = appInstance;
        startSockets();
        std::string path = settingsPath();
        // Removes what an earlier run left, so the keys written next are the whole configuration.
        // They must be on disk before the window is created, as the first check uses them.
        DeleteFileA(path.c_str());
        WritePrivateProfileStringA("Property", "Server", "1", path.c_str());
        WritePrivateProfileStringA("Server 0", "Server", "127.0.0.101", path.c_str());
        WritePrivateProfileStringA("Server 0", "ID", "nobody", path.c_str());

        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = mainWindowProc;
        windowClass.hInstance = appInstance;
        windowClass.lpszClassName = MAIN_WINDOW_NAME;
        RegisterClassA(&windowClass);
        CreateWindowExA(0, MAIN_WINDOW_NAME, MAIN_WINDOW_NAME, WS_POPUP, 0, 0, 10, 10, nullptr,
                        nullptr, appInstance, nullptr);
        // The handle comes from the program's global, which is what the tests use, and not from
        // the result of CreateWindowExA.
        ASSERT_NE(mainWindow, nullptr);
        // The first check must be over before a test starts, or it could work on accounts that the
        // test replaces. The short pumping afterwards handles messages still in the queue.
        ASSERT_TRUE(pumpUntil([] { return checkBusy.load() == 0; }, 20000));
        pumpMessages(100);
    }

    void TearDown() override
    {
        // Open dialogs are cancelled before the main window goes away.
        closeDialogs();
        SendMessageA(mainWindow, WM_CLOSE, 0, 0);
        DestroyWindow(mainWindow);
    }
};

// The initialiser runs before main, so the environment is registered before the tests start.
// GoogleTest takes ownership and deletes it.
static ::testing::Environment* const mainWindowEnvironment =
    ::testing::AddGlobalTestEnvironment(new MainWindowEnvironment);
