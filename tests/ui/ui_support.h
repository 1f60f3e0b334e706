// What the user-interface tests share: the program's main window made once
// for the whole run, accounts with known tables, a watcher that reads and
// dismisses error boxes, the fake mail client's trace, and screenshots.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// Runs this thread's messages for the given time.
void pumpMessages(int milliseconds);
// Runs messages until the condition holds or the time is out; its last value.
template <typename Condition>
bool pumpUntil(Condition condition, int milliseconds)
{
    for (int waited = 0; waited < milliseconds; waited += 20) {
        if (condition())
            return true;
        pumpMessages(20);
    }
    return condition();
}

// The directory of the test program, with a trailing backslash.
std::string programDirectory();
// The settings file the program reads and writes (beside the test program).
std::string settingsPath();

// Replaces the accounts by fresh ones, one per list of senders; a null list
// pointer leaves an empty slot. Each entry gets number m + 1 and size 100.
void installAccounts(const std::vector<const std::vector<std::string>*>& senders);
// One real account, with nothing in its table yet.
class Account;
Account* installAccount(const char* host, const char* user, const char* password);
void resetAlertSettings();

// Top-level windows of this process with the given caption.
std::vector<HWND> windowsTitled(const char* caption);
std::string windowText(HWND window);
// Sends IDCANCEL to every dialog of this thread, so each closes its own way.
void closeDialogs();

// Reads every "Error" box that comes up while it lives, and dismisses it.
class ErrorBoxWatcher {
public:
    ErrorBoxWatcher();
    ~ErrorBoxWatcher();
    // The texts of the boxes seen so far.
    std::vector<std::string> texts();
    // Whether a "Mail arrived" window existed when each box came up.
    std::vector<bool> arrivalOpenAtBox();

private:
    void run();
    std::atomic<bool> stopping;
    CRITICAL_SECTION lock;
    std::vector<std::string> seen;
    std::vector<bool> arrivalSeen;
    std::thread thread;
};

// The fake mail client writes its command line into this file when it runs.
std::string fakeClientPath();
std::string fakeClientTracePath();
void forgetFakeClient();
// Waits a while for the trace; true when the client ran.
bool fakeClientRan(int milliseconds);

// Saves the given screen rectangle as NAME.png in $QUORVANE_SCREENSHOTS;
// nothing when the variable is unset.
void saveScreenshot(const char* name, RECT area);
// Saves a window as it draws itself, frame and caption included, whatever
// decorates it on the screen.
void saveWindowPicture(const char* name, HWND window);

// The pixel at (x, y) of a window's client area.
COLORREF clientPixel(HWND window, int x, int y);
