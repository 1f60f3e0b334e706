// The body of a multi-line reply that is a list of short lines (CAPA, and
// LIST or UIDL without an argument), read line by line in whatever chunks
// the server sends it, with its end found at the terminating "." line.
#pragma once

#include "base/message_entry.h"

// Bytes kept of one line. The lines of these replies are far shorter
// (RFC 1939 allows 512 bytes for a whole response line, the unique-ids 70);
// a longer line keeps its first bytes and is marked overlong.
const int LISTING_LINE_SIZE = 128;
// Lines of one listing: far beyond any mailbox a POP3 server keeps, and
// read within a second or two on a fast link. A reply that goes on past
// them is not a listing, and fails the exchange.
const int LISTING_LINE_LIMIT = 1000000;

// Gets each line of the body: without its CR LF, with the full stop that
// the server doubles at the start of a line taken away, NUL-terminated.
typedef void (*ListingSink)(void* context, const char* line, int length, bool overlong);

struct ListingReader {
    char line[LISTING_LINE_SIZE];
    int length;
    bool overlong;
    bool ended;
    bool pendingCr;
    int lines;

    ListingReader();
    // Takes bytes of the body; gives how many it used, which is fewer than
    // size only when the end line came before the last of them.
    int feed(const char* data, int size, ListingSink sink, void* context);

private:
    void append(char c);
    void endLine(ListingSink sink, void* context);
};

// The newest messages a check looks at.
const int LISTING_WINDOW = 256;

// Sizes of 2 GiB and more (LIST, LIST n) read as this one: such a message is
// listed and tracked like any other, and its size is the same as long as
// it stays that large.
const int SIZE_CAP = 2147483647;

// What LIST and UIDL without an argument said of the messages first to
// first + count - 1. Lines of other numbers are ignored; a number listed
// again keeps its first line; a line that does not read as "number value"
// (an id too long or with bytes RFC 1939 does not allow among them) leaves
// its message unlisted, to be asked for alone.
struct MessageListing {
    int first;
    int count;
    int size[LISTING_WINDOW];               // -1: not listed
    char uniqueId[LISTING_WINDOW][UNIQUE_ID_SIZE];  // "": not listed

    // An empty listing of the window [first, first + count); count is
    // bounded by LISTING_WINDOW.
    void reset(int first, int count);
    // The slot of a message number, or -1 outside the window.
    int slot(int number) const;
};

// One line of a LIST or UIDL listing into the listing (context).
void takeSizeLine(void* context, const char* line, int length, bool overlong);
void takeUniqueIdLine(void* context, const char* line, int length, bool overlong);
