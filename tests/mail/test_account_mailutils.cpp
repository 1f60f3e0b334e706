// Checks against GNU Mailutils' pop3d, run here in the foreground with a
// configuration of the test's own on 127.0.0.70. That server writes status
// headers (X-UID, Status) into each message at the end of the session that
// first saw it, so the size LIST gives grows under the same unique-id: a
// new message must still be announced once, not again on the next check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/account.h"
#include "tests/mail/table_reader.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace {

const char ADDRESS[] = "127.0.0.70";
const char POP3D[] = "/usr/sbin/pop3d";
// The password "pw-joe", as openssl passwd -1 -salt quorvane writes it.
const char PASSWORD_HASH[] = "$1$quorvane$4gFoVHmLjNEPAWVSsC1Kr0";
// Mailutils' user nobody, who owns the mailbox.
const int NOBODY = 65534;

class MailutilsServer {
public:
    MailutilsServer() : pid(-1)
    {
        char pattern[] = "/tmp/quorvane-mailutils.XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        dir = pattern;
        chmod(dir.c_str(), 0755);
        mkdir((dir + "/domains").c_str(), 0755);
        mkdir((dir + "/home").c_str(), 0755);
        write(dir + "/domains/mu.test",
              std::string("joe:") + PASSWORD_HASH + ":65534:65534::" + dir + "/home:/bin/false\n");
        write(dir + "/pop3d.conf",
              "auth { authentication generic; authorization virtdomain; };\n"
              "virtdomain { passwd-dir " + dir + "/domains; };\n"
              "logging { syslog false; };\n"
              "foreground true;\nmode daemon;\n"
              "server " + std::string(ADDRESS) + ":110 { single-process true; };\n");
        mailbox = dir + "/home/INBOX";
        write(mailbox, "");
        if (chown((dir + "/home").c_str(), NOBODY, NOBODY) != 0 || chown(mailbox.c_str(), NOBODY, NOBODY) != 0)
            return;
        std::string config = "--config-file=" + dir + "/pop3d.conf";
        std::string log = dir + "/pop3d.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        char* argv[] = {(char*)POP3D, (char*)config.c_str(), nullptr};
        pid_t started;
        if (posix_spawn(&started, POP3D, &actions, nullptr, argv, environ) == 0) pid = started;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~MailutilsServer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }

    // Waits until the server greets; false after 5 seconds. The probe ends
    // its session with QUIT: a probe that only connected and closed made
    // this single-process server stop serving here.
    bool ready()
    {
        for (int attempt = 0; attempt < 100 && pid > 0; attempt++) {
            Pop3Connection probe;
            bool up = probe.open(ADDRESS) == 1 && probe.connectAndGreet() > 0 && probe.quit() == 1;
            probe.close();
            if (up) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Delivers a message at the mailbox's end, as a local delivery would.
    void deliver(const std::string& sender, const std::string& id)
    {
        std::ofstream out(mailbox, std::ios::app | std::ios::binary);
        out << "From " << sender << " Mon Jan  1 12:00:00 2024\n"
            << "Return-Path: <" << sender << ">\nMessage-ID: <" << id << ">\nSubject: s\n\nHello.\n\n";
    }

    // What the server logged, for a failure's message.
    std::string log()
    {
        std::ifstream in(dir + "/pop3d.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    pid_t pid;

private:
    static void write(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string dir;
    std::string mailbox;
};

}  // namespace

TEST(AccountMailutils, ANewMessageIsAnnouncedOnce)
{
    ASSERT_EQ(access(POP3D, X_OK), 0) << POP3D << " is missing: tools/setup.sh installs mailutils-pop3d";
    MailutilsServer server;
    ASSERT_TRUE(server.ready()) << "pop3d did not start on " << ADDRESS;
    Account account("joe@mu.test", "pw-joe", ADDRESS);

    server.deliver("ann@example.org", "1@example.org");
    std::vector<int> results;
    results.push_back(account.check());
    // Right after the check that first saw it the message has grown; the
    // quick view still finds it by its unique-id.
    MessageEntry picked;
    ASSERT_EQ(account.copyEntry(0, &picked), 1);
    std::vector<char> text(picked.size + 300);
    picked.lendText(text.data(), (int)text.size());
    EXPECT_EQ(account.fetchMessage(&picked), FETCH_DONE) << server.log();
    picked.takeText();
    EXPECT_NE(std::string(text.data()).find("Message-ID: <1@example.org>"), std::string::npos);
    for (int i = 0; i < 2; i++) results.push_back(account.check());
    server.deliver("bob@example.org", "2@example.org");
    for (int i = 0; i < 3; i++) results.push_back(account.check());

    EXPECT_EQ(results, (std::vector<int>{1, 0, 0, 1, 0, 0})) << server.log();
    EXPECT_EQ(readSenders(account), (std::vector<std::string>{"ann@example.org", "bob@example.org"}));
    EXPECT_EQ(account.messageCount, 2);
    // The entries carry the sizes the server lists now, status headers and
    // all, for the quick view's buffer.
    Pop3Connection listing;
    ASSERT_TRUE(listing.open(ADDRESS) == 1 && listing.connectAndGreet() > 0 && listing.user("joe@mu.test") == 1 &&
                listing.pass("pw-joe") == 1);
    for (const MessageEntry& entry : readTable(account)) {
        MessageEntry listed;
        EXPECT_EQ(listing.list(&listed, entry.number), 1);
        EXPECT_EQ(entry.size, listed.size) << entry.messageId;
    }
    EXPECT_EQ(listing.quit(), 1);
    listing.close();
}

#endif
