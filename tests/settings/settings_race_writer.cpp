// One of two programs that write the same settings file at once:
//   settings_race_writer quorvane ROUNDS   the program's own writes, as a
//       check and the arrival window make them: "Status" of two accounts
//       and "X" and "Y" set to the round
//   settings_race_writer zembrale ROUNDS   the settings program's save,
//       with "Timer" set to the round
// The file is the one beside this executable. Before each round it reads
// back the value of its own last round: another writer that replaced the
// file with a copy taken earlier would have lost it. The exit code is the
// number of rounds whose value was lost.
#include <winsock2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/app_record.h"
#include "mail/account.h"
#include "settings/settings_file.h"
#include "zembrale/settings_writer.h"

static int readBack(const char* path, const char* section, const char* key)
{
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
    return static_cast<int>(GetPrivateProfileIntA(section, key, -1, path));
}

static void writeAsQuorvane(int round)
{
    appContext.arrivalX = round;
    appContext.arrivalY = round;
    for (int index = 0; index < appContext.accountCount; ++index)
        appContext.accounts[index]->status = (round + index) & 1;
    saveStatuses(appContext);
    saveArrivalPosition(appContext);
}

static void writeAsZembrale(const char* path, int round)
{
    SettingsRecord record = {};
    record.timerMinutes = round;
    record.accountCount = 2;
    for (int index = 0; index < 2; ++index) {
        snprintf(record.accounts[index].host, HOST_TEXT_SIZE, "host%d", index);
        snprintf(record.accounts[index].userId, USER_ID_TEXT_SIZE, "user%d", index);
        snprintf(record.accounts[index].password, PASSWORD_TEXT_SIZE, "pw%d", index);
    }
    writeSettingsRecord(path, record, 2);
}

int main(int argc, char** argv)
{
    if (argc != 3) return 100;
    int quorvane = strcmp(argv[1], "quorvane") == 0;
    int rounds = atoi(argv[2]);
    appContext.instance = GetModuleHandleA(nullptr);
    char path[PATH_TEXT_SIZE];
    formSettingsPath(appContext, path);
    if (quorvane) {
        appContext.accountCount = 2;
        for (int index = 0; index < 2; ++index)
            appContext.accounts[index] = new Account("user", "pw", "host");
    }
    int lost = 0;
    for (int round = 1; round <= rounds; ++round) {
        if (round > 1) {
            int kept = quorvane ? readBack(path, "AVI      ", "X") : readBack(path, "Property", "Timer");
            if (kept != round - 1) {
                printf("round %d: found %d\n", round, kept);
                ++lost;
            }
        }
        if (quorvane)
            writeAsQuorvane(round);
        else
            writeAsZembrale(path, round);
    }
    printf("%s: %d of %d rounds lost\n", argv[1], lost, rounds);
    return lost;
}
