// The "Mail arrived" window driven by the mouse and timer messages a user
// and the system would send it, and the alerts of a check that found mail.
#include "tests/ui/ui_support.h"

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "base/app_record.h"
#include "resources/resource.h"
#include "ui/arrival_window.h"

namespace {

// Sends the arrival window and the main window the messages they would get in use, and reads the
// effects from outside: window handles, pixels, the open flag, the saved position and the trace a
// fake mail client leaves when it runs. The first fixture opens the window directly; Alerts builds
// on it and goes through the main window's handling of a finished check instead. A trace outlives
// the start that made it, so it has to be forgotten before the next start is looked for.
const char ARRIVAL_CAPTION[] = "Mail arrived";
const char MAIL_CLIENT_ERROR[] =
    "Cannot execute mail application.\n Check the mail application with property setting.";

class ArrivalWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetAlertSettings();
        appContext.notify = 1;
        appContext.arrivalX = 120;
        appContext.arrivalY = 140;
        // A start of the mail client now runs the fake one, whose trace file proves it.
        lstrcpyA(appContext.mailClient, fakeClientPath().c_str());
        forgetFakeClient();
    }
    void TearDown() override
    {
        closeDialogs();
        resetAlertSettings();
        forgetFakeClient();
    }

    HWND open()
    {
        showArrivalWindow();
        pumpMessages(100);
        std::vector<HWND> windows = windowsTitled(ARRIVAL_CAPTION);
        // Null stands for no window and for several, so a test that gets a handle also knows it is
        // the only one.
        return windows.size() == 1 ? windows[0] : nullptr;
    }

    static bool isOpen() { return !windowsTitled(ARRIVAL_CAPTION).empty(); }

    static int savedPosition(const char* key)
    {
        // The default of -1 tells a key that was never written from a saved 0.
        return (int)GetPrivateProfileIntA("AVI      ", key, -1, settingsPath().c_str());
    }
};

TEST_F(ArrivalWindow, OpensAtTheSavedPlaceWithItsClientArea)
{
    HWND window = open();
    ASSERT_NE(window, nullptr);
    RECT place;
    GetWindowRect(window, &place);
    EXPECT_EQ(place.left, 120);
    EXPECT_EQ(place.top, 140);
    RECT client;
    GetClientRect(window, &client);
    // A client rectangle starts at 0,0, so right and bottom are its width and height.
    EXPECT_EQ(client.right, 146);
    EXPECT_EQ(client.bottom, 40);
    EXPECT_TRUE(GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);

    HWND animation = GetDlgItem(window, IDC_ARRIVAL_ANIMATION);
    ASSERT_NE(animation, nullptr);
    char className[32];
    GetClassNameA(animation, className, sizeof className);
    EXPECT_STREQ(className, "SysAnimate32");
    RECT clip;
    GetWindowRect(animation, &clip);
    // The rectangle is converted as two points, from screen to client coordinates. The animation
    // then spans x 94 to 144 of the 146 wide client area.
    MapWindowPoints(nullptr, window, (POINT*)&clip, 2);
    EXPECT_EQ(clip.left, 94);
    EXPECT_EQ(clip.right - clip.left, 50);
    EXPECT_EQ(clip.bottom - clip.top, 40);
}

TEST_F(ArrivalWindow, ReleaseOverAButton)
{
    struct Release {
        int downX, downY;  // where the left button went down (-1: no press)
        int x, y;          // where it came up
        bool clientStarts;
        bool closes;
    };
    // The rows pin the edges: button 0 takes x 4 to 45, button 1 takes x 46 to 87, both y 4 to 35.
    // The place of the release alone decides; a press elsewhere, or none, makes no difference.
    const Release cases[] = {
        {-1, -1, 45, 20, true, true},    // button 0, its last column
        {-1, -1, 46, 20, false, true},   // button 1, its first column
        {-1, -1, 4, 4, true, true},      // button 0, its first pixel
        {-1, -1, 87, 35, false, true},   // button 1, its last pixel
        {-1, -1, 46, 36, false, false},  // below both
        {-1, -1, 88, 20, false, false},  // right of both
        {20, 20, 60, 20, false, true},   // pressed over 0, released over 1
        {120, 20, 20, 20, true, true},   // pressed outside, released over 0
        {20, 20, 120, 20, false, false}, // pressed over 0, released outside
    };
    for (const Release& c : cases) {
        // The trace of the previous row would otherwise count as a start in this one.
        forgetFakeClient();
        HWND window = open();
        ASSERT_NE(window, nullptr);
        if (c.downX >= 0)
            SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.downX, c.downY));
        SendMessageA(window, WM_LBUTTONUP, 0, MAKELPARAM(c.x, c.y));
        pumpMessages(50);
        EXPECT_EQ(!IsWindow(window), c.closes) << c.x << "," << c.y;
        EXPECT_EQ(arrivalWindowOpen, c.closes ? 0 : 1) << c.x << "," << c.y;
        // A process needs time to start, so an expected start gets up to 5 seconds; where none is
        // expected, a short wait keeps the table quick.
        EXPECT_EQ(fakeClientRan(c.clientStarts ? 5000 : 300), c.clientStarts) << c.x << "," << c.y;
        // Rows that leave the window open need this, as the next row must begin with a new window.
        closeDialogs();
    }
}

TEST_F(ArrivalWindow, HoverAndPressFramesAndTheCapture)
{
    HWND window = open();
    ASSERT_NE(window, nullptr);
    SetForegroundWindow(window);
    pumpMessages(200);
    COLORREF highlight = GetSysColor(COLOR_BTNHIGHLIGHT);
    COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    COLORREF face = GetSysColor(COLOR_BTNFACE);

    // Button 0's frame: top-left (4, 4), bottom-right line at x = 46, y = 36.
    SendMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
    // A hovered button looks raised: highlight at its top left, shadow at its bottom right. A
    // pressed one has the two colours swapped.
    EXPECT_EQ(clientPixel(window, 4, 4), highlight);
    EXPECT_EQ(clientPixel(window, 46, 30), shadow);
    // The capture lets the window hear of the pointer after it has left, which the last step here
    // depends on.
    EXPECT_EQ(GetCapture(), window);

    SendMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(60, 20));
    // Button 0 has lost its frame. Column 46 serves both buttons: it was the right line of button
    // 0 and is now the left line of button 1.
    EXPECT_EQ(clientPixel(window, 4, 4), face);
    EXPECT_EQ(clientPixel(window, 46, 4), highlight);
    EXPECT_EQ(clientPixel(window, 88, 30), shadow);
    saveScreenshot("arrival_window", [&] {
        RECT r;
        GetWindowRect(window, &r);
        InflateRect(&r, 10, 10);
        return r;
    }());

    // No press was sent before this: the button flag carried by the move is enough to draw the
    // pressed frame.
    SendMessageA(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(60, 20));
    EXPECT_EQ(clientPixel(window, 46, 4), shadow);
    EXPECT_EQ(clientPixel(window, 88, 30), highlight);

    SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
    EXPECT_EQ(clientPixel(window, 4, 4), shadow);

    // A captured pointer left of the window arrives as a large unsigned x.
    SendMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(-5, 20));
    EXPECT_EQ(clientPixel(window, 4, 4), face);
    EXPECT_EQ(clientPixel(window, 46, 4), face);
    EXPECT_EQ(clientPixel(window, 88, 30), face);
    // Outside the buttons the capture has to be given up, or the window would keep taking the
    // mouse input meant for others.
    EXPECT_NE(GetCapture(), window);
    EXPECT_TRUE(IsWindow(window));
}

TEST_F(ArrivalWindow, PositionSavedOnCloseAndUsedByTheNextWindow)
{
    HWND window = open();
    ASSERT_NE(window, nullptr);
    // SWP_NOSIZE makes the two zeros for the size count for nothing; only the place changes.
    SetWindowPos(window, nullptr, 333, 222, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SendMessageA(window, WM_LBUTTONUP, 0, MAKELPARAM(60, 20));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(savedPosition("X"), 333);
    EXPECT_EQ(savedPosition("Y"), 222);

    window = open();
    ASSERT_NE(window, nullptr);
    RECT place;
    GetWindowRect(window, &place);
    // SetUp asked for 120, 140, so this place can only come from the closing of the first window.
    EXPECT_EQ(place.left, 333);
    EXPECT_EQ(place.top, 222);

    // Closed by a command rather than a button: saved just the same.
    SetWindowPos(window, nullptr, 150, 160, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SendMessageA(window, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(savedPosition("X"), 150);
    EXPECT_EQ(savedPosition("Y"), 160);
}

TEST_F(ArrivalWindow, OneWindowAtATime)
{
    HWND window = open();
    ASSERT_NE(window, nullptr);
    showArrivalWindow();
    showArrivalWindow();
    pumpMessages(100);
    EXPECT_EQ(windowsTitled(ARRIVAL_CAPTION).size(), 1u);
    // The first handle must survive: a further request neither adds a window nor replaces the one
    // that is open.
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(arrivalWindowOpen, 1);
    SendMessageA(window, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(arrivalWindowOpen, 0);
    EXPECT_NE(open(), nullptr);
}

TEST_F(ArrivalWindow, ClosesAtATickOnceNoMailWaits)
{
    HWND window = open();
    ASSERT_NE(window, nullptr);
    SetWindowPos(window, nullptr, 210, 230, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    appContext.totalMail = 2;
    // Ticks are sent by hand, so the test need not wait for the real timer. Several of them show
    // that waiting mail keeps the window open beyond the first.
    for (int tick = 0; tick < 3; tick++)
        SendMessageA(window, WM_TIMER, ARRIVAL_TIMER_ID, 0);
    pumpMessages(100);
    EXPECT_TRUE(IsWindow(window)) << "mail still waits";

    appContext.totalMail = 0;
    SendMessageA(window, WM_TIMER, ARRIVAL_TIMER_ID, 0);
    pumpMessages(100);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(arrivalWindowOpen, 0);
    // Closing by itself saves the position just as closing by the user does.
    EXPECT_EQ(savedPosition("X"), 210);
    EXPECT_EQ(savedPosition("Y"), 230);
}

// The alerts as the main window raises them when a check found new mail.
class Alerts : public ArrivalWindow {
protected:
    void checkDone(int newMail)
    {
        // The flag has to be set before the message, whose handler has finished by the time
        // SendMessageA returns.
        appContext.newMailFlag = newMail;
        SendMessageA(mainWindow, WM_CHECKDONE, 0, 0);
        pumpMessages(100);
    }
};

TEST_F(Alerts, EachFollowsItsOwnSetting)
{
    struct AlertCase {
        int newMail, isMail, notify;
        bool clientStarts, windowOpens;
    };
    // Each setting works without the other, and the last row shows that without new mail neither
    // alert comes, though both are on.
    const AlertCase cases[] = {
        {1, 1, 0, true, false},
        {1, 0, 1, false, true},
        {1, 1, 1, true, true},
        {1, 0, 0, false, false},
        {0, 1, 1, false, false},
    };
    for (const AlertCase& c : cases) {
        // A watcher for each row, so that the texts checked below belong to this row alone.
        ErrorBoxWatcher errors;
        forgetFakeClient();
        appContext.isMail = c.isMail;
        appContext.notify = c.notify;
        checkDone(c.newMail);
        EXPECT_EQ(fakeClientRan(c.clientStarts ? 5000 : 300), c.clientStarts)
            << c.newMail << c.isMail << c.notify;
        EXPECT_EQ(isOpen(), c.windowOpens) << c.newMail << c.isMail << c.notify;
        EXPECT_TRUE(errors.texts().empty());
        closeDialogs();
    }
}

TEST_F(Alerts, NewMailAgainWhileTheWindowIsOpenStartsTheClientButNoSecondWindow)
{
    // SetUp has already turned notify on, so both alerts are active here.
    appContext.isMail = 1;
    checkDone(1);
    ASSERT_TRUE(fakeClientRan(5000));
    // Without this the trace of the first start would satisfy the second check.
    forgetFakeClient();
    checkDone(1);
    EXPECT_TRUE(fakeClientRan(5000));
    EXPECT_EQ(windowsTitled(ARRIVAL_CAPTION).size(), 1u);
}

TEST_F(Alerts, ClientThatCannotRunShowsTheBoxBeforeTheWindow)
{
    ErrorBoxWatcher errors;
    // All three on; the platform plays its default sound for a missing file.
    appContext.isSound = 1;
    lstrcpyA(appContext.soundFile, "C:\\no\\such\\sound.wav");
    appContext.isMail = 1;
    lstrcpyA(appContext.mailClient, "C:\\no\\such\\client.exe");
    checkDone(1);
    // Exactly one box: the missing sound file adds none of its own.
    ASSERT_EQ(errors.texts(), std::vector<std::string>{MAIL_CLIENT_ERROR});
    // One entry for each box, telling whether the arrival window was open when it appeared. False
    // proves the order: the client is tried first, the window follows.
    EXPECT_EQ(errors.arrivalOpenAtBox(), std::vector<bool>{false});
    EXPECT_TRUE(isOpen()) << "opened once the box was dismissed";
}

TEST_F(Alerts, RunMailClientForcedStartsItWithMailOff)
{
    appContext.isMail = 0;
    // With mail off an unforced call starts nothing and still gives 1; 0 is kept for a start that
    // failed, as the last test shows.
    EXPECT_EQ(runMailClient(0), 1);
    EXPECT_FALSE(fakeClientRan(300));
    // The menu command starts the client although the setting is still off.
    SendMessageA(mainWindow, WM_COMMAND, CMD_RUN_MAIL_CLIENT, 0);
    ASSERT_TRUE(fakeClientRan(5000));
    // Started with no command line of its own: it gets its path alone.
    FILE* trace = fopen(fakeClientTracePath().c_str(), "rb");
    ASSERT_NE(trace, nullptr);
    char line[MAX_PATH * 2] = "";
    fgets(line, sizeof line, trace);
    fclose(trace);
    std::string commandLine = line;
    EXPECT_NE(commandLine.find("ui_fake_client.exe"), std::string::npos) << commandLine;
    // The search for a blank begins at the program name, since the folders before it may contain
    // blanks. A blank after the name would mean an argument.
    EXPECT_EQ(commandLine.find(' ', commandLine.find("ui_fake_client.exe")), std::string::npos)
        << commandLine;
}

TEST_F(Alerts, ForcedStartThatFailsShowsTheBoxToo)
{
    ErrorBoxWatcher errors;
    lstrcpyA(appContext.mailClient, "");
    EXPECT_EQ(runMailClient(1), 0);
    EXPECT_EQ(errors.texts(), std::vector<std::string>{MAIL_CLIENT_ERROR});
}

}  // namespace
