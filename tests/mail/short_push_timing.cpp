// The push watcher's times, short enough for a test; linked into
// test_push_watcher in place of mail/push_timing.cpp. No IDLE lasts long
// enough to be said again: test_push_reidle does that.
#include "mail/push_timing.h"

extern const int PUSH_REIDLE_MILLISECONDS = 120 * 1000;
extern const int PUSH_SILENCE_MILLISECONDS = 240 * 1000;
extern const int PUSH_BACKOFF_FIRST_MILLISECONDS = 300;
extern const int PUSH_BACKOFF_LAST_MILLISECONDS = 2400;
extern const int PUSH_LOGIN_SPACING_MILLISECONDS = 2000;
extern const int PUSH_QUIET_MILLISECONDS = 300;
extern const int PUSH_STEP_SECONDS = 5;
