// Zembrale.exe run for real: a copy in a folder of its own, its dialog
// driven through window messages, the file it saves read back by
// loadSettings, and a stand-in for a running Quorvane that records the
// reload requests it gets.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/app_record.h"
#include "mail/account.h"
#include "settings/settings_program.h"
#include "tests/settings/settings_fixture.h"
#include "tests/support/conversation.h"
#include "zembrale/zembrale_resource.h"

namespace {

// A program's start under Wine, and its first check of a server that is
// not there, take a few seconds; a loaded machine stretches that.
const DWORD START_TIMEOUT_MS = 60000;
// A step usually takes well under a second, and up to about 2 s where Wine
// tears down a message box on a desktop without a window manager; a run
// with every job of the machine busy stretches that, so a step that does
// not hang gets ten times its longest usual time.
const DWORD STEP_TIMEOUT_MS = 30000;

struct ReceivedMessage {
    HWND window;
    UINT message;
    LPARAM lParam;
};
std::vector<ReceivedMessage> received;

LRESULT CALLBACK recordingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message >= WM_USER) {
        received.push_back({window, message, lParam});
        return 1;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND createTopLevel(const char* className, const char* title)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = recordingWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = className;
    RegisterClassA(&windowClass);
    return CreateWindowExA(0, className, title, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
}

template <typename Condition>
bool pumpUntil(Condition condition, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        if (condition()) return true;
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(10);
    }
}

std::string folderOf(const std::string& path)
{
    return path.substr(0, path.rfind('\\') + 1);
}

std::string windowText(HWND window)
{
    char text[1024] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string className(HWND window)
{
    char name[64] = "";
    GetClassNameA(window, name, sizeof name);
    return name;
}

// The tests' texts are ASCII.
std::string narrow(const wchar_t* text)
{
    std::string narrowed;
    for (const wchar_t* c = text; *c; ++c) narrowed += static_cast<char>(*c);
    return narrowed;
}

struct WindowSearch {
    DWORD processId;
    const char* title;
    HWND found;
};

BOOL CALLBACK matchDialog(HWND window, LPARAM parameter)
{
    WindowSearch* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == search->processId && className(window) == "#32770" &&
        windowText(window) == search->title && IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK collectStaticText(HWND child, LPARAM parameter)
{
    std::string* text = reinterpret_cast<std::string*>(parameter);
    if (className(child) == "Static") *text += windowText(child);
    return TRUE;
}

// One run of a copy of Zembrale.exe in a fresh folder, beside the
// Quorvane.INI it edits.
class ZembraleRun {
public:
    std::string folder;
    std::string iniPath;
    PROCESS_INFORMATION process = {};
    HWND dialog = nullptr;

    // Starts the copy with the given file, or with none when fileText is
    // null, and waits for its dialog. With a folder given, in a folder of
    // its own inside that one; with prepared set, the copy that is already
    // there, with its file.
    bool start(const char* fileText, const std::string& within = "", bool prepared = false)
    {
        static int runNumber;
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        if (prepared) {
            folder = within;
        } else {
            folder = (within.empty() ? std::string(temp) : within) + "zembrale-test-" +
                     std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++runNumber) + "\\";
        }
        CreateDirectoryA(folder.c_str(), nullptr);
        std::string program = folder + "Zembrale.exe";
        std::string built = folderOf(programSettingsPath()) + "..\\bin\\Zembrale.exe";
        if (!prepared && !CopyFileA(built.c_str(), program.c_str(), FALSE)) return false;
        iniPath = folder + "Quorvane.INI";
        if (fileText) writeTextFile(iniPath, fileText);

        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        std::string commandLine = "\"" + program + "\"";
        if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                            folder.c_str(), &startup, &process))
            return false;
        pumpUntil([this] { return (dialog = findDialog(SETTINGS_DIALOG_TITLE)) != nullptr; },
                  START_TIMEOUT_MS);
        return dialog != nullptr;
    }

    ~ZembraleRun()
    {
        if (process.hProcess) {
            if (dialog) PostMessageA(dialog, WM_CLOSE, 0, 0);
            if (WaitForSingleObject(process.hProcess, STEP_TIMEOUT_MS) != WAIT_OBJECT_0)
                TerminateProcess(process.hProcess, 1);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
        removeFile(iniPath);
        DeleteFileA((folder + "Zembrale.exe").c_str());
        RemoveDirectoryA(folder.c_str());
    }

    HWND findDialog(const char* title)
    {
        WindowSearch search = {process.dwProcessId, title, nullptr};
        EnumWindows(matchDialog, reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    HWND item(int id) { return GetDlgItem(dialog, id); }
    void setText(int id, const std::string& text) { SetDlgItemTextA(dialog, id, text.c_str()); }
    // WM_GETTEXT, since GetWindowText does not ask a control of another
    // process for its text.
    std::string text(int id)
    {
        wchar_t text[1024] = L"";
        SendMessageW(item(id), WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
        return narrow(text);
    }
    void check(int id) { SendMessageA(item(id), BM_SETCHECK, BST_CHECKED, 0); }

    // Posted, so that a message box the click opens does not block the test.
    void click(int id)
    {
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(item(id)));
    }

    void selectAccount(int index)
    {
        SendMessageA(item(IDC_ACCOUNT_LIST), LB_SETCURSEL, index, 0);
        // Sent, so that it is handled before this returns: a selection opens
        // no message box, and a message sent from another thread may be
        // handled before one posted ahead of it.
        DWORD_PTR answer;
        LRESULT handled = SendMessageTimeoutA(dialog, WM_COMMAND, MAKEWPARAM(IDC_ACCOUNT_LIST, LBN_SELCHANGE),
                                             reinterpret_cast<LPARAM>(item(IDC_ACCOUNT_LIST)), SMTO_NORMAL,
                                             STEP_TIMEOUT_MS, &answer);
        EXPECT_NE(handled, 0) << "the dialog did not answer the choice of account " << index;
    }

    int accountLines() { return static_cast<int>(SendMessageA(item(IDC_ACCOUNT_LIST), LB_GETCOUNT, 0, 0)); }

    // Asked in UTF-16, the form in which a list box's text crosses processes.
    std::string accountLine(int index)
    {
        wchar_t line[256] = L"";
        SendMessageW(item(IDC_ACCOUNT_LIST), LB_GETTEXT, index, reinterpret_cast<LPARAM>(line));
        return narrow(line);
    }

    // Returns once the dialog has handled everything posted to it so far.
    bool settle()
    {
        DWORD_PTR answer;
        bool done = false;
        pumpUntil([&] {
            done = SendMessageTimeoutA(dialog, WM_NULL, 0, 0, SMTO_NORMAL, 50, &answer) != 0;
            return done;
        }, STEP_TIMEOUT_MS);
        return done;
    }

    void addAccount(const std::string& host, const std::string& userId, const std::string& password)
    {
        setText(IDC_HOST, host);
        setText(IDC_USER_ID, userId);
        setText(IDC_PASSWORD, password);
        click(IDC_ADD);
        settle();
    }

    // The text of the message box that the last click opened, which is then
    // closed; "(no message box)" when none opened.
    std::string takeMessageBox()
    {
        HWND box = nullptr;
        pumpUntil([&] { return (box = findDialog(MESSAGE_BOX_TITLE)) != nullptr; }, STEP_TIMEOUT_MS);
        if (!box) return "(no message box)";
        std::string text;
        EnumChildWindows(box, collectStaticText, reinterpret_cast<LPARAM>(&text));
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        pumpUntil([&] { return !IsWindow(box); }, STEP_TIMEOUT_MS);
        settle();
        return text;
    }

    bool saveAndWait(HWND quorvane)
    {
        setText(IDC_STATUS, "");
        click(IDC_SAVE);
        return pumpUntil([&] {
            if (quorvane) return !received.empty();
            return text(IDC_STATUS) == "Settings saved.";
        }, STEP_TIMEOUT_MS);
    }
};

class ZembraleTest : public ::testing::Test {
protected:
    std::string programPath = programSettingsPath();

    void SetUp() override { received.clear(); }

    void TearDown() override
    {
        appContext.releaseAccounts();
        removeFile(programPath);
        for (HWND window : windows) DestroyWindow(window);
    }

    HWND window(const char* className, const char* title)
    {
        HWND created = createTopLevel(className, title);
        windows.push_back(created);
        return created;
    }

    // loadSettings on a copy of the file that the run saved.
    void loadSaved(const ZembraleRun& run)
    {
        writeTextFile(programPath, readTextFile(run.iniPath));
        loadProgramSettings();
    }

    std::vector<HWND> windows;
};

std::string sixteenAccountFile()
{
    std::string text = "[Property]\r\nServer=16\r\nTimer=9\r\n";
    for (int n = 0; n < 16; ++n)
        text += "[Server " + std::to_string(n) + "]\r\nServer=host" + std::to_string(n) +
                "\r\nID=user" + std::to_string(n) + "\r\n";
    return text;
}

TEST_F(ZembraleTest, ShowsTheFileAndSavesWhatLoadSettingsReads)
{
    HWND decoyByTitle = window("Quorvane - Decoy", MAIN_WINDOW_NAME);
    HWND decoyByClass = window(MAIN_WINDOW_NAME, "Quorvane");
    HWND quorvane = window(MAIN_WINDOW_NAME, MAIN_WINDOW_NAME);
    ASSERT_TRUE(decoyByTitle && decoyByClass && quorvane);

    ZembraleRun run;
    ASSERT_TRUE(run.start("[Property]\r\nServer=1\r\nTimer=7\r\nIsMail=1\r\nMail=C:\\old\\mail.exe\r\n"
                          "Custom=kept\r\n"
                          "[Server 0]\r\nServer=pop.old.example\r\nID=olduser\r\nStatus=1\r\n"
                          "[AVI      ]\r\nX=-12\r\nY=30\r\n"));
    EXPECT_EQ(run.text(IDC_INTERVAL), "7");
    EXPECT_EQ(run.text(IDC_MAIL_CLIENT), "C:\\old\\mail.exe");
    EXPECT_EQ(SendMessageA(run.item(IDC_MAIL_ON), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageA(run.item(IDC_SOUND_ON), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    ASSERT_EQ(run.accountLines(), 1);
    EXPECT_EQ(run.accountLine(0), "olduser @ pop.old.example");
    EXPECT_TRUE(GetWindowLongA(run.item(IDC_PASSWORD), GWL_STYLE) & ES_PASSWORD);

    run.selectAccount(0);
    EXPECT_EQ(run.text(IDC_HOST), "pop.old.example");
    run.setText(IDC_HOST, "host0");
    run.setText(IDC_USER_ID, "user0");
    run.setText(IDC_PASSWORD, "");
    run.click(IDC_CHANGE);
    run.settle();
    const std::string password31 = "abcdefghijklmnopqrstuvwxyz01234";
    for (int n = 1; n < 16; ++n)
        run.addAccount("host" + std::to_string(n), "user" + std::to_string(n),
                       n == 1 ? "p" : n == 15 ? password31 : "pw" + std::to_string(n));
    ASSERT_EQ(run.accountLines(), 16);
    run.check(IDC_SOUND_ON);
    run.setText(IDC_SOUND_FILE, "C:\\sounds\\ding ding.wav");
    run.setText(IDC_MAIL_CLIENT, "C:\\Program Files\\Mail\\mail.exe");
    run.check(IDC_NOTIFY);
    run.setText(IDC_INTERVAL, "12");

    ASSERT_TRUE(run.saveAndWait(quorvane));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].window, quorvane);
    EXPECT_EQ(received[0].message, WM_RELOADSETTINGS_ID);
    EXPECT_EQ(received[0].lParam, 1);

    loadSaved(run);
    EXPECT_EQ(appContext.isSound, 1);
    EXPECT_STREQ(appContext.soundFile, "C:\\sounds\\ding ding.wav");
    EXPECT_EQ(appContext.isMail, 1);
    EXPECT_STREQ(appContext.mailClient, "C:\\Program Files\\Mail\\mail.exe");
    EXPECT_EQ(appContext.notify, 1);
    EXPECT_EQ(appContext.timerMinutes, 12);
    EXPECT_EQ(appContext.arrivalX, -12);
    EXPECT_EQ(appContext.arrivalY, 30);
    ASSERT_EQ(appContext.accountCount, 16);
    for (int n = 0; n < 16; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(std::string(appContext.accounts[n]->host), "host" + std::to_string(n));
        EXPECT_EQ(std::string(appContext.accounts[n]->userId), "user" + std::to_string(n));
        std::string password = n == 0 ? "" : n == 1 ? "p" : n == 15 ? password31 : "pw" + std::to_string(n);
        EXPECT_EQ(std::string(appContext.accounts[n]->password), password);
    }
    std::string saved = readTextFile(run.iniPath);
    EXPECT_NE(saved.find("Custom=kept\r\n"), std::string::npos) << saved;
    EXPECT_NE(sectionLines(saved, "Server 0").find("Status=1\r\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find(password31), std::string::npos);
}

TEST_F(ZembraleTest, StartsWithoutAFileAndSavesWithoutARunningCopy)
{
    HWND decoyByTitle = window("Quorvane - Decoy", MAIN_WINDOW_NAME);
    ZembraleRun run;
    ASSERT_TRUE(run.start(nullptr));
    EXPECT_EQ(run.text(IDC_INTERVAL), "5");
    EXPECT_EQ(run.accountLines(), 0);
    run.addAccount("pop.example.com", "alice", "secret");

    ASSERT_TRUE(run.saveAndWait(nullptr));
    pumpUntil([] { return false; }, 300);
    EXPECT_TRUE(received.empty());
    (void)decoyByTitle;

    loadSaved(run);
    EXPECT_EQ(appContext.timerMinutes, 5);
    ASSERT_EQ(appContext.accountCount, 1);
    EXPECT_STREQ(appContext.accounts[0]->password, "secret");
}

// An address as the user id, a password of 255 characters as a password
// manager makes them and a server name of 253 characters are saved whole,
// the password protected, and Quorvane reads them as they were entered. A
// user id longer than a USER command holds is refused with a message.
TEST_F(ZembraleTest, LongAddressPasswordAndHostAreSavedWhole)
{
    const std::string host = std::string(63, 'x') + "." + std::string(63, 'y') + "." + std::string(63, 'z') +
                             "." + std::string(61, 'w');
    const std::string address = "christopher.montgomery@outlook.com";
    std::string password;
    for (int n = 0; n < 255; ++n) password += static_cast<char>('!' + n % 94);
    ASSERT_EQ(host.size(), 253u);
    ASSERT_EQ(address.size(), 34u);

    ZembraleRun run;
    ASSERT_TRUE(run.start(nullptr));
    run.addAccount(host, std::string(255, 'u'), "pw");
    EXPECT_EQ(run.takeMessageBox(),
              "The user id may have at most 248 characters: a longer one does not fit the USER command of POP3.");
    run.click(IDC_TEST);
    EXPECT_EQ(run.takeMessageBox(),
              "The user id may have at most 248 characters: a longer one does not fit the USER command of POP3.");
    EXPECT_EQ(run.accountLines(), 0);
    run.addAccount(host, address, password);
    ASSERT_EQ(run.accountLines(), 1);
    run.selectAccount(0);
    EXPECT_EQ(run.text(IDC_HOST), host);
    EXPECT_EQ(run.text(IDC_USER_ID), address);
    ASSERT_TRUE(run.saveAndWait(nullptr));

    std::string saved = readTextFile(run.iniPath);
    EXPECT_EQ(sectionLines(saved, "Server 0").find("Server=" + host + "\r\nID=" + address +
                                                   "\r\nProtectedPassword="),
              0u) << saved;
    EXPECT_EQ(saved.find(password), std::string::npos) << saved;
    loadSaved(run);
    ASSERT_EQ(appContext.accountCount, 1);
    EXPECT_EQ(appContext.accounts[0]->settingsError, 0);
    EXPECT_EQ(std::string(appContext.accounts[0]->host), host);
    EXPECT_EQ(std::string(appContext.accounts[0]->userId), address);
    EXPECT_EQ(std::string(appContext.accounts[0]->password), password);
}

// The names in folder but "." and "..", sorted.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// Nested folders whose innermost has a path of the given length with its
// closing backslash; removed with what is left in them.
struct DeepFolder {
    std::vector<std::string> levels;
    std::string path;

    explicit DeepFolder(size_t length)
    {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        path = std::string(temp) + "deep-" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(path.c_str(), nullptr);
        levels.push_back(path);
        while (path.size() < length) {
            size_t room = length - path.size() - 1;
            path += std::string(room > 60 ? 60 : room, 'd') + "\\";
            CreateDirectoryA(path.c_str(), nullptr);
            levels.push_back(path);
        }
    }

    ~DeepFolder()
    {
        for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
            for (const std::string& name : filesIn(*level)) DeleteFileA((*level + name).c_str());
            RemoveDirectoryA(level->c_str());
        }
    }
};

// The text of the dialog of the process titled title, which is then closed;
// "(no message box)" when none opened.
std::string takeProcessBox(DWORD processId, const char* title)
{
    WindowSearch search = {processId, title, nullptr};
    pumpUntil([&] {
        EnumWindows(matchDialog, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
    }, START_TIMEOUT_MS);
    if (!search.found) return "(no message box)";
    std::string text;
    EnumChildWindows(search.found, collectStaticText, reinterpret_cast<LPARAM>(&text));
    PostMessageA(search.found, WM_COMMAND, IDOK, 0);
    return text;
}

// Quorvane.exe started in folder, which is also its current folder.
PROCESS_INFORMATION startQuorvane(const std::string& folder)
{
    PROCESS_INFORMATION process = {};
    std::string program = folder + "Quorvane.exe";
    std::string built = folderOf(programSettingsPath()) + "..\\bin\\Quorvane.exe";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    std::string commandLine = "\"" + program + "\"";
    if (CopyFileA(built.c_str(), program.c_str(), FALSE))
        CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                       &startup, &process);
    return process;
}

void endProcess(PROCESS_INFORMATION& process)
{
    if (!process.hProcess) return;
    HWND window = FindWindowA(MAIN_WINDOW_NAME, MAIN_WINDOW_NAME);
    if (window) PostMessageA(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.hProcess, STEP_TIMEOUT_MS) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}

// Both programs form the settings file's path by one rule. Beside programs
// whose paths have 255 characters, Quorvane reads the file that Zembrale
// wrote and writes its status into it; at 256, where the file's copy would
// not fit MAX_PATH, each says so and neither reads or writes any file.
TEST_F(ZembraleTest, BothProgramsUseOneSettingsPathOrSayItDoesNotFit)
{
    {
        DeepFolder deep(255 - strlen("Zembrale.exe"));
        std::string built = folderOf(programSettingsPath()) + "..\\bin\\Zembrale.exe";
        ASSERT_TRUE(CopyFileA(built.c_str(), (deep.path + "Zembrale.exe").c_str(), FALSE));
        ZembraleRun run;
        ASSERT_TRUE(run.start(nullptr, deep.path, true));
        run.addAccount("127.0.0.205", "joe", "secret");
        ASSERT_TRUE(run.saveAndWait(nullptr));
        ASSERT_EQ(run.iniPath.size(), 255u);
        EXPECT_EQ(sectionLines(readTextFile(run.iniPath), "Server 0").find("Server=127.0.0.205\r\nID=joe\r\n"), 0u);

        PROCESS_INFORMATION quorvane = startQuorvane(deep.path);
        ASSERT_TRUE(quorvane.hProcess);
        EXPECT_TRUE(pumpUntil([&] {
            return sectionLines(readTextFile(run.iniPath), "Server 0").find("Status=0\r\n") != std::string::npos;
        }, START_TIMEOUT_MS)) << readTextFile(run.iniPath);
        endProcess(quorvane);
    }
    {
        DeepFolder deep(256 - strlen("Zembrale.exe"));
        std::string built = folderOf(programSettingsPath()) + "..\\bin\\Zembrale.exe";
        ASSERT_TRUE(CopyFileA(built.c_str(), (deep.path + "Zembrale.exe").c_str(), FALSE));
        {
            ZembraleRun run;
            ASSERT_TRUE(run.start(nullptr, deep.path, true));
            EXPECT_EQ(run.takeMessageBox(), SETTINGS_PATH_TOO_LONG);
            EXPECT_EQ(run.text(IDC_STATUS), "The settings cannot be saved from this folder.");
            run.addAccount("127.0.0.205", "joe", "secret");
            run.click(IDC_SAVE);
            EXPECT_EQ(run.takeMessageBox(), SETTINGS_PATH_TOO_LONG);
            EXPECT_EQ(run.text(IDC_STATUS), "The settings were not saved.");
        }
        // Without Zembrale.exe, which the run took with its folder.
        CreateDirectoryA(deep.path.c_str(), nullptr);
        PROCESS_INFORMATION quorvane = startQuorvane(deep.path);
        ASSERT_TRUE(quorvane.hProcess);
        EXPECT_EQ(takeProcessBox(quorvane.dwProcessId, "Error"), SETTINGS_PATH_TOO_LONG);
        endProcess(quorvane);

        EXPECT_EQ(filesIn(deep.path), std::vector<std::string>{"Quorvane.exe"});
    }
}

TEST_F(ZembraleTest, RemovedAccountLosesItsSection)
{
    ZembraleRun run;
    ASSERT_TRUE(run.start("[Property]\r\nServer=3\r\n"
                          "[Server 0]\r\nServer=a\r\nID=a\r\n"
                          "[Server 1]\r\nServer=b\r\nID=b\r\n"
                          "[Server 2]\r\nServer=c\r\nID=c\r\n"
                          "[Server 5]\r\nServer=the user's own\r\n"));
    run.selectAccount(1);
    run.click(IDC_REMOVE);
    run.settle();
    ASSERT_EQ(run.accountLines(), 2);
    ASSERT_TRUE(run.saveAndWait(nullptr));

    std::string saved = readTextFile(run.iniPath);
    EXPECT_EQ(sectionLines(saved, "Server 2"), "(no section)") << saved;
    EXPECT_EQ(sectionLines(saved, "Server 5"), "Server=the user's own\r\n");
    loadSaved(run);
    ASSERT_EQ(appContext.accountCount, 2);
    EXPECT_STREQ(appContext.accounts[0]->host, "a");
    EXPECT_STREQ(appContext.accounts[1]->host, "c");
}

TEST_F(ZembraleTest, BadInputIsRefusedWithAMessageAndNothingIsSaved)
{
    HWND quorvane = window(MAIN_WINDOW_NAME, MAIN_WINDOW_NAME);
    const std::string original = sixteenAccountFile();
    ZembraleRun run;
    ASSERT_TRUE(run.start(original.c_str()));
    ASSERT_EQ(run.accountLines(), 16);

    run.addAccount("host16", "user16", "pw");
    EXPECT_EQ(run.takeMessageBox(), "At most 16 accounts can be set up.");
    EXPECT_EQ(run.accountLines(), 16);

    struct AccountCase {
        std::string host, userId, password;
        const char* message;
    };
    const AccountCase accountCases[] = {
        {"", "user0", "pw", "Enter the name or address of the POP3 server."},
        {std::string(254, 'h'), "user0", "pw", "The server name may have at most 253 characters."},
        {"host0", std::string(255, 'u'), "pw",
         "The user id may have at most 248 characters: a longer one does not fit the USER command of POP3."},
        {"host0", "user0", std::string(256, 'p'), "The password may have at most 255 characters."},
        {"host0", "user0\r\nPASS x", "pw", "The user id may not hold line breaks or other control characters."},
        {"host0", "user0", "pw\r\nDELE 1", "The password may not hold line breaks or other control characters."},
    };
    run.selectAccount(0);
    for (const AccountCase& c : accountCases) {
        SCOPED_TRACE(c.message);
        run.setText(IDC_HOST, c.host);
        run.setText(IDC_USER_ID, c.userId);
        run.setText(IDC_PASSWORD, c.password);
        run.click(IDC_CHANGE);
        EXPECT_EQ(run.takeMessageBox(), c.message);
        EXPECT_EQ(run.accountLine(0), "user0 @ host0");
    }

    const char* intervals[] = {"0", "", "abc", "1.5", "-3", "35792"};
    for (const char* interval : intervals) {
        SCOPED_TRACE(interval);
        run.setText(IDC_INTERVAL, interval);
        run.click(IDC_SAVE);
        EXPECT_EQ(run.takeMessageBox(),
                  "The check interval must be a whole number of minutes from 1 to 35791.");
    }
    run.setText(IDC_INTERVAL, "10");
    run.setText(IDC_SOUND_FILE, std::string(255, 's'));
    run.click(IDC_SAVE);
    EXPECT_EQ(run.takeMessageBox(), "The path of the sound file may have at most 254 characters.");

    pumpUntil([] { return false; }, 300);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(readTextFile(run.iniPath), original);

    // What was refused never reached the record: a good save keeps the
    // sixteen accounts as they were.
    run.setText(IDC_SOUND_FILE, "");
    ASSERT_TRUE(run.saveAndWait(quorvane));
    loadSaved(run);
    EXPECT_EQ(appContext.timerMinutes, 10);
    ASSERT_EQ(appContext.accountCount, 16);
    for (int n = 0; n < 16; ++n) {
        EXPECT_EQ(std::string(appContext.accounts[n]->host), "host" + std::to_string(n));
        EXPECT_EQ(std::string(appContext.accounts[n]->userId), "user" + std::to_string(n));
    }
}

// A settings file that cannot be replaced: Zembrale says why, does not say
// "Settings saved.", asks no reload and leaves the file as it was; once the
// obstacle is gone the same Save succeeds.
TEST_F(ZembraleTest, SaveThatCannotWriteSaysSoAndChangesNothing)
{
    HWND quorvane = window(MAIN_WINDOW_NAME, MAIN_WINDOW_NAME);
    const std::string original = "[Property]\r\nServer=1\r\nTimer=7\r\n[Server 0]\r\nServer=a\r\nID=ann\r\n";
    ZembraleRun run;
    ASSERT_TRUE(run.start(original.c_str()));
    run.setText(IDC_INTERVAL, "12");

    ASSERT_TRUE(SetFileAttributesA(run.iniPath.c_str(), FILE_ATTRIBUTE_READONLY));
    run.click(IDC_SAVE);
    EXPECT_EQ(run.takeMessageBox(), "The settings were not saved to " + run.iniPath + ": the file is read-only.");
    EXPECT_EQ(run.text(IDC_STATUS), "The settings were not saved.");
    SetFileAttributesA(run.iniPath.c_str(), FILE_ATTRIBUTE_NORMAL);

    // Another program holds the file open without letting it be replaced.
    HANDLE holder = CreateFileA(run.iniPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    run.click(IDC_SAVE);
    EXPECT_EQ(run.takeMessageBox(), "The settings were not saved to " + run.iniPath +
                                        ": it could not be replaced: another program holds it open, "
                                        "or it may not be changed.");
    EXPECT_EQ(run.text(IDC_STATUS), "The settings were not saved.");
    CloseHandle(holder);

    pumpUntil([] { return false; }, 300);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(readTextFile(run.iniPath), original);
    EXPECT_FALSE(fileExists(run.iniPath + ".new"));

    ASSERT_TRUE(run.saveAndWait(quorvane));
    EXPECT_EQ(run.text(IDC_STATUS), "Settings saved.");
    EXPECT_NE(readTextFile(run.iniPath).find("Timer=12\r\n"), std::string::npos);
}

// The user's Run value "Quorvane", or "(none)".
std::string runValue()
{
    char data[512] = "";
    DWORD size = sizeof data;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return "(none)";
    LONG found = RegQueryValueExA(key, "Quorvane", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return found == ERROR_SUCCESS ? data : "(none)";
}

void setRunValue(const std::string& data)
{
    HKEY key;
    RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0,
                    KEY_SET_VALUE, nullptr, &key, nullptr);
    if (data == "(none)")
        RegDeleteValueA(key, "Quorvane");
    else
        RegSetValueExA(key, "Quorvane", 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>(data.size() + 1));
    RegCloseKey(key);
}

// The check box writes and removes the Run value at once, with the quoted
// path of the Quorvane.exe beside it, and shows what the registry holds
// when the dialog opens, also a value that another program wrote.
TEST_F(ZembraleTest, StartWithWindowsFollowsTheRegistry)
{
    const std::string before = runValue();
    setRunValue("(none)");
    {
        ZembraleRun run;
        ASSERT_TRUE(run.start(nullptr));
        EXPECT_EQ(SendMessageA(run.item(IDC_START_WITH_WINDOWS), BM_GETCHECK, 0, 0), BST_UNCHECKED);

        // Nothing to start while Quorvane.exe is not beside it.
        run.check(IDC_START_WITH_WINDOWS);
        run.click(IDC_START_WITH_WINDOWS);
        EXPECT_EQ(run.takeMessageBox(),
                  "Quorvane.exe is not in the folder of Zembrale.exe: there is nothing to start with Windows.");
        EXPECT_EQ(SendMessageA(run.item(IDC_START_WITH_WINDOWS), BM_GETCHECK, 0, 0), BST_UNCHECKED);
        EXPECT_EQ(runValue(), "(none)");

        writeTextFile(run.folder + "Quorvane.exe", "a program");
        run.check(IDC_START_WITH_WINDOWS);
        run.click(IDC_START_WITH_WINDOWS);
        EXPECT_TRUE(pumpUntil([&] { return run.text(IDC_STATUS) == "Quorvane will start with Windows."; },
                              STEP_TIMEOUT_MS));
        EXPECT_EQ(runValue(), "\"" + run.folder + "Quorvane.exe\"");
        EXPECT_EQ(SendMessageA(run.item(IDC_START_WITH_WINDOWS), BM_GETCHECK, 0, 0), BST_CHECKED);

        SendMessageA(run.item(IDC_START_WITH_WINDOWS), BM_SETCHECK, BST_UNCHECKED, 0);
        run.click(IDC_START_WITH_WINDOWS);
        EXPECT_TRUE(pumpUntil([&] { return run.text(IDC_STATUS) == "Quorvane will not start with Windows."; },
                              STEP_TIMEOUT_MS));
        EXPECT_EQ(runValue(), "(none)");
        DeleteFileA((run.folder + "Quorvane.exe").c_str());
    }
    setRunValue("\"C:\\Users\\me\\AppData\\Local\\Programs\\Quorvane\\Quorvane.exe\"");
    {
        ZembraleRun run;
        ASSERT_TRUE(run.start(nullptr));
        EXPECT_EQ(SendMessageA(run.item(IDC_START_WITH_WINDOWS), BM_GETCHECK, 0, 0), BST_CHECKED);
    }
    setRunValue(before);
}

// A folder that tests/settings/scenario_disk_failures.py prepared, named by
// the variable; the test is skipped without it.
std::string preparedFolder(const char* variable)
{
    char folder[MAX_PATH] = "";
    GetEnvironmentVariableA(variable, folder, sizeof folder);
    return folder;
}

// A disk that fills up while Zembrale saves: first so full that no copy can
// be made, then with room for the copy but not for what the save adds. Both
// times Zembrale says so and the file stays whole as it was.
TEST_F(ZembraleTest, FullDisk)
{
    std::string disk = preparedFolder("QUORVANE_FULL_DISK");
    if (disk.empty()) GTEST_SKIP() << "run by scenario_disk_failures.py";
    std::string original = "[Property]\r\nServer=1\r\nTimer=7\r\n[Server 0]\r\nServer=a\r\nID=ann\r\n[Mine]\r\n";
    for (int n = 0; original.size() < 7000; ++n) original += "Key" + std::to_string(n) + "=a value of the user's\r\n";
    ZembraleRun run;
    ASSERT_TRUE(run.start(original.c_str(), disk));
    for (int n = 1; n < 16; ++n) run.addAccount("host" + std::to_string(n), "user" + std::to_string(n), "pw");
    run.setText(IDC_SOUND_FILE, "C:\\" + std::string(240, 's') + ".wav");

    struct Case {
        ULONGLONG roomLeft;
        const char* problem;
    } cases[] = {
        {0, "no copy of it could be written beside it: the folder gives no write access, or the disk is full"},
        {8192, "its new contents could not be written whole: the disk is full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        std::string filler = disk + "filler";
        HANDLE file = CreateFileA(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ULARGE_INTEGER free = {};
        GetDiskFreeSpaceExA(disk.c_str(), &free, nullptr, nullptr);
        static char block[4096];
        for (ULONGLONG size = 0; size + c.roomLeft < free.QuadPart; size += sizeof block) {
            DWORD written = 0;
            if (!WriteFile(file, block, sizeof block, &written, nullptr) || written == 0) break;
        }
        CloseHandle(file);

        run.click(IDC_SAVE);
        EXPECT_EQ(run.takeMessageBox(), "The settings were not saved to " + run.iniPath + ": " + c.problem + ".");
        EXPECT_EQ(run.text(IDC_STATUS), "The settings were not saved.");
        EXPECT_EQ(readTextFile(run.iniPath), original);
        EXPECT_FALSE(fileExists(run.iniPath + ".new"));
        DeleteFileA(filler.c_str());
    }
    ASSERT_TRUE(run.saveAndWait(nullptr));
    loadSaved(run);
    EXPECT_EQ(appContext.accountCount, 16);
}

// A folder without write access: no copy can be made beside the file.
TEST_F(ZembraleTest, FolderWithoutWriteAccess)
{
    std::string folder = preparedFolder("QUORVANE_READ_ONLY_FOLDER");
    if (folder.empty()) GTEST_SKIP() << "run by scenario_disk_failures.py";
    ZembraleRun run;
    ASSERT_TRUE(run.start(nullptr, folder, true));
    std::string original = readTextFile(run.iniPath);
    ASSERT_NE(original, "");
    run.setText(IDC_INTERVAL, "12");
    run.click(IDC_SAVE);
    EXPECT_EQ(run.takeMessageBox(), "The settings were not saved to " + run.iniPath +
                                        ": no copy of it could be written beside it: the folder gives no "
                                        "write access, or the disk is full.");
    EXPECT_EQ(run.text(IDC_STATUS), "The settings were not saved.");
    EXPECT_EQ(readTextFile(run.iniPath), original);
}

// A file whose passwords cannot be read: Zembrale names each such account
// when it opens, marks it in the list, and a password entered again reads
// back as entered.
TEST_F(ZembraleTest, UnreadablePasswordsAreNamedWhenTheFileOpens)
{
    ZembraleRun run;
    ASSERT_TRUE(run.start((std::string("[Property]\r\nServer=3\r\nPasswordKey=12345\r\n"
                                       "[Server 0]\r\nServer=a.example\r\nID=ann\r\nPassword=0011\r\n"
                                       "[Server 1]\r\nServer=b.example\r\nID=bob\r\n"
                                       "[Server 2]\r\nServer=c.example\r\nID=cy\r\nProtectedPassword=") +
                           OTHER_PC_SECRET + "\r\n").c_str()));
    EXPECT_EQ(run.takeMessageBox(),
              "The PasswordKey in Quorvane.INI is not ten hex digits, so the passwords scrambled "
              "with it cannot be read.\n"
              "Account 1, ann @ a.example: the password cannot be read (the PasswordKey is not ten "
              "hex digits).\n"
              "Account 3, cy @ c.example: the password cannot be read (it was protected for another "
              "Windows user or another PC, or it is damaged).\n"
              "Enter those passwords again and save.");
    EXPECT_EQ(run.text(IDC_STATUS), "Some passwords must be entered again.");
    EXPECT_EQ(run.accountLine(0), "ann @ a.example (enter the password)");
    EXPECT_EQ(run.accountLine(1), "bob @ b.example");
    EXPECT_EQ(run.accountLine(2), "cy @ c.example (enter the password)");

    // Entered again, it is saved protected here and reads back.
    run.selectAccount(2);
    run.setText(IDC_PASSWORD, "new secret");
    run.click(IDC_CHANGE);
    run.settle();
    EXPECT_EQ(run.accountLine(2), "cy @ c.example");
    ASSERT_TRUE(run.saveAndWait(nullptr));
    loadSaved(run);
    ASSERT_EQ(appContext.accountCount, 3);
    EXPECT_EQ(appContext.accounts[0]->settingsError, 1);
    EXPECT_EQ(appContext.accounts[1]->settingsError, 0);
    EXPECT_EQ(appContext.accounts[2]->settingsError, 0);
    EXPECT_STREQ(appContext.accounts[2]->password, "new secret");
    std::string saved = readTextFile(run.iniPath);
    EXPECT_EQ(saved.find(OTHER_PC_SECRET), std::string::npos);
    EXPECT_NE(sectionLines(saved, "Server 0").find("Password=0011\r\n"), std::string::npos) << saved;
}

// An account whose password cannot be opened here shows an empty password
// box. Changed in its other fields and saved, it keeps the stored value
// byte for byte and its warning, until a password is typed into the box.
TEST_F(ZembraleTest, ChangeKeepsAStoredPasswordItCannotOpen)
{
    ZembraleRun run;
    ASSERT_TRUE(run.start((std::string("[Property]\r\nServer=2\r\nPasswordKey=12345\r\n"
                                       "[Server 0]\r\nServer=a.example\r\nID=ann\r\nProtectedPassword=") +
                           OTHER_PC_SECRET +
                           "\r\n[Server 1]\r\nServer=b.example\r\nID=bob\r\nPassword=0011\r\n").c_str()));
    run.takeMessageBox();
    for (int index = 0; index < 2; ++index) {
        run.selectAccount(index);
        EXPECT_EQ(run.text(IDC_PASSWORD), "");
        run.setText(IDC_PORT, "2110");
        run.click(IDC_CHANGE);
        run.settle();
    }
    EXPECT_EQ(run.accountLine(0), "ann @ a.example (enter the password)");
    EXPECT_EQ(run.accountLine(1), "bob @ b.example (enter the password)");
    ASSERT_TRUE(run.saveAndWait(nullptr));

    std::string saved = readTextFile(run.iniPath);
    EXPECT_EQ(sectionLines(saved, "Server 0"),
              std::string("Server=a.example\r\nID=ann\r\nProtectedPassword=") + OTHER_PC_SECRET +
                  "\r\nPort=2110\r\n");
    EXPECT_EQ(sectionLines(saved, "Server 1"),
              "Server=b.example\r\nID=bob\r\nPassword=0011\r\nPort=2110\r\n");
    loadSaved(run);
    ASSERT_EQ(appContext.accountCount, 2);
    EXPECT_EQ(appContext.accounts[0]->settingsError, 1);
    EXPECT_EQ(appContext.accounts[1]->settingsError, 1);

    // A password typed into the box replaces the stored one.
    run.selectAccount(0);
    run.setText(IDC_PASSWORD, "typed again");
    run.click(IDC_CHANGE);
    run.settle();
    EXPECT_EQ(run.accountLine(0), "ann @ a.example");
    ASSERT_TRUE(run.saveAndWait(nullptr));
    saved = readTextFile(run.iniPath);
    EXPECT_EQ(saved.find(OTHER_PC_SECRET), std::string::npos) << saved;
    loadSaved(run);
    EXPECT_EQ(appContext.accounts[0]->settingsError, 0);
    EXPECT_STREQ(appContext.accounts[0]->password, "typed again");
    EXPECT_EQ(appContext.accounts[0]->port, 2110);
}

}  // namespace

namespace {

// Chooses in a drop-down as a click would. Sent, not posted: a message sent
// from another thread can be handled before one posted ahead of it, so
// settle() would not wait for the choice. A choice opens no message box.
void choose(ZembraleRun& run, int control, int index)
{
    SendMessageA(run.item(control), CB_SETCURSEL, index, 0);
    DWORD_PTR answer;
    SendMessageTimeoutA(run.dialog, WM_COMMAND, MAKEWPARAM(control, CBN_SELCHANGE),
                        reinterpret_cast<LPARAM>(run.item(control)), SMTO_NORMAL, STEP_TIMEOUT_MS, &answer);
}

void chooseSecurity(ZembraleRun& run, int security)
{
    choose(run, IDC_SECURITY, security);
}

int shownSecurity(ZembraleRun& run)
{
    return static_cast<int>(SendMessageA(run.item(IDC_SECURITY), CB_GETCURSEL, 0, 0));
}

// The line that the Test button gives for the account in the fields.
std::string testLine(ZembraleRun& run)
{
    run.setText(IDC_TEST_RESULT, "");
    run.click(IDC_TEST);
    std::string line;
    pumpUntil([&] {
        line = run.text(IDC_TEST_RESULT);
        return !line.empty() && line != "Testing...";
    }, 30000);
    return line;
}

}  // namespace

// A pin is named when it is not one, kept across Saves as the file holds
// it, and goes when the account's host or port changes: it was trusted for
// that server's certificate alone.
TEST_F(ZembraleTest, CertificatePinStaysWithItsServer)
{
    const std::string pin = "3af1000102030405060708090a0b0c0d0e0f101112131415161718191a1b1cff";
    ZembraleRun run;
    ASSERT_TRUE(run.start(("[Property]\r\nServer=3\r\n"
                           "[Server 0]\r\nServer=a.example\r\nID=ann\r\nSecurity=SSL\r\nCertificatePin=" + pin +
                           "\r\n[Server 1]\r\nServer=b.example\r\nID=bob\r\nCertificatePin=3A:F1\r\n"
                           "[Server 2]\r\nServer=c.example\r\nID=cy\r\nSecurity=STLS\r\nCertificatePin=" + pin +
                           "\r\n").c_str()));
    EXPECT_EQ(run.takeMessageBox(),
              "Account 2, bob @ b.example: its CertificatePin is not 64 hex digits; the account is not checked "
              "until you trust its certificate again after a Test, or remove the key.");
    EXPECT_EQ(run.text(IDC_STATUS), "Some accounts need their certificate trusted again.");
    EXPECT_FALSE(IsWindowVisible(run.item(IDC_TRUST_CERTIFICATE)));

    for (int index = 0; index < 3; ++index) {
        run.selectAccount(index);
        run.setText(IDC_USER_ID, "renamed" + std::to_string(index));
        run.click(IDC_CHANGE);
        run.settle();
    }
    ASSERT_TRUE(run.saveAndWait(nullptr));
    std::string saved = readTextFile(run.iniPath);
    EXPECT_NE(sectionLines(saved, "Server 0").find("CertificatePin=" + pin + "\r\n"), std::string::npos) << saved;
    EXPECT_NE(sectionLines(saved, "Server 1").find("CertificatePin=3A:F1\r\n"), std::string::npos) << saved;
    EXPECT_NE(sectionLines(saved, "Server 2").find("CertificatePin=" + pin + "\r\n"), std::string::npos) << saved;
    loadSaved(run);
    ASSERT_EQ(appContext.accountCount, 3);
    EXPECT_STREQ(appContext.accounts[0]->certificatePin, pin.c_str());
    EXPECT_EQ(appContext.accounts[0]->settingsError, 0);
    EXPECT_EQ(appContext.accounts[1]->settingsError, 1);

    run.selectAccount(0);
    run.setText(IDC_PORT, "1995");
    run.click(IDC_CHANGE);
    run.settle();
    run.selectAccount(1);
    run.setText(IDC_HOST, "b2.example");
    run.click(IDC_CHANGE);
    run.settle();
    ASSERT_TRUE(run.saveAndWait(nullptr));
    saved = readTextFile(run.iniPath);
    EXPECT_EQ(sectionLines(saved, "Server 0").find("CertificatePin"), std::string::npos) << saved;
    EXPECT_EQ(sectionLines(saved, "Server 1").find("CertificatePin"), std::string::npos) << saved;
    EXPECT_NE(sectionLines(saved, "Server 2").find("CertificatePin=" + pin + "\r\n"), std::string::npos) << saved;
    loadSaved(run);
    EXPECT_STREQ(appContext.accounts[0]->certificatePin, "");
    EXPECT_EQ(appContext.accounts[1]->settingsError, 0);
}

// Security and Port as the dialog shows and saves them: the defaults as no
// key, the others as the user chose them, a port typed by the user kept
// when the security changes, and values that name nothing kept as the file
// had them until the account is changed.
TEST_F(ZembraleTest, SecurityAndPortShownAndSaved)
{
    ZembraleRun run;
    ASSERT_TRUE(run.start("[Property]\r\nServer=3\r\n"
                          "[Server 0]\r\nServer=a\r\nID=a\r\nSecurity=SSL\r\nPort=1995\r\nNote=kept\r\n"
                          "[Server 1]\r\nServer=b\r\nID=b\r\n"
                          "[Server 2]\r\nServer=c\r\nID=c\r\nSecurity=TLS\r\nPort=99999\r\n"));
    EXPECT_EQ(run.takeMessageBox(),
              "Account 3, c @ c: its Security or Port is not one that Quorvane knows; the account is not "
              "checked until you choose them and change it.");
    EXPECT_EQ(run.text(IDC_STATUS), "Some accounts need their Security and Port chosen again.");
    run.selectAccount(0);
    EXPECT_EQ(shownSecurity(run), 2);
    EXPECT_EQ(run.text(IDC_PORT), "1995");
    run.selectAccount(1);
    EXPECT_EQ(shownSecurity(run), 0);
    EXPECT_EQ(run.text(IDC_PORT), "110");
    chooseSecurity(run, 2);
    EXPECT_EQ(run.text(IDC_PORT), "995");
    chooseSecurity(run, 1);
    EXPECT_EQ(run.text(IDC_PORT), "110");
    run.setText(IDC_PORT, "2110");
    chooseSecurity(run, 2);
    EXPECT_EQ(run.text(IDC_PORT), "2110");
    chooseSecurity(run, 1);
    run.click(IDC_CHANGE);
    run.settle();
    chooseSecurity(run, 0);
    run.setText(IDC_PORT, "");
    run.addAccount("d", "d", "pw");
    ASSERT_TRUE(run.saveAndWait(nullptr));

    std::string saved = readTextFile(run.iniPath);
    EXPECT_EQ(sectionLines(saved, "Server 0").find("Server=a\r\nID=a\r\nSecurity=SSL\r\nPort=1995\r\nNote=kept\r\n"),
              0u) << saved;
    EXPECT_EQ(sectionLines(saved, "Server 1").find("Server=b\r\nID=b\r\nSecurity=STLS\r\nPort=2110\r\n"), 0u)
        << saved;
    EXPECT_EQ(sectionLines(saved, "Server 2").find("Server=c\r\nID=c\r\nSecurity=TLS\r\nPort=99999\r\n"), 0u)
        << saved;
    EXPECT_EQ(sectionLines(saved, "Server 3").find("Server=d\r\nID=d\r\nProtectedPassword="), 0u) << saved;
    loadSaved(run);
    ASSERT_EQ(appContext.accountCount, 4);
    EXPECT_EQ(appContext.accounts[0]->security, SECURITY_SSL);
    EXPECT_EQ(appContext.accounts[0]->port, 1995);
    EXPECT_EQ(appContext.accounts[1]->security, SECURITY_STLS);
    EXPECT_EQ(appContext.accounts[1]->port, 2110);
    EXPECT_EQ(appContext.accounts[2]->settingsError, 1);
    EXPECT_EQ(appContext.accounts[3]->security, SECURITY_NONE);
    EXPECT_EQ(appContext.accounts[3]->port, 110);
}

TEST_F(ZembraleTest, BadPortsAreRefusedWithAMessage)
{
    const std::string original = "[Property]\r\nServer=1\r\n[Server 0]\r\nServer=a\r\nID=a\r\n";
    ZembraleRun run;
    ASSERT_TRUE(run.start(original.c_str()));
    run.selectAccount(0);
    const char* ports[] = {"0", "65536", "abc", "-1", "1.5", "99999999999", "110 "};
    for (const char* port : ports) {
        SCOPED_TRACE(port);
        run.setText(IDC_PORT, port);
        run.click(IDC_CHANGE);
        EXPECT_EQ(run.takeMessageBox(),
                  "The port must be a whole number from 1 to 65535 (110 for POP3, 995 for SSL).");
        run.click(IDC_TEST);
        EXPECT_EQ(run.takeMessageBox(),
                  "The port must be a whole number from 1 to 65535 (110 for POP3, 995 for SSL).");
    }
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ(readTextFile(run.iniPath), original);
}

// The Test button logs in with what the fields hold and says what happened
// in one line; it never writes the settings file.
TEST_F(ZembraleTest, TestSaysWhatHappened)
{
    startSockets();
    Conversation good;
    good.logIn();
    good.hears("STAT\r\n");
    good.says("+OK 12 34567\r\n");
    good.quit();
    Conversation refused;
    refused.says("+OK ready\r\n");
    refused.capa(CAPA_TOP);
    refused.hears("USER joe\r\n");
    refused.says("+OK\r\n");
    refused.hears("PASS secret\r\n");
    refused.says("-ERR authentication failed\r\n");
    refused.quit();
    Conversation noStls;
    noStls.says("+OK ready\r\n");
    noStls.capa(CAPA_TOP);
    noStls.hears("STLS\r\n");
    noStls.says("-ERR not here\r\n");
    Script plain = {send("+OK ready\r\n")};
    ScriptedServer server("127.0.0.157", std::vector<Script>{good.script, refused.script, noStls.script, plain});

    const std::string original = "[Property]\r\nServer=0\r\n";
    ZembraleRun run;
    ASSERT_TRUE(run.start(original.c_str()));
    run.setText(IDC_HOST, "127.0.0.157");
    run.setText(IDC_USER_ID, "joe");
    run.setText(IDC_PASSWORD, "secret");
    EXPECT_EQ(testLine(run), "Logged in, 12 messages.");
    EXPECT_EQ(server.received(0), good.client);
    EXPECT_EQ(testLine(run), "The password was refused.");
    chooseSecurity(run, 1);
    EXPECT_EQ(testLine(run), "The server refused STLS: it offers no TLS on this port.");
    EXPECT_EQ(server.received(2), noStls.client);
    chooseSecurity(run, 2);
    run.setText(IDC_PORT, "110");
    EXPECT_EQ(testLine(run), "The server made no secure connection with TLS 1.2 or newer.");
    EXPECT_EQ(server.received(3).find("USER"), std::string::npos);
    run.setText(IDC_HOST, "127.0.0.158");
    EXPECT_EQ(testLine(run), "The server 127.0.0.158 could not be reached on port 110.");
    EXPECT_EQ(readTextFile(run.iniPath), original);
    EXPECT_EQ(run.accountLines(), 0);
}

namespace {

void chooseProtocol(ZembraleRun& run, int protocol)
{
    choose(run, IDC_PROTOCOL, protocol);
}

int shownProtocol(ZembraleRun& run)
{
    return static_cast<int>(SendMessageA(run.item(IDC_PROTOCOL), CB_GETCURSEL, 0, 0));
}

}  // namespace

// The protocol drop-down and the folders field: the folders are for IMAP
// alone, the default port follows the protocol and the security, folders
// that cannot be watched are refused with a message, and Save writes the
// protocol and folders only where they are not the defaults.
TEST_F(ZembraleTest, ProtocolAndFoldersShownAndSaved)
{
    ZembraleRun run;
    ASSERT_TRUE(run.start("[Property]\r\nServer=2\r\n"
                          "[Server 0]\r\nServer=a\r\nID=a\r\n"
                          "[Server 1]\r\nServer=b\r\nID=b\r\nProtocol=IMAP\r\nFolders=INBOX, Lists/Dev\r\n"
                          "Security=SSL\r\n"));
    ASSERT_EQ(run.accountLines(), 2);
    EXPECT_EQ(run.accountLine(0), "a @ a");
    EXPECT_EQ(run.accountLine(1), "b @ b (IMAP)");
    EXPECT_EQ(shownProtocol(run), 0);
    EXPECT_FALSE(IsWindowEnabled(run.item(IDC_FOLDERS)));

    run.selectAccount(1);
    EXPECT_EQ(shownProtocol(run), 1);
    EXPECT_EQ(shownSecurity(run), 2);
    EXPECT_EQ(run.text(IDC_PORT), "993");
    EXPECT_TRUE(IsWindowEnabled(run.item(IDC_FOLDERS)));
    EXPECT_EQ(run.text(IDC_FOLDERS), "INBOX,Lists/Dev");

    run.selectAccount(0);
    EXPECT_EQ(shownProtocol(run), 0);
    EXPECT_EQ(run.text(IDC_PORT), "110");
    EXPECT_EQ(run.text(IDC_FOLDERS), "");
    EXPECT_FALSE(IsWindowEnabled(run.item(IDC_FOLDERS)));
    chooseProtocol(run, 1);
    EXPECT_TRUE(IsWindowEnabled(run.item(IDC_FOLDERS)));
    EXPECT_EQ(run.text(IDC_FOLDERS), "INBOX");
    EXPECT_EQ(run.text(IDC_PORT), "143");
    chooseSecurity(run, 2);
    EXPECT_EQ(run.text(IDC_PORT), "993");
    chooseProtocol(run, 0);
    EXPECT_EQ(run.text(IDC_PORT), "995");
    EXPECT_FALSE(IsWindowEnabled(run.item(IDC_FOLDERS)));
    chooseSecurity(run, 0);
    run.setText(IDC_PORT, "2143");
    chooseProtocol(run, 1);
    EXPECT_EQ(run.text(IDC_PORT), "2143");

    const struct {
        std::string folders;
        const char* message;
    } refused[] = {
        {"INBOX,,Sent", "A folder name is missing: separate the folders by single commas, as in INBOX,Lists/Dev."},
        {"INBOX,A,B,C,D,E,F,G,H,I,J,K,L,M,N,O,P", "At most 16 folders can be watched for one account."},
        {"Lists\tDev", "A folder name may not hold line breaks or other control characters."},
        {std::string(128, 'f'), "A folder name may have at most 127 characters."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.folders);
        run.setText(IDC_FOLDERS, c.folders);
        run.click(IDC_CHANGE);
        EXPECT_EQ(run.takeMessageBox(), c.message);
        run.click(IDC_TEST);
        EXPECT_EQ(run.takeMessageBox(), c.message);
    }
    EXPECT_EQ(run.accountLine(0), "a @ a");
    run.setText(IDC_FOLDERS, " Lists/Dev , Archive 2024 ");
    run.click(IDC_CHANGE);
    EXPECT_TRUE(pumpUntil([&] { return run.accountLine(0) == "a @ a (IMAP)"; }, STEP_TIMEOUT_MS))
        << run.accountLine(0);

    chooseProtocol(run, 1);
    chooseSecurity(run, 1);
    run.setText(IDC_PORT, "");
    run.setText(IDC_FOLDERS, "inbox");
    run.addAccount("c", "c", "pw");
    chooseProtocol(run, 0);
    chooseSecurity(run, 0);
    run.addAccount("d", "d", "pw");
    ASSERT_TRUE(pumpUntil([&] { return run.accountLines() == 4; }, STEP_TIMEOUT_MS)) << run.accountLines();
    ASSERT_TRUE(run.saveAndWait(nullptr));

    std::string saved = readTextFile(run.iniPath);
    EXPECT_EQ(sectionLines(saved, "Server 0").find("Server=a\r\nID=a\r\nProtocol=IMAP\r\nFolders=Lists/Dev,Archive 2024\r\n"
                                                   "Port=2143\r\nProtectedPassword="), 0u) << saved;
    EXPECT_EQ(sectionLines(saved, "Server 1").find("Server=b\r\nID=b\r\nProtocol=IMAP\r\nFolders=INBOX,Lists/Dev\r\n"
                                                   "Security=SSL\r\nProtectedPassword="), 0u) << saved;
    EXPECT_EQ(sectionLines(saved, "Server 2").find("Server=c\r\nID=c\r\nProtocol=IMAP\r\nSecurity=STLS\r\n"
                                                   "ProtectedPassword="), 0u) << saved;
    EXPECT_EQ(sectionLines(saved, "Server 3").find("Server=d\r\nID=d\r\nProtectedPassword="), 0u) << saved;
    loadSaved(run);
    ASSERT_EQ(appContext.accountCount, 4);
    EXPECT_EQ(appContext.accounts[0]->protocol, PROTOCOL_IMAP);
    EXPECT_EQ(appContext.accounts[0]->port, 2143);
    ASSERT_EQ(appContext.accounts[0]->folderCount, 2);
    EXPECT_STREQ(appContext.accounts[0]->folders[1], "Archive 2024");
    EXPECT_EQ(appContext.accounts[2]->protocol, PROTOCOL_IMAP);
    EXPECT_EQ(appContext.accounts[2]->port, 143);
    EXPECT_EQ(appContext.accounts[2]->folderCount, 0);
    EXPECT_EQ(appContext.accounts[3]->protocol, PROTOCOL_POP3);
    EXPECT_EQ(appContext.accounts[3]->port, 110);
    for (int n = 0; n < 4; ++n) EXPECT_EQ(appContext.accounts[n]->settingsError, 0) << n;
}

// A protocol or folders that Quorvane cannot use are named when the file
// opens, and kept as the file held them until the account is changed.
TEST_F(ZembraleTest, UnusableProtocolIsNamedAndKept)
{
    const std::string original = "[Property]\r\nServer=1\r\n[Server 0]\r\nServer=a\r\nID=a\r\nProtocol=JMAP\r\n";
    ZembraleRun run;
    ASSERT_TRUE(run.start(original.c_str()));
    EXPECT_EQ(run.takeMessageBox(),
              "Account 1, a @ a: its Protocol is not POP3 or IMAP, or its Folders are not a list that Quorvane can "
              "watch; the account is not checked until you choose them and change it.");
    EXPECT_EQ(run.text(IDC_STATUS), "Some accounts need their Protocol and Folders chosen again.");
    ASSERT_TRUE(run.saveAndWait(nullptr));
    std::string saved = readTextFile(run.iniPath);
    EXPECT_EQ(sectionLines(saved, "Server 0").find("Server=a\r\nID=a\r\nProtocol=JMAP\r\n"), 0u) << saved;
    run.selectAccount(0);
    chooseProtocol(run, 1);
    run.click(IDC_CHANGE);
    run.settle();
    ASSERT_TRUE(run.saveAndWait(nullptr));
    saved = readTextFile(run.iniPath);
    EXPECT_EQ(sectionLines(saved, "Server 0").find("Server=a\r\nID=a\r\nProtocol=IMAP\r\nProtectedPassword="), 0u)
        << saved;
}

// The Test button over IMAP: the unseen and all messages of the first
// folder, a folder that does not exist, a refused password, STARTTLS
// refused and a server that takes no login in the clear each in one line,
// and no password after a refusal of TLS or of any login.
TEST_F(ZembraleTest, TestOverImapSaysWhatHappened)
{
    startSockets();
    const std::string greeting = "* OK [CAPABILITY IMAP4rev1 LITERAL+ STARTTLS AUTH=PLAIN] ready\r\n";
    const std::string status = " (MESSAGES UNSEEN UIDVALIDITY UIDNEXT)\r\n";
    const Script counted = {send(greeting), expect("a1 LOGIN \"joe\" \"secret\"\r\n"),
                            expect("a2 STATUS \"INBOX\"" + status), expect("a3 LOGOUT\r\n"),
                            send("a1 OK logged in\r\n* STATUS INBOX (MESSAGES 120 UNSEEN 3 UIDVALIDITY 7 UIDNEXT 121)\r\n"
                                 "a2 OK done\r\n* BYE bye\r\na3 OK done\r\n")};
    const Script missing = {send(greeting), expect("a1 LOGIN \"joe\" \"secret\"\r\n"),
                            expect("a2 STATUS \"Lists/Dev\"" + status), expect("a3 LOGOUT\r\n"),
                            send("a1 OK logged in\r\na2 NO [NONEXISTENT] Mailbox doesn't exist\r\n"
                                 "* BYE bye\r\na3 OK done\r\n")};
    const Script refused = {send(greeting), expect("a1 LOGIN \"joe\" \"secret\"\r\n"), readLine(), readLine(),
                            send("a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")};
    const Script noTls = {send(greeting), expect("a1 STARTTLS\r\n"), send("a1 NO not now\r\n")};
    const Script disabled = {send("* OK [CAPABILITY IMAP4rev1 LOGINDISABLED STARTTLS] ready\r\n")};
    const Script pop3 = {send("+OK POP3 ready\r\n")};
    ScriptedServer server("127.0.0.194", 143,
                          std::vector<Script>{counted, missing, refused, noTls, disabled, pop3});

    ZembraleRun run;
    ASSERT_TRUE(run.start("[Property]\r\nServer=0\r\n"));
    run.setText(IDC_HOST, "127.0.0.194");
    run.setText(IDC_USER_ID, "joe");
    run.setText(IDC_PASSWORD, "secret");
    chooseProtocol(run, 1);
    EXPECT_EQ(run.text(IDC_PORT), "143");
    EXPECT_EQ(testLine(run), "Logged in, 3 unseen of 120 messages in INBOX.");
    EXPECT_EQ(server.received(0), "a1 LOGIN \"joe\" \"secret\"\r\na2 STATUS \"INBOX\"" + status + "a3 LOGOUT\r\n");
    run.setText(IDC_FOLDERS, "Lists/Dev, INBOX");
    EXPECT_EQ(testLine(run), "The folder Lists/Dev does not exist.");
    run.setText(IDC_FOLDERS, "INBOX");
    EXPECT_EQ(testLine(run), "The password was refused.");
    chooseSecurity(run, 1);
    EXPECT_EQ(testLine(run), "The server refused STARTTLS: it offers no TLS on this port.");
    EXPECT_EQ(server.received(3), "a1 STARTTLS\r\n");
    chooseSecurity(run, 0);
    EXPECT_EQ(testLine(run),
              "The server takes no login that Quorvane can send on this connection: it may want TLS (STLS or SSL).");
    EXPECT_EQ(server.received(4).find("secret"), std::string::npos) << server.received(4);
    EXPECT_EQ(testLine(run), "The server 127.0.0.194 did not greet as an IMAP server on port 143.");
    EXPECT_EQ(readTextFile(run.iniPath), "[Property]\r\nServer=0\r\n");
}
