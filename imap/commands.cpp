// The commands, as RFC 3501 section 6 has them.
#include <algorithm>
#include <stdio.h>
#include <string.h>

#include "base/login_limits.h"
#include "imap/connection.h"
#include "imap/folder_name.h"
#include "oauth/sasl.h"

namespace {

const char HEADER_ITEMS[] = "(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)])";
const char STATUS_ITEMS[] = "(MESSAGES UNSEEN UIDVALIDITY UIDNEXT)";
const char STATUS_ITEMS_MODSEQ[] = "(MESSAGES UNSEEN UIDVALIDITY UIDNEXT HIGHESTMODSEQ)";

// A literal without the server's continuation may have this many bytes
// where LITERAL- is listed.
const int LITERAL_MINUS_MOST = 4096;

// The most a LOGIN line takes: both texts as literals, or quoted with every
// byte escaped.
const int LOGIN_ROOM = 16 + 2 * (2 * MAX_PASSWORD_LENGTH + 24);
// The SASL PLAIN message: no authorization identity, NUL, user id, NUL,
// password; and its base64 form.
const int PLAIN_MESSAGE_SIZE = 2 + MAX_USER_ID_LENGTH + MAX_PASSWORD_LENGTH;
const int PLAIN_BASE64_SIZE = (PLAIN_MESSAGE_SIZE + 2) / 3 * 4 + 1;
// A UID set of IMAP_FETCH_MOST UIDs, each at most ten digits and a comma.
const int UID_SET_SIZE = IMAP_FETCH_MOST * 11 + 1;

// A quoted string carries any 7-bit byte but NUL, CR and LF (RFC 3501
// section 9, "quoted"); anything else goes as a literal.
bool quotable(const char* value)
{
    for (const char* p = value; *p != '\0'; ++p) {
        unsigned char c = (unsigned char)*p;
        if (c >= 0x80 || c == '\r' || c == '\n') return false;
    }
    return true;
}

int base64(const unsigned char* in, int length, char* out)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int n = 0;
    for (int i = 0; i < length; i += 3) {
        unsigned bits = (unsigned)in[i] << 16;
        if (i + 1 < length) bits |= (unsigned)in[i + 1] << 8;
        if (i + 2 < length) bits |= in[i + 2];
        out[n++] = digits[(bits >> 18) & 63];
        out[n++] = digits[(bits >> 12) & 63];
        out[n++] = i + 1 < length ? digits[(bits >> 6) & 63] : '=';
        out[n++] = i + 2 < length ? digits[bits & 63] : '=';
    }
    out[n] = '\0';
    return n;
}

// The UIDs as a sequence set, runs of consecutive ones as "first:last".
int uidSet(const unsigned* uids, int count, char* out, int size)
{
    int length = 0;
    for (int i = 0; i < count; i++) {
        int last = i;
        while (last + 1 < count && uids[last + 1] == uids[last] + 1) last++;
        int n = last > i ? snprintf(out + length, size - length, "%s%u:%u", i ? "," : "", uids[i], uids[last])
                         : snprintf(out + length, size - length, "%s%u", i ? "," : "", uids[i]);
        if (n < 0 || n >= size - length) return -1;
        length += n;
        i = last;
    }
    return length;
}

}  // namespace

int ImapConnection::connectAndGreet()
{
    if (!connectServer()) return 0;
    int greeted = readResponse();
    const ImapResponse& r = reader.response;
    if (!greeted || r.kind != RESPONSE_UNTAGGED || (r.status != STATUS_OK && r.status != STATUS_PREAUTH)) {
        if (greeted && r.status == STATUS_BYE) byeReceived = 1;
        failure = FAILURE_NO_GREETING;
        lost = 1;
        return 0;
    }
    authenticated = r.status == STATUS_PREAUTH;
    if (security == SECURITY_STLS) {
        // STARTTLS is a command of the state before a login alone.
        if (authenticated) {
            failure = FAILURE_STLS_REFUSED;
            lost = 1;
            return 0;
        }
        if (starttls() != 1) return 0;
    } else if (!capabilitiesKnown && capability() != 1) {
        // A server that refuses CAPABILITY is taken as listing nothing.
        if (lost) return 0;
    }
    return authenticated ? IMAP_PREAUTHENTICATED : IMAP_GREETED;
}

int ImapConnection::capability()
{
    if (!beginCapability()) return lost ? -1 : 0;
    return endCapability();
}

int ImapConnection::beginCapability()
{
    return queueCommand(COMMAND_CAPABILITY, "CAPABILITY");
}

int ImapConnection::endCapability()
{
    return endCommand(COMMAND_CAPABILITY);
}

// Whatever came in the clear behind the completion could have been put
// there by anyone on the way, and so could what CAPABILITY said before: the
// bytes are dropped unread, and the capabilities asked again inside TLS.
int ImapConnection::starttls()
{
    if (outstanding() != 0 || !queueCommand(COMMAND_STARTTLS, "STARTTLS")) return lost ? -1 : 0;
    int started = endCommand(COMMAND_STARTTLS);
    if (started != 1) {
        refuse(FAILURE_STLS_REFUSED);
        lost = 1;
        return started;
    }
    chunkStart = 0;
    chunkLength = 0;
    unreadLength = 0;
    capabilities = 0;
    capabilitiesKnown = 0;
    if (!startTls()) return 0;
    return capability() < 0 ? -1 : 1;
}

int ImapConnection::login(const char* userId, const char* password)
{
    if (!beginLogin(userId, password)) return lost ? -1 : 0;
    return endLogin();
}

int ImapConnection::beginLogin(const char* userId, const char* password)
{
    if (lost) return 0;
    if (authenticated) return queueCompleted(COMMAND_LOGIN);
    if ((int)strlen(userId) > MAX_USER_ID_LENGTH || (int)strlen(password) > MAX_PASSWORD_LENGTH) {
        refuse(FAILURE_SETTINGS);
        return 0;
    }
    if (capabilities & IMAP_CAPABILITY_LOGINDISABLED) {
        if (!(capabilities & IMAP_CAPABILITY_AUTH_PLAIN)) {
            refuse(FAILURE_LOGIN_DISABLED);
            return 0;
        }
        return beginAuthenticate(userId, password);
    }
    if (!startCommand(COMMAND_LOGIN, LOGIN_ROOM)) return 0;
    put("LOGIN ", 6);
    // A literal refused at its continuation has completed the command.
    int sent = putString(userId);
    if (sent < 0) return 0;
    if (sent == 0) return 1;
    put(" ", 1);
    sent = putString(password);
    if (sent < 0) return 0;
    if (sent == 0) return 1;
    return finishCommand();
}

// RFC 4616, in the form of RFC 3501 section 6.2.2: the initial response on
// the command's line where SASL-IR (RFC 4959) is listed, else behind the
// server's continuation.
int ImapConnection::beginAuthenticate(const char* userId, const char* password)
{
    unsigned char message[PLAIN_MESSAGE_SIZE];
    int userLength = (int)strlen(userId);
    int passwordLength = (int)strlen(password);
    message[0] = '\0';
    memcpy(message + 1, userId, userLength);
    message[1 + userLength] = '\0';
    memcpy(message + 2 + userLength, password, passwordLength);
    char encoded[PLAIN_BASE64_SIZE];
    int length = base64(message, 2 + userLength + passwordLength, encoded);
    memset(message, 0, sizeof message);
    if (!startCommand(COMMAND_LOGIN, length + 40)) return 0;
    put("AUTHENTICATE PLAIN", 18);
    if (capabilities & IMAP_CAPABILITY_SASL_IR) {
        put(" ", 1);
        put(encoded, length);
        return finishCommand();
    }
    finishCommand();
    int ready = awaitContinuation();
    if (ready < 0) return 0;
    if (ready == 0) return 1;
    put(encoded, length);
    return finishCommand();
}

// A quoted string with its specials escaped, or a literal: one that needs
// no continuation where LITERAL+ (or LITERAL-, for a small one) is listed,
// else one whose bytes wait for the server's "+". 1 when put, 0 when the
// server refused the literal, -1 when the conversation was lost.
int ImapConnection::putString(const char* value)
{
    int length = (int)strlen(value);
    if (quotable(value)) {
        put("\"", 1);
        for (const char* p = value; *p != '\0'; ++p) {
            if (*p == '"' || *p == '\\') put("\\", 1);
            put(p, 1);
        }
        put("\"", 1);
        return 1;
    }
    bool withoutWaiting = (capabilities & IMAP_CAPABILITY_LITERAL_PLUS) ||
                          ((capabilities & IMAP_CAPABILITY_LITERAL_MINUS) && length <= LITERAL_MINUS_MOST);
    char head[24];
    int headLength = snprintf(head, sizeof head, "{%d%s}\r\n", length, withoutWaiting ? "+" : "");
    put(head, headLength);
    if (!withoutWaiting) {
        int ready = awaitContinuation();
        if (ready <= 0) return ready;
    }
    put(value, length);
    return 1;
}

int ImapConnection::endLogin()
{
    int done = endCommand(COMMAND_LOGIN);
    if (done == 1) authenticated = 1;
    if (done == 0) refuse(FAILURE_PASSWORD_REFUSED);
    return done;
}

int ImapConnection::oauthMechanism() const
{
    if (capabilities & IMAP_CAPABILITY_AUTH_XOAUTH2) return SASL_XOAUTH2;
    if (capabilities & IMAP_CAPABILITY_AUTH_OAUTHBEARER) return SASL_OAUTHBEARER;
    return -1;
}

// RFC 3501 section 6.2.2 with a mechanism of RFC 7628 or Google's XOAUTH2:
// the initial response on the line where SASL-IR (RFC 4959) is listed.
// Nothing may follow it in the same batch, since a refused token brings a
// challenge that the next line sent would answer.
int ImapConnection::authenticateWithToken(int mechanism, const char* response)
{
    if (lost) return -1;
    if (authenticated) return 1;
    if (outstanding() != 0) return 0;
    if (mechanism != SASL_XOAUTH2 && mechanism != SASL_OAUTHBEARER) {
        refuse(FAILURE_NO_OAUTH_MECHANISM);
        return 0;
    }
    const char* name = SASL_MECHANISM_NAMES[mechanism];
    int length = (int)strlen(response);
    if (!startCommand(COMMAND_LOGIN, length + 40)) return lost ? -1 : 0;
    put("AUTHENTICATE ", 13);
    put(name, (int)strlen(name));
    if (!(capabilities & IMAP_CAPABILITY_SASL_IR)) {
        finishCommand();
        int ready = awaitContinuation();
        if (ready < 0) return -1;
        if (ready == 0) {
            endCommand(COMMAND_LOGIN);
            refuse(FAILURE_TOKEN_REFUSED);
            return 0;
        }
    } else {
        put(" ", 1);
    }
    put(response, length);
    finishCommand();
    if (!sendSecret()) return -1;
    return awaitTokenCompletion(mechanism);
}

// The queue holds the command with the token alone: sent, then overwritten.
int ImapConnection::sendSecret()
{
    int sent = flushQueue();
    volatile char* wipe = queued;
    for (int i = 0; i < queuedLength; i++) wipe[i] = 0;
    return sent;
}

// A continuation now is the server's challenge after a refusal (its JSON
// names the error): answered as the mechanism asks, and the completion
// that follows is the refusal. A server that logs in after the client gave
// up is not to be trusted with the rest of the conversation.
int ImapConnection::awaitTokenCompletion(int mechanism)
{
    int answered = 0;
    int responses = 0;
    while (!commands[commandCount - 1].completed) {
        if (++responses > IMAP_RESPONSES_PER_COMMAND + 1) return loseConversation();
        if (!readResponse()) return -1;
        if (reader.response.kind == RESPONSE_CONTINUATION) {
            if (answered++) return loseConversation();
            const char* answer = saslFailureAnswer(mechanism);
            put(answer, (int)strlen(answer));
            finishCommand();
            if (!flushQueue()) return -1;
            continue;
        }
        handleResponse();
        if (lost) return -1;
    }
    int done = endCommand(COMMAND_LOGIN);
    if (done == 1 && answered) return loseConversation();
    if (done == 1) authenticated = 1;
    if (done == 0) refuse(FAILURE_TOKEN_REFUSED);
    return done;
}

int ImapConnection::examine(const char* folder, FolderState* state)
{
    if (!beginExamine(folder)) return lost ? -1 : 0;
    return endExamine(state);
}

int ImapConnection::beginExamine(const char* folder)
{
    char quoted[FOLDER_WIRE_SIZE];
    if (quoteFolderName(folder, quoted, sizeof quoted) < 0) {
        refuse(FAILURE_FOLDER_MISSING);
        return 0;
    }
    char arguments[FOLDER_WIRE_SIZE + 16];
    snprintf(arguments, sizeof arguments, "EXAMINE %s", quoted);
    return queueCommand(COMMAND_EXAMINE, arguments);
}

int ImapConnection::endExamine(FolderState* state)
{
    memset(state, 0, sizeof *state);
    collect.folder = state;
    int done = endCommand(COMMAND_EXAMINE);
    collect.folder = nullptr;
    if (done == 0) refuse(FAILURE_FOLDER_MISSING);
    return done;
}

int ImapConnection::beginEnableCondstore()
{
    return queueCommand(COMMAND_ENABLE, "ENABLE CONDSTORE");
}

int ImapConnection::endEnableCondstore()
{
    int done = endCommand(COMMAND_ENABLE);
    return done < 0 ? -1 : 1;
}

int ImapConnection::status(const char* folder, FolderState* state)
{
    if (!beginStatus(folder)) return lost ? -1 : 0;
    return endStatus(state);
}

int ImapConnection::beginStatus(const char* folder, bool modSeq)
{
    char quoted[FOLDER_WIRE_SIZE];
    if (quoteFolderName(folder, quoted, sizeof quoted) < 0) {
        refuse(FAILURE_FOLDER_MISSING);
        return 0;
    }
    char arguments[FOLDER_WIRE_SIZE + 64];
    snprintf(arguments, sizeof arguments, "STATUS %s %s", quoted, modSeq ? STATUS_ITEMS_MODSEQ : STATUS_ITEMS);
    return queueCommand(COMMAND_STATUS, arguments);
}

int ImapConnection::endStatus(FolderState* state)
{
    Command* c = commandsEnded < commandCount ? &commands[commandsEnded] : nullptr;
    int done = endCommand(COMMAND_STATUS);
    *state = c != nullptr && done >= 0 ? c->folder : FolderState();
    if (done == 0) refuse(FAILURE_FOLDER_MISSING);
    return done;
}

int ImapConnection::searchUnseen(unsigned* uids, int most, int* total)
{
    if (!beginSearchUnseen()) return lost ? -1 : 0;
    return endSearchUnseen(uids, most, total);
}

int ImapConnection::beginSearchUnseen()
{
    return queueCommand(COMMAND_SEARCH, "UID SEARCH UNSEEN");
}

int ImapConnection::endSearchUnseen(unsigned* uids, int most, int* total)
{
    collect.uids = uids;
    collect.most = most > 0 ? most : 0;
    collect.kept = 0;
    collect.found = 0;
    int done = endCommand(COMMAND_SEARCH);
    std::sort(uids, uids + collect.kept);
    *total = collect.found > 2147483647LL ? 2147483647 : (int)collect.found;
    collect.uids = nullptr;
    return done;
}

int ImapConnection::fetchHeaders(const unsigned* uids, int count, MessageEntry* entry, HeaderSink sink, void* context)
{
    if (!beginFetchHeaders(uids, count)) return lost ? -1 : 0;
    return endFetchHeaders(entry, sink, context);
}

int ImapConnection::beginFetchHeaders(const unsigned* uids, int count)
{
    if (count <= 0 || count > IMAP_FETCH_MOST) return 0;
    char set[UID_SET_SIZE];
    if (uidSet(uids, count, set, sizeof set) < 0) return 0;
    char arguments[UID_SET_SIZE + sizeof HEADER_ITEMS + 16];
    snprintf(arguments, sizeof arguments, "UID FETCH %s %s", set, HEADER_ITEMS);
    return queueCommand(COMMAND_FETCH_HEADERS, arguments);
}

int ImapConnection::endFetchHeaders(MessageEntry* entry, HeaderSink sink, void* context)
{
    collect.entry = entry;
    collect.sink = sink;
    collect.context = context;
    collect.bodyResult = 0;
    int done = endCommand(COMMAND_FETCH_HEADERS);
    collect.entry = nullptr;
    collect.sink = nullptr;
    collect.context = nullptr;
    return done;
}

int ImapConnection::fetchBody(unsigned uid, MessageEntry* entry)
{
    if (!beginFetchBody(uid)) return lost ? -1 : 0;
    return endFetchBody(entry);
}

int ImapConnection::beginFetchBody(unsigned uid)
{
    if (uid == 0) return 0;
    char arguments[48];
    snprintf(arguments, sizeof arguments, "UID FETCH %u (BODY.PEEK[])", uid);
    if (!queueCommand(COMMAND_FETCH_BODY, arguments)) return 0;
    commands[commandCount - 1].uid = uid;
    return 1;
}

// A UID that is gone gives a completion without any FETCH (RFC 3501
// section 6.4.8).
int ImapConnection::endFetchBody(MessageEntry* entry)
{
    if (entry->text != nullptr && entry->textCapacity > 0) entry->text[0] = '\0';
    collect.entry = entry;
    collect.sink = nullptr;
    collect.bodyResult = 0;
    collect.wantedUid = commandsEnded < commandCount ? commands[commandsEnded].uid : 0;
    reader.literalLimit = IMAP_MESSAGE_LITERAL_LIMIT;
    int done = endCommand(COMMAND_FETCH_BODY);
    reader.literalLimit = READER_LITERAL_LIMIT;
    int result = collect.bodyResult;
    collect.entry = nullptr;
    collect.wantedUid = 0;
    if (done != 1) return done;
    return result != 0 ? result : IMAP_BODY_GONE;
}

int ImapConnection::logout()
{
    if (!beginLogout()) return lost ? -1 : 0;
    return endLogout();
}

int ImapConnection::beginLogout()
{
    return queueCommand(COMMAND_LOGOUT, "LOGOUT");
}

int ImapConnection::endLogout()
{
    return endCommand(COMMAND_LOGOUT);
}

int ImapConnection::sendLogout()
{
    if (!beginLogout() || !flushQueue()) return lost ? -1 : 0;
    return 1;
}
