// The push watcher's times for test_push_reidle: an IDLE is said again
// after a fraction of a second, and a silent server is given up soon after.
#include "mail/push_timing.h"

extern const int PUSH_REIDLE_MILLISECONDS = 400;
extern const int PUSH_SILENCE_MILLISECONDS = 1500;
extern const int PUSH_BACKOFF_FIRST_MILLISECONDS = 300;
extern const int PUSH_BACKOFF_LAST_MILLISECONDS = 2400;
extern const int PUSH_LOGIN_SPACING_MILLISECONDS = 2000;
extern const int PUSH_QUIET_MILLISECONDS = 300;
extern const int PUSH_STEP_SECONDS = 5;
