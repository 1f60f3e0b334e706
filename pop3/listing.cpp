#include "pop3/listing.h"

#include <string.h>

#include "pop3/connection.h"

ListingReader::ListingReader() : length(0), overlong(false), ended(false), pendingCr(false)
{
    line[0] = '\0';
}

void ListingReader::append(char c)
{
    if (length < LISTING_LINE_SIZE - 1)
        line[length++] = c;
    else
        overlong = true;
}

void ListingReader::endLine(ListingSink sink, void* context)
{
    pendingCr = false;
    line[length] = '\0';
    if (length == 1 && line[0] == '.' && !overlong) {
        ended = true;
        return;
    }
    const char* text = line;
    int size = length;
    if (size > 0 && text[0] == '.') {
        text++;
        size--;
    }
    sink(context, text, size, overlong);
    length = 0;
    overlong = false;
}

int ListingReader::feed(const char* data, int size, ListingSink sink, void* context)
{
    int used = 0;
    while (used < size && !ended) {
        char c = data[used++];
        if (c == '\n') {
            endLine(sink, context);
            continue;
        }
        // A bare LF ends a line too; only a CR right before the LF is not
        // part of the line, and it may come in the chunk before the LF.
        if (pendingCr) append('\r');
        pendingCr = c == '\r';
        if (!pendingCr) append(c);
    }
    return used;
}

namespace {

struct CapabilityName {
    const char* name;
    int flag;
};

const CapabilityName capabilityNames[] = {
    {"TOP", CAPABILITY_TOP},
    {"UIDL", CAPABILITY_UIDL},
    {"PIPELINING", CAPABILITY_PIPELINING},
    {"STLS", CAPABILITY_STLS},
    {"USER", CAPABILITY_USER},
};

// The first word of a line, case-insensitive: what a capability is named by.
bool firstWordIs(const char* line, int length, const char* name)
{
    int n = (int)strlen(name);
    if (length < n) return false;
    for (int i = 0; i < n; i++) {
        char c = line[i];
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        if (c != name[i]) return false;
    }
    return length == n || line[n] == ' ' || line[n] == '\t';
}

void addCapability(void* context, const char* line, int length, bool)
{
    int* capabilities = (int*)context;
    for (const CapabilityName& capability : capabilityNames) {
        if (firstWordIs(line, length, capability.name)) *capabilities |= capability.flag;
    }
}

}  // namespace

// The body starts behind the status line's LF, in the bytes that came with
// it; then each chunk comes into buffer, which the status line no longer
// needs. A body that has not ended in RETRIEVE_SECONDS fails the exchange.
int Pop3Connection::readListing(int received, ListingSink sink, void* context)
{
    long long deadline = steadyMilliseconds() + RETRIEVE_SECONDS * 1000LL;
    ListingReader reader;
    const char* lineEnd = (const char*)memchr(buffer, '\n', received);
    if (lineEnd != nullptr) {
        int start = (int)(lineEnd + 1 - buffer);
        reader.feed(buffer + start, received - start, sink, context);
    }
    while (!reader.ended) {
        if (steadyMilliseconds() >= deadline) {
            lost = 1;
            return 0;
        }
        int n = recvTimed(buffer, CHUNK_SIZE, IO_TIMEOUT_SECONDS);
        if (n <= 0) {
            lost = 1;
            return 0;
        }
        reader.feed(buffer, n, sink, context);
    }
    return 1;
}

// RFC 2449: what the server can do, asked before the login. A server that
// does not know CAPA answers -ERR and is treated as one that never heard of
// it (capabilitiesKnown stays 0).
int Pop3Connection::capa()
{
    capabilities = 0;
    capabilitiesKnown = 0;
    int received = command(KEYWORD_CAPA, nullptr, -1);
    if (received < 0) return -1;
    if (received == 0) return 0;
    int found = 0;
    if (!readListing(received, addCapability, &found)) return -1;
    capabilities = found;
    capabilitiesKnown = 1;
    return 1;
}
