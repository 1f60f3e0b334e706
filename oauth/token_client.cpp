/*
 * Turns a refresh into a form-encoded body, sends it through postForm and reads the JSON that
 * comes back into the caller's TokenAnswer. refreshTokens builds the form and hands it to
 * requestTokens, which checks the URL, posts, and passes the body to readTokenAnswer; there a
 * JsonReader walks the text once and writes the fields straight into the answer. Tokens therefore
 * reach the answer before they are judged, and a failure after that point clears them again. The
 * form and the body are wiped once they have been used, since both can hold tokens.
 */
#include "oauth/token_client.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "base/wipe.h"
#include "oauth/https_post.h"

namespace {

bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// The encoded text of value at out (room bytes with its NUL): its length,
// or -1 when it does not fit.
int encodeFormText(const char* value, char* out, int room)
{
    static const char digits[] = "0123456789ABCDEF";
    int length = 0;
    // Read as unsigned, so that a byte of 0x80 or more gives an index of 8 to 15 in the shift
    // below, not a negative one.
    for (const unsigned char* p = (const unsigned char*)value; *p; ++p) {
        int need = unreserved(*p) || *p == ' ' ? 1 : 3;
        // The >= keeps a byte for the NUL: "a/b c" becomes "a%2Fb+c", 7 characters, and needs a
        // room of 8. An empty value passes no check at all, so room must be at least 1.
        if (length + need >= room) return -1;
        if (unreserved(*p)) {
            out[length++] = (char)*p;
        } else if (*p == ' ') {
            out[length++] = '+';
        } else {
            out[length++] = '%';
            out[length++] = digits[*p >> 4];
            out[length++] = digits[*p & 15];
        }
    }
    out[length] = '\0';
    return length;
}

// Bearer tokens are of the characters RFC 6750 allows, and so are refresh
// tokens as providers issue them; a blank or control byte in one would
// break the SASL fields it goes into.
bool isTokenText(const char* text)
{
    if (*text == '\0') return false;
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        if (*p < 0x21 || *p > 0x7E) return false;
    }
    return true;
}

// The JSON of one token answer: an object of members whose values are
// skipped unless they are the fields read.
const int JSON_DEPTH_LIMIT = 8;
// The longest name looked for, "error_description", has 17 characters. A key of more than 31 bytes
// is cut, and object() then skips its value without comparing the name.
const int KEY_TEXT_SIZE = 32;

// Each value from FIELD_ACCESS on is both an index into fieldNames and a bit number in
// JsonReader::seen, so the enum and the table must keep the same order.
enum Field { FIELD_OTHER = -1, FIELD_ACCESS, FIELD_REFRESH, FIELD_EXPIRES, FIELD_ERROR, FIELD_DESCRIPTION, FIELD_TYPE };
const char* const fieldNames[] = {"access_token", "refresh_token", "expires_in", "error", "error_description",
                                  "token_type"};
const int FIELD_COUNT = sizeof fieldNames / sizeof *fieldNames;

// A recursive-descent parser over the bytes from p to end, which need no NUL after them. Reading
// moves p forward and never back, so except for take(), a false means the text is refused and must
// be passed up to the caller; trying another reading from there would start in the middle of a
// value.
struct JsonReader {
    const char* p;
    const char* end;
    TokenAnswer* answer;
    // Held here because TokenAnswer has no place for it; readTokenAnswer judges it after the read.
    // It must start empty, as an empty type counts as one that was not sent.
    char tokenType[16];
    int seen;  // a bit per Field

    void skipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    }
    // Tells by its result whether c came next, and a false is often no error: array() and object()
    // use it to find out whether a list goes on. Blanks before c are consumed either way.
    bool take(char c)
    {
        skipSpace();
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
    // Stores one code point as UTF-8 while it fits (room counts the NUL);
    // cut tells whether anything was left out.
    static void put(char* out, int room, int* length, bool* cut, unsigned long cp)
    {
        char bytes[4];
        int n;
        if (cp < 0x80) {
            bytes[0] = (char)cp;
            n = 1;
        } else if (cp < 0x800) {
            bytes[0] = (char)(0xC0 | (cp >> 6));
            bytes[1] = (char)(0x80 | (cp & 0x3F));
            n = 2;
        } else if (cp < 0x10000) {
            // Six bits go into each trailing byte: U+20AC gives 0xE0 | 2, 0x80 | 0x02 and 0x80 |
            // 0x2C, that is E2 82 AC.
            bytes[0] = (char)(0xE0 | (cp >> 12));
            bytes[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
            bytes[2] = (char)(0x80 | (cp & 0x3F));
            n = 3;
        } else {
            bytes[0] = (char)(0xF0 | (cp >> 18));
            bytes[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
            bytes[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
            bytes[3] = (char)(0x80 | (cp & 0x3F));
            n = 4;
        }
        // A skipped string has no buffer, and leaves before cut could be set.
        if (out == nullptr) return;
        // The whole sequence must fit or none of it is stored, so a cut text never ends in half a
        // character.
        if (*length + n >= room) {
            *cut = true;
            return;
        }
        memcpy(out + *length, bytes, n);
        *length += n;
        out[*length] = '\0';
    }
    bool hex4(unsigned long* value)
    {
        if (end - p < 4) return false;
        *value = 0;
        for (int i = 0; i < 4; ++i, ++p) {
            char c = *p;
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                        : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) return false;
            *value = *value * 16 + (unsigned long)digit;
        }
        return true;
    }
    // A byte sequence of UTF-8 that starts at p: its code point.
    bool utf8(unsigned long* cp)
    {
        unsigned char lead = (unsigned char)*p++;
        int more;
        unsigned long min;
        // min is the smallest code point that needs a sequence of this length. It lets the last
        // line refuse overlong forms: C0 AF would decode to 0x2F, which is below 0x80.
        if (lead < 0x80) {
            *cp = lead;
            return true;
        } else if ((lead & 0xE0) == 0xC0) {
            more = 1;
            min = 0x80;
            *cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            more = 2;
            min = 0x800;
            *cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            more = 3;
            min = 0x10000;
            *cp = lead & 0x07;
        } else {
            return false;
        }
        for (int i = 0; i < more; ++i, ++p) {
            if (p == end || ((unsigned char)*p & 0xC0) != 0x80) return false;
            *cp = (*cp << 6) | ((unsigned char)*p & 0x3F);
        }
        return *cp >= min && *cp <= 0x10FFFF && !(*cp >= 0xD800 && *cp <= 0xDFFF);
    }
    // A string into out (room bytes), or skipped when out is null; cut says
    // whether it was longer than out.
    bool string(char* out, int room, bool* cut)
    {
        skipSpace();
        if (p == end || *p != '"') return false;
        ++p;
        int length = 0;
        *cut = false;
        if (out != nullptr) out[0] = '\0';
        for (;;) {
            if (p == end) return false;
            unsigned char c = (unsigned char)*p;
            if (c == '"') {
                ++p;
                return true;
            }
            // JSON allows control characters in a string only as escapes.
            if (c < 0x20) return false;
            unsigned long cp;
            if (c != '\\') {
                if (!utf8(&cp)) return false;
                put(out, room, &length, cut, cp);
                continue;
            }
            if (++p == end) return false;
            char escape = *p++;
            const char* simple = strchr("\"\\/bfnrt", escape);
            // strchr also finds the terminating NUL of its text, so a NUL byte after the backslash
            // has to be ruled out separately.
            if (escape != '\0' && simple != nullptr) {
                static const char meaning[] = "\"\\/\b\f\n\r\t";
                // Both texts list the escapes in the same order, so the position in one is the
                // position in the other: 'n' is at index 5, where the newline stands.
                put(out, room, &length, cut, (unsigned char)meaning[simple - "\"\\/bfnrt"]);
                continue;
            }
            if (escape != 'u' || !hex4(&cp)) return false;
            // A low surrogate is valid only right after a high one, which the branch below
            // consumes together with it.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                unsigned long low;
                if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
                p += 2;
                if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            put(out, room, &length, cut, cp);
        }
    }
    // A number as RFC 8259 writes it; integer tells whether it is a
    // non-negative integer, whose value (up to 10^12) goes into value.
    bool number(bool* integer, long long* value)
    {
        skipSpace();
        const char* start = p;
        *integer = true;
        *value = 0;
        if (p < end && *p == '-') {
            *integer = false;
            ++p;
        }
        if (p == end) return false;
        // A leading zero stands alone. In "012" the number ends after the 0, and the caller
        // refuses the text because it finds a 1 where a comma or a closing bracket belongs.
        if (*p == '0') {
            ++p;
        } else if (*p >= '1' && *p <= '9') {
            for (; p < end && *p >= '0' && *p <= '9'; ++p) {
                // Once the value has reached 10^12, further digits are read but no longer counted,
                // so it stays below 10^13 and cannot overflow however long the number is.
                if (*value < 1000000000000LL) *value = *value * 10 + (*p - '0');
            }
        } else {
            return false;
        }
        if (p < end && *p == '.') {
            *integer = false;
            if (++p == end || *p < '0' || *p > '9') return false;
            while (p < end && *p >= '0' && *p <= '9') ++p;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            *integer = false;
            ++p;
            if (p < end && (*p == '+' || *p == '-')) ++p;
            if (p == end || *p < '0' || *p > '9') return false;
            while (p < end && *p >= '0' && *p <= '9') ++p;
        }
        return p > start;
    }
    bool literal(const char* word)
    {
        size_t n = strlen(word);
        if ((size_t)(end - p) < n || memcmp(p, word, n) != 0) return false;
        p += n;
        return true;
    }
    // Checks and passes over a value of any kind, choosing by its first byte; depth is that of the
    // object or array around it. An unknown member must still be valid JSON, or the whole answer
    // is refused.
    bool skipValue(int depth)
    {
        if (depth > JSON_DEPTH_LIMIT) return false;
        skipSpace();
        if (p == end) return false;
        bool cut;
        bool integer;
        long long value;
        switch (*p) {
        case '"': return string(nullptr, 0, &cut);
        case '{': return object(depth + 1, false);
        case '[': return array(depth + 1);
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: return number(&integer, &value);
        }
    }
    bool array(int depth)
    {
        // The outermost object has depth 1, so eight levels may be open at once and a ninth is
        // refused. This bounds the recursion, and with it the stack that a deeply nested answer
        // can use.
        if (depth > JSON_DEPTH_LIMIT || !take('[')) return false;
        if (take(']')) return true;
        do {
            // After a comma a value must follow: in "[1,]" the closing bracket reaches number(),
            // which refuses it.
            if (!skipValue(depth)) return false;
        } while (take(','));
        return take(']');
    }
    // expires_in: a whole number of seconds, as a number or, as some
    // providers have sent it, as a string of digits.
    bool expires()
    {
        skipSpace();
        if (p < end && *p == '"') {
            char text[24];
            bool cut;
            // The buffer holds 23 characters; a longer text is refused, not cut, as a cut number
            // would be a different one.
            if (!string(text, sizeof text, &cut) || cut || text[0] == '\0') return false;
            long long value = 0;
            for (const char* d = text; *d; ++d) {
                if (*d < '0' || *d > '9') return false;
                if (value < 1000000000000LL) value = value * 10 + (*d - '0');
            }
            answer->expiresIn = value;
            return true;
        }
        bool integer;
        long long value;
        // A negative number, a fraction or an exponent refuses the whole answer, even "3600.0".
        if (!number(&integer, &value) || !integer) return false;
        answer->expiresIn = value;
        return true;
    }
    bool field(int which)
    {
        // A field that comes twice refuses the answer, so it never depends on which of the two
        // would win.
        if (seen & (1 << which)) return false;
        seen |= 1 << which;
        bool cut = false;
        switch (which) {
        // A cut token would be useless and a cut error code could be mistaken for another, so
        // these must fit whole. The value must be a string: null, too, refuses the answer.
        case FIELD_ACCESS: return string(answer->accessToken, sizeof answer->accessToken, &cut) && !cut;
        case FIELD_REFRESH: return string(answer->refreshToken, sizeof answer->refreshToken, &cut) && !cut;
        case FIELD_EXPIRES: return expires();
        case FIELD_ERROR: return string(answer->error, sizeof answer->error, &cut) && !cut;
        // The description alone may be cut; cut is set but not looked at.
        case FIELD_DESCRIPTION: return string(answer->errorDescription, sizeof answer->errorDescription, &cut);
        case FIELD_TYPE: return string(tokenType, sizeof tokenType, &cut) && !cut;
        }
        return false;
    }
    bool object(int depth, bool top)
    {
        if (depth > JSON_DEPTH_LIMIT || !take('{')) return false;
        if (take('}')) return true;
        do {
            char key[KEY_TEXT_SIZE];
            bool cut;
            if (!string(key, sizeof key, &cut) || !take(':')) return false;
            int which = FIELD_OTHER;
            // Only the outermost object's members can be fields. An "access_token" inside a nested
            // object stays FIELD_OTHER and is skipped.
            for (int i = 0; top && !cut && i < FIELD_COUNT; ++i) {
                if (strcmp(key, fieldNames[i]) == 0) which = i;
            }
            if (which == FIELD_OTHER ? !skipValue(depth) : !field(which)) return false;
        } while (take(','));
        return take('}');
    }
};

}  // namespace

void clearTokenAnswer(TokenAnswer* answer)
{
    wipe(answer, sizeof *answer);
    // Zero would read as a token that has already run out, so an unknown lifetime gets a value of
    // its own.
    answer->expiresIn = -1;
}

int appendFormField(char* form, int size, const char* name, const char* value)
{
    int length = (int)strlen(form);
    // Where the text ended on entry, before any '&': a failure wipes from here on, which removes a
    // half-written field and ends the form where it ended before.
    int start = length;
    if (length > 0) {
        if (length + 1 >= size) return 0;
        form[length++] = '&';
    }
    int n = encodeFormText(name, form + length, size - length);
    if (n >= 0) {
        length += n;
        // Leaves room for the '=' and at least one byte after it, as encodeFormText needs for its
        // NUL.
        if (length + 1 < size) {
            form[length++] = '=';
            n = encodeFormText(value, form + length, size - length);
            if (n >= 0) return 1;
        }
    }
    wipe(form + start, size - start);
    return 0;
}

int formRefreshRequest(const OAuthProvider& provider, const char* refreshToken, char form[TOKEN_FORM_SIZE])
{
    form[0] = '\0';
    // The chain stops at the first field that does not fit. An empty secret or scope is left out
    // altogether, not sent as an empty field.
    int formed = appendFormField(form, TOKEN_FORM_SIZE, "grant_type", "refresh_token") &&
                 appendFormField(form, TOKEN_FORM_SIZE, "refresh_token", refreshToken) &&
                 appendFormField(form, TOKEN_FORM_SIZE, "client_id", provider.clientId) &&
                 (provider.clientSecret[0] == '\0' ||
                  appendFormField(form, TOKEN_FORM_SIZE, "client_secret", provider.clientSecret)) &&
                 (provider.scope[0] == '\0' || appendFormField(form, TOKEN_FORM_SIZE, "scope", provider.scope));
    // The fields that did fit may include the refresh token.
    if (!formed) wipe(form, TOKEN_FORM_SIZE);
    return formed;
}

int readTokenAnswer(const char* json, int length, TokenAnswer* answer)
{
    // The status is set by the caller before the read, so it is carried over both clearings;
    // everything else in the answer starts anew, certificateFailure included.
    int status = answer->httpStatus;
    clearTokenAnswer(answer);
    answer->httpStatus = status;
    JsonReader reader = {json, json + length, answer, {0}, 0};
    bool read = reader.object(1, true);
    reader.skipSpace();
    // Only blanks may follow the object; any other text after it refuses the answer.
    if (read && reader.p == reader.end) {
        // A missing token_type passes, and the case of "Bearer" does not matter.
        bool bearer = reader.tokenType[0] == '\0' || strcasecmp(reader.tokenType, "Bearer") == 0;
        // Either token may be absent, as an error answer has none; whether an access token is
        // required is for requestTokens to decide.
        bool tokensUsable = (answer->accessToken[0] == '\0' || isTokenText(answer->accessToken)) &&
                            (answer->refreshToken[0] == '\0' || isTokenText(answer->refreshToken));
        if (bearer && tokensUsable) return 1;
    }
    // The reader may have stored a token before it met the fault.
    clearTokenAnswer(answer);
    answer->httpStatus = status;
    return 0;
}

int requestTokens(const OAuthProvider& provider, const char* form, TokenAnswer* answer)
{
    // Done before the first return, so the answer holds defined values with every result.
    clearTokenAnswer(answer);
    EndpointUrl endpoint;
    if (!parseEndpointUrl(provider.tokenUrl, &endpoint)) return TOKEN_ENDPOINT_REFUSED;
    // One byte more than the limit, for the NUL that postForm adds.
    char body[TOKEN_ANSWER_LIMIT + 1];
    int bodyLength = 0;
    int status = 0;
    int certificate = 0;
    int posted = postForm(endpoint, form, body, sizeof body, &bodyLength, &status, &certificate);
    answer->httpStatus = status;
    answer->certificateFailure = certificate;
    // Stands for JSON that could not be read, a status other than 200 without an error, and a 200
    // without an access token.
    int result = TOKEN_BAD_ANSWER;
    // From postForm, TOKEN_ISSUED means only that a whole body came, whatever its HTTP status.
    if (posted != TOKEN_ISSUED) {
        result = posted;
    } else if (readTokenAnswer(body, bodyLength, answer)) {
        // The error is looked at before the status, so an answer of status 200 that names one
        // still counts as refused.
        if (answer->error[0] != '\0')
            result = TOKEN_REFUSED;
        else if (status == 200 && answer->accessToken[0] != '\0')
            result = TOKEN_ISSUED;
    }
    wipe(body, sizeof body);
    // An answer can hold tokens and yet not count as issued, for example beside an error or under
    // another status. They are removed, while the error, the description and the status stay for
    // the caller.
    if (result != TOKEN_ISSUED) {
        wipe(answer->accessToken, sizeof answer->accessToken);
        wipe(answer->refreshToken, sizeof answer->refreshToken);
    }
    return result;
}

int refreshTokens(const OAuthProvider& provider, const char* refreshToken, TokenAnswer* answer)
{
    char form[TOKEN_FORM_SIZE];
    if (!formRefreshRequest(provider, refreshToken, form)) {
        // requestTokens, which otherwise clears the answer, is not reached here; the form has
        // already been wiped by formRefreshRequest.
        clearTokenAnswer(answer);
        return TOKEN_ENDPOINT_REFUSED;
    }
    int result = requestTokens(provider, form, answer);
    wipe(form, sizeof form);
    return result;
}
