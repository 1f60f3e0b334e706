// The user's time for a sign-in, apart from the rest so that a test
// program can link a shorter one in its place.
#include "zembrale/sign_in.h"

extern const int SIGN_IN_WAIT_SECONDS = 5 * 60;
