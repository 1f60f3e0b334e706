// A check, a quick view of its first message and another check of one
// account, against a peer that plays the fuzzer's bytes in the fuzzer's
// chunks (scripted_peer_calls.cpp, which also holds the client to its rules
// on every socket call). After each call the account must be in a state that
// its readers can trust.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>

#include "mail/account.h"
#include "tests/fuzz/scripted_peer_calls.h"

namespace {

// The quick view shows at most this much of a message.
const int QUICK_VIEW_MOST = 1 << 20;
const int QUICK_VIEW_MARGIN = 300;
// The peer never makes the client wait, so a call that takes this long
// loops.
const double MOST_SECONDS = 2.0;

void fail(const char* property)
{
    fprintf(stderr, "fuzz_check: %s\n", property);
    abort();
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void checkTable(Account& account)
{
    if (account.entryCount < 0 || account.entryCount > MAX_MESSAGES) fail("entryCount out of range");
    if (account.addedCount != 0) fail("new entries left outside the table");
    for (int j = 0; j < MAX_MESSAGES; j++) {
        MessageEntry* entry = account.messages[j];
        if ((entry != nullptr) != (j < account.entryCount)) fail("a gap or a stray entry in the table");
        if (entry != nullptr && (entry->text != nullptr || entry->seen != 1)) fail("an entry in a check's state");
        if (account.addedMessages[j] != nullptr) fail("a new entry left outside the table");
    }
}

void check(Account& account)
{
    int messageCountBefore = account.messageCount;
    int newMailBefore = account.newMail;
    auto start = std::chrono::steady_clock::now();
    int result = account.check();
    if (secondsSince(start) > MOST_SECONDS) fail("a check that took its time");
    const PeerConversation& conversation = peerLastConversation();
    if (result < -1 || result > 1) fail("a result that is not -1, 0 or 1");
    if (account.status != 0 && account.status != 1) fail("a status that is not 0 or 1");
    if (account.entryCount > account.messageCount) fail("more rows in the table than the count");
    if (result >= 0) {
        if (account.status != 1) fail("a check that succeeded without a login");
        if (account.newMail != result) fail("newMail is not the result");
        if (account.messageCount > conversation.largestCount) fail("messageCount above the server's count");
    } else if (account.messageCount != messageCountBefore || account.newMail != newMailBefore) {
        fail("a failed check changed the count or newMail");
    }
    checkTable(account);
}

// As the quick view opens the first row: a buffer of the listed size (at
// most QUICK_VIEW_MOST) and the margin, allocated at its exact size.
void quickView(Account& account)
{
    MessageEntry entry;
    if (!account.copyEntry(0, &entry)) entry.number = 1;
    int size = entry.size < 0 ? 0 : entry.size > QUICK_VIEW_MOST ? QUICK_VIEW_MOST : entry.size;
    int capacity = size + QUICK_VIEW_MARGIN;
    char* text = new char[capacity];
    memset(text, 'x', capacity);
    text[0] = '\0';
    entry.lendText(text, capacity);
    auto start = std::chrono::steady_clock::now();
    account.fetchMessage(&entry);
    if (secondsSince(start) > MOST_SECONDS) fail("a quick view that took its time");
    entry.takeText();
    if (memchr(text, '\0', capacity) == nullptr) fail("a quick view's text that does not end in its buffer");
    delete[] text;
    checkTable(account);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    peerPlay(data, size);
    Account account("joe", "secret", "127.0.0.1");
    check(account);
    quickView(account);
    check(account);
    return 0;
}
