/*
 * Works on Dovecot's mail store directly as files: it writes, lists and removes messages in a
 * user's Maildir, and follows sessions by reading the log. The paths come from environment
 * variables and pass through hostPath(), so the same values serve native and Wine runs. A message
 * is known by its base name, the part before the colon, which stays the same when the file moves
 * to cur/ and gains flags. A folder that cannot be opened counts as empty.
 */
#include "tests/support/maildir.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Dovecot runs as nobody, the owner of the Maildir.
const int MAIL_UID = 65534;
const int MAIL_GID = 65534;

// Under Wine the Unix paths of the environment are reached through Z:.
std::string hostPath(const char* path)
{
#ifdef _WIN32
    if (path[0] == '/') return std::string("Z:") + path;
#endif
    return path;
}

std::string environment(const char* name)
{
    const char* value = getenv(name);
    return value != nullptr ? hostPath(value) : std::string();
}

// Dovecot orders the messages of new/ by the time at the start of their
// names, then the microseconds after "M"; a counter stands in for those.
std::string uniqueName()
{
    // Fixed at the first call, so the names of one process share their time and differ by the
    // counter: the third has M000003.
    static const long long started = (long long)time(nullptr);
    static int sequence = 0;
    char name[96];
    snprintf(name, sizeof name, "%lld.M%06dP%d.quorvane-test", started, ++sequence, (int)getpid());
    return name;
}

std::string baseName(const std::string& file)
{
    // Without a colon find gives npos and substr keeps the whole name. "5.M000001P9.x:2,S" and
    // "5.M000001P9.x" both give "5.M000001P9.x".
    return file.substr(0, file.find(':'));
}

}  // namespace

const char* dovecotAddress()
{
    const char* address = getenv("QUORVANE_DOVECOT_ADDRESS");
    return address != nullptr && address[0] != '\0' ? address : nullptr;
}

DovecotMaildir::DovecotMaildir(const std::string& user)
    : directory(environment("QUORVANE_DOVECOT_HOME") + "/" + user + "/Maildir")
{
}

std::string DovecotMaildir::put(const std::string& bytes)
{
    std::string name = uniqueName();
    // Written under tmp/ and renamed once complete and owned by the mail user, so that Dovecot
    // does not meet half a message in new/.
    std::string temporary = directory + "/tmp/" + name;
    {
        // The block closes the stream, and so flushes it, before the file is moved. Binary mode
        // keeps line ends as given on Windows too.
        std::ofstream out(temporary, std::ios::binary);
        out << bytes;
    }
#ifndef _WIN32
    if (chown(temporary.c_str(), MAIL_UID, MAIL_GID) != 0) perror("chown");
#endif
    std::error_code error;
    fs::rename(temporary, directory + "/new/" + name, error);
    return name;
}

void DovecotMaildir::remove(const std::string& name)
{
    std::error_code error;
    for (const char* sub : {"/new", "/cur"}) {
        for (const auto& file : fs::directory_iterator(directory + sub, error)) {
            if (baseName(file.path().filename().string()) == name) fs::remove(file.path(), error);
        }
    }
}

void DovecotMaildir::clear()
{
    std::error_code error;
    for (const char* sub : {"/new", "/cur"}) {
        for (const auto& file : fs::directory_iterator(directory + sub, error)) fs::remove(file.path(), error);
    }
}

std::vector<std::pair<std::string, std::string>> DovecotMaildir::files() const
{
    std::vector<std::pair<std::string, std::string>> found;
    std::error_code error;
    for (const char* sub : {"/new", "/cur"}) {
        for (const auto& file : fs::directory_iterator(directory + sub, error)) {
            std::string name = file.path().filename().string();
            size_t info = name.find(":2,");
            // The 3 skips ":2,": a name ending in ":2,FS" gives the flags "FS".
            found.push_back({baseName(name), info == std::string::npos ? "" : name.substr(info + 3)});
        }
    }
    // Directory order is unspecified; sorting gives tests a stable one.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> dovecotLogouts(const std::string& user)
{
    std::vector<std::string> lines;
    std::ifstream log(environment("QUORVANE_DOVECOT_LOG"), std::ios::binary);
    std::string line;
    std::string session = "pop3(" + user + ")";
    while (std::getline(log, line)) {
        if (line.find(session) != std::string::npos && line.find("top=") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

std::string dovecotLogout(const std::string& user, size_t index)
{
    // 250 looks 20 ms apart make about five seconds. Each look reads the log afresh, and index
    // counts from 0, so index 1 waits for a second line. An empty string means that it did not
    // come.
    for (int wait = 0; wait < 250; ++wait) {
        std::vector<std::string> lines = dovecotLogouts(user);
        if (lines.size() > index) return lines[index];
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::string();
}
