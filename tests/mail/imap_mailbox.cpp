/*
 * Changes and inspects a user's mailboxes by running the doveadm command line tool. Each
 * ImapMailbox method builds an argument string, quoting its variable words with shellWord, and
 * passes it to doveadm(), which runs the shell command and returns its output. The methods that
 * read ask for tab-separated output, and uidValidity and uids parse it past its header line.
 * Nothing is cached, so every call asks again.
 */
#include "tests/mail/imap_mailbox.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

// A word for the shell, inside single quotes.
std::string shellWord(const std::string& word)
{
    // A quote inside the word closes the string, adds an escaped quote and opens it again: it's
    // becomes 'it'\''s'.
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

// To be checked before any ImapMailbox method is called: doveadm() makes a std::string of the
// configuration variable, which must not be null.
bool imapMailboxAvailable()
{
    const char* conf = getenv("QUORVANE_DOVECOT_CONF");
    const char* address = getenv("QUORVANE_DOVECOT_ADDRESS");
    return conf != nullptr && *conf != '\0' && address != nullptr && *address != '\0';
}

ImapMailbox::ImapMailbox(const char* user) : user(user) {}

std::string ImapMailbox::doveadm(const std::string& arguments, const std::string& input, bool mustSucceed)
{
    std::string command = "doveadm -c " + shellWord(getenv("QUORVANE_DOVECOT_CONF")) + " " + arguments;
    std::string inputFile;
    if (!input.empty()) {
        char name[] = "/tmp/quorvane-doveadm-XXXXXX";
        // mkstemp creates the file and fills in its name; the descriptor isn't needed, as the
        // stream opens the file by name. That stream is a temporary, closed at the end of its
        // statement, so the message is complete before the command reads it.
        int descriptor = mkstemp(name);
        if (descriptor >= 0)
            close(descriptor);
        inputFile = name;
        std::ofstream(inputFile, std::ios::binary) << input;
        command += " <" + shellWord(inputFile);
    }
    // Error text joins the output, so that a failed expectation can show it.
    command += " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe != nullptr) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
            output.append(chunk, n);
        int status = pclose(pipe);
        // EXPECT_EQ doesn't stop the test, so the file is still removed and the output returned.
        if (mustSucceed) {
            EXPECT_EQ(status, 0) << command << ": " << output;
        }
    }
    if (!inputFile.empty())
        unlink(inputFile.c_str());
    return output;
}

void ImapMailbox::save(const std::string& folder, const std::string& message)
{
    doveadm("save -u " + shellWord(user) + " -m " + shellWord(folder), message);
}

void ImapMailbox::createFolder(const std::string& folder)
{
    doveadm("mailbox create -u " + shellWord(user) + " " + shellWord(folder));
}

void ImapMailbox::deleteFolder(const std::string& folder)
{
    doveadm("mailbox delete -u " + shellWord(user) + " -r -s " + shellWord(folder));
}

void ImapMailbox::clear()
{
    // The list is complete before the first folder goes. INBOX is only emptied. Deleting with -r
    // takes subfolders along, so one listed later may be gone already, and its failure is allowed.
    std::istringstream folders(doveadm("mailbox list -u " + shellWord(user)));
    std::string folder;
    while (std::getline(folders, folder)) {
        if (folder == "INBOX")
            doveadm("expunge -u " + shellWord(user) + " mailbox INBOX all");
        else if (!folder.empty())
            doveadm("mailbox delete -u " + shellWord(user) + " -r -s " + shellWord(folder), "", false);
    }
}

void ImapMailbox::addFlags(const std::string& folder, unsigned uid, const std::string& flags)
{
    // The flags are quoted as one word, so several separated by spaces reach doveadm as a single
    // argument.
    doveadm("flags add -u " + shellWord(user) + " " + shellWord(flags) + " mailbox " + shellWord(folder) + " uid " +
            std::to_string(uid));
}

void ImapMailbox::removeFlags(const std::string& folder, unsigned uid, const std::string& flags)
{
    doveadm("flags remove -u " + shellWord(user) + " " + shellWord(flags) + " mailbox " + shellWord(folder) + " uid " +
            std::to_string(uid));
}

void ImapMailbox::expunge(const std::string& folder, unsigned uid)
{
    doveadm("expunge -u " + shellWord(user) + " mailbox " + shellWord(folder) + " uid " + std::to_string(uid));
}

std::string ImapMailbox::flags(const std::string& folder)
{
    return doveadm("-f tab fetch -u " + shellWord(user) + " 'uid flags' mailbox " + shellWord(folder) + " all");
}

unsigned ImapMailbox::uidValidity(const std::string& folder)
{
    std::string out = doveadm("-f tab mailbox status -u " + shellWord(user) + " uidvalidity " + shellWord(folder));
    size_t line = out.find('\n');
    size_t field = out.find_last_of('\t');
    // The value follows the last tab, which must lie after the header's line end. A header alone,
    // or an error text without tabs, gives 0.
    return line == std::string::npos || field == std::string::npos || field < line
               ? 0
               : (unsigned)strtoul(out.c_str() + field + 1, nullptr, 10);
}

std::vector<unsigned> ImapMailbox::uids(const std::string& folder)
{
    std::istringstream lines(doveadm("-f tab fetch -u " + shellWord(user) + " uid mailbox " + shellWord(folder) + " all"));
    std::vector<unsigned> out;
    std::string line;
    // Drops the header line; an empty folder then leaves an empty list.
    std::getline(lines, line);
    while (std::getline(lines, line))
        out.push_back((unsigned)strtoul(line.c_str(), nullptr, 10));
    return out;
}

void ImapMailbox::kick()
{
    doveadm("kick " + shellWord(user));
}
