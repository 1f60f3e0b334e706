/*
 * Plays the delivering side of a Maildir through the file system and reads back what Dovecot did
 * with it. Maildir writes, removes and lists message files under the user's directory, while the
 * free functions filter Dovecot's log for that user's POP3 logout lines. To judge one session,
 * take logoutCount before it and pass that number to lastLogout afterwards.
 */
#include "tests/mail/dovecot_mailbox.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Dovecot numbers the messages that it finds in new/ in the order of the
// delivery time at the start of their names, seconds and then microseconds;
// a counter stands in for the microseconds so that the order is fixed. A
// name is never used twice, as Dovecot would give it its former number.
std::string messageName(int sequence)
{
    // Fixed at the first call, so that within a run the sequence alone orders the names; zero
    // padding keeps 000009 before 000010 as text too.
    static const long long started = (long long)time(nullptr);
    char name[80];
    snprintf(name, sizeof name, "%lld.M%06dP%d.quorvane", started, sequence, (int)getpid());
    return name;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> logouts(const char* user)
{
    const char* log = getenv("QUORVANE_DOVECOT_LOG");
    std::vector<std::string> lines;
    if (log == nullptr)
        return lines;
    std::istringstream text(readAll(log));
    std::string line;
    std::string session = std::string("pop3(") + user + ")";
    while (std::getline(text, line))
        if (line.find(session) != std::string::npos && line.find("top=") != std::string::npos)
            lines.push_back(line);
    return lines;
}

}  // namespace

int Maildir::delivered = 0;

Maildir::Maildir(const char* user)
{
    const char* home = getenv("QUORVANE_DOVECOT_HOME");
    directory = std::string(home ? home : "") + "/" + user + "/Maildir";
}

std::string Maildir::put(const std::string& message)
{
    std::string name = messageName(++delivered);
    // The message is written in tmp/ and then renamed, so Dovecot never finds half of one in new/.
    // The inner block closes the stream, and so flushes it, before the rename.
    std::string temporary = directory + "/tmp/" + name;
    {
        std::ofstream out(temporary, std::ios::binary);
        out << message;
    }
    fs::rename(temporary, directory + "/new/" + name);
    return name;
}

void Maildir::remove(const std::string& name)
{
    // Matched by prefix, because a message moved to cur/ has its flags appended to the name that
    // put() gave.
    for (const char* sub : {"/new", "/cur"})
        for (const auto& file : fs::directory_iterator(directory + sub))
            if (file.path().filename().string().rfind(name, 0) == 0)
                fs::remove(file.path());
}

void Maildir::clear()
{
    for (const char* sub : {"/new", "/cur"})
        for (const auto& file : fs::directory_iterator(directory + sub))
            fs::remove(file.path());
}

std::vector<std::string> Maildir::flags()
{
    std::vector<std::string> names;
    for (const char* sub : {"/new", "/cur"})
        for (const auto& file : fs::directory_iterator(directory + sub))
            names.push_back(file.path().filename().string());
    // A directory is iterated in no set order.
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    for (const std::string& name : names) {
        // A name ending in ":2,S" gives "S"; one without the mark gives an empty string.
        size_t info = name.find(":2,");
        out.push_back(info == std::string::npos ? "" : name.substr(info + 3));
    }
    return out;
}

int logoutCount(const char* user)
{
    return (int)logouts(user).size();
}

PopCounts lastLogout(const char* user, int after)
{
    std::vector<std::string> lines = logouts(user);
    // With after = 3 the fourth line is wanted, at index 3. The wait is up to 100 rounds of 20 ms,
    // about two seconds.
    for (int wait = 0; (int)lines.size() <= after && wait < 100; wait++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        lines = logouts(user);
    }
    PopCounts counts = {-1, -1, -1};
    if ((int)lines.size() <= after)
        return counts;
    const char* line = strstr(lines[after].c_str(), "top=");
    // The number behind each slash is skipped: "top=3/1200, retr=0/0, del=0/3" gives 3, 0, 0. A
    // field that doesn't match keeps its -1.
    sscanf(line, "top=%d/%*d, retr=%d/%*d, del=%d/", &counts.top, &counts.retr, &counts.del);
    return counts;
}
