// The IMAP response reader (RFC 3501 section 7 and the grammar of section
// 9): a small state machine fed the bytes as they come, in any chunking,
// that says when a response is whole. What a response carries beyond its
// first words (the tokens of a FETCH or SEARCH, the words of a response
// code, the bytes of a string) is handed to the caller's sinks as it is
// read, so that a large FETCH or SEARCH costs no memory here: the reader
// keeps only the few fixed fields of the response it is reading.
#pragma once

enum ResponseKind {
    RESPONSE_TAGGED = 1,        // "a1 OK ..."
    RESPONSE_UNTAGGED = 2,      // "* ..."
    RESPONSE_CONTINUATION = 3,  // "+ ..."
};

// The status word of a status response; STATUS_NONE for server data such as
// "* 3 EXISTS" or "* SEARCH 4 7".
enum ResponseStatus {
    STATUS_NONE = 0,
    STATUS_OK,
    STATUS_NO,
    STATUS_BAD,
    STATUS_PREAUTH,
    STATUS_BYE,
};

enum TokenKind {
    TOKEN_ATOM = 1,      // an atom, or a FETCH item with its section: BODY[HEADER]
    TOKEN_NUMBER,        // digits alone
    TOKEN_NIL,
    TOKEN_OPEN,          // "("
    TOKEN_CLOSE,         // ")"
    TOKEN_STRING_BEGIN,  // a quoted string or a literal begins; its bytes follow
    TOKEN_STRING,        // the string has ended
};

// Why the reader gave up on the conversation (ResponseReader::error).
enum ReaderError {
    READER_ERROR_NONE = 0,
    READER_ERROR_SYNTAX,         // bytes no response may hold where they came
    READER_ERROR_LINE_TOO_LONG,  // more bytes outside literals than a response may have
    READER_ERROR_TOO_MANY_TOKENS,
    READER_ERROR_TOO_DEEP,       // lists nested deeper than READER_DEPTH_LIMIT
    READER_ERROR_LITERAL_TOO_LARGE,
};

// What one response may hold. The bytes of a response outside its literals;
// those of a SEARCH response, which names a number for each message it
// found, may be as many as a search of a million and a half messages takes.
const int READER_LINE_LIMIT = 65536;
const int READER_SEARCH_LINE_LIMIT = 16 << 20;
// Tokens of one response, but for SEARCH, which the line limit bounds.
const int READER_TOKEN_LIMIT = 8192;
const int READER_DEPTH_LIMIT = 16;
// A literal announced larger than this fails the response before a byte of
// it is read, unless the caller sets a larger bound for the next response.
const unsigned long long READER_LITERAL_LIMIT = 1 << 20;

// The bytes kept of each field: a longer one is kept cut, and read on.
const int READER_TAG_SIZE = 32;
const int READER_WORD_SIZE = 64;
const int READER_TOKEN_KEPT = 256;
const int READER_TEXT_KEPT = 256;

// The fields of the response being read; valid as far as it has been read,
// and whole once feed has said READER_DONE.
struct ImapResponse {
    int kind;                    // ResponseKind, 0 before the first byte
    char tag[READER_TAG_SIZE];   // of a tagged response
    int status;                  // ResponseStatus
    // The number before the keyword: "* 3 EXISTS", "* 5 FETCH (...)".
    int numbered;
    unsigned long long number;
    // The first word after the tag or "*" (and the number): OK, EXISTS,
    // FETCH, SEARCH, CAPABILITY, ...; upper case as the server sent it.
    char keyword[READER_WORD_SIZE];
    // The response code of a status response, without its brackets: its
    // name ("UIDVALIDITY", "ALERT", "CAPABILITY"), and the value of its
    // first argument where that is a number ("[UIDNEXT 4392]").
    char code[READER_WORD_SIZE];
    int codeNumbered;
    unsigned long long codeNumber;
    // The human-readable text of a status or continuation response.
    char text[READER_TEXT_KEPT];
    int textLength;
    // Tokens read so far (data and code words).
    int tokens;
};

struct ImapToken {
    int kind;    // TokenKind
    int depth;   // lists open around it ("(" counts inside its own list)
    int inCode;  // a word of the response code rather than of the data
    // Atom, number, string: the bytes kept of it, NUL-terminated; cut when
    // it had more.
    const char* text;
    int length;
    int cut;
    // NUMBER: its value (the largest value when it had more digits than
    // fit). STRING_BEGIN of a literal: its announced size.
    unsigned long long number;
    int literal;  // STRING_BEGIN, STRING: the string came as a literal
};

// Sinks of what the reader reads beyond a response's fixed fields: every
// token, and the bytes of every string between its STRING_BEGIN and
// STRING, in as many pieces as they came in.
typedef void (*TokenSink)(void* context, const ImapResponse& response, const ImapToken& token);
typedef void (*StringBytesSink)(void* context, const ImapResponse& response, const char* bytes, int length);

// Whether an atom is the keyword given in upper case, in any case as IMAP
// allows.
bool imapWordIs(const char* word, const char* upper);

// What feed gives.
const int READER_MORE = 0;    // the response goes on in the next bytes
const int READER_DONE = 1;    // the response is whole
const int READER_FAILED = -1; // the bytes break the grammar or a bound

class ResponseReader {
public:
    ResponseReader();
    // Forgets whatever was read, as at the start of a connection.
    void reset();
    void setSinks(TokenSink tokens, StringBytesSink bytes, void* context);
    // Reads from bytes; *taken is how many it used: all of them, or those
    // up to and with the line feed that ended the response (the rest belong
    // to the next). After READER_DONE the next call starts a new response;
    // after READER_FAILED every call fails until reset.
    int feed(const char* bytes, int length, int* taken);

    ImapResponse response;
    int error;  // ReaderError
    // The largest literal the responses read next may announce; reset sets
    // it back to READER_LITERAL_LIMIT.
    unsigned long long literalLimit;
    // Bytes read of the response so far outside its literals.
    long long lineBytes;
    // Whether the response under way carries a literal or is a SEARCH: one
    // that may take long to come.
    bool bulky() const;

private:
    enum State {
        START,
        TAG,
        AFTER_TAG,
        FIRST,
        NUMBER,
        AFTER_NUMBER,
        KEYWORD,
        AFTER_STATUS,
        CODE_OR_TEXT,
        CODE_NAME,
        CODE_DATA,
        CODE_WORD,
        AFTER_CODE,
        TEXT,
        DATA,
        ATOM,
        QUOTED,
        QUOTED_ESCAPE,
        LITERAL_SIZE,
        LITERAL_LINE_END,
        LITERAL_BYTES,
        LINE_FEED,
        DONE,
        FAILED,
    };

    int step(const char* bytes, int length, int* used);
    int fail(int why);
    void beginResponse();
    void keywordRead();
    void emit(int kind);
    void emitWord();
    void emitString();
    void keep(char c);
    void clearToken();
    bool countToken();
    bool endOfLine(char c, State after);
    bool search() const;

    int state;
    int depth;
    // The token being read.
    char token[READER_TOKEN_KEPT];
    int tokenLength;
    int tokenCut;
    int sectionDepth;  // "[" open inside an atom
    unsigned long long literalSize;
    unsigned long long literalLeft;
    int literalDigits;
    bool literalOverflow;
    bool sawLiteral;
    bool sawCR;
    State afterLineFeed;
    TokenSink tokenSink;
    StringBytesSink bytesSink;
    void* sinkContext;
};
