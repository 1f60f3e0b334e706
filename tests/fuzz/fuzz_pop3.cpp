// One check conversation and a quick-view retrieval, with whatever the
// server sends in whatever chunks. Every lent buffer is allocated at its
// exact size, so that AddressSanitizer sees any byte written or read past it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mail/message_entry.h"
#include "pop3/connection.h"
#include "tests/fuzz/fake_socket_calls.h"

namespace {

const int HEADER_BUFFER_SIZE = 2048;
const int QUICK_VIEW_EXTRA = 300;
const int QUICK_VIEW_MOST = 1 << 20;

void retrieveInto(Pop3Connection* connection, MessageEntry* entry, int capacity, int mode)
{
    char* text = new char[capacity];
    memset(text, 'x', capacity);
    text[0] = '\0';
    entry->lendText(text, capacity);
    connection->retrieve(entry, mode);
    entry->takeText();
    // Whatever happened, the text ends within the buffer.
    if (memchr(text, '\0', capacity) == nullptr) abort();
    delete[] text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fakeSocketsPlay(data, size);
    Pop3Connection connection;
    if (connection.open("127.0.0.1") && connection.connectAndGreet() > 0) {
        connection.user("joe");
        connection.pass("secret");
        int count = 0, total = 0;
        connection.stat(&count, &total);
        MessageEntry entry;
        entry.number = 1;
        connection.list(&entry, 1);
        retrieveInto(&connection, &entry, HEADER_BUFFER_SIZE, RETRIEVE_HEADERS);
        int quickView = entry.size;
        if (quickView < 0 || quickView > QUICK_VIEW_MOST - QUICK_VIEW_EXTRA) quickView = 0;
        retrieveInto(&connection, &entry, quickView + QUICK_VIEW_EXTRA, RETRIEVE_WHOLE);
        retrieveInto(&connection, &entry, HEADER_BUFFER_SIZE, RETRIEVE_HEADERS);
        connection.quit();
    }
    connection.close();
    return 0;
}
