// Real settings files for the tests: the one this program forms beside the
// test executable, and the text of any file on disk.
#pragma once

#include <string>

#include "zembrale/settings_record.h"

// The file that loadSettings, saveStatuses and saveArrivalPosition use here:
// the test executable's path ending in "INI".
std::string programSettingsPath();

// Writes text byte for byte and makes the profile functions read it afresh.
void writeTextFile(const std::string& path, const std::string& text);
std::string readTextFile(const std::string& path);
int fileExists(const std::string& path);
void removeFile(const std::string& path);

// The lines of section name, each ended by CR LF, up to the next section.
std::string sectionLines(const std::string& fileText, const std::string& name);

// loadSettings on the program's file, with appContext.instance set to the
// test executable.
void loadProgramSettings();

// An account for records: host, user id and password, in the clear on port 110.
AccountSettings accountSettings(const std::string& host, const std::string& userId,
                                const std::string& password);

// "secret" protected by protectPassword in another Wine prefix: a settings
// file copied from another PC.
extern const char OTHER_PC_SECRET[];
