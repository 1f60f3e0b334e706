/*
 * Runs the doveadm program as a child process for most mailbox operations and turns its exit
 * status or its tab-separated output into a plain result. The methods build an argument list, hand
 * it to doveadm() and judge the Outcome: succeeded() where the exit status decides, rows() where
 * the answer stands in the text. Delivery into INBOX goes another way, as a file put into the
 * user's Maildir. Nothing but the user name is kept between calls.
 */
#include "tests/support/imap_mailbox.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "tests/support/maildir.h"

namespace {

// ran stays false where no child was started: no config in the environment, a failed pipe or a
// failed fork. status is the exit code, or -1 for a child that a signal ended.
struct Outcome {
    bool ran = false;
    int status = -1;
    std::string output;
};

// doveadm -c CONFIG ARGS..., fed input, read to its end.
Outcome doveadm(const std::vector<std::string>& args, const std::string& input = std::string())
{
    Outcome outcome;
    const char* config = getenv("QUORVANE_DOVECOT_CONF");
    if (config == nullptr) return outcome;
    std::vector<std::string> words = {"doveadm", "-c", config};
    words.insert(words.end(), args.begin(), args.end());
    // execvp wants mutable char pointers with a null at the end. They point into words, which must
    // stay unchanged until the fork.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    int in[2], out[2];
    if (pipe(in) != 0) return outcome;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return outcome;
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // A copy of in[1] left open in the child would keep its own standard input from ever
        // reaching the end of file.
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        execvp("doveadm", argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and 127 makes succeeded() false.
        _exit(127);
    }
    close(in[0]);
    // The read loop below ends only when no process holds out[1] open any more, the parent
    // included.
    close(out[1]);
    // Small inputs: doveadm reads them whole before it writes.
    size_t sent = 0;
    while (child > 0 && sent < input.size()) {
        ssize_t n = write(in[1], input.data() + sent, input.size() - sent);
        if (n <= 0) break;
        sent += (size_t)n;
    }
    close(in[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) outcome.output.append(buffer, (size_t)n);
    close(out[0]);
    if (child < 0) return outcome;
    int status = 0;
    // Waits only once the output is drained: a child with more output than the pipe holds would
    // block and never exit.
    waitpid(child, &status, 0);
    outcome.ran = true;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

bool succeeded(const Outcome& outcome)
{
    return outcome.ran && outcome.status == 0;
}

// The rows of doveadm's tab format below its header line.
std::vector<std::vector<std::string>> rows(const std::string& output)
{
    std::vector<std::vector<std::string>> table;
    std::istringstream lines(output);
    std::string line;
    bool header = true;
    while (std::getline(lines, line)) {
        if (header) {
            header = false;
            continue;
        }
        // A line "7\t" gives the single field "7", as getline yields no empty last cell. Readers
        // of a row must therefore check its size.
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t')) fields.push_back(cell);
        table.push_back(fields);
    }
    return table;
}

}  // namespace

DovecotImapMailbox::DovecotImapMailbox(const std::string& user) : user(user) {}

bool DovecotImapMailbox::deliver(const std::string& bytes, const std::string& folder)
{
    if (folder == "INBOX") return !DovecotMaildir(user).put(bytes).empty();
    return succeeded(doveadm({"save", "-u", user, "-m", folder}, bytes));
}

bool DovecotImapMailbox::createFolder(const std::string& name)
{
    return succeeded(doveadm({"mailbox", "create", "-u", user, name}));
}

bool DovecotImapMailbox::addFlags(const std::string& flags, uint32_t uid, const std::string& folder)
{
    return succeeded(doveadm({"flags", "add", "-u", user, flags, "mailbox", folder, "uid", std::to_string(uid)}));
}

bool DovecotImapMailbox::removeFlags(const std::string& flags, uint32_t uid, const std::string& folder)
{
    return succeeded(doveadm({"flags", "remove", "-u", user, flags, "mailbox", folder, "uid", std::to_string(uid)}));
}

bool DovecotImapMailbox::markSeen(uint32_t uid, const std::string& folder)
{
    return addFlags("\\Seen", uid, folder);
}

std::map<uint32_t, std::string> DovecotImapMailbox::flags(const std::string& folder) const
{
    std::map<uint32_t, std::string> found;
    Outcome outcome = doveadm({"-f", "tab", "fetch", "-u", user, "uid flags", "mailbox", folder, "all"});
    if (!succeeded(outcome)) return found;
    for (const auto& row : rows(outcome.output)) {
        // A row of one field is entered with an empty string, so a message without flags still
        // appears in the map.
        if (!row.empty()) found[(uint32_t)strtoul(row[0].c_str(), nullptr, 10)] = row.size() > 1 ? row[1] : "";
    }
    return found;
}

uint32_t DovecotImapMailbox::uidValidity(const std::string& folder) const
{
    Outcome outcome = doveadm({"-f", "tab", "mailbox", "status", "-u", user, "uidvalidity", folder});
    if (!succeeded(outcome)) return 0;
    for (const auto& row : rows(outcome.output)) {
        if (row.size() > 1) return (uint32_t)strtoul(row[1].c_str(), nullptr, 10);
    }
    return 0;
}

bool DovecotImapMailbox::kick() const
{
    Outcome outcome = doveadm({"kick", user});
    return outcome.ran && outcome.output.find("no users kicked") == std::string::npos;
}
