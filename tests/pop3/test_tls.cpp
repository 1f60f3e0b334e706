// How the program judges what the system found in a server's certificate:
// only a chain without any error that the SSL policy accepts for the host
// passes, and each failure is named as the Test button reports it.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "net/certificate_pin.h"
#include "net/tls_channel.h"

namespace {

// One row of the verdict table: the two status words that certificateVerdict takes as plain
// numbers, so no real certificate or chain is needed, and the failure it must give for them. The
// text in what goes into the trace, so a failed row names itself.
struct Case {
    const char* what;
    unsigned long chainErrors;  // CERT_TRUST_STATUS.dwErrorStatus
    unsigned long policyError;  // CERT_CHAIN_POLICY_STATUS.dwError
    int verdict;
};

// The rows fix which fault is named when several are present. An untrusted root outranks expiry:
// 0x21 is 0x20 and 0x01 together and gives FAILURE_CERT_UNTRUSTED. Expiry outranks a wrong name:
// chain 0x01 with policy 0x800B010F gives FAILURE_CERT_EXPIRED. An error on either side is enough
// to fail, and one without a verdict of its own counts as untrusted, never as a pass.
const Case cases[] = {
    {"a good chain for the host", 0, 0, FAILURE_NONE},
    {"untrusted root", 0x00000020, 0x800B0109, FAILURE_CERT_UNTRUSTED},
    // Wine's policy accepts a lone certificate from an unknown CA.
    {"partial chain that the policy accepts", 0x00010000, 0, FAILURE_CERT_UNTRUSTED},
    {"bad signature", 0x00000008, 0x80096004, FAILURE_CERT_UNTRUSTED},
    {"revoked", 0x00000004, 0x80092010, FAILURE_CERT_UNTRUSTED},
    {"expired", 0x00000001, 0x800B0101, FAILURE_CERT_EXPIRED},
    {"expired by the policy alone", 0, 0x800B0101, FAILURE_CERT_EXPIRED},
    {"expired and untrusted", 0x00000021, 0x800B0109, FAILURE_CERT_UNTRUSTED},
    {"not for server authentication", 0x00000010, 0x800B0110, FAILURE_CERT_WRONG_USE},
    {"another name", 0, 0x800B010F, FAILURE_CERT_WRONG_NAME},
    {"another name, expired too", 0x00000001, 0x800B010F, FAILURE_CERT_EXPIRED},
    {"a chain error that the policy lets pass", 0x01000000, 0, FAILURE_CERT_UNTRUSTED},
    {"a policy error of no known kind", 0, 0x80004005, FAILURE_CERT_UNTRUSTED},
};

TEST(CertificateVerdict, OnlyAFaultlessChainForTheHostPasses)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(certificateVerdict(c.chainErrors, c.policyError), c.verdict);
    }
}

// With a pin, the chain and the name no longer count: the hash and the
// time alone decide.
TEST(PinnedCertificate, OnlyThePinnedCertificatePassesAndOnlyWhileValid)
{
    EXPECT_EQ(pinnedCertificateVerdict(1, 1), FAILURE_NONE);
    EXPECT_EQ(pinnedCertificateVerdict(1, 0), FAILURE_CERT_EXPIRED);
    EXPECT_EQ(pinnedCertificateVerdict(0, 1), FAILURE_CERT_CHANGED);
    // A wrong hash outranks the time: another certificate is reported as changed even when it has
    // expired as well.
    EXPECT_EQ(pinnedCertificateVerdict(0, 0), FAILURE_CERT_CHANGED);
}

// A changed certificate may be pinned anew too, but none of the failures may be while the
// certificate is out of its validity: FAILURE_CERT_UNTRUSTED gives 1 with validNow 1, and 0 with
// validNow 0.
TEST(PinnedCertificate, OnlyAChainOrANameFaultMayBeTrustedByTheUser)
{
    const struct {
        int failure;
        int validNow;
        int offered;
    } cases[] = {
        {FAILURE_CERT_UNTRUSTED, 1, 1}, {FAILURE_CERT_WRONG_NAME, 1, 1}, {FAILURE_CERT_CHANGED, 1, 1},
        {FAILURE_CERT_UNTRUSTED, 0, 0}, {FAILURE_CERT_WRONG_NAME, 0, 0}, {FAILURE_CERT_EXPIRED, 0, 0},
        {FAILURE_CERT_EXPIRED, 1, 0},   {FAILURE_CERT_WRONG_USE, 1, 0},  {FAILURE_TLS_HANDSHAKE, 1, 0},
        {FAILURE_NONE, 1, 0},
    };
    for (const auto& c : cases) {
        // The trace holds the failure alone, so the two FAILURE_CERT_EXPIRED rows, which both
        // expect 0, look the same in it.
        SCOPED_TRACE(c.failure);
        EXPECT_EQ(certificateMayBePinned(c.failure, c.validNow), c.offered);
    }
}

// 64 digits for 32 bytes: 3A, F1, then 00 to 1C, then FF. The letters are upper case because
// formCertificatePin must give back exactly this text.
const char PIN_TEXT[] = "3AF1000102030405060708090A0B0C0D0E0F101112131415161718191A1B1CFF";

TEST(CertificatePin, SixtyFourHexDigitsInEitherCase)
{
    unsigned char hash[CERTIFICATE_HASH_SIZE];
    ASSERT_EQ(parseCertificatePin(PIN_TEXT, hash), 1);
    // 3A and F1 have their letter in opposite halves, so digits taken in the wrong order would
    // show as A3 and 1F.
    EXPECT_EQ(hash[0], 0x3A);
    EXPECT_EQ(hash[1], 0xF1);
    EXPECT_EQ(hash[31], 0xFF);
    char text[CERTIFICATE_PIN_SIZE];
    formCertificatePin(hash, text);
    EXPECT_STREQ(text, PIN_TEXT);
    unsigned char lower[CERTIFICATE_HASH_SIZE];
    ASSERT_EQ(parseCertificatePin("3af1000102030405060708090a0b0c0d0e0f101112131415161718191a1b1cff", lower), 1);
    EXPECT_EQ(memcmp(lower, hash, CERTIFICATE_HASH_SIZE), 0);
}

TEST(CertificatePin, AnythingElseIsNoPin)
{
    std::string pin = PIN_TEXT;
    // Several rows keep the length of 64 and differ in one character, at the start, in the middle
    // or at the very end, so a check of the length alone would not refuse them. The 62 digits are
    // whole pairs but too few, and the last row is the fingerprint form, 95 characters with its
    // colons.
    const std::string cases[] = {
        "",
        pin.substr(0, 63),
        pin.substr(0, 62),
        pin + "0",
        pin + " ",
        " " + pin.substr(1),
        pin.substr(0, 10) + "G" + pin.substr(11),
        pin.substr(0, 63) + "x",
        "3A:F1:00:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:1C:FF",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        unsigned char hash[CERTIFICATE_HASH_SIZE];
        EXPECT_EQ(parseCertificatePin(text.c_str(), hash), 0);
    }
}

TEST(CertificatePin, FingerprintIsHexPairs)
{
    unsigned char hash[CERTIFICATE_HASH_SIZE];
    ASSERT_EQ(parseCertificatePin(PIN_TEXT, hash), 1);
    // The text takes 32 pairs and 31 colons, 95 characters, and its terminating null.
    char fingerprint[FINGERPRINT_SIZE];
    formFingerprint(hash, fingerprint);
    EXPECT_STREQ(fingerprint,
                 "3A:F1:00:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:1C:FF");
}

TEST(CertificatePin, DescriptionNamesTheCertificate)
{
    ServerCertificate certificate = {};
    certificate.seen = 1;
    strcpy(certificate.subject, "CN=home.example");
    strcpy(certificate.issuer, "CN=home.example");
    strcpy(certificate.validFrom, "2026-12-25 21:32 UTC");
    strcpy(certificate.validTo, "2027-03-25 21:32 UTC");
    // Parsed from the same pin as in the other tests; the assertion stops the test before a hash
    // that was not filled in could be described.
    ASSERT_EQ(parseCertificatePin(PIN_TEXT, certificate.hash), 1);
    char text[512];
    describeCertificate(certificate, text, sizeof text);
    EXPECT_STREQ(text,
                 "Certificate of CN=home.example, issued by CN=home.example, valid from 2026-12-25 21:32 UTC to "
                 "2027-03-25 21:32 UTC, SHA-256 fingerprint "
                 "3A:F1:00:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D 0E:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:1C:FF");
}

}  // namespace
