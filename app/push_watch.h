// The program's side of the push watcher: which accounts it watches, and
// what its news, a refusal and a resume from sleep make the program do.
#pragma once

#include <windows.h>

// At start-up, before the first check; 0 when the watcher could not start
// (the timer alone checks then). Also starts waiting for the network's
// changes, where the system tells of them.
int startPushWatch();
// After a check: the IMAP accounts whose check succeeded and that are not
// watched yet are given to the watcher, which finds out whether their
// server pushes; and a refusal that came during the check is shown now.
void watchCheckedAccounts();
// On the watcher's news, in the main window's message.
void onPushNews(WPARAM index, LPARAM eventAndWatch);
// Back from sleep: every watching connection is opened again, each account
// it holds is checked once it is idle again, and the others at once.
void resumePushWatch();
// The machine's addresses changed (a network came or went): every watching
// connection is opened again, and each account it holds checked once it is
// idle again; one that cannot be opened yet waits its backoff.
void reconnectPushWatch();
// A reload ends every watch before the accounts change.
void forgetPushWatch();
// At Exit.
void stopPushWatch();
