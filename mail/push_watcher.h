// The watcher of IMAP accounts whose server pushes its news (RFC 2177
// IDLE): one thread holds a watching connection for each account it is
// given, on the account's first folder, EXAMINEd and idle, and tells the
// program when that folder changed, so that the account is checked at
// once instead of at the next timer tick.
//
// The thread waits on every watching socket at once, and on a socket pair
// that watch, reconnectAll, forgetAll and stop wake it by; its time-out is
// the nearest deadline of its connections (a re-IDLE, a reconnect, a
// silent server's bound), so an idle watcher costs no CPU. The times are in
// mail/push_timing.h, apart so that a test program
// can link shorter ones.
#pragma once

#include <mutex>
#include <thread>

#include "net/socket_shim.h"

class Account;

// The accounts the watcher can hold: as many as the program has
// (MAX_ACCOUNTS of base/app_record.h, which is Windows' alone).
const int PUSH_ACCOUNTS_MOST = 16;

// What the watcher tells the program, on the watcher's own thread; the
// receiver posts it on (e.g. PostMessage) and returns at once.
enum PushEvent {
    PUSH_NEWS = 1,         // the watched folder changed (or may have): check this account
    PUSH_REFUSED = 2,      // the login or the certificate was refused: watching stopped
    PUSH_UNSUPPORTED = 3,  // the server lists no IDLE: not watched (timer only)
};
typedef void (*PushReceiver)(int accountIndex, int event, void* context);

// One watched account's connection and what the thread knows of it
// (mail/push_watcher.cpp).
struct PushWatch;

class PushWatcher {
public:
    PushWatcher();
    // Stops the thread when it still runs.
    ~PushWatcher();
    PushWatcher(const PushWatcher&) = delete;
    PushWatcher& operator=(const PushWatcher&) = delete;

    // Starts the one watcher thread; receiver is called on it with each
    // event. 1 when it runs, 0 when it could not start (no socket pair to
    // wake it by, no thread).
    int start(PushReceiver receiver, void* context);
    // Watches account index (0 .. PUSH_ACCOUNTS_MOST-1; its first folder,
    // EXAMINEd, in IDLE) from now on; called after its first successful
    // check. Nothing when that index is already watched (or refused: only
    // forgetAll lets a refused account be watched again). The account is
    // the program's (not owned) and must outlive its watch, that is until
    // forgetAll or stop has returned; the watcher reads its settings
    // (host, port, security, user id, password, folders) and never touches
    // its connections or its table.
    void watch(int index, Account* account);
    // Opens every watching connection again at once, with no backoff wait
    // (resume from sleep, the network back), and reports PUSH_NEWS for each
    // account once it is idle again, since mail may have come meanwhile.
    void reconnectAll();
    // Ends every watching connection and forgets the accounts (a reload,
    // then watch() again for the new accounts); when it returns, the
    // watcher holds no pointer to any of them. No LOGOUT is waited for.
    void forgetAll();
    // ... and the thread: returns within a bound of about a second, never
    // waiting for a LOGOUT reply. start may be called again after it.
    void stop();

private:
    enum Request { REQUEST_NONE = 0, REQUEST_RECONNECT = 1, REQUEST_FORGET = 2, REQUEST_STOP = 4 };

    void run();
    void wake();
    void serveRequests();
    void forgetWatches();
    // forgetAll and stop: ask, wake the thread, and wait until it did.
    void askAndWait(int request);

    PushReceiver receiver;
    void* receiverContext;
    std::thread thread;
    bool running;
    // The pair the thread is woken by: a byte sent on wakeSend makes
    // wakeReceive readable.
    SOCKET wakeSend;
    SOCKET wakeReceive;

    // Under lock: what the callers asked and the thread has not yet served.
    std::mutex lock;
    Account* pendingAccounts[PUSH_ACCOUNTS_MOST];
    int requests;
    // Counts the forgets and stops the thread has served, so a caller of
    // forgetAll knows its own was.
    unsigned served;

    // The thread's own.
    PushWatch* watches[PUSH_ACCOUNTS_MOST];
};
