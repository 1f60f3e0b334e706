// A check, a quick view of its first row, a Test and another check of one
// IMAP account of two folders, against a peer that plays the fuzzer's bytes
// in the fuzzer's chunks (imap_peer_calls.cpp, which also holds the client
// to its rules on every socket call: nothing after the connection was lost
// or after LOGOUT, no command that could change a mailbox). After each call
// the account must be in a state that its readers can trust.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mail/account.h"
#include "tests/fuzz/imap_peer_calls.h"

namespace {

// The quick view shows at most this much of a message.
const int QUICK_VIEW_MOST = 1 << 20;
const int QUICK_VIEW_MARGIN = 300;
const int FOLDERS = 2;

void fail(const char* property)
{
    fprintf(stderr, "fuzz_imap_check: %s\n", property);
    abort();
}

void checkTable(Account& account)
{
    if (account.entryCount < 0 || account.entryCount > MAX_MESSAGES) fail("entryCount out of range");
    if (account.addedCount != 0) fail("new entries left outside the table");
    for (int j = 0; j < MAX_MESSAGES; j++) {
        MessageEntry* entry = account.messages[j];
        if ((entry != nullptr) != (j < account.entryCount)) fail("a gap or a stray entry in the table");
        if (account.addedMessages[j] != nullptr) fail("a new entry left outside the table");
        if (entry == nullptr) continue;
        if (entry->text != nullptr || entry->seen != 1) fail("an entry in a check's state");
        if (entry->folder < 0 || entry->folder >= FOLDERS || entry->uid == 0) fail("an entry of no message");
        if (memchr(entry->sender, '\0', sizeof entry->sender) == nullptr ||
            memchr(entry->messageId, '\0', sizeof entry->messageId) == nullptr)
            fail("an entry's text without its end");
        for (int k = 0; k < j; k++) {
            MessageEntry* other = account.messages[k];
            if (other->folder == entry->folder && other->uidValidity == entry->uidValidity && other->uid == entry->uid)
                fail("one message in two rows");
        }
    }
}

void check(Account& account)
{
    int messageCountBefore = account.messageCount;
    int newMailBefore = account.newMail;
    int result = account.check();
    if (result < -1 || result > 1) fail("a result that is not -1, 0 or 1");
    if (account.status != 0 && account.status != 1) fail("a status that is not 0 or 1");
    if (account.entryCount > account.messageCount) fail("more rows in the table than the count");
    if (result >= 0) {
        if (account.status != 1) fail("a check that succeeded without a login");
        if (account.newMail != result) fail("newMail is not the result");
        if (account.missingFolder != -1) fail("a missing folder after a check that succeeded");
    } else if (account.messageCount != messageCountBefore || account.newMail != newMailBefore) {
        fail("a failed check changed the count or newMail");
    }
    if (account.missingFolder < -1 || account.missingFolder >= FOLDERS) fail("a missing folder of none");
    checkTable(account);
}

// As the quick view opens the first row: a buffer of the listed size (at
// most QUICK_VIEW_MOST) and the margin, allocated at its exact size.
void quickView(Account& account)
{
    MessageEntry entry;
    if (!account.copyEntry(0, &entry)) entry.uid = 1;
    int size = entry.size < 0 ? 0 : entry.size > QUICK_VIEW_MOST ? QUICK_VIEW_MOST : entry.size;
    int capacity = size + QUICK_VIEW_MARGIN;
    char* text = new char[capacity];
    memset(text, 'x', capacity);
    text[0] = '\0';
    entry.lendText(text, capacity);
    int fetched = account.fetchMessage(&entry);
    entry.takeText();
    if (fetched != FETCH_GONE && fetched != FETCH_FAILED && fetched != FETCH_DONE && fetched != RETRIEVED_CUT)
        fail("a quick view's result that is none");
    if (fetched > 0 && memchr(text, '\0', capacity) == nullptr) fail("a quick view's text without its end");
    delete[] text;
}

void test(Account& account)
{
    int count = -1;
    int failure = account.test(&count);
    if (failure < FAILURE_NONE || failure > FAILURE_FOLDER_MISSING) fail("a Test's failure that is none");
    if (failure == FAILURE_NONE && (count < 0 || account.testTotal < 0)) fail("a Test without its counts");
    if (failure != FAILURE_NONE && account.testTotal != -1) fail("a failed Test with a total");
    if ((failure == FAILURE_FOLDER_MISSING) != (account.missingFolder == 0)) fail("a Test's missing folder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    imapPeerPlay(data, size);
    Account account("joe", "p\xe4ss\"", "127.0.0.1");
    account.protocol = PROTOCOL_IMAP;
    account.port = IMAP_PORT;
    account.folderCount = FOLDERS;
    strcpy(account.folders[0], "INBOX");
    strcpy(account.folders[1], "Entw\xc3\xbcrfe");
    check(account);
    quickView(account);
    test(account);
    check(account);
    return 0;
}
