// How the program judges what the system found in a server's certificate:
// only a chain without any error that the SSL policy accepts for the host
// passes, and each failure is named as the Test button reports it.
#include <gtest/gtest.h>

#include "net/tls_channel.h"

namespace {

struct Case {
    const char* what;
    unsigned long chainErrors;  // CERT_TRUST_STATUS.dwErrorStatus
    unsigned long policyError;  // CERT_CHAIN_POLICY_STATUS.dwError
    int verdict;
};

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

}  // namespace
