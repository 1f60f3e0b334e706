// The times of the push watcher (mail/push_watcher.h), set in
// mail/push_timing.cpp; a test program may link shorter ones.
#pragma once

// DONE and IDLE again after this long in IDLE: RFC 2177 has a server drop
// a client idle for 30 minutes, and asks for less than 29.
extern const int PUSH_REIDLE_MILLISECONDS;
// A connection that says nothing for this long while idle is taken for
// dead (a server sends "* OK Still here" every few minutes; Dovecot every
// 2), and opened again.
extern const int PUSH_SILENCE_MILLISECONDS;
// The first wait before opening a lost connection again, doubled after
// each try that did not reach IDLE, up to the last.
extern const int PUSH_BACKOFF_FIRST_MILLISECONDS;
extern const int PUSH_BACKOFF_LAST_MILLISECONDS;
// At most one login this often for each account from its reconnects.
extern const int PUSH_LOGIN_SPACING_MILLISECONDS;
// Changes that come within this long of each other give one PUSH_NEWS,
// sent this long after the last of them.
extern const int PUSH_QUIET_MILLISECONDS;
// What one step of opening a watching connection may take (the connect,
// the greeting, the login, EXAMINE, IDLE's continuation, DONE's OK).
extern const int PUSH_STEP_SECONDS;
