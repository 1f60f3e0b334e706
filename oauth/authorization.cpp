/*
 * Builds the browser side of an OAuth sign-in with PKCE and reads the browser's answer. Random
 * bytes from the caller become a verifier and a state, the verifier is hashed into a challenge,
 * and formAuthorizationUrl puts challenge and state into the address to open. The answer arrives
 * as an HTTP request to the loopback address, which parseRedirectRequest sorts into a kind, with a
 * code or an error word. The caller must keep the state between the two steps, since an answer
 * counts only if it brings the same one back.
 */
#include "oauth/authorization.h"

#include <cstdio>
#include <cstring>

#include "oauth/sha256.h"

// Writes no padding: one byte left over gives two characters, two give three. The single byte 0xFF
// becomes "_w". The caller's text needs room for these and the terminator, as no size is checked
// here.
void base64UrlEncode(const unsigned char* bytes, int count, char* text)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    int length = 0;
    for (int i = 0; i < count; i += 3) {
        unsigned int group = static_cast<unsigned int>(bytes[i]) << 16;
        if (i + 1 < count) group |= static_cast<unsigned int>(bytes[i + 1]) << 8;
        if (i + 2 < count) group |= bytes[i + 2];
        // With 4 bytes, the second round has count - i = 1 and writes 2 characters, 6 in all.
        int characters = count - i >= 3 ? 4 : count - i + 1;
        for (int j = 0; j < characters; ++j) text[length++] = digits[(group >> (18 - 6 * j)) & 63];
    }
    text[length] = '\0';
}

void formCodeVerifier(const unsigned char random[CODE_VERIFIER_BYTES], char verifier[CODE_VERIFIER_SIZE])
{
    base64UrlEncode(random, CODE_VERIFIER_BYTES, verifier);
}

// The hash is taken over the verifier's text, not over the random bytes behind it, because the
// text is what a server is later given to compare.
void formCodeChallenge(const char* verifier, char challenge[CODE_CHALLENGE_SIZE])
{
    unsigned char digest[SHA256_SIZE];
    sha256(reinterpret_cast<const unsigned char*>(verifier), static_cast<int>(strlen(verifier)), digest);
    base64UrlEncode(digest, SHA256_SIZE, challenge);
}

// The base64url digits are all unreserved, so the state passes through appendPercentEncoded and
// decodeValue unchanged and can be compared as it stands.
void formState(const unsigned char random[STATE_BYTES], char state[STATE_SIZE])
{
    base64UrlEncode(random, STATE_BYTES, state);
}

// The path is a bare slash, so the browser comes back with a target starting "/?", the only form
// parseRedirectRequest reads.
void formRedirectUri(int port, char uri[REDIRECT_URI_SIZE])
{
    snprintf(uri, REDIRECT_URI_SIZE, "http://127.0.0.1:%d/", port);
}

static bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Appends at *length and moves it on, so calls can be chained on one buffer. One place stays
// reserved for the terminator: a size of 4 takes three characters. On 0 the part that fitted
// remains in out.
static int appendText(const char* text, char* out, int size, int* length)
{
    for (; *text; ++text) {
        if (*length + 1 >= size) return 0;
        out[(*length)++] = *text;
        out[*length] = '\0';
    }
    return 1;
}

int appendPercentEncoded(const char* text, char* out, int size, int* length)
{
    static const char hex[] = "0123456789ABCDEF";
    // Read as unsigned, since a negative char from a UTF-8 byte would index hex out of range.
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
        // An unreserved character stays a string of one; any other fills all three places, as '/'
        // (0x2F) becomes "%2F".
        char encoded[4] = {static_cast<char>(*c), '\0', '\0', '\0'};
        if (!isUnreserved(*c)) {
            encoded[0] = '%';
            encoded[1] = hex[*c >> 4];
            encoded[2] = hex[*c & 15];
        }
        if (!appendText(encoded, out, size, length)) return 0;
    }
    return 1;
}

// Returns 0 when the address does not fit, and url then holds only its beginning and must not be
// opened.
int formAuthorizationUrl(const AuthorizationRequest& request, char* url, int size)
{
    const struct {
        const char* name;
        const char* value;
    } parameters[] = {
        {"response_type", "code"},
        {"client_id", request.clientId},
        {"redirect_uri", request.redirectUri},
        {"scope", request.scope},
        {"state", request.state},
        {"code_challenge", request.challenge},
        {"code_challenge_method", "S256"},
        {"login_hint", request.loginHint[0] ? request.loginHint : nullptr},
    };
    int length = 0;
    url[0] = '\0';
    if (!appendText(request.authorizeUrl, url, size, &length)) return 0;
    // An endpoint may carry a query of its own (a tenant's parameters).
    const char* separator = strchr(request.authorizeUrl, '?') ? "&" : "?";
    for (const auto& parameter : parameters) {
        // An empty login hint was turned into a null value above and is left out altogether.
        if (parameter.value == nullptr) continue;
        if (!appendText(separator, url, size, &length) || !appendText(parameter.name, url, size, &length) ||
            !appendText("=", url, size, &length) || !appendPercentEncoded(parameter.value, url, size, &length))
            return 0;
        separator = "&";
    }
    // The extra text goes in without encoding, so it must already be in query form, such as
    // name=value pairs joined by "&".
    return request.extra[0] == '\0' ||
           (appendText(separator, url, size, &length) && appendText(request.extra, url, size, &length));
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A query value from value to end, percent-decoded ("+" a space, as forms
// send it) into out; 0 when it is malformed, holds a control character or
// does not fit.
static int decodeValue(const char* value, const char* end, char* out, int size)
{
    int length = 0;
    for (const char* c = value; c < end; ++c) {
        int byte = *c == '+' ? ' ' : static_cast<unsigned char>(*c);
        if (*c == '%') {
            // The sign and both digits must lie before end: "%4" at the end of a value leaves only
            // 2 characters and is refused.
            if (end - c < 3 || hexValue(c[1]) < 0 || hexValue(c[2]) < 0) return 0;
            byte = hexValue(c[1]) * 16 + hexValue(c[2]);
            c += 2;
        }
        // Tested after decoding, so "%00" or "%0D" is caught as well as the raw byte; a decoded
        // zero would otherwise cut the string short.
        if (byte < 0x20 || byte == 0x7f || length + 1 >= size) return 0;
        out[length++] = static_cast<char>(byte);
    }
    out[length] = '\0';
    return 1;
}

// The flags tell a parameter that came empty from one that never came.
struct QueryValues {
    char code[AUTHORIZATION_CODE_SIZE];
    char error[AUTHORIZATION_CODE_SIZE];
    char state[AUTHORIZATION_CODE_SIZE];
    bool hasCode, hasError, hasState;
};

// The parameters of the sign-in in the query from query to end; 0 when it
// cannot be read or names one of them twice.
static int readQuery(const char* query, const char* end, QueryValues& values)
{
    struct Parameter {
        const char* name;
        char* value;
        bool* seen;
    } parameters[] = {
        {"code", values.code, &values.hasCode},
        {"error", values.error, &values.hasError},
        {"state", values.state, &values.hasState},
    };
    for (const char* part = query; part < end;) {
        const char* partEnd = static_cast<const char*>(memchr(part, '&', end - part));
        if (partEnd == nullptr) partEnd = end;
        const char* equals = static_cast<const char*>(memchr(part, '=', partEnd - part));
        const char* nameEnd = equals ? equals : partEnd;
        for (Parameter& parameter : parameters) {
            // The lengths must agree first, so "codex" does not pass for "code". Names are
            // compared undecoded, and unknown ones are skipped.
            if (static_cast<size_t>(nameEnd - part) != strlen(parameter.name) ||
                memcmp(part, parameter.name, nameEnd - part) != 0)
                continue;
            if (*parameter.seen) return 0;
            *parameter.seen = true;
            // A name without "=" counts as seen, with an empty value.
            const char* value = equals ? equals + 1 : partEnd;
            if (!decodeValue(value, partEnd, parameter.value, AUTHORIZATION_CODE_SIZE)) return 0;
        }
        part = partEnd + 1;
    }
    return 1;
}

// Compares every character, so that the time taken tells nothing of where
// a guessed state went wrong.
static bool sameState(const char* given, const char* expected)
{
    size_t length = strlen(expected);
    if (strlen(given) != length) return false;
    unsigned char difference = 0;
    // Differing bits gather in difference and are never cleared, so it ends at 0 only if all
    // characters agree.
    for (size_t i = 0; i < length; ++i) difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

// The words of RFC 6749's errors, so that what a page or a line shows of
// one is never markup.
static void keepErrorWord(const char* text, char* out, int size)
{
    // Other characters are dropped, not replaced: "<b>x" becomes "bx". What exceeds size is cut.
    int length = 0;
    for (const char* c = text; *c && length + 1 < size; ++c)
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_' ||
            *c == '-' || *c == '.')
            out[length++] = *c;
    out[length] = '\0';
}

// The kind is set to the answer for the next group of checks before they run, so an early return
// reports the right one. REDIRECT_INCOMPLETE means the blank line ending the headers has not come
// yet.
int parseRedirectRequest(const char* request, int length, const char* state, Redirect* redirect)
{
    static QueryValues values;
    redirect->kind = REDIRECT_INCOMPLETE;
    redirect->code[0] = '\0';
    redirect->error[0] = '\0';
    const char* end = request + length;
    bool whole = false;
    for (const char* c = request; c + 4 <= end && !whole; ++c) whole = memcmp(c, "\r\n\r\n", 4) == 0;
    if (!whole) return redirect->kind;
    // Never null, because the blank line just found contains a '\r'.
    const char* lineEnd = static_cast<const char*>(memchr(request, '\r', length));
    static const char method[] = "GET ";
    static const char version[] = " HTTP/1.";
    const int methodLength = sizeof method - 1;
    const int versionLength = sizeof version - 1;
    redirect->kind = REDIRECT_BAD_REQUEST;
    if (lineEnd - request < methodLength || memcmp(request, method, methodLength) != 0) return redirect->kind;
    const char* target = request + methodLength;
    const char* targetEnd = static_cast<const char*>(memchr(target, ' ', lineEnd - target));
    if (targetEnd == nullptr || lineEnd - targetEnd < versionLength ||
        memcmp(targetEnd, version, versionLength) != 0)
        return redirect->kind;
    redirect->kind = REDIRECT_NOT_FOUND;
    if (targetEnd - target < 2 || target[0] != '/' || target[1] != '?') return redirect->kind;
    // The static values still hold the previous request; without clearing, a repeated name would
    // look like a duplicate.
    memset(&values, 0, sizeof values);
    if (!readQuery(target + 2, targetEnd, values)) return redirect->kind = REDIRECT_BAD_REQUEST;
    if (!values.hasCode && !values.hasError) return redirect->kind;
    // Checked before the error and the code are used, so a refusal with a foreign state is not
    // taken for the server's.
    if (!values.hasState || !sameState(values.state, state)) return redirect->kind = REDIRECT_WRONG_STATE;
    if (values.hasError) {
        keepErrorWord(values.error, redirect->error, REDIRECT_ERROR_SIZE);
        return redirect->kind = REDIRECT_REFUSED;
    }
    if (values.code[0] == '\0') return redirect->kind = REDIRECT_BAD_REQUEST;
    // Copies the whole array, terminator included, so both code arrays must keep the same size.
    memcpy(redirect->code, values.code, sizeof redirect->code);
    return redirect->kind = REDIRECT_CODE;
}
