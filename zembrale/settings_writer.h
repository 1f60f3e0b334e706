// The settings file as the settings program reads and writes it.
#pragma once

#include "zembrale/settings_record.h"

#include "settings/settings_program.h"

// The settings file of the Quorvane.exe beside this program's own
// executable, as Quorvane.exe forms it (formSettingsPathOf); 0 when that
// path does not fit.
int formSettingsFilePath(char path[SETTINGS_PATH_SIZE]);

// Fills record from the file at path, with the defaults for what is missing;
// with path nullptr, the defaults alone.
void readSettingsRecord(const char* path, SettingsRecord& record);

// The problems that reading found, as lines for the user: 0 and an empty
// text when there were none.
int formReadProblems(const SettingsRecord& record, char* text, int size);

// Writes every field of record into the file at path and removes the
// sections "Server N" for N from record.accountCount up to
// previousAccountCount, the accounts that the user removed. Every other
// section and key of the file stays as it is. Each password is written
// protected, in place of its scrambled form. The file is changed whole or
// not at all: a SettingsWriteResult or SETTINGS_NOT_PROTECTED.
int writeSettingsRecord(const char* path, const SettingsRecord& record, int previousAccountCount);
// writeSettingsRecord's own result beside the SettingsWriteResults: a
// password could not be protected, and nothing was written.
const int SETTINGS_NOT_PROTECTED = 6;
// What the user is told when writeSettingsRecord gave result.
void formWriteProblem(int result, const char* path, char* text, int size);
