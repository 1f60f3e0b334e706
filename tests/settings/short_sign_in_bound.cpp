// A sign-in bound short enough for a test; linked into
// zembrale_short_sign_in in place of zembrale/sign_in_bound.cpp.
#include "zembrale/sign_in.h"

extern const int SIGN_IN_WAIT_SECONDS = 4;
