// The body of a multi-line reply that is a list of short lines (CAPA, and
// LIST or UIDL without an argument), read line by line in whatever chunks
// the server sends it, with its end found at the terminating "." line.
#pragma once

// Bytes kept of one line. The lines of these replies are far shorter
// (RFC 1939 allows 512 bytes for a whole response line, the unique-ids 70);
// a longer line keeps its first bytes and is marked overlong.
const int LISTING_LINE_SIZE = 128;

// Gets each line of the body: without its CR LF, with the full stop that
// the server doubles at the start of a line taken away, NUL-terminated.
typedef void (*ListingSink)(void* context, const char* line, int length, bool overlong);

struct ListingReader {
    char line[LISTING_LINE_SIZE];
    int length;
    bool overlong;
    bool ended;
    bool pendingCr;

    ListingReader();
    // Takes bytes of the body; gives how many it used, which is fewer than
    // size only when the end line came before the last of them.
    int feed(const char* data, int size, ListingSink sink, void* context);

private:
    void append(char c);
    void endLine(ListingSink sink, void* context);
};
