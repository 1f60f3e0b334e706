// A thousand checks of one account against the harness's Dovecot (user
// "demo"), messages put and taken out between them: after every check the
// table holds the mailbox's messages in its order, and the heap in use does
// not grow from the hundredth check on (measured with the mailbox emptied
// once more; the library's own first allocations are over by then: tried,
// the heap grows once between the tenth and the hundredth). A leak grows it
// in both halves of the run; a buffer that the C library or the resolver
// keeps from a rare path of a loaded machine (seen once: 1 KiB) grows it in
// one half only.
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/account.h"
#include "tests/mail/table_reader.h"
#include "tests/support/maildir.h"
#include "tests/support/scripted_server.h"

#if defined(__SANITIZE_ADDRESS__)
#define HEAP_IS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_IS_SANITIZED 1
#endif
#endif

namespace {

const int CHECKS = 1000;
const int MOST_MESSAGES = 12;

long residentKib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return atol(line.c_str() + 6);
    return -1;
}

struct Stored {
    std::string name;
    std::string id;
};

// The heap in use after a check of the emptied mailbox, when neither the
// table nor the test's own record of the mailbox holds anything.
size_t heapWhenEmpty(Account& account, DovecotMaildir& maildir, std::deque<Stored>& mailbox)
{
    maildir.clear();
    mailbox.clear();
    mailbox.shrink_to_fit();
    account.check();
    return mallinfo2().uordblks;
}

}  // namespace

TEST(Soak, AThousandChecksKeepTheTableAndTheHeap)
{
    const char* address = dovecotAddress();
    if (address == nullptr) GTEST_SKIP() << "no Dovecot in this run";
    startSockets();
    DovecotMaildir maildir("demo");
    maildir.clear();
    Account account("demo", "pw-demo", address);
    std::deque<Stored> mailbox;
    std::mt19937 random(8);
    int serial = 0;
    const int HALFWAY = (100 + CHECKS) / 2;
    size_t heapAtHundred = 0;
    size_t heapHalfway = 0;
    long residentAtHundred = 0;
    int failures = 0;
    auto start = std::chrono::steady_clock::now();

    for (int check = 1; check <= CHECKS; check++) {
        // Mostly one message arriving, sometimes one read and deleted by
        // the user's mail client, now and then several of each.
        int change = (int)(random() % 10);
        int arriving = change < 6 ? 1 : change < 8 ? 0 : 2;
        int leaving = change < 5 ? 0 : change < 9 ? 1 : 3;
        for (int i = 0; i < leaving && !mailbox.empty(); i++) {
            size_t at = random() % mailbox.size();
            maildir.remove(mailbox[at].name);
            mailbox.erase(mailbox.begin() + at);
        }
        for (int i = 0; i < arriving && (int)mailbox.size() < MOST_MESSAGES; i++) {
            std::string id = std::to_string(++serial) + "@soak";
            std::string name = maildir.put("Return-Path: <s" + std::to_string(serial) +
                                           "@x>\r\nMessage-ID: <" + id + ">\r\nSubject: soak\r\n\r\nBody " +
                                           std::to_string(serial) + "\r\n");
            mailbox.push_back({name, id});
        }

        int result = account.check();
        std::vector<std::string> expected;
        for (const Stored& stored : mailbox) expected.push_back(stored.id);
        if (result < 0 || readMessageIds(account) != expected ||
            account.messageCount != (int)mailbox.size()) {
            ADD_FAILURE() << "check " << check << ": result " << result << ", "
                          << readMessageIds(account).size() << " entries, " << mailbox.size()
                          << " messages";
            if (++failures == 5) return;
        }
        if (check == 100) {
            heapAtHundred = heapWhenEmpty(account, maildir, mailbox);
            residentAtHundred = residentKib();
        }
        if (check == HALFWAY) heapHalfway = heapWhenEmpty(account, maildir, mailbox);
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t heapAtEnd = heapWhenEmpty(account, maildir, mailbox);
    long residentAtEnd = residentKib();
    printf("  %d checks in %.1f s; heap in use with the mailbox emptied %zu -> %zu -> %zu bytes, resident %ld -> %ld KiB\n",
           CHECKS, seconds, heapAtHundred, heapHalfway, heapAtEnd, residentAtHundred, residentAtEnd);
#ifndef HEAP_IS_SANITIZED
    // A leak of a byte per check would show. Under AddressSanitizer freed
    // memory waits in quarantine and the heap figures read 0; LeakSanitizer
    // judges at exit instead.
    const size_t SLACK = 256;
    bool firstHalfFlat = heapHalfway <= heapAtHundred + SLACK;
    bool secondHalfFlat = heapAtEnd <= heapHalfway + SLACK;
    EXPECT_TRUE(firstHalfFlat || secondHalfFlat) << "the heap grew in both halves of the run";
    EXPECT_LE(heapAtEnd, heapAtHundred + SLACK + 4096);
    EXPECT_LE(residentAtEnd, residentAtHundred + 1024);
#endif
    maildir.clear();
}
