// write_settings FILE [option...]: changes the settings file FILE through
// the settings program's own reader and writer, as a save in Zembrale.exe
// would, without its dialog. Options:
//   --is-sound N  --sound PATH  --is-mail N  --mail PATH  --notify N
//   --timer N     --account HOST USER PASSWORD   (repeatable; the first one
//                 replaces the accounts of the file)
//   --protocol POP3|IMAP  --folders LIST  --security None|STLS|SSL  --port N
//                 (of the account given last, checked as the dialog checks
//                 them; the port follows the protocol and security unless
//                 given)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "settings/settings_program.h"
#include "zembrale/input_checks.h"
#include "settings/settings_transaction.h"
#include "zembrale/settings_writer.h"

struct IntegerOption {
    const char* name;
    int SettingsRecord::*field;
};

struct PathOption {
    const char* name;
    char (SettingsRecord::*field)[PATH_SETTING_SIZE];
};

static const IntegerOption integerOptions[] = {
    {"--is-sound", &SettingsRecord::isSound},
    {"--is-mail", &SettingsRecord::isMail},
    {"--notify", &SettingsRecord::notify},
    {"--timer", &SettingsRecord::timerMinutes},
};

static const PathOption pathOptions[] = {
    {"--sound", &SettingsRecord::soundFile},
    {"--mail", &SettingsRecord::mailClient},
};

static int usage()
{
    fprintf(stderr,
            "usage: write_settings FILE [--is-sound N] [--sound PATH] [--is-mail N] [--mail PATH]\n"
            "       [--notify N] [--timer N] [--account HOST USER PASSWORD\n"
            "       [--protocol POP3|IMAP] [--folders LIST] [--security None|STLS|SSL] [--port N]]...\n");
    return 2;
}

// The account's keys as the dialog takes them, the port last.
struct AccountKeys {
    const char* protocol;
    const char* folders;
    const char* security;
    const char* port;
};

static const struct {
    const char* name;
    const char* AccountKeys::*key;
} accountKeyOptions[] = {
    {"--protocol", &AccountKeys::protocol},
    {"--folders", &AccountKeys::folders},
    {"--security", &AccountKeys::security},
    {"--port", &AccountKeys::port},
};

static AccountKeys givenKeys[MAX_ACCOUNT_SETTINGS];

static int applyAccountKeys(AccountSettings& account, const AccountKeys& keys)
{
    account.protocol = keys.protocol ? parseProtocol(keys.protocol) : 0;
    account.security = keys.security ? parseSecurity(keys.security) : 0;
    const char* problem = account.protocol < 0 || account.security < 0 ? "no such protocol or security" : nullptr;
    if (!problem) problem = checkPortInput(keys.port ? keys.port : "", account.protocol, account.security, &account.port);
    if (!problem && keys.folders) problem = checkFoldersInput(keys.folders, account.folders);
    if (problem) fprintf(stderr, "write_settings: %s\n", problem);
    return problem == nullptr;
}

// The number of arguments taken at argv[i], 0 for an unknown or bad option.
static int applyOption(SettingsRecord& record, int& accountsGiven, int argc, char** argv, int i)
{
    for (const IntegerOption& option : integerOptions) {
        if (strcmp(argv[i], option.name) == 0 && i + 1 < argc) {
            record.*option.field = atoi(argv[i + 1]);
            return 2;
        }
    }
    for (const PathOption& option : pathOptions) {
        if (strcmp(argv[i], option.name) == 0 && i + 1 < argc) {
            snprintf(record.*option.field, PATH_SETTING_SIZE, "%s", argv[i + 1]);
            return 2;
        }
    }
    for (const auto& option : accountKeyOptions) {
        if (strcmp(argv[i], option.name) == 0 && i + 1 < argc && accountsGiven) {
            givenKeys[record.accountCount - 1].*option.key = argv[i + 1];
            return 2;
        }
    }
    if (strcmp(argv[i], "--account") != 0 || i + 3 >= argc) return 0;
    const char* problem = checkAccountInput(argv[i + 1], argv[i + 2], argv[i + 3]);
    if (!problem && !accountsGiven) record.accountCount = 0;
    if (!problem) problem = checkAccountRoom(record.accountCount);
    if (problem) {
        fprintf(stderr, "write_settings: %s\n", problem);
        return 0;
    }
    accountsGiven = 1;
    AccountSettings& account = record.accounts[record.accountCount++];
    account = AccountSettings();
    snprintf(account.host, sizeof account.host, "%s", argv[i + 1]);
    snprintf(account.userId, sizeof account.userId, "%s", argv[i + 2]);
    snprintf(account.password, sizeof account.password, "%s", argv[i + 3]);
    return 4;
}

int main(int argc, char** argv)
{
    if (argc < 2) return usage();
    const char* path = argv[1];
    SettingsRecord record;
    readSettingsRecord(path, record);
    int countOnDisk = record.accountCount;
    int accountsGiven = 0;
    for (int i = 2; i < argc;) {
        int taken = applyOption(record, accountsGiven, argc, argv, i);
        if (taken == 0) return usage();
        i += taken;
    }
    for (int index = 0; accountsGiven && index < record.accountCount; ++index)
        if (!applyAccountKeys(record.accounts[index], givenKeys[index])) return usage();
    int result = writeSettingsRecord(path, record, countOnDisk);
    if (result != SETTINGS_WRITTEN) {
        char problem[512];
        formWriteProblem(result, path, problem, sizeof problem);
        fprintf(stderr, "%s\n", problem);
        return 1;
    }
    return 0;
}
