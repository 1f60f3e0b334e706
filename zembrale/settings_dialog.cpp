#include "zembrale/settings_dialog.h"

#include <commdlg.h>

#include <cstdio>
#include <cstring>

#include "settings/settings_program.h"
#include "settings/settings_transaction.h"
#include "zembrale/account_test.h"
#include "zembrale/input_checks.h"
#include "zembrale/settings_writer.h"
#include "zembrale/start_with_windows.h"
#include "zembrale/zembrale_resource.h"

// Room for more than any field accepts, so that an overlong entry is seen
// as such and refused rather than cut.
static const int INPUT_TEXT_SIZE = 1024;
static const DWORD RELOAD_TIMEOUT_MS = 30000;
static const UINT WM_SHOW_READ_PROBLEMS = WM_APP + 1;
// From the Test's worker: lParam its TestOutcome.
static const UINT WM_TEST_DONE = WM_APP + 2;

static SettingsRecord record;
static char settingsPath[SETTINGS_PATH_SIZE];
// 0 when the settings file's path does not fit: then nothing is read or
// written.
static int settingsPathUsable;
// Accounts in the file as last read or written: the sections from the new
// count up to this one belong to removed accounts.
static int accountCountOnDisk;

struct AccountInput {
    char host[INPUT_TEXT_SIZE];
    char userId[INPUT_TEXT_SIZE];
    char password[INPUT_TEXT_SIZE];
    char port[INPUT_TEXT_SIZE];
    char folders[INPUT_TEXT_SIZE];
};

// The account that the running Test logs in to, for its line, and its
// place in the list (-1 when the fields are not of the account chosen
// there): a certificate the user trusts goes to that account.
static AccountSettings testedAccount;
static int testedIndex = -1;
// The certificate that the last Test offered to trust.
static ServerCertificate offeredCertificate;

static void showProblem(HWND dialog, const char* text)
{
    MessageBoxA(dialog, text, MESSAGE_BOX_TITLE, MB_OK | MB_ICONWARNING);
}

static void setStatusText(HWND dialog, const char* text)
{
    SetDlgItemTextA(dialog, IDC_STATUS, text);
}

static void fillAccountList(HWND dialog, int selection)
{
    HWND list = GetDlgItem(dialog, IDC_ACCOUNT_LIST);
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    for (int index = 0; index < record.accountCount; ++index) {
        char line[HOST_TEXT_SIZE + USER_ID_TEXT_SIZE + 32];
        const AccountSettings& account = record.accounts[index];
        snprintf(line, sizeof line, "%s @ %s%s%s", account.userId, account.host,
                 account.protocol == IMAP_PROTOCOL_KIND ? " (IMAP)" : "",
                 account.passwordState == PASSWORD_USABLE ? "" : " (enter the password)");
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
    }
    SendMessageA(list, LB_SETCURSEL, selection, 0);
}

static void showConnection(HWND dialog, int security, int port)
{
    SendDlgItemMessageA(dialog, IDC_SECURITY, CB_SETCURSEL, security, 0);
    char text[16];
    snprintf(text, sizeof text, "%d", port);
    SetDlgItemTextA(dialog, IDC_PORT, text);
}

// The folders field is for IMAP alone; an empty list is INBOX alone, and
// says so.
static void showMailbox(HWND dialog, int protocol, const char* folders)
{
    SendDlgItemMessageA(dialog, IDC_PROTOCOL, CB_SETCURSEL, protocol, 0);
    bool imap = protocol == IMAP_PROTOCOL_KIND;
    SetDlgItemTextA(dialog, IDC_FOLDERS, imap ? (folders[0] ? folders : "INBOX") : "");
    EnableWindow(GetDlgItem(dialog, IDC_FOLDERS), imap);
}

static void showAccount(HWND dialog, const AccountSettings& account)
{
    SetDlgItemTextA(dialog, IDC_HOST, account.host);
    SetDlgItemTextA(dialog, IDC_USER_ID, account.userId);
    SetDlgItemTextA(dialog, IDC_PASSWORD, account.password);
    showMailbox(dialog, account.protocol, account.folders);
    showConnection(dialog, account.security, account.port);
}

static int selectedSecurity(HWND dialog)
{
    int security = static_cast<int>(SendDlgItemMessageA(dialog, IDC_SECURITY, CB_GETCURSEL, 0, 0));
    return security >= 0 && security < SECURITY_KINDS ? security : 0;
}

static int selectedProtocol(HWND dialog)
{
    int protocol = static_cast<int>(SendDlgItemMessageA(dialog, IDC_PROTOCOL, CB_GETCURSEL, 0, 0));
    return protocol >= 0 && protocol < PROTOCOL_KINDS ? protocol : 0;
}

static void showRecord(HWND dialog)
{
    CheckDlgButton(dialog, IDC_SOUND_ON, record.isSound ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemTextA(dialog, IDC_SOUND_FILE, record.soundFile);
    CheckDlgButton(dialog, IDC_MAIL_ON, record.isMail ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemTextA(dialog, IDC_MAIL_CLIENT, record.mailClient);
    CheckDlgButton(dialog, IDC_NOTIFY, record.notify ? BST_CHECKED : BST_UNCHECKED);
    char interval[16];
    snprintf(interval, sizeof interval, "%d", record.timerMinutes);
    SetDlgItemTextA(dialog, IDC_INTERVAL, interval);
    fillAccountList(dialog, -1);
}

static int selectedAccount(HWND dialog)
{
    int selection = static_cast<int>(SendDlgItemMessageA(dialog, IDC_ACCOUNT_LIST, LB_GETCURSEL, 0, 0));
    if (selection < 0 || selection >= record.accountCount) return -1;
    return selection;
}

// The account in the edit fields, into account; 0 after telling the user
// what is wrong with it.
static int readAccountInput(HWND dialog, AccountSettings& account)
{
    static AccountInput input;
    GetDlgItemTextA(dialog, IDC_HOST, input.host, INPUT_TEXT_SIZE);
    GetDlgItemTextA(dialog, IDC_USER_ID, input.userId, INPUT_TEXT_SIZE);
    GetDlgItemTextA(dialog, IDC_PASSWORD, input.password, INPUT_TEXT_SIZE);
    GetDlgItemTextA(dialog, IDC_PORT, input.port, INPUT_TEXT_SIZE);
    GetDlgItemTextA(dialog, IDC_FOLDERS, input.folders, INPUT_TEXT_SIZE);
    int protocol = selectedProtocol(dialog);
    int security = selectedSecurity(dialog);
    int port = 0;
    static char folders[FOLDERS_TEXT_SIZE];
    folders[0] = '\0';
    const char* problem = checkAccountInput(input.host, input.userId, input.password);
    if (!problem) problem = checkPortInput(input.port, protocol, security, &port);
    if (!problem && protocol == IMAP_PROTOCOL_KIND) problem = checkFoldersInput(input.folders, folders);
    if (problem) {
        showProblem(dialog, problem);
        return 0;
    }
    // A password entered is usable, and so are the protocol, folders,
    // security and port chosen; nothing stored stays behind them.
    account = AccountSettings();
    snprintf(account.host, sizeof account.host, "%s", input.host);
    snprintf(account.userId, sizeof account.userId, "%s", input.userId);
    snprintf(account.password, sizeof account.password, "%s", input.password);
    account.protocol = protocol;
    snprintf(account.folders, sizeof account.folders, "%s", folders);
    account.security = security;
    account.port = port;
    return 1;
}

// The registry's own state, also when it did not follow a click.
static void showStartWithWindows(HWND dialog)
{
    CheckDlgButton(dialog, IDC_START_WITH_WINDOWS, startsWithWindows() ? BST_CHECKED : BST_UNCHECKED);
}

// A dialog has no class icon of its own: without these the caption, the
// taskbar and Alt-Tab show a blank one.
static void setDialogIcons(HWND dialog)
{
    HINSTANCE instance = GetModuleHandleA(nullptr);
    const struct {
        WPARAM kind;
        int width;
        int height;
    } icons[] = {
        {ICON_BIG, SM_CXICON, SM_CYICON},
        {ICON_SMALL, SM_CXSMICON, SM_CYSMICON},
    };
    for (const auto& icon : icons) {
        HANDLE image = LoadImageA(instance, MAKEINTRESOURCEA(IDI_ZEMBRALE), IMAGE_ICON,
                                  GetSystemMetrics(icon.width), GetSystemMetrics(icon.height), LR_SHARED);
        SendMessageA(dialog, WM_SETICON, icon.kind, reinterpret_cast<LPARAM>(image));
    }
}

static INT_PTR onInitDialog(HWND dialog)
{
    setDialogIcons(dialog);
    for (const char* name : PROTOCOL_NAMES)
        SendDlgItemMessageA(dialog, IDC_PROTOCOL, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    for (const char* name : SECURITY_NAMES)
        SendDlgItemMessageA(dialog, IDC_SECURITY, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    showMailbox(dialog, 0, "");
    showConnection(dialog, 0, defaultPort(0, 0));
    settingsPathUsable = formSettingsFilePath(settingsPath);
    readSettingsRecord(settingsPathUsable ? settingsPath : nullptr, record);
    accountCountOnDisk = record.accountCount;
    showRecord(dialog);
    showStartWithWindows(dialog);
    PostMessageA(dialog, WM_SHOW_READ_PROBLEMS, 0, 0);
    return TRUE;
}

// What the status line says of the problems that formReadProblems names.
static const char* readProblemsStatus()
{
    int passwords = record.passwordKeyMalformed;
    int connections = 0;
    int mailboxes = 0;
    for (int index = 0; index < record.accountCount; ++index) {
        passwords |= record.accounts[index].passwordState != PASSWORD_USABLE;
        connections |= record.accounts[index].connectionKeysBad;
        mailboxes |= record.accounts[index].mailboxKeysBad;
    }
    if (passwords) return "Some passwords must be entered again.";
    if (connections) return "Some accounts need their Security and Port chosen again.";
    return mailboxes ? "Some accounts need their Protocol and Folders chosen again."
                     : "Some accounts need their certificate trusted again.";
}

// Once the dialog shows, so that the user sees what the message is about.
static INT_PTR onShowReadProblems(HWND dialog)
{
    // A line for each of the sixteen accounts, with its user id and host.
    static char problems[16384];
    if (!settingsPathUsable) {
        setStatusText(dialog, "The settings cannot be saved from this folder.");
        showProblem(dialog, SETTINGS_PATH_TOO_LONG);
        return TRUE;
    }
    if (formReadProblems(record, problems, sizeof problems)) {
        setStatusText(dialog, readProblemsStatus());
        showProblem(dialog, problems);
    }
    return TRUE;
}

static void onAccountSelected(HWND dialog)
{
    int selection = selectedAccount(dialog);
    if (selection >= 0) showAccount(dialog, record.accounts[selection]);
}

static void onAdd(HWND dialog)
{
    const char* problem = checkAccountRoom(record.accountCount);
    if (problem) {
        showProblem(dialog, problem);
        return;
    }
    AccountSettings account;
    if (!readAccountInput(dialog, account)) return;
    record.accounts[record.accountCount] = account;
    ++record.accountCount;
    fillAccountList(dialog, record.accountCount - 1);
    setStatusText(dialog, "Account added; Save writes it.");
}

// A password that could not be read shows as an empty box. Left empty, the
// stored value stays as the file held it, and so does the request to enter
// it again: a change of the other fields must not replace it with nothing.
static void keepUnreadPassword(const AccountSettings& before, AccountSettings& after)
{
    if (before.passwordState == PASSWORD_USABLE || after.password[0] != '\0') return;
    after.passwordState = before.passwordState;
    memcpy(after.storedProtected, before.storedProtected, sizeof after.storedProtected);
    memcpy(after.storedScrambled, before.storedScrambled, sizeof after.storedScrambled);
}

static int sameServer(const AccountSettings& a, const AccountSettings& b)
{
    return strcmp(a.host, b.host) == 0 && a.port == b.port;
}

// A pin is for the certificate of one server: it stays while the account's
// host and port stay.
static void keepCertificatePin(const AccountSettings& before, AccountSettings& after)
{
    if (!sameServer(before, after)) return;
    memcpy(after.certificatePin, before.certificatePin, sizeof after.certificatePin);
    after.certificatePinBad = before.certificatePinBad;
}

static void onChange(HWND dialog)
{
    int selection = selectedAccount(dialog);
    if (selection < 0) {
        showProblem(dialog, "Choose the account to change in the list first.");
        return;
    }
    AccountSettings account;
    if (!readAccountInput(dialog, account)) return;
    keepUnreadPassword(record.accounts[selection], account);
    keepCertificatePin(record.accounts[selection], account);
    record.accounts[selection] = account;
    fillAccountList(dialog, selection);
    setStatusText(dialog, "Account changed; Save writes it.");
}

static void onRemove(HWND dialog)
{
    int selection = selectedAccount(dialog);
    if (selection < 0) {
        showProblem(dialog, "Choose the account to remove in the list first.");
        return;
    }
    for (int index = selection; index + 1 < record.accountCount; ++index)
        record.accounts[index] = record.accounts[index + 1];
    --record.accountCount;
    fillAccountList(dialog, -1);
    setStatusText(dialog, "Account removed; Save writes it.");
}

static void browseFor(HWND dialog, int editId, const char* filter, const char* title)
{
    char path[MAX_PATH];
    GetDlgItemTextA(dialog, editId, path, sizeof path);
    OPENFILENAMEA choice;
    memset(&choice, 0, sizeof choice);
    choice.lStructSize = sizeof choice;
    choice.hwndOwner = dialog;
    choice.lpstrFilter = filter;
    choice.lpstrFile = path;
    choice.nMaxFile = sizeof path;
    choice.lpstrTitle = title;
    choice.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (GetOpenFileNameA(&choice)) SetDlgItemTextA(dialog, editId, path);
}

static void onBrowseSound(HWND dialog)
{
    browseFor(dialog, IDC_SOUND_FILE, "Sounds (*.wav)\0*.wav\0All files\0*.*\0", "Sound file");
}

static void onBrowseMail(HWND dialog)
{
    browseFor(dialog, IDC_MAIL_CLIENT, "Programs (*.exe)\0*.exe\0All files\0*.*\0", "Mail client");
}

// The program-wide fields of the dialog into record; 0 after telling the
// user what is wrong, with record unchanged.
static int readPropertyInput(HWND dialog)
{
    static char soundFile[INPUT_TEXT_SIZE];
    static char mailClient[INPUT_TEXT_SIZE];
    char interval[INPUT_TEXT_SIZE];
    int minutes = 0;
    GetDlgItemTextA(dialog, IDC_SOUND_FILE, soundFile, INPUT_TEXT_SIZE);
    GetDlgItemTextA(dialog, IDC_MAIL_CLIENT, mailClient, INPUT_TEXT_SIZE);
    GetDlgItemTextA(dialog, IDC_INTERVAL, interval, INPUT_TEXT_SIZE);
    const char* problem = checkIntervalInput(interval, &minutes);
    if (!problem) problem = checkPathInput(soundFile, mailClient);
    if (problem) {
        showProblem(dialog, problem);
        return 0;
    }
    record.isSound = IsDlgButtonChecked(dialog, IDC_SOUND_ON) == BST_CHECKED;
    snprintf(record.soundFile, sizeof record.soundFile, "%s", soundFile);
    record.isMail = IsDlgButtonChecked(dialog, IDC_MAIL_ON) == BST_CHECKED;
    snprintf(record.mailClient, sizeof record.mailClient, "%s", mailClient);
    record.notify = IsDlgButtonChecked(dialog, IDC_NOTIFY) == BST_CHECKED;
    record.timerMinutes = minutes;
    return 1;
}

static void requestReload()
{
    HWND quorvane = FindWindowA(MAIN_WINDOW_NAME, MAIN_WINDOW_NAME);
    if (quorvane == nullptr) return;
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(quorvane, WM_RELOADSETTINGS_ID, 0, 1, SMTO_NORMAL | SMTO_ABORTIFHUNG,
                        RELOAD_TIMEOUT_MS, &answer);
}

// 1 when the record is on disk.
static int saveSettings(HWND dialog)
{
    if (!readPropertyInput(dialog)) return 0;
    if (!settingsPathUsable) {
        setStatusText(dialog, "The settings were not saved.");
        showProblem(dialog, SETTINGS_PATH_TOO_LONG);
        return 0;
    }
    int result = writeSettingsRecord(settingsPath, record, accountCountOnDisk);
    if (result != SETTINGS_WRITTEN) {
        static char problem[SETTINGS_PATH_SIZE + 256];
        formWriteProblem(result, settingsPath, problem, sizeof problem);
        setStatusText(dialog, "The settings were not saved.");
        showProblem(dialog, problem);
        return 0;
    }
    accountCountOnDisk = record.accountCount;
    setStatusText(dialog, "Settings saved.");
    requestReload();
    return 1;
}

static void onSave(HWND dialog)
{
    saveSettings(dialog);
}

// A port that is the default of some protocol and security follows the
// protocol and security chosen; one the user typed stays.
static void showDefaultPort(HWND dialog)
{
    char text[INPUT_TEXT_SIZE];
    GetDlgItemTextA(dialog, IDC_PORT, text, sizeof text);
    int typed = parsePort(text, 0, 0);
    bool someDefault = text[0] == '\0';
    for (int protocol = 0; protocol < PROTOCOL_KINDS; ++protocol)
        for (int security = 0; security < SECURITY_KINDS; ++security)
            someDefault = someDefault || typed == defaultPort(protocol, security);
    int security = selectedSecurity(dialog);
    if (someDefault) showConnection(dialog, security, defaultPort(selectedProtocol(dialog), security));
}

static void onSecurityChanged(HWND dialog)
{
    showDefaultPort(dialog);
}

// The folders typed stay in the field, to come back with IMAP.
static void onProtocolChanged(HWND dialog)
{
    char folders[INPUT_TEXT_SIZE];
    GetDlgItemTextA(dialog, IDC_FOLDERS, folders, sizeof folders);
    int protocol = selectedProtocol(dialog);
    bool imap = protocol == IMAP_PROTOCOL_KIND;
    if (imap && folders[0] == '\0') SetDlgItemTextA(dialog, IDC_FOLDERS, "INBOX");
    EnableWindow(GetDlgItem(dialog, IDC_FOLDERS), imap);
    showDefaultPort(dialog);
}

// The certificate under the Test's line, and the button that trusts it
// while one shows.
static void showCertificateOffer(HWND dialog, const char* text)
{
    SetDlgItemTextA(dialog, IDC_TEST_CERTIFICATE, text);
    ShowWindow(GetDlgItem(dialog, IDC_TRUST_CERTIFICATE), text[0] != '\0' ? SW_SHOW : SW_HIDE);
}

// The account as the fields hold it, whether or not it is in the list; the
// worker's line comes back as WM_TEST_DONE. Nothing is written.
static void onTest(HWND dialog)
{
    if (!readAccountInput(dialog, testedAccount)) return;
    testedIndex = selectedAccount(dialog);
    if (testedIndex >= 0 && sameServer(record.accounts[testedIndex], testedAccount))
        keepCertificatePin(record.accounts[testedIndex], testedAccount);
    else
        testedIndex = -1;
    showCertificateOffer(dialog, "");
    if (!startAccountTest(dialog, WM_TEST_DONE, testedAccount)) {
        SetDlgItemTextA(dialog, IDC_TEST_RESULT, "The test could not be started.");
        return;
    }
    EnableWindow(GetDlgItem(dialog, IDC_TEST), FALSE);
    SetDlgItemTextA(dialog, IDC_TEST_RESULT, "Testing...");
}

static INT_PTR onTestDone(HWND dialog, TestOutcome* outcome)
{
    char line[HOST_TEXT_SIZE + FOLDER_NAME_SIZE + 128];
    describeTestOutcome(*outcome, testedAccount, line, sizeof line);
    int failure = outcome->failure;
    delete outcome;
    SetDlgItemTextA(dialog, IDC_TEST_RESULT, line);
    offeredCertificate = testedCertificate();
    char certificate[2 * CERTIFICATE_NAME_SIZE + 256];
    certificate[0] = '\0';
    if (offeredCertificate.seen && certificateMayBePinned(failure, offeredCertificate.validNow))
        describeCertificate(offeredCertificate, certificate, sizeof certificate);
    showCertificateOffer(dialog, certificate);
    EnableWindow(GetDlgItem(dialog, IDC_TEST), TRUE);
    return TRUE;
}

// The one certificate the Test showed becomes the account's pin, saved at
// once: the click is the user's decision to trust it.
static void onTrustCertificate(HWND dialog)
{
    if (testedIndex < 0 || testedIndex >= record.accountCount ||
        !sameServer(record.accounts[testedIndex], testedAccount)) {
        showProblem(dialog, "Add the account to the list (or change it there) and test it again, "
                            "then trust its certificate.");
        return;
    }
    AccountSettings& account = record.accounts[testedIndex];
    formCertificatePin(offeredCertificate.hash, account.certificatePin);
    account.certificatePinBad = 0;
    showCertificateOffer(dialog, "");
    if (saveSettings(dialog)) setStatusText(dialog, "Certificate trusted; settings saved.");
}

// Takes effect at once: the Run value is no part of the settings file.
static void onStartWithWindows(HWND dialog)
{
    int wanted = IsDlgButtonChecked(dialog, IDC_START_WITH_WINDOWS) == BST_CHECKED;
    char program[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
    char command[RUN_COMMAND_SIZE];
    const char* problem = nullptr;
    if (wanted && (length == 0 || length >= sizeof program || !formRunCommand(program, command)))
        problem = "The path of Quorvane.exe is too long to start it with Windows.";
    else if (wanted && !runCommandProgramExists(command))
        problem = "Quorvane.exe is not in the folder of Zembrale.exe: there is nothing to start with Windows.";
    else if (!setStartWithWindows(wanted ? command : nullptr))
        problem = "Windows did not take the change: the start with Windows stays as it was.";
    showStartWithWindows(dialog);
    if (problem) {
        showProblem(dialog, problem);
        return;
    }
    setStatusText(dialog,
                  wanted ? "Quorvane will start with Windows." : "Quorvane will not start with Windows.");
}

static void onClose(HWND dialog)
{
    EndDialog(dialog, 0);
}

struct CommandHandler {
    int control;
    int notification;
    void (*handle)(HWND dialog);
};

static const CommandHandler commandHandlers[] = {
    {IDC_ACCOUNT_LIST, LBN_SELCHANGE, onAccountSelected},
    {IDC_ADD, BN_CLICKED, onAdd},
    {IDC_CHANGE, BN_CLICKED, onChange},
    {IDC_REMOVE, BN_CLICKED, onRemove},
    {IDC_SOUND_BROWSE, BN_CLICKED, onBrowseSound},
    {IDC_MAIL_BROWSE, BN_CLICKED, onBrowseMail},
    {IDC_SAVE, BN_CLICKED, onSave},
    {IDC_START_WITH_WINDOWS, BN_CLICKED, onStartWithWindows},
    {IDC_SECURITY, CBN_SELCHANGE, onSecurityChanged},
    {IDC_PROTOCOL, CBN_SELCHANGE, onProtocolChanged},
    {IDC_TEST, BN_CLICKED, onTest},
    {IDC_TRUST_CERTIFICATE, BN_CLICKED, onTrustCertificate},
    {IDCANCEL, BN_CLICKED, onClose},
};

static INT_PTR onCommand(HWND dialog, int control, int notification)
{
    for (const CommandHandler& handler : commandHandlers) {
        if (handler.control == control && handler.notification == notification) {
            handler.handle(dialog);
            return TRUE;
        }
    }
    return FALSE;
}

static INT_PTR onCloseRequest(HWND dialog)
{
    onClose(dialog);
    return TRUE;
}

INT_PTR CALLBACK settingsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: return onInitDialog(dialog);
    case WM_COMMAND: return onCommand(dialog, LOWORD(wParam), HIWORD(wParam));
    case WM_CLOSE: return onCloseRequest(dialog);
    case WM_SHOW_READ_PROBLEMS: return onShowReadProblems(dialog);
    case WM_TEST_DONE: return onTestDone(dialog, reinterpret_cast<TestOutcome*>(lParam));
    }
    return FALSE;
}
