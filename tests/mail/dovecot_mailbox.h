// The Maildir of one user of the harness's Dovecot, and that user's counts
// in Dovecot's log.
#pragma once

#include <ostream>
#include <string>
#include <vector>

class Maildir {
public:
    explicit Maildir(const char* user);
    // Delivers a message (CR LF line ends) into new/, after every message
    // delivered before it; gives its name for remove().
    std::string put(const std::string& message);
    void remove(const std::string& name);
    void clear();
    // The flags of every message ("" for none), in the order of their names.
    std::vector<std::string> flags();

private:
    std::string directory;
    // Over the whole test program, so that no name comes back.
    static int delivered;
};

// What one POP3 session did, as its logout line in Dovecot's log says.
struct PopCounts {
    int top;
    int retr;
    int del;
    bool operator==(const PopCounts& other) const
    {
        return top == other.top && retr == other.retr && del == other.del;
    }
};

inline std::ostream& operator<<(std::ostream& out, const PopCounts& counts)
{
    return out << "top=" << counts.top << " retr=" << counts.retr << " del=" << counts.del;
}

// The number of logout lines of the user in the log so far.
int logoutCount(const char* user);
// The counts of the first logout line after the first `after` ones, waiting
// a little for Dovecot to write it; all -1 when none comes.
PopCounts lastLogout(const char* user, int after);
