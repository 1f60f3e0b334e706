#include "pop3/connection.h"

#include <stdio.h>
#include <string.h>

#include "mail/message_entry.h"

const char HEADER_END[] = "\r\n\r\n";
const char MESSAGE_END[] = "\r\n.\r\n";

const char* const commandKeywords[] = {
    "USER", "PASS", "STAT", "LIST", "RETR", "DELE", "QUIT", "TOP", "CAPA",
};

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One decimal integer as "%d" reads it: white space skipped, a sign allowed,
// digits up to the first that is none. A value beyond int stops at its limit.
bool readInt(const char** cursor, const char* end, int* value)
{
    const char* p = *cursor;
    while (p < end && isSpace(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end || *p < '0' || *p > '9') return false;
    long long magnitude = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        if (magnitude <= 2147483648LL) magnitude = magnitude * 10 + (*p - '0');
    }
    if (negative) {
        *value = magnitude > 2147483648LL ? (int)(-2147483647 - 1) : (int)-magnitude;
    } else {
        *value = magnitude > 2147483647LL ? 2147483647 : (int)magnitude;
    }
    *cursor = p;
    return true;
}

// Reads "%d %d" from a reply after its "+OK"; an output whose number is
// missing keeps its value.
void readTwoInts(const char* reply, int length, int* first, int* second)
{
    const char* cursor = reply + 3;
    const char* end = reply + length;
    if (readInt(&cursor, end, first)) readInt(&cursor, end, second);
}

// The text buffer lent to the entry: it never holds more than its capacity,
// and what it holds is always NUL-terminated.
struct LentText {
    char* text;
    int capacity;
    int stored;

    int room() const { return capacity - 1 - stored; }
    void append(const char* bytes, int length)
    {
        if (capacity < 1) return;
        int taken = length < room() ? length : room();
        memcpy(text + stored, bytes, taken);
        stored += taken;
        text[stored] = '\0';
    }
};

// The piece of the reply received last: base[start, start + length). The
// bytes before it in base are the reply's bytes before it.
struct Piece {
    char* base;
    int start;
    int length;

    int end() const { return start + length; }
};

}  // namespace

int findBackward(const char* buffer, int start, int length, const char* pattern)
{
    int last = (int)strlen(pattern) - 1;
    for (int candidate = start + length - 1; candidate >= start && candidate >= last; --candidate) {
        int i = last;
        int at = candidate;
        while (i >= 0 && buffer[at] == pattern[i]) {
            --i;
            --at;
        }
        if (i < 0) return 1;
    }
    return 0;
}

int Pop3Connection::command(int keyword, const char* text, int number)
{
    const char* name = commandKeywords[keyword];
    int length;
    if (text != nullptr) {
        length = snprintf(buffer, sizeof buffer, "%s %s\r\n", name, text);
    } else if (number < 0) {
        length = snprintf(buffer, sizeof buffer, "%s\r\n", name);
    } else {
        length = snprintf(buffer, sizeof buffer, "%s %d\r\n", name, number);
    }
    if (length > (int)sizeof buffer - 1) length = (int)sizeof buffer - 1;
    sendAll(buffer, length, IO_TIMEOUT_SECONDS);

    int lastChunk = 0;
    int received = readStatusLine(&lastChunk);
    if (received < 0) {
        lost = 1;
        return -1;
    }
    return received >= 3 && memcmp(buffer, "+OK", 3) == 0 ? received : 0;
}

int Pop3Connection::user(const char* userId)
{
    return command(KEYWORD_USER, userId, -1) > 0 ? 1 : 0;
}

int Pop3Connection::pass(const char* password)
{
    return command(KEYWORD_PASS, password, -1) > 0 ? 1 : 0;
}

int Pop3Connection::stat(int* count, int* totalSize)
{
    int received = command(KEYWORD_STAT, nullptr, -1);
    if (received <= 0) return 0;
    readTwoInts(buffer, received, count, totalSize);
    return 1;
}

int Pop3Connection::list(MessageEntry* entry, int number)
{
    int received = command(KEYWORD_LIST, nullptr, number);
    if (received <= 0) return 0;
    readTwoInts(buffer, received, &entry->number, &entry->size);
    return 1;
}

int Pop3Connection::quit()
{
    return command(KEYWORD_QUIT, nullptr, -1) > 0 ? 1 : 0;
}

// Headers are asked for with TOP n 0, which leaves the message unread on the
// server, unlike RETR. A server that refuses TOP is asked with RETR for the
// rest of the conversation.
int Pop3Connection::requestMessage(int number, int mode)
{
    if (mode == RETRIEVE_HEADERS && !topRefused) {
        char arguments[32];
        snprintf(arguments, sizeof arguments, "%d 0", number);
        int received = command(KEYWORD_TOP, arguments, -1);
        if (received != 0) return received;
        topRefused = 1;
    }
    return command(KEYWORD_RETR, nullptr, number);
}

// A retrieval whose message end never came: the headers that a drain had
// already read are good (1), anything else is not (0); either way the rest
// of the message is still on its way and the conversation is out of step.
int Pop3Connection::endCut(bool headersRead)
{
    lost = 1;
    return headersRead ? 1 : 0;
}

// The reply goes into the entry's text buffer while it has room for a whole
// chunk. Past that, each chunk comes into the connection's buffer behind the
// last DRAIN_TAIL bytes before it, which is where a split pattern is found,
// and the text takes what still fits of it; so the reply is read to its end
// whatever the buffer holds. The headers-only drain runs the same way and
// stores nothing.
int Pop3Connection::retrieve(MessageEntry* entry, int mode)
{
    int received = requestMessage(entry->number, mode);
    if (received <= 0) return 0;
    long long deadline = steadyMilliseconds() + RETRIEVE_SECONDS * 1000LL;

    LentText text = {entry->text, entry->text != nullptr ? entry->textCapacity : 0, 0};
    text.append(buffer, received);
    Piece piece = {buffer, 0, received};
    const char* pattern = HEADER_END;
    bool storing = true;

    for (;;) {
        if (findBackward(piece.base, piece.start, piece.length, pattern)) {
            if (pattern == MESSAGE_END) return 1;
            pattern = MESSAGE_END;
            if (findBackward(piece.base, piece.start, piece.length, pattern)) return 1;
            if (mode == RETRIEVE_HEADERS) storing = false;
        } else if (findBackward(piece.base, piece.start, piece.length, MESSAGE_END)) {
            // A message of headers alone may come without the empty line:
            // its end is the end of the header block too.
            return 1;
        }
        bool drain = !storing;
        if (steadyMilliseconds() >= deadline) return endCut(drain);
        if (storing && text.room() >= CHUNK_SIZE) {
            int n = recvTimed(text.text + text.stored, CHUNK_SIZE, IO_TIMEOUT_SECONDS);
            if (n <= 0) return endCut(false);
            piece = {text.text, text.stored, n};
            text.stored += n;
            text.text[text.stored] = '\0';
        } else {
            int kept = piece.end() < DRAIN_TAIL ? piece.end() : DRAIN_TAIL;
            memmove(buffer, piece.base + piece.end() - kept, kept);
            int n = recvTimed(buffer + kept, DRAIN_CHUNK, IO_TIMEOUT_SECONDS);
            if (n <= 0) return endCut(drain);
            piece = {buffer, kept, n};
            if (storing) text.append(buffer + kept, n);
        }
    }
}
