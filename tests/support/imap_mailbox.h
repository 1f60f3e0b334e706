// What a mail client does to a user's mailbox in the Dovecot of the test run
// (tests/support/dovecot-session.sh), through doveadm with the session's
// config: deliver into a folder, make a folder, set and read flags, drop the
// user's connections. Native tests only: doveadm is a program of the host.
#pragma once

#include <stdint.h>

#include <map>
#include <string>

class DovecotImapMailbox {
public:
    explicit DovecotImapMailbox(const std::string& user);

    // Delivers the bytes into the folder: INBOX's by a file in new/, as a
    // delivery agent writes it, another through doveadm save. Gives whether
    // it went.
    bool deliver(const std::string& bytes, const std::string& folder = "INBOX");
    bool createFolder(const std::string& name);
    // flags such as "\\Seen" or "\\Seen \\Flagged", on the message of that UID.
    bool addFlags(const std::string& flags, uint32_t uid, const std::string& folder = "INBOX");
    bool removeFlags(const std::string& flags, uint32_t uid, const std::string& folder = "INBOX");
    // What a mail client does when the user reads the message.
    bool markSeen(uint32_t uid, const std::string& folder = "INBOX");
    // Each message's UID and its flags as Dovecot gives them ("\\Seen
    // \\Recent"): what a check must not change.
    std::map<uint32_t, std::string> flags(const std::string& folder = "INBOX") const;
    // The folder's UIDVALIDITY, 0 when doveadm cannot say.
    uint32_t uidValidity(const std::string& folder = "INBOX") const;
    // Ends the user's IMAP and POP3 connections; gives whether any was there.
    bool kick() const;

private:
    std::string user;
};
