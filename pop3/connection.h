// One POP3 client conversation on the transport: the 256-byte buffer that
// holds the replies, the queue of pipelined commands and what CAPA said.
#pragma once

#include "pop3/listing.h"
#include "base/login_limits.h"
#include "net/transport.h"

const unsigned short POP3_PORT = 110;
const int POP3_BUFFER_SIZE = 256;
const int CHUNK_SIZE = 255;
const int DRAIN_TAIL = 10;
const int DRAIN_CHUNK = 245;

// What one reply may cost, whatever the server sends. A server that trickles
// a byte every few seconds never trips the per-receive time-out, so each
// status line and each retrieval also has a limit in all.
const int STATUS_LINE_LIMIT = 4096;     // bytes of one status line
const int STATUS_LINE_KEPT = 128;       // bytes kept of a line the buffer cannot hold
const int STATUS_LINE_SECONDS = 10;     // for one status line
const int RETRIEVE_SECONDS = 120;       // for one message after its status line

extern const char HEADER_END[];   // "\r\n\r\n"
extern const char MESSAGE_END[];  // "\r\n.\r\n"

// Indices into commandKeywords.
enum CommandKeyword {
    KEYWORD_USER = 0,
    KEYWORD_PASS = 1,
    KEYWORD_STAT = 2,
    KEYWORD_LIST = 3,
    KEYWORD_RETR = 4,
    KEYWORD_DELE = 5,
    KEYWORD_QUIT = 6,
    KEYWORD_TOP = 7,
    KEYWORD_CAPA = 8,
    KEYWORD_UIDL = 9,
    KEYWORD_STLS = 10,
    KEYWORD_AUTH = 11,
};
extern const char* const commandKeywords[];

// What CAPA said the server can do (Pop3Connection::capabilities).
const int CAPABILITY_TOP = 1;
const int CAPABILITY_UIDL = 2;
const int CAPABILITY_PIPELINING = 4;
const int CAPABILITY_STLS = 8;
const int CAPABILITY_USER = 16;
// The OAuth mechanisms that the SASL line names.
const int CAPABILITY_SASL_XOAUTH2 = 32;
const int CAPABILITY_SASL_OAUTHBEARER = 64;

// Commands outstanding at once inside TLS, where a record, once begun, must
// go out whole: their lines go out in one record, far below any socket's
// send buffer, and more are sent when half of them have been answered. In
// the clear every queued line goes out as soon as the socket takes it.
const int PIPELINE_DEPTH = 32;
const int PIPELINE_REFILL = PIPELINE_DEPTH / 2;
// What the queue of pipelined commands holds: a header request for every
// message of the window, each at most "TOP 2147483647 0\r\n", and QUIT;
// or the login and the listings, the longest PASS line among them, LIST n
// and UIDL n of every message of the window, and of a few above it, where
// those are asked alone, and the header requests of the window behind them.
const int QUEUE_LINES = 3 * (256 + 8) + 8;
const int QUEUE_BYTES = 3 * (256 + 8) * 18 + 512;

// Retrieval modes.
const int RETRIEVE_HEADERS = 0;
const int RETRIEVE_WHOLE = 1;
// What retrieve gives for a whole message that came to its end but did not
// fit the text buffer, which holds its start.
const int RETRIEVED_CUT = 2;

class MessageEntry;

// The offset just behind the first occurrence of the pattern that ends at a
// byte of buffer[start, start + length), or -1; it may begin in the bytes
// before start, never before the buffer's first byte.
int findForward(const char* buffer, int start, int length, const char* pattern);

class Pop3Connection : public Transport {
public:
    char buffer[POP3_BUFFER_SIZE];
    // Of a server that did not answer CAPA: set when it refused the first
    // TOP of this conversation, whose headers are then read through RETR
    // until the next open; and set once it answered a TOP. Cleared by open.
    int topRefused;
    int topAnswered;
    // What the last CAPA of this conversation listed (CAPABILITY_ flags), and
    // whether the server answered it at all. Cleared by open.
    int capabilities;
    int capabilitiesKnown;
    // The bytes of the last status line that stand whole from the buffer's
    // first byte: the line with its line feed, or the STATUS_LINE_KEPT bytes
    // kept of a longer one. Its fields are read from these alone.
    int statusLength;
    // The command lines queued to go out together, and where each ends; the
    // bytes of them sent so far; the replies read so far, in the order of
    // the lines. Emptied once every queued line is answered, and by open.
    char queued[QUEUE_BYTES];
    int queuedLength;
    int queuedSent;
    int lineEnds[QUEUE_LINES];
    int queuedLines;
    int answeredLines;
    // Set when QUIT is among the queued lines: quit then reads its reply.
    int quitQueued;

    Pop3Connection();

    // The conversation (connection.cpp).
    // Port 110 in the clear.
    int open(const char* host);
    // Bounded by CHECK_CONVERSATION_SECONDS, or by the seconds given.
    int open(const char* host, unsigned short port, int security);
    int open(const char* host, unsigned short port, int security, int conversationSeconds);
    int connectAndGreet();
    // Reads one status line into buffer from its first byte; gives the bytes
    // held for it (the line and whatever came behind it in its last chunk)
    // and the length of that last chunk, or -1 when no line ended in time.
    int readStatusLine(int* lastChunk);
    // Keeps what came behind the line feed of a reply of one line; gives the
    // line's length.
    int keepBehindLine(int received, int lastChunk);

    // Commands (commands.cpp). Each goes through the queue: command queues
    // its line and reads its reply, once the lines queued before it are
    // answered.
    int command(int keyword, const char* text, int number);
    // The reply to a command already sent, as command gives it; the bytes
    // behind a single-line reply are kept for the next one.
    int readReply(int keyword, const char* text, int number);
    // Pipelining (RFC 2449): lines queued here go out together, and their
    // replies are read in the same order with queuedReply. 1 when queued;
    // 0, and nothing queued, when the line does not fit its limit or the
    // queue.
    int queueCommand(int keyword, const char* text, int number);
    // Sends what the reply read next needs (its own line and every one
    // before it) and whatever more the socket takes without waiting, so
    // that the client never waits on a send while the server's replies to
    // its earlier lines pile up. 0 when the conversation was lost.
    int pushQueued();
    // The reply to the next queued line, as command gives it; -1 when no
    // line waits for one.
    int queuedReply(int keyword, const char* text, int number);
    void clearQueue();
    int user(const char* userId);
    int pass(const char* password);
    int stat(int* count, int* totalSize);
    // STAT's reply, as command gave it, read into the count and the size.
    int statReply(int received, int* count, int* totalSize);
    int list(MessageEntry* entry, int number);
    // 1 when the message came to its end (RETRIEVED_CUT for a whole one
    // that the text could not hold), else 0.
    int retrieve(MessageEntry* entry, int mode);
    int quit();
    // AUTH (RFC 5034) with an OAuth 2.0 mechanism (SaslMechanism) in its
    // two steps: the command, the server's "+", then the response (base64,
    // as oauth/sasl.h forms it) on a line of its own, since a token makes
    // it longer than the 255 octets a command line may have. A server's
    // error challenge is answered as the mechanism asks, so that it ends
    // the exchange. 1 when logged in, 0 when refused, -1 when the reply did
    // not come whole.
    int authenticate(int mechanism, const char* response);
    // The mechanism to log in with: XOAUTH2, unless CAPA's SASL line names
    // OAUTHBEARER and not XOAUTH2.
    int oauthMechanism() const;
    // STLS, and on its +OK the handshake and CAPA again inside TLS: 1 when
    // the conversation goes on in TLS. After a 0 nothing more may be sent.
    int stls();
    // 1 when the server listed its capabilities, 0 when it refused CAPA,
    // -1 when the reply did not come whole.
    int capa();
    // CAPA's reply, as command gave it, read as capa reads it.
    int capaReply(int received);
    // Whether headers are asked for with TOP n 0 rather than RETR n.
    bool headersByTop() const;
    // Sends TOP n 0 (headers) or RETR n; the result as command gives it.
    int requestMessage(int number, int mode);
    int endCut(bool headersRead);
    // Reads a retrieval's message behind its positive status line.
    int readMessage(MessageEntry* entry, int mode, int received);
    // Pipelining: queues the header requests of the messages numbers[0 ..
    // count) (TOP n 0, or RETR n on a server whose CAPA lacks TOP); 1 when
    // queued. Their replies are then read in the same order with
    // retrieveRequested.
    int queueHeaders(const int* numbers, int count);
    // queueHeaders, and what the socket takes of them at once goes out; 0
    // when they could not be queued or the conversation was lost.
    int requestHeaders(const int* numbers, int count);
    int retrieveRequested(MessageEntry* entry);

    // Multi-line lists (listing.cpp). Reads the body of a reply whose status
    // line command() gave as received bytes, handing each line to sink; 1
    // when its end came, else 0 (and the conversation is lost).
    int readListing(int received, ListingSink sink, void* context);
    // LIST and UIDL without an argument, read into the listing's window:
    // 1 when the list came whole, 0 when the server refused the command,
    // -1 when the reply did not come whole.
    int listAll(MessageListing* listing);
    int uidlAll(MessageListing* listing);
    // The listing behind a reply as command gave it, as listAll gives it.
    int listingReply(int received, ListingSink sink, MessageListing* listing);
    // The reply to LIST n or UIDL n, as command gave it, into the listing
    // as its line for message number would be: 1 when positive, 0 when
    // refused, -1 when it did not come whole.
    int numberedReply(int received, int number, ListingSink sink, MessageListing* listing);
    // UIDL n: the message's unique-id into uniqueId (UNIQUE_ID_SIZE bytes);
    // 1 when the server named one for that number, 0 when it refused or
    // named none, -1 when no reply came.
    int uidl(int number, char* uniqueId);
};
