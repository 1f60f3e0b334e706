// "Start with Windows": the value "Quorvane" under the user's Run key, whose
// data is the full path of Quorvane.exe in double quotes. The installer
// writes and removes the same value.
#pragma once

const int RUN_COMMAND_SIZE = 300;

// The Run value's data for the Quorvane.exe beside the program at
// programPath; 0 when it does not fit.
int formRunCommand(const char* programPath, char command[RUN_COMMAND_SIZE]);

// 1 when the program that command names is there.
int runCommandProgramExists(const char* command);

// 1 when the Run value exists, whatever it names: Windows starts it.
int startsWithWindows();
// Writes command as the Run value, or with command nullptr removes it; 1
// when the registry now says so.
int setStartWithWindows(const char* command);
