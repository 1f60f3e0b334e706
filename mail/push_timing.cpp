// The push watcher's times, apart from it so that a test program can link
// shorter ones in their place.
#include "mail/push_timing.h"

extern const int PUSH_REIDLE_MILLISECONDS = 25 * 60 * 1000;
extern const int PUSH_SILENCE_MILLISECONDS = 31 * 60 * 1000;
extern const int PUSH_BACKOFF_FIRST_MILLISECONDS = 1000;
extern const int PUSH_BACKOFF_LAST_MILLISECONDS = 5 * 60 * 1000;
extern const int PUSH_LOGIN_SPACING_MILLISECONDS = 60 * 1000;
extern const int PUSH_QUIET_MILLISECONDS = 200;
extern const int PUSH_STEP_SECONDS = 10;
