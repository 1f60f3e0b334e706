// The quick view against a real POP3 server (Dovecot, user "ui"), the About
// box, and the start of the settings program.
#include "tests/ui/ui_support.h"
#include "tests/support/scripted_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "app/main_window.h"
#include "base/app_record.h"
#include "mail/account.h"
#include "resources/resource.h"
#include "ui/quick_view.h"
#include "ui/tray_menu.h"

namespace {

const char UNAVAILABLE[] = "Message is unavailable";
const char LOADING[] = "Loading the message...";

std::string environment(const char* name)
{
    char value[MAX_PATH] = "";
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? value : "";
}

// The Maildir of user "ui": messages are delivered in the order put.
class Mailbox {
public:
    Mailbox()
    {
        std::string home = environment("QUORVANE_DOVECOT_HOME");
        if (!home.empty() && home[0] == '/')
            home = "Z:" + home;
        directory = home + "/ui/Maildir";
    }
    void clear()
    {
        for (const char* sub : {"/new/", "/cur/"}) {
            WIN32_FIND_DATAA found;
            std::string folder = directory + sub;
            HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
            if (search == INVALID_HANDLE_VALUE)
                continue;
            do {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    DeleteFileA((folder + found.cFileName).c_str());
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
    }
    // The message's file name, by which remove finds it.
    std::string put(const std::string& message)
    {
        // Dovecot remembers a name's size from an earlier test, so no name
        // comes twice; the sequence keeps the order of delivery.
        static int sequence;
        char name[64];
        snprintf(name, sizeof name, "%010lu.M%06dP%lu.quorvane-ui",
                 (unsigned long)GetTickCount() / 1000 + 1500000000UL, ++sequence,
                 (unsigned long)GetCurrentProcessId());
        std::string temporary = directory + "/tmp/" + name;
        FILE* out = fopen(temporary.c_str(), "wb");
        EXPECT_NE(out, nullptr) << temporary;
        if (!out)
            return name;
        fwrite(message.data(), 1, message.size(), out);
        fclose(out);
        EXPECT_TRUE(MoveFileA(temporary.c_str(), (directory + "/new/" + name).c_str()));
        return name;
    }
    // Deletes the message as the server's own expunge would: its file goes,
    // wherever the server has moved it (new/, or cur/ with flags).
    void remove(const std::string& name)
    {
        for (const char* sub : {"/new/", "/cur/"}) {
            WIN32_FIND_DATAA found;
            std::string folder = directory + sub;
            HANDLE search = FindFirstFileA((folder + name + "*").c_str(), &found);
            if (search == INVALID_HANDLE_VALUE)
                continue;
            do {
                DeleteFileA((folder + found.cFileName).c_str());
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
    }

private:
    std::string directory;
};

std::string message(const char* sender, const char* id, const std::string& body)
{
    return std::string("Return-Path: <") + sender + ">\r\nMessage-ID: <" + id +
           ">\r\nFrom: " + sender + "\r\nSubject: quick view\r\n\r\n" + body;
}

struct QuickView {
    HWND window;
    std::string caption;
    std::string text;
};

BOOL CALLBACK collectQuickView(HWND window, LPARAM parameter)
{
    HWND text = GetDlgItem(window, IDC_QUICK_VIEW_TEXT);
    if (text && GetDlgItem(window, IDC_QUICK_VIEW_BUTTON))
        ((std::vector<QuickView>*)parameter)->push_back({window, windowText(window), windowText(text)});
    return TRUE;
}

std::vector<QuickView> quickViews()
{
    std::vector<QuickView> views;
    EnumThreadWindows(GetCurrentThreadId(), collectQuickView, (LPARAM)&views);
    return views;
}

// The tray menu as a right click builds it; it remembers what each row
// showed.
void buildMenu()
{
    HMENU menu = CreatePopupMenu();
    HMENU submenu = CreatePopupMenu();
    buildTrayMenu(menu, submenu, trayMenuItems);
    DestroyMenu(submenu);
    DestroyMenu(menu);
}

// Whether every fetch has ended and every view shows what it came to.
bool allLoaded()
{
    if (quickViewFetchesRunning() != 0)
        return false;
    for (const QuickView& view : quickViews())
        if (view.text == LOADING)
            return false;
    return true;
}

// Ten times what the slowest fetch here takes (the trickled one, 30 s).
const int FETCH_BOUND_MS = 300000;

// A row of the last menu built, chosen, and its fetch waited for.
void choose(int accountIndex, int messageIndex)
{
    SendMessageA(mainWindow, WM_COMMAND, CMD_QUICK_VIEW_BASE + accountIndex * 1000 + messageIndex, 0);
    EXPECT_TRUE(pumpUntil(allLoaded, FETCH_BOUND_MS));
    pumpMessages(100);
}

// The menu opened and a row of it chosen at once.
void pick(int accountIndex, int messageIndex)
{
    buildMenu();
    choose(accountIndex, messageIndex);
}

class QuickViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        address = environment("QUORVANE_DOVECOT_ADDRESS");
        if (address.empty())
            GTEST_SKIP() << "QUORVANE_DOVECOT_ADDRESS is not set";
        mailbox.clear();
    }
    void TearDown() override
    {
        closeDialogs();
        // A fetch that outlived its view still uses its account.
        EXPECT_TRUE(pumpUntil([] { return quickViewFetchesRunning() == 0; }, FETCH_BOUND_MS));
        installAccounts({});
        mailbox.clear();
    }
    // One account of user "ui", checked once so that its table is filled.
    Account* checkedAccount()
    {
        Account* account = installAccount(address.c_str(), "ui", "pw-ui");
        EXPECT_GE(account->check(), 0);
        return account;
    }
    std::string address;
    Mailbox mailbox;
};

TEST_F(QuickViewTest, PickShowsTheMessageUnderItsSender)
{
    std::string first = message("ann@a.test", "one@a.test", "Hello Ann.\r\n");
    std::string second = message("bob@b.test", "two@b.test", "Hello Bob.\r\nSecond line.\r\n");
    mailbox.put(first);
    mailbox.put(second);
    Account* account = checkedAccount();
    ASSERT_EQ(account->entryCount, 2);

    pick(0, 1);
    std::vector<QuickView> views = quickViews();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].caption, "bob@b.test");
    // From the first header line on: the server's status line is gone.
    EXPECT_EQ(views[0].text.substr(0, second.size()), second);
    EXPECT_TRUE(IsWindowVisible(views[0].window));

    SetWindowPos(views[0].window, nullptr, 0, 0, 520, 300, SWP_NOMOVE | SWP_NOZORDER);
    pumpMessages(200);
    saveWindowPicture("quick_view", views[0].window);
}

TEST_F(QuickViewTest, SamePickTwiceOpensTwoWindowsWithTheSameText)
{
    std::string only = message("cid@c.test", "three@c.test", "Twice.\r\n");
    mailbox.put(only);
    checkedAccount();
    pick(0, 0);
    pick(0, 0);
    std::vector<QuickView> views = quickViews();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_NE(views[0].window, views[1].window);
    for (const QuickView& view : views) {
        EXPECT_EQ(view.caption, "cid@c.test");
        EXPECT_EQ(view.text, only);
    }
}

TEST_F(QuickViewTest, AbsentEntryShowsThePlaceholderUnderAnEmptyCaption)
{
    mailbox.put(message("dee@d.test", "four@d.test", "Only one.\r\n"));
    checkedAccount();
    struct Absent {
        int account, message;
    };
    const Absent cases[] = {{0, 1}, {0, 255}, {0, 999}, {1, 0}, {15, 0}};
    for (const Absent& c : cases) {
        pick(c.account, c.message);
        std::vector<QuickView> views = quickViews();
        ASSERT_EQ(views.size(), 1u) << c.account << "," << c.message;
        EXPECT_EQ(views[0].caption, "") << c.account << "," << c.message;
        EXPECT_EQ(views[0].text, UNAVAILABLE) << c.account << "," << c.message;
        closeDialogs();
    }
}

TEST_F(QuickViewTest, RefusedLoginShowsThePlaceholderUnderTheSenderAndNoBox)
{
    mailbox.put(message("eve@e.test", "five@e.test", "Refused.\r\n"));
    Account* account = checkedAccount();
    lstrcpyA(account->password, "wrong");
    ErrorBoxWatcher errors;
    pick(0, 0);
    pumpMessages(300);
    std::vector<QuickView> views = quickViews();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].caption, "eve@e.test");
    EXPECT_EQ(views[0].text, UNAVAILABLE);
    EXPECT_TRUE(errors.texts().empty());
}

TEST_F(QuickViewTest, RunningCheckOfTheAccountIsNotWaitedFor)
{
    mailbox.put(message("fay@f.test", "six@f.test", "Busy.\r\n"));
    Account* account = checkedAccount();
    std::mutex held;
    held.lock();
    // Stands in for a check that holds the conversation on the worker.
    std::thread check([&] {
        std::lock_guard<std::mutex> conversation(account->conversationLock);
        std::lock_guard<std::mutex> until(held);
    });
    Sleep(100);
    buildMenu();
    auto start = std::chrono::steady_clock::now();
    SendMessageA(mainWindow, WM_COMMAND, CMD_QUICK_VIEW_BASE, 0);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(pumpUntil(allLoaded, FETCH_BOUND_MS));
    held.unlock();
    check.join();
    // The check holds until the view is open, so a view that waited for it
    // would never open; a wide bound still catches a wait that gives up.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 10000);
    std::vector<QuickView> views = quickViews();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].caption, "fay@f.test");
    EXPECT_EQ(views[0].text, UNAVAILABLE);
}

const char TRICKLE_HOST[] = "127.0.0.231";
// The test's own thread answers the probes only while it pumps, and under
// load its steps between pumps (the menu, reading the views) take seconds
// in Wine; a program that fetched on that thread would leave a probe
// unanswered for the whole retrieval, 42 s.
const int ANSWER_BOUND_MS = 10000;

// The server sends the status line of RETR and then a byte every three
// seconds for half a minute: the view opens at once and says it is loading,
// the program answers all the while, and the view closed during the fetch
// is gone at once, while the fetch ends its conversation on its own and
// touches no window.
TEST_F(QuickViewTest, TrickledRetrievalLeavesTheProgramAnsweringAndClosingAbandonsIt)
{
    startSockets();
    ScriptedServer server(TRICKLE_HOST, {
        send("+OK trickle\r\n"),
        expect("CAPA\r\n"),
        send("+OK\r\nUSER\r\n.\r\n"),
        expect("USER joe\r\n"),
        send("+OK\r\n"),
        expect("PASS secret\r\n"),
        send("+OK\r\n"),
        expect("LIST 1\r\n"),
        send("+OK 1 42\r\n"),
        expect("RETR 1\r\n"),
        send("+OK 42 octets\r\nMessage-ID: <slow@t.test>\r\n\r\nSlow"),
        trickle(" to come.\r\n.\r\n", 3000),
        expect("QUIT\r\n"),
        send("+OK\r\n"),
    });
    ASSERT_TRUE(server.listening());
    Account* account = installAccount(TRICKLE_HOST, "joe", "secret");
    MessageEntry* entry = new MessageEntry;
    entry->number = 1;
    entry->size = 42;
    lstrcpyA(entry->sender, "tom@t.test");
    lstrcpyA(entry->messageId, "slow@t.test");
    account->messages[0] = entry;
    account->entryCount = 1;
    account->messageCount = 1;

    std::atomic<bool> probing(true);
    std::atomic<int> answered(0);
    std::atomic<int> unanswered(0);
    std::thread prober([&] {
        while (probing) {
            DWORD_PTR result;
            if (SendMessageTimeoutA(mainWindow, WM_NULL, 0, 0, SMTO_NORMAL, ANSWER_BOUND_MS, &result))
                answered++;
            else
                unanswered++;
            Sleep(100);
        }
    });
    buildMenu();
    SendMessageA(mainWindow, WM_COMMAND, CMD_QUICK_VIEW_BASE, 0);
    std::vector<QuickView> opened = quickViews();
    pumpMessages(9000);
    std::vector<QuickView> loading = quickViews();
    ErrorBoxWatcher errors;
    HWND view = opened.empty() ? nullptr : opened[0].window;
    SendMessageA(view, WM_COMMAND, IDCANCEL, 0);
    bool closed = !IsWindow(view);
    bool ended = pumpUntil([] { return quickViewFetchesRunning() == 0; }, FETCH_BOUND_MS);
    pumpMessages(200);
    probing = false;
    prober.join();

    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].caption, "tom@t.test");
    EXPECT_EQ(opened[0].text, LOADING);
    ASSERT_EQ(loading.size(), 1u);
    EXPECT_EQ(loading[0].text, LOADING);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(ended);
    EXPECT_EQ(unanswered.load(), 0);
    EXPECT_GT(answered.load(), 0);
    EXPECT_TRUE(quickViews().empty());
    EXPECT_TRUE(errors.texts().empty());
    EXPECT_EQ(server.received(), "CAPA\r\nUSER joe\r\nPASS secret\r\nLIST 1\r\nRETR 1\r\nQUIT\r\n");
}

const std::vector<std::string> GONE = {"This message is no longer on the server."};

// Two messages of one size from one sender, so that once the first is
// deleted and the second takes its number only the Message-ID tells them
// apart: each row of the menu built before the deletion says its message is
// gone, and neither shows the other's text.
TEST_F(QuickViewTest, MessageDeletedOnTheServerSinceTheMenuSaysItIsGone)
{
    std::string first = mailbox.put(message("ivy@i.test", "gone-1@i.test", "Same body.\r\n"));
    mailbox.put(message("ivy@i.test", "gone-2@i.test", "Same body.\r\n"));
    Account* account = checkedAccount();
    ASSERT_EQ(account->entryCount, 2);
    buildMenu();
    mailbox.remove(first);
    // Row 0 is message 1, now the second message; row 1 is message 2, now none.
    for (int row : {0, 1}) {
        ErrorBoxWatcher errors;
        choose(0, row);
        EXPECT_EQ(errors.texts(), GONE) << row;
        EXPECT_TRUE(quickViews().empty()) << row;
        closeDialogs();
    }
}

// A check between the menu and the pick dropped the first message and moved
// the second to its slot: the first row says its message is gone (slot 0
// holds another now), the second finds its message in its new slot.
TEST_F(QuickViewTest, EntryDroppedOrMovedByACheckSinceTheMenu)
{
    std::string first = mailbox.put(message("jon@j.test", "moved-1@j.test", "First.\r\n"));
    std::string second = message("kim@k.test", "moved-2@k.test", "Second.\r\n");
    mailbox.put(second);
    Account* account = checkedAccount();
    buildMenu();
    mailbox.remove(first);
    EXPECT_GE(account->check(), 0);
    ASSERT_EQ(account->entryCount, 1);
    {
        ErrorBoxWatcher errors;
        choose(0, 0);
        EXPECT_EQ(errors.texts(), GONE);
        EXPECT_TRUE(quickViews().empty());
    }
    ErrorBoxWatcher errors;
    choose(0, 1);
    EXPECT_TRUE(errors.texts().empty());
    std::vector<QuickView> views = quickViews();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].caption, "kim@k.test");
    EXPECT_EQ(views[0].text, second);
}

// A check between the menu and the pick found the message under its
// unique-id at another size (a server that writes status headers into a
// message it has delivered): the row still shows it.
TEST_F(QuickViewTest, EntryWhoseSizeChangedUnderItsUniqueIdSinceTheMenu)
{
    std::string only = message("lea@l.test", "grown@l.test", "Grown.\r\n");
    mailbox.put(only);
    Account* account = checkedAccount();
    ASSERT_EQ(account->entryCount, 1);
    ASSERT_NE(account->messages[0]->uniqueId[0], '\0');
    buildMenu();
    {
        // Stands in for that check: the entry keeps its unique-id, and takes
        // the size the server lists now.
        std::lock_guard<std::mutex> table(account->tableLock);
        account->messages[0]->size += 21;
    }
    ErrorBoxWatcher errors;
    choose(0, 0);
    EXPECT_TRUE(errors.texts().empty());
    std::vector<QuickView> views = quickViews();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].caption, "lea@l.test");
    EXPECT_EQ(views[0].text, only);
}

bool heapsIntact()
{
    HANDLE heaps[64];
    DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; i++)
        if (!HeapValidate(heaps[i], 0, nullptr))
            return false;
    return true;
}

TEST_F(QuickViewTest, FourHundredLinesOfFullStopsStayInTheBuffer)
{
    // On the wire each of these lines gains a second full stop, and the
    // status line and the end mark come on top: 400 + bytes past the size.
    std::string body;
    for (int line = 0; line < 400; line++)
        body += ".\r\n";
    std::string dotted = message("gus@g.test", "seven@g.test", body);
    mailbox.put(dotted);
    Account* account = checkedAccount();
    ASSERT_EQ(account->entryCount, 1);
    MessageEntry entry;
    ASSERT_TRUE(account->copyEntry(0, &entry));
    ASSERT_EQ(entry.size, (int)dotted.size());

    pick(0, 0);
    std::vector<QuickView> views = quickViews();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].caption, "gus@g.test");
    std::string headers = dotted.substr(0, dotted.find("\r\n\r\n"));
    EXPECT_EQ(views[0].text.substr(0, headers.size()), headers);
    // Shown as written: one full stop a line, not the two of the wire.
    EXPECT_EQ(views[0].text.substr(headers.size(), 13), "\r\n\r\n.\r\n.\r\n.\r\n");
    EXPECT_LT(views[0].text.size(), dotted.size() + 300);
    EXPECT_TRUE(heapsIntact());
}

// A message of 6 MiB: the quick view shows its first 4 MiB, whatever size
// the server lists, and says at the end that the rest is not shown.
TEST_F(QuickViewTest, LongMessageIsShownInPartAndSaysSo)
{
    const char cut[] = "\r\n\r\n[The rest of this message is not shown.]";
    std::string line(78, 'w');
    line += "\r\n";
    std::string body;
    while (body.size() < (6u << 20))
        body += line;
    std::string long_ = message("ivy@i.test", "nine@i.test", body);
    mailbox.put(long_);
    checkedAccount();

    pick(0, 0);
    std::vector<QuickView> views = quickViews();
    ASSERT_EQ(views.size(), 1u);
    const std::string& text = views[0].text;
    std::string headers = long_.substr(0, long_.find("\r\n\r\n"));
    EXPECT_EQ(text.substr(0, headers.size()), headers);
    ASSERT_GT(text.size(), sizeof cut);
    EXPECT_EQ(text.substr(text.size() - (sizeof cut - 1)), cut);
    EXPECT_GT(text.size(), (4u << 20) - 100);
    EXPECT_LE(text.size(), (4u << 20) + 300 + sizeof cut);
    EXPECT_TRUE(heapsIntact());
}

TEST_F(QuickViewTest, TextFillsTheClientAreaWhenResized)
{
    mailbox.put(message("hal@h.test", "eight@h.test", "Resize me.\r\n"));
    checkedAccount();
    pick(0, 0);
    std::vector<QuickView> views = quickViews();
    ASSERT_EQ(views.size(), 1u);
    HWND window = views[0].window;
    for (SIZE size : {SIZE{300, 200}, SIZE{700, 500}}) {
        SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
        pumpMessages(50);
        RECT client;
        GetClientRect(window, &client);
        RECT text;
        GetWindowRect(GetDlgItem(window, IDC_QUICK_VIEW_TEXT), &text);
        MapWindowPoints(nullptr, window, (POINT*)&text, 2);
        EXPECT_EQ(text.left, 0);
        EXPECT_EQ(text.top, 0);
        EXPECT_EQ(text.right, client.right) << size.cx;
        EXPECT_EQ(text.bottom, client.bottom) << size.cy;
    }
}

const char ABOUT_CAPTION[] = "About - Quorvane 1.1";

TEST(AboutBox, OneAtATimeAndFreshAfterClosing)
{
    for (UINT closing : {(UINT)IDOK, (UINT)IDCANCEL, (UINT)WM_CLOSE}) {
        SendMessageA(mainWindow, WM_COMMAND, CMD_ABOUT, 0);
        SendMessageA(mainWindow, WM_COMMAND, CMD_ABOUT, 0);
        pumpMessages(100);
        std::vector<HWND> boxes = windowsTitled(ABOUT_CAPTION);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(IsWindowVisible(boxes[0]));
        if (closing == WM_CLOSE)
            SendMessageA(boxes[0], WM_CLOSE, 0, 0);
        else
            SendMessageA(boxes[0], WM_COMMAND, closing, 0);
        pumpMessages(50);
        EXPECT_FALSE(IsWindow(boxes[0])) << closing;
        EXPECT_EQ(aboutBoxOpen, 0);
    }
}

// Zembrale.exe is looked for beside the program (here the test program,
// which has none beside it), never in the current folder: one put there does
// not run, and the box tells that the settings program is missing.
TEST(SettingsProgram, MissingBesideTheProgramShowsTheBoxAndOneInTheCurrentFolderDoesNotRun)
{
    char previous[MAX_PATH];
    GetCurrentDirectoryA(sizeof previous, previous);
    char temporary[MAX_PATH];
    GetTempPathA(sizeof temporary, temporary);
    std::string other = std::string(temporary) + "quorvane-ui-other-folder";
    CreateDirectoryA(other.c_str(), nullptr);
    std::string planted = other + "\\Zembrale.exe";
    ASSERT_TRUE(CopyFileA(fakeClientPath().c_str(), planted.c_str(), FALSE));
    ASSERT_TRUE(SetCurrentDirectoryA(other.c_str()));

    const std::vector<std::string> expected = {
        "I cannot execute [Zembrale.exe] application.\n[Zembrale.exe] is missing, or corrupted"};
    {
        ErrorBoxWatcher errors;
        SendMessageA(mainWindow, WM_COMMAND, CMD_PROPERTY, 0);
        EXPECT_EQ(errors.texts(), expected) << "Property";
    }
    {
        ErrorBoxWatcher errors;
        SendMessageA(mainWindow, WM_TRAYNOTIFY, 1000, WM_LBUTTONDBLCLK);
        EXPECT_EQ(errors.texts(), expected) << "double click";
    }
    pumpMessages(500);
    EXPECT_EQ(GetFileAttributesA((planted + ".ran").c_str()), INVALID_FILE_ATTRIBUTES);
    SetCurrentDirectoryA(previous);
    DeleteFileA((planted + ".ran").c_str());
    DeleteFileA(planted.c_str());
    RemoveDirectoryA(other.c_str());
}

}  // namespace
