// One server certificate that an account trusts by its SHA-256, whatever
// its chain and its name: the pin. What the TLS channel tells of the last
// certificate a server showed, for the user to decide on.
#pragma once

const int CERTIFICATE_HASH_SIZE = 32;
// 64 hex digits and a NUL.
const int CERTIFICATE_PIN_SIZE = 2 * CERTIFICATE_HASH_SIZE + 1;
// Hex pairs with a colon between them, and a NUL.
const int FINGERPRINT_SIZE = 3 * CERTIFICATE_HASH_SIZE;
const int CERTIFICATE_NAME_SIZE = 256;
const int CERTIFICATE_DATE_SIZE = 24;

// 1 with the hash when text is exactly 64 hex digits, in either case; else 0.
int parseCertificatePin(const char* text, unsigned char hash[CERTIFICATE_HASH_SIZE]);
// The pin as it is stored: 64 uppercase hex digits.
void formCertificatePin(const unsigned char hash[CERTIFICATE_HASH_SIZE], char text[CERTIFICATE_PIN_SIZE]);
// "3A:F1:...", as certificate viewers show a fingerprint.
void formFingerprint(const unsigned char hash[CERTIFICATE_HASH_SIZE], char text[FINGERPRINT_SIZE]);

// The verdict on a certificate where the account has a pin: only the pinned
// certificate passes, and only while it is valid; the pin stands for the
// chain and the name, not for the time.
int pinnedCertificateVerdict(int hashMatches, int validNow);
// Whether a certificate refused with failure may be offered to the user to
// trust: one refused only for its chain or its name, or one that replaced a
// pinned one, and valid now.
int certificateMayBePinned(int failure, int validNow);

// The facts of a server's certificate, as the handshake showed them.
struct ServerCertificate {
    int seen;
    char subject[CERTIFICATE_NAME_SIZE];
    char issuer[CERTIFICATE_NAME_SIZE];
    // "2026-12-25 21:32 UTC"
    char validFrom[CERTIFICATE_DATE_SIZE];
    char validTo[CERTIFICATE_DATE_SIZE];
    int validNow;
    unsigned char hash[CERTIFICATE_HASH_SIZE];
};

// The certificate in one line for the user: subject, issuer, validity and
// fingerprint, whose two halves of 16 pairs stand apart.
void describeCertificate(const ServerCertificate& certificate, char* text, int size);
