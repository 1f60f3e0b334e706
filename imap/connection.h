// One IMAP4rev1 client conversation (RFC 3501) on the transport: the
// response reader, the queue of commands sent without waiting for their
// completions, and what CAPABILITY said. It only reads: folders are opened
// with EXAMINE and messages are read with BODY.PEEK, and no command that
// changes a mailbox is ever formed.
//
// Every command has two halves: begin... queues its line and sends
// nothing; end... sends whatever is queued and reads the responses until
// that command's completion. Commands begun together go out together (IMAP
// lets a client send without waiting), and their ends are called in the
// order of their begins. The call without a prefix does both halves.
//
// Results: 1 when the server completed the command with OK; 0 when it
// refused it (NO or BAD), or when it could not be begun (as many commands
// as IMAP_QUEUE_COMMANDS are outstanding, an argument cannot be sent); -1
// when the conversation was lost (no answer in time, a broken or oversized
// response, the connection closed).
// Once lost, nothing more is sent and every call gives -1 (a begin 0), until
// the next open. failure then says why (ConversationFailure).
#pragma once

#include "base/message_entry.h"
#include "imap/response_reader.h"
#include "net/transport.h"

const unsigned short IMAP_PORT = 143;
const unsigned short IMAPS_PORT = 993;

// What CAPABILITY listed (ImapConnection::capabilities).
const int IMAP_CAPABILITY_IMAP4REV1 = 1;
const int IMAP_CAPABILITY_STARTTLS = 2;
const int IMAP_CAPABILITY_LOGINDISABLED = 4;
const int IMAP_CAPABILITY_AUTH_PLAIN = 8;
const int IMAP_CAPABILITY_SASL_IR = 16;
// Literals that need no continuation: of any size (LITERAL+), or of 4096
// bytes at most (LITERAL-), RFC 7888.
const int IMAP_CAPABILITY_LITERAL_PLUS = 32;
const int IMAP_CAPABILITY_LITERAL_MINUS = 64;
// The server tells an idle client of its folder's changes (RFC 2177).
const int IMAP_CAPABILITY_IDLE = 128;
// The SASL mechanisms that log in with an OAuth 2.0 access token.
const int IMAP_CAPABILITY_AUTH_XOAUTH2 = 256;
const int IMAP_CAPABILITY_AUTH_OAUTHBEARER = 512;
// The client may turn extensions on (RFC 5161).
const int IMAP_CAPABILITY_ENABLE = 1024;

// What one response may take: one without a literal as long as a POP3
// status line, one with a literal (a message, header blocks) or a SEARCH
// as long as a POP3 listing or message. Each counts from the moment the
// client waits for it. The untagged responses that may come while one
// command is outstanding are bounded too: a FETCH gives one for each
// message, and a server may add updates.
const int IMAP_RESPONSE_SECONDS = 10;
const int IMAP_BULK_RESPONSE_SECONDS = 120;
const int IMAP_RESPONSES_PER_COMMAND = 100000;
// The largest message a quick view reads: bytes past the text buffer are
// read and dropped, so that only time bounds it, as a POP3 retrieval; one
// announced larger (a message's size fits an int) fails at its size.
const unsigned long long IMAP_MESSAGE_LITERAL_LIMIT = 2147483647ULL;

// Bytes received at once; the lines queued before they go out (a batch that
// needs more goes out in parts); the commands outstanding at once; the UIDs
// of one UID FETCH.
const int IMAP_CHUNK_SIZE = 4096;
const int IMAP_QUEUE_BYTES = 16384;
const int IMAP_QUEUE_COMMANDS = 64;
const int IMAP_FETCH_MOST = 256;

// connectAndGreet: ready for LOGIN, or logged in already by the greeting.
const int IMAP_GREETED = 1;
const int IMAP_PREAUTHENTICATED = 2;

// fetchBody: the message whole in the text, its start alone (the text was
// smaller), or no such message: the UID is no longer in the folder.
const int IMAP_BODY_WHOLE = 1;
const int IMAP_BODY_CUT = 2;
const int IMAP_BODY_GONE = 3;

// What EXAMINE or STATUS said of a folder; 0 in a field the server did not
// name (a UID and a UIDVALIDITY are never 0, nor is a mod-sequence).
struct FolderState {
    unsigned exists;       // messages in the folder
    unsigned unseen;       // STATUS alone: messages without \Seen
    unsigned uidValidity;
    unsigned uidNext;
    int readOnly;          // EXAMINE: the completion said [READ-ONLY]
    // Where CONDSTORE is on (RFC 7162): the mod-sequence of the folder's
    // last change, which grows with every message that comes or goes and
    // every flag set or cleared.
    unsigned long long highestModSeq;
};

// The header block of one message of a fetchHeaders, in the text lent to
// entry (cut to its capacity, NUL-terminated); entry->size is its
// RFC822.SIZE (2 GiB and more count as 2147483647), -1 when not given.
typedef void (*HeaderSink)(void* context, unsigned uid, MessageEntry* entry);

class ImapConnection : public Transport {
public:
    ImapConnection();

    // What the last CAPABILITY of this conversation listed
    // (IMAP_CAPABILITY_ flags), from a response or a response code, and
    // whether any came. Cleared by open and by STARTTLS.
    int capabilities;
    int capabilitiesKnown;
    // Set by a PREAUTH greeting or a completed login.
    int authenticated;
    // The text of the last [ALERT] of the conversation ("" when none),
    // which RFC 3501 has the client show to the user.
    char alert[READER_TEXT_KEPT];
    // Set once the server said BYE.
    int byeReceived;
    // The untagged EXISTS, EXPUNGE, FETCH and RECENT responses read since
    // the open: each says the folder opened last changed (or, in a FETCH
    // the client asked for, what a message holds). Its reader counts from
    // where it likes.
    unsigned folderChanges;
    // Set between an IDLE's continuation and its DONE.
    int idling;

    // Resolves the host and makes the socket; the conversation's bound
    // (CHECK_CONVERSATION_SECONDS, or the seconds given) starts here.
    int open(const char* host, unsigned short port, int security);
    int open(const char* host, unsigned short port, int security, int conversationSeconds);
    // The connect (and the handshake, for SECURITY_SSL), the greeting, and
    // the capabilities: from the greeting's response code, else asked with
    // CAPABILITY. For SECURITY_STLS then STARTTLS, the handshake and
    // CAPABILITY again. IMAP_GREETED, IMAP_PREAUTHENTICATED, or 0 with
    // failure set (and nothing more may be sent).
    int connectAndGreet();

    // CAPABILITY.
    int capability();
    int beginCapability();
    int endCapability();
    // STARTTLS (RFC 3501 section 6.2.1, RFC 2595), sent alone (0, and
    // nothing sent, while other commands are outstanding), whether or
    // not it was listed; on OK the bytes that came behind the completion in
    // the clear are dropped unread, the handshake runs and CAPABILITY is
    // asked again inside TLS. 1 when the conversation goes on in TLS; 0
    // (FAILURE_STLS_REFUSED, or the handshake's failure) or -1 after which
    // nothing more may be sent.
    int starttls();
    // LOGIN with the user id and password as quoted strings, or literals
    // where a byte needs one; where the server says LOGINDISABLED,
    // AUTHENTICATE PLAIN instead (with its initial response where SASL-IR is
    // listed), and where it lists no AUTH=PLAIN either, nothing is sent (0,
    // FAILURE_LOGIN_DISABLED). A refusal is FAILURE_PASSWORD_REFUSED. Where
    // a literal needs the server's continuation, or AUTHENTICATE goes
    // without SASL-IR, beginLogin sends its first part and waits for the
    // continuation, so begin a login before any other command of its batch.
    // After a PREAUTH greeting nothing is sent and the login succeeds.
    int login(const char* userId, const char* password);
    int beginLogin(const char* userId, const char* password);
    int endLogin();
    // The mechanism of oauth/sasl.h that a login with an access token takes
    // on this connection: XOAUTH2 where listed, else OAUTHBEARER where
    // listed; -1 where neither is.
    int oauthMechanism() const;
    // AUTHENTICATE with that mechanism and its response (base64, as
    // saslResponse forms it), on the command's line where SASL-IR is listed,
    // else behind the server's continuation; a failure's challenge is
    // answered with saslFailureAnswer and the completion ends it. Sent alone
    // (0, and nothing sent, while other commands are outstanding), and
    // waited for; the copy of the response in the queue is overwritten once
    // sent. A refusal is FAILURE_TOKEN_REFUSED; a mechanism of -1 sends
    // nothing (0, FAILURE_NO_OAUTH_MECHANISM). After a PREAUTH greeting
    // nothing is sent and the login succeeds.
    int authenticateWithToken(int mechanism, const char* response);
    // EXAMINE folder: the folder opened read-only, its EXISTS, UIDVALIDITY
    // and UIDNEXT in state. folder is the name as it goes on the wire
    // (modified UTF-7, imap/folder_name.h), quoted here. A refusal is
    // FAILURE_FOLDER_MISSING.
    int examine(const char* folder, FolderState* state);
    int beginExamine(const char* folder);
    int endExamine(FolderState* state);
    // ENABLE CONDSTORE (RFC 5161, RFC 7162), after the login: from then on
    // EXAMINE names the folder's HIGHESTMODSEQ where the server keeps one.
    // A server without CONDSTORE enables nothing, and one that refuses the
    // command leaves the conversation as it was; either is a 1.
    int beginEnableCondstore();
    int endEnableCondstore();
    // STATUS folder (MESSAGES UNSEEN UIDVALIDITY UIDNEXT), with modSeq its
    // HIGHESTMODSEQ too, which only a server with CONDSTORE may be asked: a
    // folder's counts without opening it. A refusal is
    // FAILURE_FOLDER_MISSING.
    int status(const char* folder, FolderState* state);
    int beginStatus(const char* folder, bool modSeq = false);
    int endStatus(FolderState* state);
    // UID SEARCH UNSEEN in the folder opened last: how many UIDs it found
    // into *total, and the newest of them, as many as uids has room for
    // (most), in ascending order into uids[0 .. min(*total, most)).
    int searchUnseen(unsigned* uids, int most, int* total);
    int beginSearchUnseen();
    int endSearchUnseen(unsigned* uids, int most, int* total);
    // UID FETCH of the UIDs given (at most IMAP_FETCH_MOST) with (UID
    // RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)]):
    // sink has each message's header block, as it comes, in the text lent
    // to entry. A UID that is gone gives nothing.
    int fetchHeaders(const unsigned* uids, int count, MessageEntry* entry, HeaderSink sink, void* context);
    int beginFetchHeaders(const unsigned* uids, int count);
    int endFetchHeaders(MessageEntry* entry, HeaderSink sink, void* context);
    // UID FETCH uid (BODY.PEEK[]) into the text lent to entry (its start,
    // NUL-terminated, where it is larger; entry->size becomes the message's
    // size): IMAP_BODY_WHOLE, IMAP_BODY_CUT or IMAP_BODY_GONE; 0 when
    // refused, -1 when lost.
    int fetchBody(unsigned uid, MessageEntry* entry);
    int beginFetchBody(unsigned uid);
    int endFetchBody(MessageEntry* entry);
    // LOGOUT: the server says BYE and completes it.
    int logout();
    int beginLogout();
    int endLogout();
    // LOGOUT sent, its reply not waited for: for a conversation whose last
    // answer is in, closed at once behind it.
    int sendLogout();

    // IDLE (RFC 2177), sent alone (0, and nothing sent, while other
    // commands are outstanding): 1 once the server's continuation came,
    // and the conversation idles; 0 when it refused the command; -1 when
    // lost. Untagged responses that come before the continuation count as
    // any.
    int idle();
    // While idling: reads the responses that have come, waiting for none
    // that has not begun (call it when the socket is readable, or
    // readPending says so), and counts their changes into folderChanges.
    // 1 while the conversation idles on; -1 when it was lost: the server
    // closed it or said BYE, ended the IDLE itself, or sent a broken
    // response, or one begun and not whole by responseDue.
    int readIdle();
    // Waits up to milliseconds for the server's next response while idling,
    // then reads as readIdle does; a caller that must stay free to do
    // something else waits a short while at a time.
    int waitIdle(int milliseconds);
    // DONE, the responses that come before it took effect, and the IDLE's
    // completion: 1 when the server completed it with OK, and the
    // conversation is out of IDLE; 0 when refused; -1 when lost.
    int done();
    // Ends the conversation without waiting for any reply: DONE where it
    // idles, LOGOUT, sent as far as the socket takes them at once, and the
    // close.
    void leave();
    // Bytes received and not yet read as responses (behind a response
    // read, read ahead, or inside TLS), which a wait on the socket would
    // not see.
    bool readPending() const;
    // While idling, when the response begun must be whole
    // (steadyMilliseconds), as any response is bounded; 0 when none is under
    // way.
    long long responseDue() const;

    // The commands begun and not yet ended.
    int outstanding() const { return commandCount - commandsEnded; }

private:
    enum CommandKind {
        COMMAND_CAPABILITY,
        COMMAND_STARTTLS,
        COMMAND_LOGIN,
        COMMAND_ENABLE,
        COMMAND_EXAMINE,
        COMMAND_STATUS,
        COMMAND_SEARCH,
        COMMAND_FETCH_HEADERS,
        COMMAND_FETCH_BODY,
        COMMAND_LOGOUT,
        COMMAND_IDLE,
    };
    struct Command {
        unsigned tag;
        int kind;
        int completed;
        int status;
        unsigned uid;  // of a FETCH of one message's body
        // STATUS: the folder's counts, whenever its response came.
        int statusGiven;
        FolderState folder;
    };
    // What the untagged responses read for the command being ended go into.
    struct Collector {
        FolderState* folder;
        unsigned* uids;
        int most;
        int kept;
        long long found;
        MessageEntry* entry;
        HeaderSink sink;
        void* context;
        unsigned wantedUid;
        int bodyResult;
        // The FETCH response under way: the item whose value comes next,
        // its UID, size and whether its section's string came.
        int item;
        int itemDepth;
        unsigned uid;
        long long size;
        int haveText;
        int storing;
        int stored;
        unsigned long long textSize;
    };

    static void onToken(void* context, const ImapResponse& response, const ImapToken& token);
    static void onStringBytes(void* context, const ImapResponse& response, const char* bytes, int length);
    void capabilityWord(const ImapResponse& response, const ImapToken& token);
    void fetchToken(const ImapResponse& response, const ImapToken& token);
    void statusToken(const ImapResponse& response, const ImapToken& token);
    void searchNumber(unsigned long long value);
    void fetchDone();
    void beginFetchResponse();

    int loseConversation();
    // Sets why the conversation failed, unless an earlier failure said so.
    void refuse(int why);
    int readResponse();
    void handleResponse();
    void clearQueue();
    int flushQueue();
    int put(const char* bytes, int length);
    int startCommand(int kind, int room);
    int finishCommand();
    int queueCommand(int kind, const char* arguments);
    int queueCompleted(int kind);
    int endCommand(int kind);
    int awaitContinuation();
    int putString(const char* value);
    int beginAuthenticate(const char* userId, const char* password);
    int sendSecret();
    int awaitTokenCompletion(int mechanism);

    ResponseReader reader;
    Collector collect;
    char chunk[IMAP_CHUNK_SIZE];
    int chunkStart;
    int chunkLength;
    char queued[IMAP_QUEUE_BYTES];
    int queuedLength;
    int queuedSent;
    Command commands[IMAP_QUEUE_COMMANDS];
    int commandCount;
    int commandsEnded;
    unsigned nextTag;
    // The STATUS response under way: the counts it fills, and the item
    // whose number comes next.
    FolderState* statusTarget;
    int statusItem;
    // While idling: when the response under way began (0 when none is).
    long long idleResponseStart;
};
