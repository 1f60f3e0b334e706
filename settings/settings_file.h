// The settings file beside the executable: read into the application
// record, and the two things this program writes back.
#pragma once

#include "base/app_record.h"
#include "settings/settings_program.h"

// The executable's own path with its last three characters replaced by
// "INI" (formSettingsPathOf); 0 when that path does not fit.
int formSettingsPath(const AppContext& context, char path[SETTINGS_PATH_SIZE]);

// Reads every setting and builds the accounts anew; one that logs in to the
// same mailbox as an account of before keeps that one's known messages.
// Must not run while a check runs. A settings path that does not fit is said
// in an error box, and the program goes on without settings.
void loadSettings(AppContext& context);
// "Status" of every account, into its own section.
void saveStatuses(AppContext& context);
// The refresh tokens that refreshes replaced, protected, each into its
// account's section where that still holds the token replaced; a write
// that fails is made again after the next check.
void saveRefreshTokens(AppContext& context);
// arrivalX and arrivalY as "X" and "Y" of "AVI      ".
void saveArrivalPosition(AppContext& context);
