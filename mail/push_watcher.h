// The watcher of IMAP accounts whose server pushes its news (RFC 2177
// IDLE): one thread holds a watching connection for each account it is
// given, on the account's first folder, EXAMINEd and idle, and tells the
// program when that folder changed, so that the account is checked at
// once instead of at the next timer tick.
//
// The thread waits on every watching socket at once, and on a socket pair
// that watch, reconnectAll, forgetAll and stop wake it by; its time-out is
// the nearest deadline of its connections (a re-IDLE, a reconnect, a
// silent server's bound), so an idle watcher costs no CPU. Changes that
// come together give one PUSH_NEWS, a quiet while after the last of them
// (at most five quiet whiles after the first). A lost connection is opened
// again after a wait that starts at a second and doubles up to five
// minutes, and no reconnect logs in sooner than a minute after the last
// one; the DONE and IDLE said every 25 minutes prove the connection alive,
// and one silent for 31 minutes is taken for lost. The times are in
// mail/push_timing.h, apart so that a test program can link shorter ones.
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
    // The watched folder changed, or may have while the watch was away:
    // check this account.
    PUSH_NEWS = 1,
    // The login, the certificate or the first folder was refused: the
    // account is not watched until forgetAll.
    PUSH_REFUSED = 2,
    // The server lists no IDLE (or refused it): not watched, timer only.
    PUSH_UNSUPPORTED = 3,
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
    // check. Nothing when that index is already watched, or was refused or
    // found unable to push: only forgetAll lets it be watched again. The
    // account's settings (host, port, security, certificate pin, user id,
    // password, first folder) are copied here; of an account that signs in
    // with its provider the watcher keeps the account too, for its tokens
    // alone (obtainAccessToken, formSaslResponse), until forgetAll: never
    // its connections or its table.
    void watch(int index, Account* account);
    // Opens every watching connection again at once, with no backoff wait
    // and outside the one-login-a-minute rule of reconnects (resume from
    // sleep, the network back), and reports PUSH_NEWS for each account once
    // it is idle again, since mail may have come meanwhile.
    void reconnectAll();
    // Ends every watching connection and forgets the accounts (a reload,
    // then watch() again for the new accounts). Returns at once, or once a
    // sign-in that uses an account's tokens has ended (each of its steps
    // bounded): the accounts may be deleted then. The thread closes the
    // connections, sending DONE and LOGOUT without waiting for any reply.
    void forgetAll();
    // ... and the thread: returns within a bound of about a second (the
    // thread wakes at once while it waits; a connection being opened
    // finishes its step first, each step bounded by PUSH_STEP_SECONDS),
    // never waiting for a LOGOUT reply. start may be called again after it.
    void stop();

    // What one watched account costs the watcher in memory: its
    // connection, with all its buffers, and its settings.
    static int bytesPerAccount();

private:
    enum Request { REQUEST_RECONNECT = 1, REQUEST_FORGET = 2, REQUEST_STOP = 4 };

    void run();
    // Takes what the callers asked; false once the thread is to end.
    bool serveRequests();
    void forgetWatches();
    void report(int index, int event);
    void service(PushWatch& watch, bool readable, long long now);
    void openWatch(PushWatch& watch, long long now);
    int openAndLogIn(PushWatch& watch, bool reconnect);
    void readWatch(PushWatch& watch, long long now);
    void noteChanges(PushWatch& watch, long long now);
    void reidle(PushWatch& watch, long long now);
    void lose(PushWatch& watch, long long now);
    void giveUp(PushWatch& watch, int event);
    long long nextDeadline(const PushWatch& watch) const;

    PushReceiver receiver;
    void* receiverContext;
    std::thread thread;
    bool running;
    // The pair the thread is woken by.
    SOCKET wakeSend;
    SOCKET wakeReceive;

    // Under lock: the accounts given and not yet taken by the thread, the
    // indexes watched (or refused) since the last forgetAll, and what the
    // callers asked.
    std::mutex lock;
    // Held by the thread while it signs in with an account's tokens.
    std::mutex accountUse;
    PushWatch* pending[PUSH_ACCOUNTS_MOST];
    unsigned watched;
    int requests;

    // The thread's own.
    PushWatch* watches[PUSH_ACCOUNTS_MOST];
};
