// Pure, so that both builds test it.
#include "net/certificate_pin.h"

#include <stdio.h>

#include "net/conversation_failure.h"

namespace {

// Gives -1 for anything but a hex digit, the NUL included, which is how parseCertificatePin stops
// at the end of a short text.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const char HEX_DIGITS[] = "0123456789ABCDEF";

struct PinnedFinding {
    int hashMatches;
    int validNow;
    int failure;
};

// A wrong hash outranks the dates: a certificate both replaced and expired is reported as changed.
const PinnedFinding pinnedFindings[] = {
    {0, 0, FAILURE_CERT_CHANGED},
    {0, 1, FAILURE_CERT_CHANGED},
    {1, 0, FAILURE_CERT_EXPIRED},
    {1, 1, FAILURE_NONE},
};

const int pinnableFailures[] = {FAILURE_CERT_UNTRUSTED, FAILURE_CERT_WRONG_NAME, FAILURE_CERT_CHANGED};

}  // namespace

// Bytes are stored as they are read, so after a 0 hash may be partly overwritten.
int parseCertificatePin(const char* text, unsigned char hash[CERTIFICATE_HASH_SIZE])
{
    for (int i = 0; i < CERTIFICATE_HASH_SIZE; ++i) {
        int high = hexValue(text[2 * i]);
        // The second digit is read after the first proved valid, so a text ending between pairs is
        // not read beyond its NUL. "3A" gives 3 * 16 + 10 = 58.
        int low = high < 0 ? -1 : hexValue(text[2 * i + 1]);
        if (low < 0) return 0;
        hash[i] = (unsigned char)(high * 16 + low);
    }
    // A 65th character makes the pin invalid.
    return text[2 * CERTIFICATE_HASH_SIZE] == '\0';
}

void formCertificatePin(const unsigned char hash[CERTIFICATE_HASH_SIZE], char text[CERTIFICATE_PIN_SIZE])
{
    for (int i = 0; i < CERTIFICATE_HASH_SIZE; ++i) {
        text[2 * i] = HEX_DIGITS[hash[i] >> 4];
        text[2 * i + 1] = HEX_DIGITS[hash[i] & 15];
    }
    text[2 * CERTIFICATE_HASH_SIZE] = '\0';
}

void formFingerprint(const unsigned char hash[CERTIFICATE_HASH_SIZE], char text[FINGERPRINT_SIZE])
{
    for (int i = 0; i < CERTIFICATE_HASH_SIZE; ++i) {
        text[3 * i] = HEX_DIGITS[hash[i] >> 4];
        text[3 * i + 1] = HEX_DIGITS[hash[i] & 15];
        // The last pair gets the NUL where the others get a colon, so 32 pairs fill exactly 96
        // characters.
        text[3 * i + 2] = i + 1 < CERTIFICATE_HASH_SIZE ? ':' : '\0';
    }
}

int pinnedCertificateVerdict(int hashMatches, int validNow)
{
    for (const PinnedFinding& finding : pinnedFindings)
        if (finding.hashMatches == (hashMatches != 0) && finding.validNow == (validNow != 0))
            return finding.failure;
    // Not reached while the table holds all four combinations; it refuses if a row is taken out.
    return FAILURE_CERT_CHANGED;
}

int certificateMayBePinned(int failure, int validNow)
{
    if (!validNow) return 0;
    for (int pinnable : pinnableFailures)
        if (failure == pinnable) return 1;
    return 0;
}

void describeCertificate(const ServerCertificate& certificate, char* text, int size)
{
    // The colon replaced below is the one after pair 16, at index 3 * 32 / 2 - 1 = 47.
    char fingerprint[FINGERPRINT_SIZE];
    formFingerprint(certificate.hash, fingerprint);
    // Two halves, so that a line too narrow for all 32 pairs can break it.
    fingerprint[3 * CERTIFICATE_HASH_SIZE / 2 - 1] = ' ';
    snprintf(text, size, "Certificate of %s, issued by %s, valid from %s to %s, SHA-256 fingerprint %s",
             certificate.subject, certificate.issuer, certificate.validFrom, certificate.validTo, fingerprint);
}
