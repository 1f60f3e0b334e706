#include "imap/connection.h"

#include <algorithm>
#include <functional>
#include <stdio.h>
#include <string.h>

namespace {

const struct {
    const char* word;
    int flag;
} CAPABILITY_WORDS[] = {
    {"IMAP4REV1", IMAP_CAPABILITY_IMAP4REV1},
    {"STARTTLS", IMAP_CAPABILITY_STARTTLS},
    {"LOGINDISABLED", IMAP_CAPABILITY_LOGINDISABLED},
    {"AUTH=PLAIN", IMAP_CAPABILITY_AUTH_PLAIN},
    {"SASL-IR", IMAP_CAPABILITY_SASL_IR},
    {"LITERAL+", IMAP_CAPABILITY_LITERAL_PLUS},
    {"LITERAL-", IMAP_CAPABILITY_LITERAL_MINUS},
    {"IDLE", IMAP_CAPABILITY_IDLE},
    {"AUTH=XOAUTH2", IMAP_CAPABILITY_AUTH_XOAUTH2},
    {"AUTH=OAUTHBEARER", IMAP_CAPABILITY_AUTH_OAUTHBEARER},
    {"ENABLE", IMAP_CAPABILITY_ENABLE},
};

// The FETCH item whose value comes next.
enum FetchItem { ITEM_NONE, ITEM_UID, ITEM_SIZE, ITEM_SECTION, ITEM_OTHER };

const struct {
    const char* word;
    int item;
} FETCH_ITEMS[] = {
    {"UID", ITEM_UID},
    {"RFC822.SIZE", ITEM_SIZE},
};

const unsigned long long UID_MOST = 0xFFFFFFFFULL;

unsigned asUnsigned(unsigned long long value)
{
    return value > UID_MOST ? (unsigned)UID_MOST : (unsigned)value;
}

// The STATUS items, by the field of FolderState they fill.
const struct {
    const char* word;
    void (*set)(FolderState& state, unsigned long long value);
} STATUS_ITEMS[] = {
    {"MESSAGES", [](FolderState& s, unsigned long long v) { s.exists = asUnsigned(v); }},
    {"UNSEEN", [](FolderState& s, unsigned long long v) { s.unseen = asUnsigned(v); }},
    {"UIDVALIDITY", [](FolderState& s, unsigned long long v) { s.uidValidity = asUnsigned(v); }},
    {"UIDNEXT", [](FolderState& s, unsigned long long v) { s.uidNext = asUnsigned(v); }},
    {"HIGHESTMODSEQ", [](FolderState& s, unsigned long long v) { s.highestModSeq = v; }},
};

bool startsWithSection(const char* atom)
{
    char name[6];
    snprintf(name, sizeof name, "%s", atom);
    return imapWordIs(name, "BODY[");
}

// "a" and the decimal number of a tag this client formed; 0 for any other.
unsigned tagNumber(const char* tag)
{
    if (tag[0] != 'a' || tag[1] < '1' || tag[1] > '9') return 0;
    unsigned long long value = 0;
    for (const char* p = tag + 1; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        value = value * 10 + (unsigned)(*p - '0');
        if (value > UID_MOST) return 0;
    }
    return (unsigned)value;
}

}  // namespace

ImapConnection::ImapConnection()
    : capabilities(0), capabilitiesKnown(0), authenticated(0), byeReceived(0), folderChanges(0), idling(0),
      chunkStart(0), chunkLength(0), queuedLength(0), queuedSent(0), commandCount(0), commandsEnded(0), nextTag(1),
      statusTarget(nullptr), statusItem(-1), idleResponseStart(0)
{
    alert[0] = '\0';
    memset(&collect, 0, sizeof collect);
    reader.setSinks(onToken, onStringBytes, this);
}

int ImapConnection::open(const char* host, unsigned short port, int security)
{
    return open(host, port, security, CHECK_CONVERSATION_SECONDS);
}

int ImapConnection::open(const char* host, unsigned short port, int security, int conversationSeconds)
{
    capabilities = 0;
    capabilitiesKnown = 0;
    authenticated = 0;
    byeReceived = 0;
    folderChanges = 0;
    idling = 0;
    idleResponseStart = 0;
    alert[0] = '\0';
    chunkStart = 0;
    chunkLength = 0;
    clearQueue();
    nextTag = 1;
    memset(&collect, 0, sizeof collect);
    reader.reset();
    return openTransport(host, port, security, conversationSeconds);
}

void ImapConnection::refuse(int why)
{
    if (failure == FAILURE_NONE) failure = why;
}

int ImapConnection::loseConversation()
{
    lost = 1;
    if (failure == FAILURE_NONE) failure = FAILURE_NO_ANSWER;
    return -1;
}

// What the sinks were handed on the way is all a response leaves behind
// but its fixed fields; the time it may take counts from the moment it is
// waited for, and grows once it turns out to carry a literal or a SEARCH.
int ImapConnection::readResponse()
{
    if (lost) return 0;
    long long start = steadyMilliseconds();
    for (;;) {
        if (chunkLength == 0) {
            int seconds = reader.bulky() ? IMAP_BULK_RESPONSE_SECONDS : IMAP_RESPONSE_SECONDS;
            if (steadyMilliseconds() - start >= seconds * 1000LL) {
                loseConversation();
                return 0;
            }
            int n = receive(chunk, sizeof chunk, IO_TIMEOUT_SECONDS);
            if (n <= 0) {
                loseConversation();
                return 0;
            }
            chunkStart = 0;
            chunkLength = n;
        }
        int taken = 0;
        int result = reader.feed(chunk + chunkStart, chunkLength, &taken);
        chunkStart += taken;
        chunkLength -= taken;
        if (result == READER_DONE) return 1;
        if (result == READER_FAILED) {
            loseConversation();
            return 0;
        }
    }
}

// A tagged response completes the command of its tag, which may be any
// outstanding one; a tag this client did not send means the conversation
// is out of step.
void ImapConnection::handleResponse()
{
    const ImapResponse& r = reader.response;
    if (r.status != STATUS_NONE && imapWordIs(r.code, "ALERT")) snprintf(alert, sizeof alert, "%s", r.text);
    if (r.kind == RESPONSE_TAGGED) {
        unsigned number = tagNumber(r.tag);
        for (int i = commandsEnded; i < commandCount; i++) {
            Command& c = commands[i];
            if (c.tag != number || number == 0 || c.completed) continue;
            c.completed = 1;
            c.status = r.status;
            if (c.kind == COMMAND_EXAMINE && i == commandsEnded && collect.folder != nullptr &&
                imapWordIs(r.code, "READ-ONLY"))
                collect.folder->readOnly = 1;
            return;
        }
        loseConversation();
        return;
    }
    if (r.status == STATUS_BYE) byeReceived = 1;
    if (r.numbered && (imapWordIs(r.keyword, "EXISTS") || imapWordIs(r.keyword, "EXPUNGE") ||
                       imapWordIs(r.keyword, "FETCH") || imapWordIs(r.keyword, "RECENT")))
        ++folderChanges;
    if (r.numbered && imapWordIs(r.keyword, "FETCH")) fetchDone();
    if (collect.folder == nullptr) return;
    if (r.numbered && imapWordIs(r.keyword, "EXISTS")) collect.folder->exists = asUnsigned(r.number);
    if (r.status == STATUS_OK && r.codeNumbered) {
        if (imapWordIs(r.code, "UIDVALIDITY")) collect.folder->uidValidity = asUnsigned(r.codeNumber);
        if (imapWordIs(r.code, "UIDNEXT")) collect.folder->uidNext = asUnsigned(r.codeNumber);
        if (imapWordIs(r.code, "HIGHESTMODSEQ")) collect.folder->highestModSeq = r.codeNumber;
    }
}

void ImapConnection::onToken(void* context, const ImapResponse& r, const ImapToken& t)
{
    ImapConnection* c = (ImapConnection*)context;
    if (t.inCode) {
        if (imapWordIs(r.code, "CAPABILITY")) c->capabilityWord(r, t);
        return;
    }
    if (r.kind != RESPONSE_UNTAGGED) return;
    if (r.numbered) {
        if (imapWordIs(r.keyword, "FETCH")) c->fetchToken(r, t);
    } else if (imapWordIs(r.keyword, "CAPABILITY")) {
        c->capabilityWord(r, t);
    } else if (imapWordIs(r.keyword, "SEARCH")) {
        if (t.kind == TOKEN_NUMBER && t.depth == 0) c->searchNumber(t.number);
    } else if (imapWordIs(r.keyword, "STATUS")) {
        c->statusToken(r, t);
    }
}

void ImapConnection::onStringBytes(void* context, const ImapResponse&, const char* bytes, int length)
{
    ImapConnection* c = (ImapConnection*)context;
    if (!c->collect.storing) return;
    c->collect.textSize += (unsigned long long)length;
    MessageEntry* entry = c->collect.entry;
    int room = entry->textCapacity - 1 - c->collect.stored;
    int taken = length < room ? length : room;
    if (taken <= 0) return;
    memcpy(entry->text + c->collect.stored, bytes, taken);
    c->collect.stored += taken;
    entry->text[c->collect.stored] = '\0';
}

// Each list of capabilities replaces the one before.
void ImapConnection::capabilityWord(const ImapResponse& r, const ImapToken& t)
{
    if (r.tokens == 1) {
        capabilities = 0;
        capabilitiesKnown = 1;
    }
    if (t.kind != TOKEN_ATOM || t.depth != 0) return;
    for (const auto& w : CAPABILITY_WORDS) {
        if (imapWordIs(t.text, w.word)) capabilities |= w.flag;
    }
}

// The newest UIDs are kept in a heap whose root is the oldest of them, so
// that a search of any length costs the room of the caller's array alone.
void ImapConnection::searchNumber(unsigned long long value)
{
    if (collect.uids == nullptr || value == 0 || value > UID_MOST) return;
    ++collect.found;
    unsigned uid = (unsigned)value;
    unsigned* heap = collect.uids;
    if (collect.kept < collect.most) {
        int i = collect.kept++;
        heap[i] = uid;
        std::push_heap(heap, heap + collect.kept, std::greater<unsigned>());
    } else if (collect.most > 0 && uid > heap[0]) {
        std::pop_heap(heap, heap + collect.most, std::greater<unsigned>());
        heap[collect.most - 1] = uid;
        std::push_heap(heap, heap + collect.most, std::greater<unsigned>());
    }
}

// The STATUS responses come in the order of their commands, though maybe
// behind the completion of a later command: each fills the first STATUS
// command that has none yet.
void ImapConnection::statusToken(const ImapResponse& r, const ImapToken& t)
{
    // A string's first token is its beginning; its end counts as the same.
    if (r.tokens == 1 && t.kind != TOKEN_STRING) {
        statusTarget = nullptr;
        for (int i = commandsEnded; i < commandCount && statusTarget == nullptr; i++) {
            Command& c = commands[i];
            if (c.kind == COMMAND_STATUS && !c.statusGiven) {
                c.statusGiven = 1;
                statusTarget = &c.folder;
            }
        }
    }
    if (statusTarget == nullptr || t.depth != 1) return;
    if (t.kind == TOKEN_ATOM) {
        statusItem = -1;
        for (int i = 0; i < (int)(sizeof STATUS_ITEMS / sizeof *STATUS_ITEMS); i++) {
            if (imapWordIs(t.text, STATUS_ITEMS[i].word)) statusItem = i;
        }
    } else if (t.kind == TOKEN_NUMBER && statusItem >= 0) {
        STATUS_ITEMS[statusItem].set(*statusTarget, t.number);
        statusItem = -1;
    }
}

void ImapConnection::beginFetchResponse()
{
    collect.item = ITEM_NONE;
    collect.itemDepth = 0;
    collect.uid = 0;
    collect.size = -1;
    collect.haveText = 0;
    collect.storing = 0;
    collect.stored = 0;
    collect.textSize = 0;
    // A message read whole stays in the text whatever FETCH comes behind it.
    if (collect.bodyResult != 0) return;
    if (collect.entry != nullptr && collect.entry->text != nullptr && collect.entry->textCapacity > 0)
        collect.entry->text[0] = '\0';
}

// The items of a FETCH come as pairs of a name and its value at the first
// level of its list; a value that is a list (FLAGS) ends with its ")".
void ImapConnection::fetchToken(const ImapResponse& r, const ImapToken& t)
{
    if (r.tokens == 1) beginFetchResponse();
    if (collect.entry == nullptr) return;
    if (collect.itemDepth > 0) {
        if (t.kind == TOKEN_CLOSE && t.depth == collect.itemDepth) {
            collect.itemDepth = 0;
            collect.item = ITEM_NONE;
        }
        return;
    }
    if (t.depth != 1 && !(t.kind == TOKEN_OPEN && t.depth == 2)) return;
    if (collect.item == ITEM_NONE) {
        if (t.kind != TOKEN_ATOM) return;
        collect.item = startsWithSection(t.text) ? ITEM_SECTION : ITEM_OTHER;
        for (const auto& f : FETCH_ITEMS) {
            if (imapWordIs(t.text, f.word)) collect.item = f.item;
        }
        return;
    }
    switch (t.kind) {
    case TOKEN_OPEN:
        collect.itemDepth = t.depth;
        return;
    case TOKEN_STRING_BEGIN: {
        bool wanted = collect.item == ITEM_SECTION && collect.entry->text != nullptr &&
                      collect.entry->textCapacity > 0 && collect.bodyResult == 0;
        if (wanted) {
            collect.storing = 1;
            collect.haveText = 1;
            collect.stored = 0;
            collect.textSize = 0;
            collect.entry->text[0] = '\0';
        }
        return;
    }
    case TOKEN_STRING:
        collect.storing = 0;
        break;
    case TOKEN_NUMBER:
        if (collect.item == ITEM_UID) collect.uid = asUnsigned(t.number);
        if (collect.item == ITEM_SIZE) collect.size = t.number > 2147483647ULL ? 2147483647LL : (long long)t.number;
        break;
    default:
        break;
    }
    collect.item = ITEM_NONE;
}

// A FETCH without the UID asked for, or without the section, is an update
// the server added (flags changed by another client): it gives nothing.
void ImapConnection::fetchDone()
{
    MessageEntry* entry = collect.entry;
    if (entry == nullptr) return;
    bool usable = collect.haveText && collect.uid != 0;
    if (collect.sink != nullptr) {
        if (!usable) return;
        entry->size = (int)collect.size;
        collect.sink(collect.context, collect.uid, entry);
        return;
    }
    if (collect.bodyResult != 0) return;
    if (!usable || collect.uid != collect.wantedUid) {
        if (entry->text != nullptr && entry->textCapacity > 0) entry->text[0] = '\0';
        return;
    }
    entry->size = collect.textSize > 2147483647ULL ? 2147483647 : (int)collect.textSize;
    collect.bodyResult = collect.textSize > (unsigned long long)collect.stored ? IMAP_BODY_CUT : IMAP_BODY_WHOLE;
}

void ImapConnection::clearQueue()
{
    queuedLength = 0;
    queuedSent = 0;
    commandCount = 0;
    commandsEnded = 0;
}

// Inside TLS the lines go out in records of the channel's size; in the
// clear in one send where the socket takes them. A batch is a few
// kilobytes at most, which any socket's buffers hold while the server's
// first responses come back.
int ImapConnection::flushQueue()
{
    if (lost) return 0;
    if (queuedSent < queuedLength) {
        if (sendAll(queued + queuedSent, queuedLength - queuedSent, IO_TIMEOUT_SECONDS) < 0) {
            loseConversation();
            return 0;
        }
        queuedSent = queuedLength;
    }
    return 1;
}

int ImapConnection::put(const char* bytes, int length)
{
    if (length > IMAP_QUEUE_BYTES - queuedLength) return 0;
    memcpy(queued + queuedLength, bytes, length);
    queuedLength += length;
    return 1;
}

// The tag and a space; the command's arguments follow with put and its
// line ends with finishCommand. Where the queue has no room left for the
// line, what it holds goes out first, so that a batch may hold more than
// the queue: the server reads the first lines while the rest are formed.
int ImapConnection::startCommand(int kind, int room)
{
    if (lost || commandCount == IMAP_QUEUE_COMMANDS || room > IMAP_QUEUE_BYTES) return 0;
    if (room > IMAP_QUEUE_BYTES - queuedLength) {
        if (!flushQueue()) return 0;
        queuedLength = 0;
        queuedSent = 0;
    }
    char tag[16];
    int length = snprintf(tag, sizeof tag, "a%u ", nextTag);
    put(tag, length);
    commands[commandCount++] = Command{nextTag++, kind, 0, STATUS_NONE, 0, 0, FolderState()};
    return 1;
}

int ImapConnection::finishCommand()
{
    return put("\r\n", 2);
}

int ImapConnection::queueCommand(int kind, const char* arguments)
{
    int length = (int)strlen(arguments);
    if (!startCommand(kind, length + 16)) return 0;
    put(arguments, length);
    return finishCommand();
}

// A command that needs no line: its completion is known already.
int ImapConnection::queueCompleted(int kind)
{
    if (lost || commandCount == IMAP_QUEUE_COMMANDS) return 0;
    commands[commandCount++] = Command{0, kind, 1, STATUS_OK, 0, 0, FolderState()};
    return 1;
}

// The responses read for one command: the untagged ones and its completion.
int ImapConnection::endCommand(int kind)
{
    if (lost) return -1;
    if (commandsEnded >= commandCount || commands[commandsEnded].kind != kind) return loseConversation();
    if (!flushQueue()) return -1;
    int responses = 0;
    while (!commands[commandsEnded].completed) {
        if (++responses > IMAP_RESPONSES_PER_COMMAND + 1) return loseConversation();
        if (!readResponse()) return -1;
        if (reader.response.kind == RESPONSE_CONTINUATION) return loseConversation();
        handleResponse();
        if (lost) return -1;
    }
    int status = commands[commandsEnded].status;
    if (++commandsEnded == commandCount && queuedSent == queuedLength) clearQueue();
    return status == STATUS_OK ? 1 : 0;
}

// The command formed last waits for the server's "+" before the rest of its
// line may go; a completion instead is its refusal.
int ImapConnection::awaitContinuation()
{
    if (!flushQueue()) return -1;
    int responses = 0;
    while (!commands[commandCount - 1].completed) {
        if (++responses > IMAP_RESPONSES_PER_COMMAND + 1) return loseConversation();
        if (!readResponse()) return -1;
        if (reader.response.kind == RESPONSE_CONTINUATION) return 1;
        handleResponse();
        if (lost) return -1;
    }
    return 0;
}
