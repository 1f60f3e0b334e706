// How this program judges what the system's chain building and SSL policy
// found. Pure, so that both builds test it; the values are those of
// CERT_TRUST_STATUS.dwErrorStatus and CERT_CHAIN_POLICY_STATUS.dwError.
#include "net/tls_channel.h"

namespace {

const unsigned long TRUST_IS_NOT_TIME_VALID = 0x00000001;
const unsigned long TRUST_IS_NOT_VALID_FOR_USAGE = 0x00000010;
const unsigned long TRUST_ANY_ERROR = 0xFFFFFFFF;

const unsigned long CERT_EXPIRED = 0x800B0101;
const unsigned long CERT_WRONG_USAGE = 0x800B0110;
const unsigned long CERT_NAME_MISMATCH = 0x800B010F;

struct Finding {
    unsigned long chainBits;
    unsigned long policyError;
    int failure;
};

// In this order: a certificate that is also untrusted is first of all that,
// so time, usage and name count only for a chain without any other error.
const Finding findings[] = {
    {TRUST_ANY_ERROR & ~(TRUST_IS_NOT_TIME_VALID | TRUST_IS_NOT_VALID_FOR_USAGE), 0, FAILURE_CERT_UNTRUSTED},
    {TRUST_IS_NOT_TIME_VALID, CERT_EXPIRED, FAILURE_CERT_EXPIRED},
    {TRUST_IS_NOT_VALID_FOR_USAGE, CERT_WRONG_USAGE, FAILURE_CERT_WRONG_USE},
    {0, CERT_NAME_MISMATCH, FAILURE_CERT_WRONG_NAME},
};

}  // namespace

int certificateVerdict(unsigned long chainErrors, unsigned long policyError)
{
    for (const Finding& finding : findings) {
        if ((chainErrors & finding.chainBits) != 0 ||
            (finding.policyError != 0 && policyError == finding.policyError))
            return finding.failure;
    }
    return chainErrors == 0 && policyError == 0 ? FAILURE_NONE : FAILURE_CERT_UNTRUSTED;
}
