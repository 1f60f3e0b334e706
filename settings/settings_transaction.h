// Changes to the settings file, made whole or not at all, one at a time
// across this program and the settings program: each runs on a copy beside
// the file, under a lock that both programs take, and the copy takes the
// file's place only when it is on disk whole.
#pragma once

#include <string>
#include <vector>

enum SettingsWriteResult {
    SETTINGS_WRITTEN = 0,
    // Another program held the lock for longer than a change takes.
    SETTINGS_BUSY,
    // The file is marked read-only.
    SETTINGS_READ_ONLY,
    // No copy could be made beside it: no write access to the folder, or
    // the disk is full.
    SETTINGS_NO_COPY,
    // The copy did not reach the disk whole: the disk is full.
    SETTINGS_INCOMPLETE,
    // The copy could not take the file's place: another program holds the
    // file open, or it may not be replaced.
    SETTINGS_NOT_REPLACED,
};

// The writes of one change, made through the profile functions on the copy
// and remembered, so that the copy on disk can be checked for each.
class SettingsEdit {
public:
    explicit SettingsEdit(const char* copyPath) : path(copyPath), failed(0) {}
    // value nullptr removes the key.
    void writeString(const char* section, const char* key, const char* value);
    void writeInteger(const char* section, const char* key, int value);
    void removeSection(const char* section);

    // Every write said it succeeded and the copy, read afresh, holds each.
    int allOnDisk() const;

private:
    const char* const path;
    struct Write {
        std::string section;
        std::string key;  // empty: the section was removed
        std::string value;
        bool removed;
    };
    std::vector<Write> writes;
    int failed;
};

typedef void (*SettingsChange)(SettingsEdit& edit, void* data);

// Runs change on a copy of the file at path (an empty one when there is no
// file yet) and puts the copy in its place. A SettingsWriteResult; the file
// is unchanged unless it is SETTINGS_WRITTEN.
int changeSettingsFile(const char* path, SettingsChange change, void* data);
