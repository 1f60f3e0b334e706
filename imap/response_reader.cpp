/*
 * Splits a stream of IMAP server bytes into responses with a state machine whose whole position
 * lives in members, so a chunk may end at any byte. feed calls step until the bytes run out, the
 * response ends or a rule is broken; step takes literals, quoted strings and texts in runs and
 * other input one byte at a time. The first words are stored in response, while later tokens
 * gather in token and leave through the sinks. The emit methods read state, depth and the literal
 * counters, so those must be right before the call.
 */
#include "imap/response_reader.h"

#include <string.h>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

bool isControl(char c)
{
    // Where char is signed, bytes from 0x80 up are negative; without the cast they would count as
    // controls.
    return (unsigned char)c < 0x20 || c == 0x7F;
}

// A byte that may stand in a tag, a keyword or a response code's name.
bool isWordChar(char c)
{
    return !isControl(c) && c != ' ' && c != '(' && c != ')' && c != '{' && c != '"' && c != '[' &&
           c != ']' && c != '%' && c != '*';
}

const unsigned long long NUMBER_MOST = ~0ULL;

// value * 10 + digit, or NUMBER_MOST once it would not fit.
unsigned long long addDigit(unsigned long long value, char digit)
{
    unsigned d = (unsigned)(digit - '0');
    // Tested before multiplying, so nothing wraps. 1844674407370955161 followed by 5 still fits
    // exactly, while followed by 6 it gives NUMBER_MOST, and further digits leave it there.
    if (value > (NUMBER_MOST - d) / 10) return NUMBER_MOST;
    return value * 10 + d;
}

void append(char* field, int size, int* length, char c)
{
    // One byte is held back for the NUL, so a field of 32 keeps 31 characters and drops the rest
    // without a sign.
    if (*length < size - 1) {
        field[(*length)++] = c;
        field[*length] = '\0';
    }
}

const struct {
    const char* word;
    int status;
} STATUS_WORDS[] = {
    {"OK", STATUS_OK}, {"NO", STATUS_NO}, {"BAD", STATUS_BAD}, {"PREAUTH", STATUS_PREAUTH}, {"BYE", STATUS_BYE},
};

}  // namespace

bool imapWordIs(const char* word, const char* upper)
{
    for (; *word != '\0' && *upper != '\0'; ++word, ++upper) {
        // Only word is folded, and only its ASCII letters; upper has to be in upper case already
        // or nothing matches.
        char c = *word >= 'a' && *word <= 'z' ? (char)(*word - 'a' + 'A') : *word;
        if (c != *upper) return false;
    }
    // Both must end together, so neither a prefix nor a longer word matches.
    return *word == '\0' && *upper == '\0';
}

ResponseReader::ResponseReader() : tokenSink(nullptr), bytesSink(nullptr), sinkContext(nullptr)
{
    reset();
}

void ResponseReader::reset()
{
    // Set here and not in beginResponse, so that a bound the caller raised holds across responses
    // until the next reset. The sinks are left as they are.
    literalLimit = READER_LITERAL_LIMIT;
    error = READER_ERROR_NONE;
    beginResponse();
}

void ResponseReader::setSinks(TokenSink tokens, StringBytesSink bytes, void* context)
{
    tokenSink = tokens;
    bytesSink = bytes;
    sinkContext = context;
}

void ResponseReader::beginResponse()
{
    // Zeroes give kind 0, STATUS_NONE and empty strings; step relies on the latter when it finds
    // the end of tag, keyword and code with strlen.
    memset(&response, 0, sizeof response);
    state = START;
    depth = 0;
    lineBytes = 0;
    sawLiteral = false;
    sawCR = false;
    afterLineFeed = DONE;
    literalSize = 0;
    literalLeft = 0;
    literalDigits = 0;
    literalOverflow = false;
    clearToken();
}

void ResponseReader::clearToken()
{
    token[0] = '\0';
    tokenLength = 0;
    tokenCut = 0;
    sectionDepth = 0;
}

void ResponseReader::keep(char c)
{
    // Past 255 bytes the token is only marked as cut; reading goes on, so a long token is no
    // error.
    if (tokenLength < READER_TOKEN_KEPT - 1) {
        token[tokenLength++] = c;
        token[tokenLength] = '\0';
    } else {
        tokenCut = 1;
    }
}

bool ResponseReader::search() const
{
    // A numbered response such as "* 3 SEARCH" does not count, so it gets neither the larger line
    // limit nor the freedom from the token limit.
    return response.kind == RESPONSE_UNTAGGED && !response.numbered && imapWordIs(response.keyword, "SEARCH");
}

bool ResponseReader::bulky() const
{
    return sawLiteral || search();
}

int ResponseReader::fail(int why)
{
    // The failure sticks: feed refuses all further bytes until reset. The return value lets
    // callers leave with it in one statement.
    error = why;
    state = FAILED;
    return READER_FAILED;
}

bool ResponseReader::countToken()
{
    ++response.tokens;
    return search() || response.tokens <= READER_TOKEN_LIMIT;
}

void ResponseReader::emit(int kind)
{
    // The token's text points into the reader's own buffer, which is reused for the next token, so
    // a sink that needs it after returning must copy it.
    ImapToken t = {kind, depth, state == CODE_DATA || state == CODE_WORD, token, tokenLength, tokenCut, 0, 0};
    if (kind == TOKEN_STRING_BEGIN || kind == TOKEN_STRING) {
        t.literal = literalDigits > 0 ? 1 : 0;
        t.number = literalSize;
    }
    if (tokenSink != nullptr) tokenSink(sinkContext, response, t);
}

// An atom or a code word: digits alone are a number, NIL is nil.
void ResponseReader::emitWord()
{
    // A cut token is passed on as an atom even if all its kept bytes are digits, since its value
    // would be wrong.
    bool digits = tokenLength > 0 && !tokenCut;
    unsigned long long value = 0;
    for (int i = 0; i < tokenLength && digits; i++) {
        digits = isDigit(token[i]);
        value = addDigit(value, token[i]);
    }
    bool inCode = state == CODE_WORD;
    // tokens was already raised for this word, so 1 means the first argument: "[UIDNEXT 4392]"
    // sets codeNumber to 4392. A list before the number takes that first place.
    if (inCode && digits && response.tokens == 1) {
        response.codeNumbered = 1;
        response.codeNumber = value;
    }
    int kind = digits ? TOKEN_NUMBER : (!inCode && imapWordIs(token, "NIL")) ? TOKEN_NIL : TOKEN_ATOM;
    ImapToken t = {kind, depth, inCode ? 1 : 0, token, tokenLength, tokenCut, digits ? value : 0, 0};
    if (tokenSink != nullptr) tokenSink(sinkContext, response, t);
    clearToken();
}

void ResponseReader::emitString()
{
    // The counters are cleared only after the token is out, because emit reads them; left set,
    // they would make a following quoted string look like a literal.
    emit(TOKEN_STRING);
    clearToken();
    literalDigits = 0;
    literalSize = 0;
}

void ResponseReader::keywordRead()
{
    // After a number the word is data, so "* 3 OK" gets no status and its rest is read as tokens.
    if (response.numbered) return;
    for (const auto& s : STATUS_WORDS) {
        if (imapWordIs(response.keyword, s.word)) response.status = s.status;
    }
}

// A line ends with CR LF; a line feed alone is taken too.
bool ResponseReader::endOfLine(char c, State after)
{
    // True means the response ended with this byte. After a CR the caller must ask for more, and
    // LINE_FEED then accepts nothing but the line feed.
    if (c == '\n') {
        state = after;
        return true;
    }
    afterLineFeed = after;
    state = LINE_FEED;
    return false;
}

int ResponseReader::feed(const char* bytes, int length, int* taken)
{
    *taken = 0;
    if (state == FAILED) return READER_FAILED;
    // Clearing waits until this call so that the caller can read the finished response after
    // READER_DONE; even a call with length 0 clears it.
    if (state == DONE) beginResponse();
    int i = 0;
    while (i < length) {
        int used = 0;
        int result = step(bytes + i, length - i, &used);
        i += used;
        if (result != READER_MORE) {
            *taken = i;
            return result;
        }
    }
    *taken = i;
    return READER_MORE;
}

// One byte, or a run of them where a literal, a quoted string or a text
// goes on.
int ResponseReader::step(const char* p, int n, int* used)
{
    // Literal bytes are taken by count alone, before any look at their values and without adding
    // to lineBytes.
    if (state == LITERAL_BYTES) {
        int take = literalLeft < (unsigned long long)n ? (int)literalLeft : n;
        if (bytesSink != nullptr) bytesSink(sinkContext, response, p, take);
        // The sink gets every byte, the buffer only what fits: a 300-byte literal coming as 200
        // and 100 keeps 200, then 55, and is marked cut.
        int room = READER_TOKEN_KEPT - 1 - tokenLength;
        int kept = take < room ? take : room;
        memcpy(token + tokenLength, p, kept);
        tokenLength += kept;
        token[tokenLength] = '\0';
        if (take > kept) tokenCut = 1;
        literalLeft -= take;
        *used = take;
        if (literalLeft == 0) {
            emitString();
            state = DATA;
        }
        return READER_MORE;
    }
    // Looked up on each step, because the larger limit applies only once the keyword has been read
    // as SEARCH.
    long long lineLimit = search() ? READER_SEARCH_LINE_LIMIT : READER_LINE_LIMIT;
    if (state == QUOTED || state == TEXT) {
        // Stops short of the bytes that need a decision; these go through the switch below.
        int run = 0;
        while (run < n && !isLineEnd(p[run]) && (state == TEXT || (p[run] != '"' && p[run] != '\\'))) run++;
        if (run > 0) {
            lineBytes += run;
            if (lineBytes > lineLimit) return fail(READER_ERROR_LINE_TOO_LONG);
            if (state == TEXT) {
                for (int i = 0; i < run; i++) append(response.text, READER_TEXT_KEPT, &response.textLength, p[i]);
            } else {
                if (bytesSink != nullptr) bytesSink(sinkContext, response, p, run);
                for (int i = 0; i < run; i++) keep(p[i]);
            }
            *used = run;
            return READER_MORE;
        }
    }
    char c = p[0];
    *used = 1;
    if (++lineBytes > lineLimit) return fail(READER_ERROR_LINE_TOO_LONG);
    // Inside the switch, continue hands the same byte to the new state, without counting it twice
    // in lineBytes; a return consumes it.
    for (;;) {
        switch (state) {
        case START:
            if (c == '*') {
                response.kind = RESPONSE_UNTAGGED;
                state = AFTER_TAG;
            } else if (c == '+') {
                response.kind = RESPONSE_CONTINUATION;
                state = AFTER_CODE;
            } else if (isWordChar(c) && c != '+') {
                response.kind = RESPONSE_TAGGED;
                int length = 0;
                append(response.tag, READER_TAG_SIZE, &length, c);
                state = TAG;
            } else {
                return fail(READER_ERROR_SYNTAX);
            }
            return READER_MORE;
        case TAG:
            if (c == ' ') {
                state = FIRST;
            } else if (isWordChar(c)) {
                // The length is taken from the string again each time, as the tag may be spread
                // over several calls.
                int length = (int)strlen(response.tag);
                append(response.tag, READER_TAG_SIZE, &length, c);
            } else {
                return fail(READER_ERROR_SYNTAX);
            }
            return READER_MORE;
        case AFTER_TAG:
            if (c != ' ') return fail(READER_ERROR_SYNTAX);
            state = FIRST;
            return READER_MORE;
        case FIRST:
            // Digits are word characters too, so this must come first for "* 3 EXISTS" to yield a
            // number.
            if (isDigit(c) && response.kind == RESPONSE_UNTAGGED) {
                response.numbered = 1;
                response.number = addDigit(0, c);
                state = NUMBER;
            } else if (isWordChar(c)) {
                int length = 0;
                append(response.keyword, READER_WORD_SIZE, &length, c);
                state = KEYWORD;
            } else {
                return fail(READER_ERROR_SYNTAX);
            }
            return READER_MORE;
        case NUMBER:
            if (isDigit(c)) {
                response.number = addDigit(response.number, c);
            } else if (c == ' ') {
                state = AFTER_NUMBER;
            } else {
                return fail(READER_ERROR_SYNTAX);
            }
            return READER_MORE;
        case AFTER_NUMBER:
            if (!isWordChar(c)) return fail(READER_ERROR_SYNTAX);
            {
                int length = 0;
                append(response.keyword, READER_WORD_SIZE, &length, c);
            }
            state = KEYWORD;
            return READER_MORE;
        case KEYWORD:
            if (isWordChar(c)) {
                int length = (int)strlen(response.keyword);
                append(response.keyword, READER_WORD_SIZE, &length, c);
                return READER_MORE;
            }
            if (c != ' ' && !isLineEnd(c)) return fail(READER_ERROR_SYNTAX);
            keywordRead();
            // A tagged response says only how its command ended.
            if (response.kind == RESPONSE_TAGGED &&
                response.status != STATUS_OK && response.status != STATUS_NO && response.status != STATUS_BAD)
                return fail(READER_ERROR_SYNTAX);
            if (isLineEnd(c)) return endOfLine(c, DONE) ? READER_DONE : READER_MORE;
            // Status responses go on with a code or text, all others with tokens.
            state = response.status != STATUS_NONE ? CODE_OR_TEXT : DATA;
            return READER_MORE;
        case CODE_OR_TEXT:
            if (c == '[') {
                state = CODE_NAME;
                return READER_MORE;
            }
            state = TEXT;
            continue;
        case CODE_NAME:
            if (isWordChar(c)) {
                int length = (int)strlen(response.code);
                append(response.code, READER_WORD_SIZE, &length, c);
            } else if (c == ' ') {
                state = CODE_DATA;
            } else if (c == ']') {
                state = AFTER_CODE;
            } else {
                return fail(READER_ERROR_SYNTAX);
            }
            return READER_MORE;
        case CODE_DATA:
            if (c == ' ') return READER_MORE;
            if (c == '(') {
                if (depth == READER_DEPTH_LIMIT) return fail(READER_ERROR_TOO_DEEP);
                ++depth;
                if (!countToken()) return fail(READER_ERROR_TOO_MANY_TOKENS);
                emit(TOKEN_OPEN);
                return READER_MORE;
            }
            if (c == ')') {
                if (depth == 0) return fail(READER_ERROR_SYNTAX);
                if (!countToken()) return fail(READER_ERROR_TOO_MANY_TOKENS);
                // Emitted before depth drops, so a closing parenthesis carries the same depth as
                // its opening one.
                emit(TOKEN_CLOSE);
                --depth;
                return READER_MORE;
            }
            if (c == ']') {
                depth = 0;
                state = AFTER_CODE;
                return READER_MORE;
            }
            if (isControl(c)) return fail(READER_ERROR_SYNTAX);
            if (!countToken()) return fail(READER_ERROR_TOO_MANY_TOKENS);
            // Quotes and braces have no special meaning in a code; they are kept as bytes of the
            // word.
            keep(c);
            state = CODE_WORD;
            return READER_MORE;
        case CODE_WORD:
            if (c == ' ' || c == '(' || c == ')' || c == ']') {
                // emitWord must run while state is still CODE_WORD, as it tells code words from
                // data by it. The ending byte is then read again as CODE_DATA.
                emitWord();
                state = CODE_DATA;
                continue;
            }
            if (isControl(c)) return fail(READER_ERROR_SYNTAX);
            keep(c);
            return READER_MORE;
        case AFTER_CODE:
            if (isLineEnd(c)) return endOfLine(c, DONE) ? READER_DONE : READER_MORE;
            state = TEXT;
            // Only the one separating space is dropped; any other byte already belongs to the
            // text.
            if (c == ' ') return READER_MORE;
            continue;
        case TEXT:
            if (isLineEnd(c)) return endOfLine(c, DONE) ? READER_DONE : READER_MORE;
            append(response.text, READER_TEXT_KEPT, &response.textLength, c);
            return READER_MORE;
        case DATA:
            if (c == ' ') return READER_MORE;
            if (isLineEnd(c)) {
                // A line may not end inside an open list; a line break within a literal is not
                // seen here.
                if (depth > 0) return fail(READER_ERROR_SYNTAX);
                return endOfLine(c, DONE) ? READER_DONE : READER_MORE;
            }
            // A string is counted once here, although it gives two tokens to the sink.
            if (!countToken()) return fail(READER_ERROR_TOO_MANY_TOKENS);
            if (c == '(') {
                if (depth == READER_DEPTH_LIMIT) return fail(READER_ERROR_TOO_DEEP);
                ++depth;
                emit(TOKEN_OPEN);
            } else if (c == ')') {
                if (depth == 0) return fail(READER_ERROR_SYNTAX);
                emit(TOKEN_CLOSE);
                --depth;
            } else if (c == '"') {
                emit(TOKEN_STRING_BEGIN);
                state = QUOTED;
            } else if (c == '{') {
                literalSize = 0;
                literalDigits = 0;
                state = LITERAL_SIZE;
            } else if (isControl(c) || c == ']') {
                return fail(READER_ERROR_SYNTAX);
            } else {
                state = ATOM;
                continue;
            }
            return READER_MORE;
        case ATOM:
            // Inside brackets spaces, parentheses and quotes do not end the atom, so
            // "BODY[HEADER.FIELDS (FROM)]" comes out as one token.
            if (sectionDepth == 0 && (c == ' ' || c == '(' || c == ')' || c == '"' || isLineEnd(c))) {
                state = DATA;
                emitWord();
                continue;
            }
            if (isControl(c)) return fail(READER_ERROR_SYNTAX);
            if (c == '[') {
                if (sectionDepth == READER_DEPTH_LIMIT) return fail(READER_ERROR_TOO_DEEP);
                ++sectionDepth;
            } else if (c == ']' && sectionDepth > 0) {
                --sectionDepth;
            }
            keep(c);
            return READER_MORE;
        case QUOTED:
            // A run of plain bytes went by in step; here a quote, a
            // backslash or a line end.
            if (c == '"') {
                state = DATA;
                emitString();
                return READER_MORE;
            }
            if (c == '\\') {
                state = QUOTED_ESCAPE;
                return READER_MORE;
            }
            return fail(READER_ERROR_SYNTAX);
        case QUOTED_ESCAPE:
            if (c != '"' && c != '\\') return fail(READER_ERROR_SYNTAX);
            // The escaped byte goes out alone, without its backslash, so the sink sees the
            // string's real content.
            if (bytesSink != nullptr) bytesSink(sinkContext, response, &c, 1);
            keep(c);
            state = QUOTED;
            return READER_MORE;
        case LITERAL_SIZE:
            // A negative count marks that '+' was seen: "{310+}" goes from 3 to -3, which bars
            // further digits or a second '+', and the brace turns it back to 3. Zero means no
            // digit yet, so "{}" fails.
            if (isDigit(c) && literalDigits >= 0) {
                literalSize = addDigit(literalSize, c);
                ++literalDigits;
                // Checked at each digit, so an oversized literal fails before its brace arrives.
                if (literalSize > literalLimit) return fail(READER_ERROR_LITERAL_TOO_LARGE);
            } else if (c == '+' && literalDigits > 0) {
                literalDigits = -literalDigits;
            } else if (c == '}' && literalDigits != 0) {
                if (literalDigits < 0) literalDigits = -literalDigits;
                sawCR = false;
                state = LITERAL_LINE_END;
            } else {
                return fail(READER_ERROR_SYNTAX);
            }
            return READER_MORE;
        case LITERAL_LINE_END:
            if (c == '\r' && !sawCR) {
                sawCR = true;
                return READER_MORE;
            }
            if (c != '\n') return fail(READER_ERROR_SYNTAX);
            sawLiteral = true;
            emit(TOKEN_STRING_BEGIN);
            literalLeft = literalSize;
            // An empty literal must end at once; otherwise its TOKEN_STRING would wait for the
            // next byte to arrive.
            if (literalLeft == 0) {
                emitString();
                state = DATA;
            } else {
                state = LITERAL_BYTES;
            }
            return READER_MORE;
        case LINE_FEED:
            if (c != '\n') return fail(READER_ERROR_SYNTAX);
            state = afterLineFeed;
            return READER_DONE;
        case LITERAL_BYTES:
        case DONE:
        case FAILED:
            return fail(READER_ERROR_SYNTAX);
        }
    }
}
