// What a user's mail client does to a folder of the harness's Dovecot, done
// through doveadm with the session's configuration: messages saved into
// folders, flags set and cleared, folders made and removed, and the flags
// and counts the server holds.
#pragma once

#include <string>
#include <vector>

class ImapMailbox {
public:
    explicit ImapMailbox(const char* user);

    // Saves the message into the folder (made when missing) as a delivery
    // would, unseen.
    void save(const std::string& folder, const std::string& message);
    void createFolder(const std::string& folder);
    void deleteFolder(const std::string& folder);
    // Every folder emptied and every folder but INBOX removed.
    void clear();
    void addFlags(const std::string& folder, unsigned uid, const std::string& flags);
    void removeFlags(const std::string& folder, unsigned uid, const std::string& flags);
    void expunge(const std::string& folder, unsigned uid);
    // "UID FLAGS" of every message, one line each, as doveadm gives them:
    // what a check must leave byte for byte as it was.
    std::string flags(const std::string& folder);
    unsigned uidValidity(const std::string& folder);
    // The UIDs of the folder's messages, ascending.
    std::vector<unsigned> uids(const std::string& folder);
    // Drops every connection of the user, as a server restart would.
    void kick();

private:
    std::string doveadm(const std::string& arguments, const std::string& input = "", bool mustSucceed = true);
    std::string user;
};

// Whether the harness's Dovecot runs with its configuration known.
bool imapMailboxAvailable();
