#include "pop3/listing.h"

#include <string.h>

#include "pop3/connection.h"

ListingReader::ListingReader() : length(0), overlong(false), ended(false), pendingCr(false), lines(0)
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
    lines++;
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

const CapabilityName saslMechanisms[] = {
    {"XOAUTH2", CAPABILITY_SASL_XOAUTH2},
    {"OAUTHBEARER", CAPABILITY_SASL_OAUTHBEARER},
};

// "SASL" and its mechanisms, each a word of its own.
int saslCapabilities(const char* line, int length)
{
    int found = 0;
    int i = 4;
    while (i < length) {
        while (i < length && (line[i] == ' ' || line[i] == '\t')) i++;
        int start = i;
        while (i < length && line[i] != ' ' && line[i] != '\t') i++;
        for (const CapabilityName& mechanism : saslMechanisms) {
            int n = (int)strlen(mechanism.name);
            if (i - start == n && firstWordIs(line + start, n, mechanism.name)) found |= mechanism.flag;
        }
    }
    return found;
}

void addCapability(void* context, const char* line, int length, bool)
{
    int* capabilities = (int*)context;
    for (const CapabilityName& capability : capabilityNames) {
        if (firstWordIs(line, length, capability.name)) *capabilities |= capability.flag;
    }
    if (firstWordIs(line, length, "SASL")) *capabilities |= saslCapabilities(line, length);
}

}  // namespace

// The body starts behind the status line's LF, in the bytes that came with
// it; then each chunk comes into buffer, which the status line no longer
// needs. What follows the end line belongs to the next reply and is kept.
// A body that has not ended in RETRIEVE_SECONDS or LISTING_LINE_LIMIT lines
// fails the exchange.
int Pop3Connection::readListing(int received, ListingSink sink, void* context)
{
    long long deadline = steadyMilliseconds() + RETRIEVE_SECONDS * 1000LL;
    ListingReader reader;
    const char* lineEnd = (const char*)memchr(buffer, '\n', received);
    int start = lineEnd != nullptr ? (int)(lineEnd + 1 - buffer) : received;
    int used = reader.feed(buffer + start, received - start, sink, context);
    int size = received - start;
    while (!reader.ended) {
        if (steadyMilliseconds() >= deadline || reader.lines > LISTING_LINE_LIMIT) {
            lost = 1;
            return 0;
        }
        start = 0;
        size = receive(buffer, CHUNK_SIZE, IO_TIMEOUT_SECONDS);
        if (size <= 0) {
            lost = 1;
            return 0;
        }
        used = reader.feed(buffer, size, sink, context);
    }
    keepUnread(buffer + start + used, size - used);
    return 1;
}

// RFC 2449: what the server can do, asked before the login. A server that
// does not know CAPA answers -ERR and is treated as one that never heard of
// it (capabilitiesKnown stays 0).
int Pop3Connection::capa()
{
    return capaReply(command(KEYWORD_CAPA, nullptr, -1));
}

int Pop3Connection::capaReply(int received)
{
    capabilities = 0;
    capabilitiesKnown = 0;
    if (received < 0) return -1;
    if (received == 0) return 0;
    int found = 0;
    if (!readListing(received, addCapability, &found)) return -1;
    capabilities = found;
    capabilitiesKnown = 1;
    return 1;
}

void MessageListing::reset(int firstNumber, int numbers)
{
    first = firstNumber;
    count = numbers < 0 ? 0 : numbers > LISTING_WINDOW ? LISTING_WINDOW : numbers;
    for (int i = 0; i < LISTING_WINDOW; i++) {
        size[i] = -1;
        uniqueId[i][0] = '\0';
    }
}

int MessageListing::slot(int number) const
{
    long long index = (long long)number - first;
    return index >= 0 && index < count ? (int)index : -1;
}

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// "number value": a message number, blanks, one word, perhaps blanks behind
// it. The number goes to -1 when it has more digits than a number can have.
bool splitLine(const char* line, int length, int* number, const char** value, int* valueLength)
{
    int i = 0;
    while (i < length && isBlank(line[i])) i++;
    int digits = 0;
    long long n = 0;
    for (; i < length && line[i] >= '0' && line[i] <= '9'; i++, digits++) {
        if (n <= 2147483647LL) n = n * 10 + (line[i] - '0');
    }
    if (digits == 0 || i == length || !isBlank(line[i])) return false;
    while (i < length && isBlank(line[i])) i++;
    int start = i;
    while (i < length && !isBlank(line[i])) i++;
    int end = i;
    while (i < length && isBlank(line[i])) i++;
    if (end == start || i != length) return false;
    *number = n > 2147483647LL ? -1 : (int)n;
    *value = line + start;
    *valueLength = end - start;
    return true;
}

// RFC 1939: 1 to 70 characters, each from "!" to "~". A longer one is not
// cut to fit, which could make two messages one.
bool usableUniqueId(const char* value, int length)
{
    if (length < 1 || length >= UNIQUE_ID_SIZE) return false;
    for (int i = 0; i < length; i++) {
        if (value[i] < '!' || value[i] > '~') return false;
    }
    return true;
}

}  // namespace

void takeSizeLine(void* context, const char* line, int length, bool overlong)
{
    MessageListing* listing = (MessageListing*)context;
    int number, valueLength;
    const char* value;
    if (overlong || !splitLine(line, length, &number, &value, &valueLength)) return;
    long long size = 0;
    for (int i = 0; i < valueLength; i++) {
        if (value[i] < '0' || value[i] > '9') return;
        if (size <= SIZE_CAP) size = size * 10 + (value[i] - '0');
    }
    int slot = listing->slot(number);
    if (slot >= 0 && listing->size[slot] < 0) listing->size[slot] = size > SIZE_CAP ? SIZE_CAP : (int)size;
}

void takeUniqueIdLine(void* context, const char* line, int length, bool overlong)
{
    MessageListing* listing = (MessageListing*)context;
    int number, valueLength;
    const char* value;
    if (overlong || !splitLine(line, length, &number, &value, &valueLength)) return;
    if (!usableUniqueId(value, valueLength)) return;
    int slot = listing->slot(number);
    if (slot < 0 || listing->uniqueId[slot][0] != '\0') return;
    memcpy(listing->uniqueId[slot], value, valueLength);
    listing->uniqueId[slot][valueLength] = '\0';
}

int Pop3Connection::listAll(MessageListing* listing)
{
    return listingReply(command(KEYWORD_LIST, nullptr, -1), takeSizeLine, listing);
}

int Pop3Connection::uidlAll(MessageListing* listing)
{
    return listingReply(command(KEYWORD_UIDL, nullptr, -1), takeUniqueIdLine, listing);
}

int Pop3Connection::listingReply(int received, ListingSink sink, MessageListing* listing)
{
    if (received <= 0) return received;
    return readListing(received, sink, listing) ? 1 : -1;
}

// The reply is "+OK n unique-id", read as a line of the listing is.
int Pop3Connection::uidl(int number, char* uniqueId)
{
    int received = command(KEYWORD_UIDL, nullptr, number);
    if (received <= 0) return received;
    int length = received;
    while (length > 3 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) length--;
    int named, valueLength;
    const char* value;
    if (!splitLine(buffer + 3, length - 3, &named, &value, &valueLength) || named != number ||
        !usableUniqueId(value, valueLength))
        return 0;
    memcpy(uniqueId, value, valueLength);
    uniqueId[valueLength] = '\0';
    return 1;
}

// The reply is "+OK n value", whose "n value" reads as a line of a listing;
// a reply that names another number than the one asked is left out.
int Pop3Connection::numberedReply(int received, int number, ListingSink sink, MessageListing* listing)
{
    if (received <= 0) return received;
    bool overlong = statusLength < 1 || buffer[statusLength - 1] != '\n';
    int length = statusLength;
    while (length > 3 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) length--;
    int named, valueLength;
    const char* value;
    if (splitLine(buffer + 3, length - 3, &named, &value, &valueLength) && named == number)
        sink(listing, buffer + 3, length - 3, overlong);
    return 1;
}
