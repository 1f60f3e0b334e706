// One check conversation and a quick-view retrieval, then the listings and
// a pipelined batch, with whatever the server sends in whatever chunks. Every lent buffer is allocated at its
// exact size, so that AddressSanitizer sees any byte written or read past it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "base/message_entry.h"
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
        connection.capa();
        static MessageListing listing;
        listing.reset(1, LISTING_WINDOW);
        connection.listAll(&listing);
        connection.uidlAll(&listing);
        const int numbers[] = {1, 2, 3};
        connection.requestHeaders(numbers, 3);
        for (int i = 0; i < 3; i++) {
            char* text = new char[HEADER_BUFFER_SIZE];
            text[0] = '\0';
            entry.lendText(text, HEADER_BUFFER_SIZE);
            connection.retrieveRequested(&entry);
            entry.takeText();
            if (memchr(text, '\0', HEADER_BUFFER_SIZE) == nullptr) abort();
            delete[] text;
        }
        connection.quit();
    }
    connection.close();
    return 0;
}
