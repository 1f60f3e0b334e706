#include "pop3/connection.h"

#include <stdio.h>
#include <string.h>

#include "base/message_entry.h"
#include "oauth/sasl.h"

const char HEADER_END[] = "\r\n\r\n";
const char MESSAGE_END[] = "\r\n.\r\n";

const char* const commandKeywords[] = {
    "USER", "PASS", "STAT", "LIST", "RETR", "DELE", "QUIT", "TOP", "CAPA", "UIDL", "STLS", "AUTH",
};

namespace {

// Which positive replies go on behind their status line, by keyword.
enum ReplyShape { ONE_LINE, MULTI_LINE, MULTI_LINE_WITHOUT_ARGUMENT };

const ReplyShape replyShapes[] = {
    ONE_LINE,                     // USER
    ONE_LINE,                     // PASS
    ONE_LINE,                     // STAT
    MULTI_LINE_WITHOUT_ARGUMENT,  // LIST
    MULTI_LINE,                   // RETR
    ONE_LINE,                     // DELE
    ONE_LINE,                     // QUIT
    MULTI_LINE,                   // TOP
    MULTI_LINE,                   // CAPA
    MULTI_LINE_WITHOUT_ARGUMENT,  // UIDL
    ONE_LINE,                     // STLS
    ONE_LINE,                     // AUTH
};
static_assert(sizeof replyShapes / sizeof *replyShapes == KEYWORD_AUTH + 1, "a shape for every keyword");

bool multiLineReply(int keyword, const char* text, int number)
{
    ReplyShape shape = replyShapes[keyword];
    return shape == MULTI_LINE || (shape == MULTI_LINE_WITHOUT_ARGUMENT && text == nullptr && number < 0);
}

// The command line as RFC 1939 writes it; its length, within size - 1.
int formatCommand(char* line, int size, int keyword, const char* text, int number)
{
    const char* name = commandKeywords[keyword];
    int length;
    if (text != nullptr) {
        length = snprintf(line, size, "%s %s\r\n", name, text);
    } else if (number < 0) {
        length = snprintf(line, size, "%s\r\n", name);
    } else {
        length = snprintf(line, size, "%s %d\r\n", name, number);
    }
    return length > size - 1 ? size - 1 : length;
}

// The longest line formed: PASS with the longest password.
const int COMMAND_LINE_SIZE = 5 + MAX_PASSWORD_LENGTH + 2 + 1;

int commandLineLimit(int keyword)
{
    return keyword == KEYWORD_PASS ? COMMAND_LINE_SIZE - 1 : COMMAND_LINE_LIMIT;
}

}  // namespace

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

// A count of messages: white space, then decimal digits whose value fits an
// int, ended by white space. A sign, a letter, more digits than fit or a
// line that ends inside the digits make no count: the server's word on how
// many messages there are cannot be trusted then.
bool readCount(const char** cursor, const char* end, int* value)
{
    const char* p = *cursor;
    if (p == end || !isSpace(*p)) return false;
    while (p < end && isSpace(*p)) ++p;
    long long count = 0;
    const char* digits = p;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        count = count * 10 + (*p - '0');
        if (count > 2147483647LL) return false;
    }
    if (p == digits || p == end || !isSpace(*p)) return false;
    *value = (int)count;
    *cursor = p;
    return true;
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
    // Takes back the last bytes stored, which were not this reply's.
    void cut(int length)
    {
        if (length <= 0 || capacity < 1) return;
        stored -= length < stored ? length : stored;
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

int findForward(const char* buffer, int start, int length, const char* pattern)
{
    int size = (int)strlen(pattern);
    for (int end = start < size - 1 ? size - 1 : start; end < start + length; ++end) {
        if (memcmp(buffer + end - size + 1, pattern, size) == 0) return end + 1;
    }
    return -1;
}

// Nothing goes into a conversation that never opened or is out of step, and
// a command that did not go out whole has no reply to wait for. A line that
// does not fit its limit is not sent at all, as if refused: cut short, its
// rest would run into the next command.
int Pop3Connection::command(int keyword, const char* text, int number)
{
    if (lost) return -1;
    if (!queueCommand(keyword, text, number)) return 0;
    return queuedReply(keyword, text, number);
}

int Pop3Connection::queueCommand(int keyword, const char* text, int number)
{
    if (queuedLines == QUEUE_LINES) return 0;
    char line[COMMAND_LINE_SIZE];
    int length = formatCommand(line, sizeof line, keyword, text, number);
    if (length > commandLineLimit(keyword) || line[length - 1] != '\n') return 0;
    if (length > QUEUE_BYTES - queuedLength) return 0;
    memcpy(queued + queuedLength, line, length);
    queuedLength += length;
    lineEnds[queuedLines++] = queuedLength;
    if (keyword == KEYWORD_QUIT) quitQueued = 1;
    return 1;
}

void Pop3Connection::clearQueue()
{
    queuedLength = 0;
    queuedSent = 0;
    queuedLines = 0;
    answeredLines = 0;
    quitQueued = 0;
}

// Every reply read before this one was read whole, so the server owes none
// of them: waiting to send the line whose reply comes next cannot meet a
// server that waits for its own replies to be read. Inside TLS the lines
// go out a few dozen at a time in one record, which the socket always has
// room for; in the clear, whatever the socket takes at once.
int Pop3Connection::pushQueued()
{
    if (lost) return 0;
    int needed = answeredLines < queuedLines ? lineEnds[answeredLines] : 0;
    int upTo = queuedLength;
    if (tls.active()) {
        int sentLines = 0;
        while (sentLines < queuedLines && lineEnds[sentLines] <= queuedSent) sentLines++;
        int last = answeredLines + PIPELINE_DEPTH < queuedLines ? answeredLines + PIPELINE_DEPTH : queuedLines;
        upTo = sentLines <= answeredLines + PIPELINE_REFILL && last > 0 ? lineEnds[last - 1] : needed;
    } else if (queuedSent < upTo) {
        int n = sendWithoutWaiting(queued + queuedSent, upTo - queuedSent);
        if (n < 0) {
            lost = 1;
            return 0;
        }
        queuedSent += n;
        upTo = needed;
    }
    if (queuedSent < upTo) {
        if (sendAll(queued + queuedSent, upTo - queuedSent, IO_TIMEOUT_SECONDS) < 0) {
            lost = 1;
            return 0;
        }
        queuedSent = upTo;
    }
    return 1;
}

int Pop3Connection::queuedReply(int keyword, const char* text, int number)
{
    if (lost) return -1;
    if (answeredLines >= queuedLines) {
        lost = 1;
        return -1;
    }
    if (!pushQueued()) return -1;
    int received = readReply(keyword, text, number);
    if (received < 0) return -1;
    if (++answeredLines == queuedLines) clearQueue();
    return received;
}

int Pop3Connection::readReply(int keyword, const char* text, int number)
{
    int lastChunk = 0;
    int received = readStatusLine(&lastChunk);
    if (received < 0) {
        lost = 1;
        return -1;
    }
    bool positive = received >= 3 && memcmp(buffer, "+OK", 3) == 0;
    if (!positive || !multiLineReply(keyword, text, number))
        received = keepBehindLine(received, lastChunk);
    return positive ? received : 0;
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
    return statReply(command(KEYWORD_STAT, nullptr, -1), count, totalSize);
}

// A positive reply that names no count is refused like a negative one.
int Pop3Connection::statReply(int received, int* count, int* totalSize)
{
    if (received <= 0) return 0;
    const char* cursor = buffer + 3;
    const char* end = buffer + statusLength;
    int found = 0;
    if (!readCount(&cursor, end, &found)) return 0;
    *count = found;
    readInt(&cursor, end, totalSize);
    return 1;
}

int Pop3Connection::list(MessageEntry* entry, int number)
{
    if (command(KEYWORD_LIST, nullptr, number) <= 0) return 0;
    readTwoInts(buffer, statusLength, &entry->number, &entry->size);
    return 1;
}

// A QUIT that went out with the last batch has only its reply left to read,
// once every line before it is answered.
int Pop3Connection::quit()
{
    if (!quitQueued) return command(KEYWORD_QUIT, nullptr, -1) > 0 ? 1 : 0;
    if (answeredLines != queuedLines - 1) {
        lost = 1;
        return 0;
    }
    return queuedReply(KEYWORD_QUIT, nullptr, -1) > 0 ? 1 : 0;
}

// RFC 2595. Sent whether or not CAPA listed STLS: a server that cannot
// answers -ERR, and the account then fails rather than go on in the clear.
// Whatever came in the clear behind the +OK line is dropped unread, since
// anyone on the way could have put it there; and what CAPA said before is
// asked again inside TLS for the same reason.
int Pop3Connection::stls()
{
    int received = command(KEYWORD_STLS, nullptr, -1);
    if (received <= 0) {
        failure = received < 0 ? FAILURE_NO_ANSWER : FAILURE_STLS_REFUSED;
        lost = 1;
        return 0;
    }
    unreadLength = 0;
    if (!startTls()) return 0;
    if (capa() < 0) {
        failure = FAILURE_NO_ANSWER;
        return 0;
    }
    return 1;
}

// Headers are asked for with TOP n 0, which leaves the message unread on the
// server, unlike RETR, which marks it read on many servers. So RETR is sent
// for headers only to a server that does not offer TOP: one whose CAPA did
// not list it, or one without CAPA that refused the first TOP of the
// conversation (sent right after LIST named that message). To one that
// offers TOP a later refusal means only that this message cannot be read
// now (locked or expunged by another client): it is left unread.
bool Pop3Connection::headersByTop() const
{
    return capabilitiesKnown ? (capabilities & CAPABILITY_TOP) != 0 : !topRefused;
}

int Pop3Connection::requestMessage(int number, int mode)
{
    if (mode == RETRIEVE_HEADERS && headersByTop()) {
        char arguments[32];
        snprintf(arguments, sizeof arguments, "%d 0", number);
        int received = command(KEYWORD_TOP, arguments, -1);
        if (received > 0) topAnswered = 1;
        if (received != 0 || capabilitiesKnown || topAnswered) return received;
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
    return readMessage(entry, mode, received);
}

// The reply ends at the first message end: what follows it in the same
// piece is the next reply's, kept for it and taken back from the text.
int Pop3Connection::readMessage(MessageEntry* entry, int mode, int received)
{
    long long deadline = steadyMilliseconds() + RETRIEVE_SECONDS * 1000LL;

    LentText text = {entry->text, entry->text != nullptr ? entry->textCapacity : 0, 0};
    text.append(buffer, received);
    Piece piece = {buffer, 0, received};
    int pieceStored = text.stored;
    // The reply's bytes that came before the latest piece; in whole-message
    // mode the text holds them all unless it ran out of room.
    long long earlier = 0;
    bool headerPhase = true;
    bool storing = true;

    for (;;) {
        int end = findForward(piece.base, piece.start, piece.length, MESSAGE_END);
        if (end >= 0) {
            // A message of headers alone may come without the empty line:
            // its end is the end of the header block too.
            keepUnread(piece.base + end, piece.end() - end);
            text.cut(pieceStored - (end - piece.start));
            bool whole = earlier + (end - piece.start) <= text.stored;
            return mode == RETRIEVE_WHOLE && !whole ? RETRIEVED_CUT : 1;
        }
        earlier += piece.length;
        if (headerPhase && findForward(piece.base, piece.start, piece.length, HEADER_END) >= 0) {
            headerPhase = false;
            if (mode == RETRIEVE_HEADERS) storing = false;
        }
        bool drain = !storing;
        if (steadyMilliseconds() >= deadline) return endCut(drain);
        if (storing && text.room() >= CHUNK_SIZE) {
            int n = receive(text.text + text.stored, CHUNK_SIZE, IO_TIMEOUT_SECONDS);
            if (n <= 0) return endCut(false);
            piece = {text.text, text.stored, n};
            text.stored += n;
            text.text[text.stored] = '\0';
            pieceStored = n;
        } else {
            int kept = piece.end() < DRAIN_TAIL ? piece.end() : DRAIN_TAIL;
            memmove(buffer, piece.base + piece.end() - kept, kept);
            int n = receive(buffer + kept, DRAIN_CHUNK, IO_TIMEOUT_SECONDS);
            if (n <= 0) return endCut(drain);
            piece = {buffer, kept, n};
            int before = text.stored;
            if (storing) text.append(buffer + kept, n);
            pieceStored = text.stored - before;
        }
    }
}

// All or none: a batch that does not fit leaves the queue as it was.
int Pop3Connection::queueHeaders(const int* numbers, int count)
{
    bool byTop = headersByTop();
    int lines = queuedLines;
    int length = queuedLength;
    for (int i = 0; i < count; i++) {
        char arguments[32];
        snprintf(arguments, sizeof arguments, "%d 0", numbers[i]);
        int added = byTop ? queueCommand(KEYWORD_TOP, arguments, -1) : queueCommand(KEYWORD_RETR, nullptr, numbers[i]);
        if (!added) {
            queuedLines = lines;
            queuedLength = length;
            return 0;
        }
    }
    return 1;
}

int Pop3Connection::requestHeaders(const int* numbers, int count)
{
    if (lost || !queueHeaders(numbers, count)) return 0;
    return pushQueued();
}

int Pop3Connection::retrieveRequested(MessageEntry* entry)
{
    int received = queuedReply(KEYWORD_TOP, nullptr, -1);
    if (received <= 0) return 0;
    return readMessage(entry, RETRIEVE_HEADERS, received);
}

namespace {

// A continuation: "+" alone or "+ " and what the server adds (an error
// challenge, once the response has gone).
bool isContinuation(const char* line, int length)
{
    return length >= 2 && line[0] == '+' && (line[1] == ' ' || line[1] == '\r' || line[1] == '\n');
}

}  // namespace

int Pop3Connection::oauthMechanism() const
{
    bool bearerOnly = capabilitiesKnown && (capabilities & CAPABILITY_SASL_OAUTHBEARER) &&
                      !(capabilities & CAPABILITY_SASL_XOAUTH2);
    return bearerOnly ? SASL_OAUTHBEARER : SASL_XOAUTH2;
}

// A response line of the exchange, with its CRLF, in one send; the copy of
// it is overwritten after.
static int sendResponseLine(Pop3Connection& connection, const char* response)
{
    char line[SASL_RESPONSE_SIZE + 2];
    int length = (int)strlen(response);
    if (length > SASL_RESPONSE_SIZE - 1) return -1;
    memcpy(line, response, length);
    memcpy(line + length, "\r\n", 2);
    int sent = connection.sendAll(line, length + 2, IO_TIMEOUT_SECONDS);
    volatile char* wipe = line;
    for (int i = 0; i < length + 2; i++) wipe[i] = 0;
    return sent;
}

// One status line, whatever it says; -1 when none came whole.
static int readLine(Pop3Connection& connection)
{
    int lastChunk = 0;
    int received = connection.readStatusLine(&lastChunk);
    if (received < 0) {
        connection.lost = 1;
        return -1;
    }
    connection.keepBehindLine(received, lastChunk);
    return connection.statusLength;
}

// The lines go out one at a time, each after the server's answer to the
// one before, so nothing of the token is sent before the server asked.
int Pop3Connection::authenticate(int mechanism, const char* response)
{
    if (lost || queuedLines != 0) return -1;
    int received = command(KEYWORD_AUTH, SASL_MECHANISM_NAMES[mechanism], -1);
    if (received < 0) return -1;
    if (received > 0) return 1;
    if (!isContinuation(buffer, statusLength)) return 0;
    if (sendResponseLine(*this, response) < 0) {
        lost = 1;
        return -1;
    }
    int length = readLine(*this);
    if (length < 0) return -1;
    if (length >= 3 && memcmp(buffer, "+OK", 3) == 0) return 1;
    if (!isContinuation(buffer, length)) return 0;
    if (sendResponseLine(*this, saslFailureAnswer(mechanism)) < 0) {
        lost = 1;
        return -1;
    }
    length = readLine(*this);
    if (length < 0) return -1;
    // A server that logs in after the client gave up is not to be trusted
    // with the rest of the conversation.
    if (length >= 3 && memcmp(buffer, "+OK", 3) == 0) lost = 1;
    return 0;
}
