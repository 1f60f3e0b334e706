/*
 * Builds the base64 initial responses that carry an OAuth access token into a mail login, as
 * XOAUTH2 or OAUTHBEARER. saslResponse picks the mechanism; its builder refuses control
 * characters, formats the plain message on the stack and hands it to encodeMessage, which encodes
 * it and wipes the plain copy. Lengths are returned without the NUL, and -1 means failure.
 */
#include "oauth/sasl.h"

#include <stdio.h>
#include <string.h>

#include "base/wipe.h"

const char* const SASL_MECHANISM_NAMES[] = {"XOAUTH2", "OAUTHBEARER"};

namespace {

// The most plain bytes whose base64 fits with its NUL: a response size of 4097 would give 4096 / 4
// * 3 = 3072.
const int SASL_MESSAGE_SIZE = (SASL_RESPONSE_SIZE - 1) / 4 * 3;

// Byte 0x01 separates the fields of both messages, so one inside a value would start a new field.
// Reading as unsigned keeps UTF-8 bytes from 0x80 up from counting as controls.
bool hasControl(const char* text)
{
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        if (*p < 0x20 || *p == 0x7F) return true;
    }
    return false;
}

// The message in plain bytes, then its base64; the plain bytes are
// overwritten either way.
int encodeMessage(char* message, int length, char* out, int size)
{
    // snprintf reports the length it wanted, so one that reaches the buffer's size means a
    // truncated message, which must not be sent.
    int encoded = length < 0 || length >= SASL_MESSAGE_SIZE
                      ? -1
                      : encodeBase64((const unsigned char*)message, length, out, size);
    wipe(message, SASL_MESSAGE_SIZE);
    if (encoded < 0 && size > 0) out[0] = '\0';
    return encoded;
}

// A saslname (RFC 5801): ',' and '=' escaped; -1 when it does not fit.
int appendSaslName(char* out, int room, const char* name)
{
    int length = 0;
    for (const char* p = name; *p; ++p) {
        // "a=b,c" becomes "a=3Db=2Cc"; unescaped, the comma would end the name early in the
        // "n,a=...," header.
        const char* piece = *p == ',' ? "=2C" : *p == '=' ? "=3D" : nullptr;
        int n = piece ? 3 : 1;
        if (length + n >= room) return -1;
        if (piece)
            memcpy(out + length, piece, 3);
        else
            out[length] = *p;
        length += n;
    }
    out[length] = '\0';
    return length;
}

}  // namespace

int encodeBase64(const unsigned char* bytes, int length, char* out, int size)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Each started group of three bytes takes four characters: "Ma" gives "TWE=", with one '=' for
    // the missing byte.
    int needed = (length + 2) / 3 * 4;
    if (length < 0 || needed >= size) return -1;
    int o = 0;
    for (int i = 0; i < length; i += 3) {
        unsigned long triple = (unsigned long)bytes[i] << 16;
        if (i + 1 < length) triple |= (unsigned long)bytes[i + 1] << 8;
        if (i + 2 < length) triple |= bytes[i + 2];
        out[o++] = alphabet[(triple >> 18) & 63];
        out[o++] = alphabet[(triple >> 12) & 63];
        out[o++] = i + 1 < length ? alphabet[(triple >> 6) & 63] : '=';
        out[o++] = i + 2 < length ? alphabet[triple & 63] : '=';
    }
    out[o] = '\0';
    return o;
}

int xoauth2Response(const char* user, const char* token, char* out, int size)
{
    if (hasControl(user) || hasControl(token)) return -1;
    char message[SASL_MESSAGE_SIZE];
    // The literal is split after \x01 because a hex escape would swallow the 'a' of "auth" as
    // another digit.
    int length = snprintf(message, sizeof message, "user=%s\x01" "auth=Bearer %s\x01\x01", user, token);
    return encodeMessage(message, length, out, size);
}

int oauthBearerResponse(const char* user, const char* host, int port, const char* token, char* out, int size)
{
    if (hasControl(user) || hasControl(host) || hasControl(token)) return -1;
    char message[SASL_MESSAGE_SIZE];
    // Room for 254 characters that all escape to three, and the NUL.
    char name[3 * 254 + 1];
    if (appendSaslName(name, sizeof name, user) < 0) return -1;
    int length = snprintf(message, sizeof message, "n,a=%s,\x01" "host=%s\x01" "port=%d\x01" "auth=Bearer %s\x01\x01",
                          name, host, port, token);
    return encodeMessage(message, length, out, size);
}

int saslResponse(int mechanism, const char* user, const char* host, int port, const char* token, char* out, int size)
{
    return mechanism == SASL_OAUTHBEARER ? oauthBearerResponse(user, host, port, token, out, size)
                                         : xoauth2Response(user, token, out, size);
}

const char* saslFailureAnswer(int mechanism)
{
    return mechanism == SASL_OAUTHBEARER ? "AQ==" : "";
}
