// SHA-256 (FIPS 180-4), for the code challenge of a sign-in: the same on
// every system, so that the challenge is tested where it is formed.
#pragma once

const int SHA256_SIZE = 32;

void sha256(const unsigned char* data, int length, unsigned char digest[SHA256_SIZE]);
