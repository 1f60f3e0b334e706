// A user's Maildir in the Dovecot of the test run (tests/support/
// dovecot-session.sh), and the lines of Dovecot's log.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The address Dovecot listens on, or null when no Dovecot runs; tests that
// need it GTEST_SKIP() then.
const char* dovecotAddress();

class DovecotMaildir {
public:
    explicit DovecotMaildir(const std::string& user);

    // Delivers the bytes as they stand into new/, owned by the mail user, and
    // gives the file's name. Dovecot numbers messages in the order of put.
    // Under Wine the file stays root's: Dovecot reads it and sets its flags
    // all the same, as it owns the folders (tried).
    std::string put(const std::string& bytes);
    // Removes the message put under this name, from new/ or cur/.
    void remove(const std::string& name);
    // Removes every message.
    void clear();
    // Each message's name (as put gave it) and its flags: the letters after
    // ":2," of a file in cur/, empty for one without.
    std::vector<std::pair<std::string, std::string>> files() const;

private:
    std::string directory;
};

// Dovecot's logout lines of a user ("... top=1/20, retr=0/0, del=0/1 ...").
std::vector<std::string> dovecotLogouts(const std::string& user);
// The logout line number `index` of the user, waiting a few seconds for it.
std::string dovecotLogout(const std::string& user, size_t index);
