// The IMAP response reader and client with whatever the server sends in
// whatever chunks.
//
// The reader reads the input's bytes whole, in the input's own chunks and
// one byte at a time, and must give the same responses, tokens and string
// bytes each way, and fail at the same byte if it fails: no boundary of a
// chunk, inside a literal or anywhere else, may change what it reads. Then
// a check and a quick view run against a peer that plays the input
// (imap_peer_calls.cpp), with every lent buffer allocated at its exact
// size, so that AddressSanitizer sees any byte written or read past it;
// each call must give one of its results, a search no more UIDs than there
// was room for, in order, and a text must end inside its buffer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/message_entry.h"
#include "imap/connection.h"
#include "tests/fuzz/imap_peer_calls.h"

namespace {

const int HEADER_BUFFER_SIZE = 512;
const int BODY_BUFFER_SIZE = 1000;
const int UIDS_KEPT = 8;
const size_t BYTE_BY_BYTE_MOST = 1 << 16;

void check(bool holds, const char* property)
{
    if (!holds) {
        fprintf(stderr, "fuzz_imap: %s\n", property);
        abort();
    }
}

// A fingerprint of everything the reader gave, in order.
struct Fingerprint {
    uint64_t hash = 1469598103934665603ULL;
    void add(const void* bytes, size_t length)
    {
        for (size_t i = 0; i < length; i++) hash = (hash ^ ((const unsigned char*)bytes)[i]) * 1099511628211ULL;
    }
    void add(unsigned long long value) { add(&value, sizeof value); }
    void add(const char* text) { add(text, strlen(text) + 1); }

    static void onToken(void* context, const ImapResponse& r, const ImapToken& t)
    {
        Fingerprint* f = (Fingerprint*)context;
        check(t.text[t.length] == '\0' && t.length < READER_TOKEN_KEPT, "a token's text within its room");
        check(r.tokens >= 0, "tokens counted");
        f->add(0xA0 + t.kind);
        f->add(t.depth);
        f->add(t.inCode);
        f->add(t.text, t.length);
        f->add(t.cut);
        f->add(t.number);
        f->add(t.literal);
    }
    static void onBytes(void* context, const ImapResponse&, const char* bytes, int length)
    {
        check(length > 0, "string bytes in pieces of at least one byte");
        ((Fingerprint*)context)->add(bytes, length);
    }
    void response(const ImapResponse& r)
    {
        check(memchr(r.tag, '\0', sizeof r.tag) && memchr(r.keyword, '\0', sizeof r.keyword) &&
                  memchr(r.code, '\0', sizeof r.code) && memchr(r.text, '\0', sizeof r.text),
              "the response's fields end inside them");
        add(0xB0 + r.kind);
        add(r.tag);
        add(r.status);
        add(r.numbered);
        add(r.number);
        add(r.keyword);
        add(r.code);
        add(r.codeNumbered);
        add(r.codeNumber);
        add(r.text);
    }
};

// Feeds the bytes in pieces of the sizes given (cycled), and fingerprints
// what the reader gave until it failed or the bytes ran out.
uint64_t readInPieces(const std::string& bytes, const std::vector<size_t>& sizes)
{
    Fingerprint f;
    ResponseReader reader;
    reader.setSinks(Fingerprint::onToken, Fingerprint::onBytes, &f);
    size_t at = 0;
    size_t piece = 0;
    while (at < bytes.size()) {
        size_t size = sizes.empty() ? bytes.size() - at : sizes[piece++ % sizes.size()];
        if (size > bytes.size() - at) size = bytes.size() - at;
        size_t end = at + size;
        while (at < end) {
            int taken = 0;
            int result = reader.feed(bytes.data() + at, (int)(end - at), &taken);
            check(taken >= 0 && (size_t)taken <= end - at, "the reader takes only what it was given");
            at += taken;
            if (result == READER_DONE) f.response(reader.response);
            if (result == READER_FAILED) {
                f.add(0xEE);
                f.add(reader.error);
                f.add(at);
                return f.hash;
            }
            check(result == READER_DONE || at == end, "the reader takes every byte unless a response ended");
        }
    }
    return f.hash;
}

void readerProperties(const uint8_t* data, size_t size)
{
    std::string bytes;
    std::vector<size_t> chunks;
    for (size_t at = 0; at < size;) {
        size_t length = data[at++];
        if (length == 0 || length == 255) continue;
        if (length > size - at) length = size - at;
        bytes.append((const char*)data + at, length);
        chunks.push_back(length);
        at += length;
    }
    uint64_t whole = readInPieces(bytes, {});
    check(readInPieces(bytes, chunks) == whole, "the input's chunks read as the whole");
    if (bytes.size() <= BYTE_BY_BYTE_MOST) check(readInPieces(bytes, {1}) == whole, "single bytes read as the whole");
}

struct Lent {
    char* text;
    int capacity;
    explicit Lent(int size) : text(new char[size]), capacity(size)
    {
        memset(text, 'x', size);
        text[0] = '\0';
    }
    ~Lent() { delete[] text; }
    void ends() const { check(memchr(text, '\0', capacity) != nullptr, "a text ends inside its buffer"); }
};

void headerSink(void* context, unsigned uid, MessageEntry* entry)
{
    check(uid != 0, "a header block of a real UID");
    check(memchr(entry->text, '\0', entry->textCapacity) != nullptr, "a header block ends inside its buffer");
    ++*(int*)context;
}

void result(int value, int lowest, int highest)
{
    check(value >= lowest && value <= highest, "a result the call may give");
}

void conversation(const uint8_t* data, size_t size)
{
    imapPeerPlay(data, size);
    ImapConnection connection;
    if (connection.open("127.0.0.1", IMAP_PORT, SECURITY_NONE) && connection.connectAndGreet() > 0) {
        connection.beginLogin("joe", "p\xe4ss\"");
        connection.beginExamine("INBOX");
        connection.beginSearchUnseen();
        result(connection.endLogin(), -1, 1);
        FolderState state;
        result(connection.endExamine(&state), -1, 1);
        unsigned uids[UIDS_KEPT];
        int total = -1;
        result(connection.endSearchUnseen(uids, UIDS_KEPT, &total), -1, 1);
        check(total >= 0, "a count of what the search found");
        int kept = total < UIDS_KEPT ? total : UIDS_KEPT;
        for (int i = 0; i < kept; i++) check(uids[i] != 0 && (i == 0 || uids[i - 1] <= uids[i]), "UIDs in order");
        MessageEntry entry;
        Lent headers(HEADER_BUFFER_SIZE);
        entry.lendText(headers.text, headers.capacity);
        int blocks = 0;
        unsigned first = kept > 0 ? uids[0] : 1;
        result(connection.fetchHeaders(kept > 0 ? uids : &first, kept > 0 ? kept : 1, &entry, headerSink, &blocks),
               -1, 1);
        entry.takeText();
        headers.ends();
        result(connection.status("Lists/Dev", &state), -1, 1);
        Lent body(BODY_BUFFER_SIZE);
        entry.lendText(body.text, body.capacity);
        result(connection.fetchBody(first, &entry), -1, IMAP_BODY_GONE);
        entry.takeText();
        body.ends();
        result(connection.logout(), -1, 1);
    }
    connection.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    readerProperties(data, size);
    conversation(data, size);
    return 0;
}
