#include "settings/settings_transaction.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "settings/settings_program.h"

// Local to the session, like the programs' windows.
static const char SETTINGS_LOCK_NAME[] = "Quorvane settings file";
// A change takes milliseconds; a holder slower than this has hung.
static const DWORD LOCK_TIMEOUT_MS = 5000;
static const DWORD PROFILE_TEXT_LIMIT = 256u << 20;
static const int COPY_PATH_SIZE = MAX_PATH + 8;
static_assert(SETTINGS_PATH_SIZE - 1 + sizeof SETTINGS_COPY_SUFFIX == MAX_PATH,
              "the settings file and its copy fit MAX_PATH");
// Written first, so that it ends the copy while the change runs; never left
// in the file.
static const char END_MARK_SECTION[] = "Quorvane end of file";
static const char END_MARK_KEY[] = "End";
static const char ABSENT[] = "\x01";

// Wine keeps a parsed copy of recently used profile files and trusts it
// while the file's time stamp stays the same; this drops it.
static void forgetCachedProfile(const char* path)
{
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
}

// One of the profile functions that fill a buffer, with the buffer grown
// until the text fits.
template <typename Read>
static std::string readGrowing(Read read, DWORD start)
{
    std::string text(start, '\0');
    for (;;) {
        DWORD length = read(&text[0], static_cast<DWORD>(text.size()));
        if (length + 2 < text.size() || text.size() >= PROFILE_TEXT_LIMIT) {
            text.resize(length);
            return text;
        }
        text.resize(text.size() * 2);
    }
}

static std::string readValue(const char* path, const std::string& section, const std::string& key)
{
    return readGrowing(
        [&](char* out, DWORD size) {
            return GetPrivateProfileStringA(section.c_str(), key.c_str(), ABSENT, out, size, path);
        },
        256);
}

// Every section of the file with its lines but the end mark, as the profile
// functions see it.
static std::string profileText(const char* path)
{
    std::string names = readGrowing(
        [path](char* out, DWORD size) { return GetPrivateProfileSectionNamesA(out, size, path); },
        1 << 12);
    std::string text;
    for (size_t name = 0; name < names.size(); name += strlen(&names[name]) + 1) {
        const char* section = &names[name];
        if (strcmp(section, END_MARK_SECTION) == 0) continue;
        text += section;
        text += '\n';
        text += readGrowing(
            [section, path](char* out, DWORD size) {
                return GetPrivateProfileSectionA(section, out, size, path);
            },
            1 << 12);
        text += '\n';
    }
    return text;
}

// What the profile functions give back for a value written: without the
// blanks around it and one pair of quotes.
static std::string asReadBack(const char* value)
{
    std::string text = value;
    size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t");
    text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    if (text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0])
        text = text.substr(1, text.size() - 2);
    return text;
}

void SettingsEdit::writeString(const char* section, const char* key, const char* value)
{
    failed |= !WritePrivateProfileStringA(section, key, value, path);
    writes.push_back({section, key, value ? asReadBack(value) : "", value == nullptr});
}

void SettingsEdit::writeInteger(const char* section, const char* key, int value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    writeString(section, key, text);
}

void SettingsEdit::removeSection(const char* section)
{
    WritePrivateProfileStringA(section, nullptr, nullptr, path);
    writes.push_back({section, "", "", true});
}

// Wine's profile functions report success also when the disk filled up
// while they wrote the file, which is then cut short at its end, and the
// next write builds on what is left: the end mark, and each write of the
// change, must be found in a fresh read of the copy.
int SettingsEdit::allOnDisk() const
{
    if (failed) return 0;
    forgetCachedProfile(path);
    if (readValue(path, END_MARK_SECTION, END_MARK_KEY) != "1") return 0;
    for (const Write& write : writes) {
        if (write.key.empty()) {
            char probe[4];
            if (GetPrivateProfileSectionA(write.section.c_str(), probe, sizeof probe, path) != 0)
                return 0;
            continue;
        }
        std::string found = readValue(path, write.section, write.key);
        if (write.removed ? found != ABSENT : found != write.value) return 0;
    }
    return 1;
}

// Removing the end mark writes the copy once more: a fresh read must then
// give all that it held before but the mark.
static int removeEndMark(const char* path)
{
    std::string before = profileText(path);
    WritePrivateProfileStringA(END_MARK_SECTION, nullptr, nullptr, path);
    forgetCachedProfile(path);
    if (profileText(path) != before) return 0;
    char probe[4];
    if (GetPrivateProfileSectionA(END_MARK_SECTION, probe, sizeof probe, path) != 0) return 0;
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    BOOL flushed = FlushFileBuffers(file);
    CloseHandle(file);
    return flushed;
}

static int makeCopy(const char* path, const char* copy, int fileExists)
{
    SetFileAttributesA(copy, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(copy);
    int made;
    if (fileExists) {
        made = CopyFileA(path, copy, FALSE);
    } else {
        HANDLE file = CreateFileA(copy, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        made = file != INVALID_HANDLE_VALUE;
        if (made) CloseHandle(file);
    }
    forgetCachedProfile(copy);
    if (!made) DeleteFileA(copy);
    return made;
}

static int changeCopy(const char* path, const char* copy, SettingsChange change, void* data)
{
    DWORD attributes = GetFileAttributesA(path);
    int fileExists = attributes != INVALID_FILE_ATTRIBUTES;
    if (fileExists && (attributes & FILE_ATTRIBUTE_READONLY)) return SETTINGS_READ_ONLY;
    if (!makeCopy(path, copy, fileExists)) return SETTINGS_NO_COPY;
    SettingsEdit edit(copy);
    edit.writeString(END_MARK_SECTION, END_MARK_KEY, "1");
    change(edit, data);
    if (!edit.allOnDisk() || !removeEndMark(copy)) {
        forgetCachedProfile(copy);
        DeleteFileA(copy);
        return SETTINGS_INCOMPLETE;
    }
    if (!MoveFileExA(copy, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(copy);
        return SETTINGS_NOT_REPLACED;
    }
    // The file's cached parse may carry the time stamp that the copy now has.
    forgetCachedProfile(path);
    return SETTINGS_WRITTEN;
}

int changeSettingsFile(const char* path, SettingsChange change, void* data)
{
    char copy[COPY_PATH_SIZE];
    if (snprintf(copy, sizeof copy, "%s%s", path, SETTINGS_COPY_SUFFIX) >= static_cast<int>(sizeof copy))
        return SETTINGS_NO_COPY;
    HANDLE lock = CreateMutexA(nullptr, FALSE, SETTINGS_LOCK_NAME);
    if (lock == nullptr) return SETTINGS_BUSY;
    DWORD waited = WaitForSingleObject(lock, LOCK_TIMEOUT_MS);
    // An abandoned lock is ours: its holder ended before it could release it.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(lock);
        return SETTINGS_BUSY;
    }
    int result = changeCopy(path, copy, change, data);
    ReleaseMutex(lock);
    CloseHandle(lock);
    return result;
}
