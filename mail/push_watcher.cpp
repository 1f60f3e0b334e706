#include "mail/push_watcher.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "base/wipe.h"
#include "imap/folder_name.h"
#include "mail/account.h"
#include "mail/folder_code_page.h"
#include "mail/imap_check.h"
#include "mail/push_timing.h"
#include "mail/wake_pair.h"
#include "oauth/sasl.h"

namespace {

enum LoginOutcome { LOGIN_DONE, LOGIN_REFUSED, LOGIN_LOST };

enum WatchState {
    WATCH_WAITING,      // to be opened at openAt
    WATCH_IDLE,         // in IDLE on its folder
    WATCH_REFUSED,      // the login, certificate or folder was refused
    WATCH_UNSUPPORTED,  // the server cannot push
};

// The failures that the same settings would meet again at once: trying
// again would only repeat a refused password, or a certificate's verdict.
const int REFUSALS[] = {
    FAILURE_SETTINGS,         FAILURE_TLS_UNAVAILABLE, FAILURE_STLS_REFUSED,     FAILURE_CERT_UNTRUSTED,
    FAILURE_CERT_EXPIRED,     FAILURE_CERT_WRONG_USE,  FAILURE_CERT_WRONG_NAME,  FAILURE_CERT_CHANGED,
    FAILURE_USER_REFUSED,     FAILURE_PASSWORD_REFUSED, FAILURE_LOGIN_DISABLED, FAILURE_FOLDER_MISSING,
};

bool refusal(int failure)
{
    for (int f : REFUSALS) {
        if (f == failure) return true;
    }
    return false;
}

const long long FAR_AWAY = 24LL * 3600 * 1000;

long long stepEnd(long long now)
{
    return now + PUSH_STEP_SECONDS * 1000LL;
}

}  // namespace

struct PushWatch {
    int index;
    char host[HOST_TEXT_SIZE];
    unsigned short port;
    int security;
    char certificatePin[CERTIFICATE_PIN_SIZE];
    char userId[USER_ID_TEXT_SIZE];
    char password[PASSWORD_TEXT_SIZE];
    char folder[FOLDER_WIRE_SIZE];
    // The settings cannot give a login or a folder name that may be sent.
    bool unusable;
    // Of an account that signs in with its provider: the account itself,
    // whose access token the watching connection sends and refreshes as a
    // check does (it outlives the watch until forgetAll).
    Account* tokens;
    ImapConnection connection;

    int state;
    long long openAt;
    // The wait before the next try after a loss, and when the last login of
    // a reconnect went out (0 before any).
    int backoff;
    long long lastReconnectLogin;
    // Whether it has been opened once: every open after that is a reconnect.
    bool tried;
    // Opened again by reconnectAll: no spacing, and news once idle.
    bool requested;
    bool newsOnIdle;
    // What the last EXAMINE said: a reconnect that finds the folder
    // otherwise reports news, since its changes came while no one watched.
    FolderState examined;
    bool haveExamined;

    long long idleSince;
    long long heardAt;
    unsigned changesSeen;
    // The news not yet reported: when it is due, and when its first change
    // came (0 when none waits).
    long long newsDue;
    long long firstChange;

    ~PushWatch() { wipe(password, sizeof password); }
};

namespace {

// The first folder's name as it goes on the wire, as a check forms it.
bool firstFolderWire(const Account& account, char* out, int size)
{
    const char* name = account.folderCount > 0 ? account.folders[0] : "INBOX";
    uint16_t units[2 * FOLDER_TEXT_SIZE];
    int length = folderNameToUtf16(name, units, 2 * FOLDER_TEXT_SIZE);
    return length > 0 && encodeFolderName(units, length, out, size) > 0;
}

PushWatch* watchOf(int index, Account* accountGiven)
{
    PushWatch* w = new (std::nothrow) PushWatch();
    if (w == nullptr) return nullptr;
    w->index = index;
    w->tokens = accountGiven->auth == AUTH_OAUTH2 ? accountGiven : nullptr;
    const Account& account = *accountGiven;
    snprintf(w->host, sizeof w->host, "%s", account.host);
    w->port = account.port;
    w->security = account.security;
    snprintf(w->certificatePin, sizeof w->certificatePin, "%s", account.certificatePin);
    snprintf(w->userId, sizeof w->userId, "%s", account.userId);
    snprintf(w->password, sizeof w->password, "%s", account.password);
    w->unusable = account.settingsError || strpbrk(w->userId, "\r\n") != nullptr ||
                  (w->tokens == nullptr && (account.auth != AUTH_PASSWORD || strpbrk(w->password, "\r\n") != nullptr)) ||
                  !firstFolderWire(account, w->folder, sizeof w->folder);
    w->state = WATCH_WAITING;
    w->openAt = 0;
    w->backoff = PUSH_BACKOFF_FIRST_MILLISECONDS;
    w->lastReconnectLogin = 0;
    w->tried = false;
    w->requested = false;
    w->newsOnIdle = false;
    w->examined = FolderState();
    w->haveExamined = false;
    w->idleSince = 0;
    w->heardAt = 0;
    w->changesSeen = 0;
    w->newsDue = 0;
    w->firstChange = 0;
    return w;
}

}  // namespace

PushWatcher::PushWatcher()
    : receiver(nullptr), receiverContext(nullptr), running(false), wakeSend(INVALID_SOCKET),
      wakeReceive(INVALID_SOCKET), watched(0), requests(0)
{
    for (int i = 0; i < PUSH_ACCOUNTS_MOST; i++) {
        pending[i] = nullptr;
        watches[i] = nullptr;
    }
}

PushWatcher::~PushWatcher()
{
    stop();
}

int PushWatcher::start(PushReceiver receiverGiven, void* context)
{
    std::lock_guard<std::mutex> guard(lock);
    if (running) return 1;
    if (!openWakePair(&wakeSend, &wakeReceive)) return 0;
    receiver = receiverGiven;
    receiverContext = context;
    requests = 0;
    running = true;
    thread = std::thread(&PushWatcher::run, this);
    return 1;
}

void PushWatcher::watch(int index, Account* account)
{
    if (index < 0 || index >= PUSH_ACCOUNTS_MOST || account == nullptr) return;
    std::lock_guard<std::mutex> guard(lock);
    if (!running || (watched & (1u << index))) return;
    PushWatch* w = watchOf(index, account);
    if (w == nullptr) return;
    watched |= 1u << index;
    pending[index] = w;
    wakeUp(wakeSend);
}

void PushWatcher::reconnectAll()
{
    std::lock_guard<std::mutex> guard(lock);
    if (!running) return;
    requests |= REQUEST_RECONNECT;
    wakeUp(wakeSend);
}

void PushWatcher::forgetAll()
{
    std::unique_lock<std::mutex> guard(lock);
    if (!running) return;
    for (int i = 0; i < PUSH_ACCOUNTS_MOST; i++) {
        delete pending[i];
        pending[i] = nullptr;
    }
    watched = 0;
    requests = (requests & ~REQUEST_RECONNECT) | REQUEST_FORGET;
    wakeUp(wakeSend);
    guard.unlock();
    // The accounts may be deleted once this returns: a login that uses one
    // ends first, and none starts after.
    std::lock_guard<std::mutex> waited(accountUse);
}

void PushWatcher::stop()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!running) return;
        requests |= REQUEST_STOP;
        wakeUp(wakeSend);
    }
    thread.join();
    std::lock_guard<std::mutex> guard(lock);
    for (int i = 0; i < PUSH_ACCOUNTS_MOST; i++) {
        delete pending[i];
        pending[i] = nullptr;
    }
    watched = 0;
    requests = 0;
    running = false;
    closeWakePair(wakeSend, wakeReceive);
    wakeSend = INVALID_SOCKET;
    wakeReceive = INVALID_SOCKET;
}

int PushWatcher::bytesPerAccount()
{
    return (int)sizeof(PushWatch);
}

void PushWatcher::report(int index, int event)
{
    if (receiver != nullptr) receiver(index, event, receiverContext);
}

void PushWatcher::forgetWatches()
{
    for (int i = 0; i < PUSH_ACCOUNTS_MOST; i++) {
        if (watches[i] == nullptr) continue;
        watches[i]->connection.leave();
        delete watches[i];
        watches[i] = nullptr;
    }
}

// A forget comes before the accounts given behind it.
bool PushWatcher::serveRequests()
{
    PushWatch* taken[PUSH_ACCOUNTS_MOST];
    int asked;
    {
        std::lock_guard<std::mutex> guard(lock);
        drainWake(wakeReceive);
        asked = requests;
        requests = 0;
        for (int i = 0; i < PUSH_ACCOUNTS_MOST; i++) {
            taken[i] = pending[i];
            pending[i] = nullptr;
        }
    }
    if (asked & (REQUEST_FORGET | REQUEST_STOP)) forgetWatches();
    for (int i = 0; i < PUSH_ACCOUNTS_MOST; i++) {
        if (taken[i] == nullptr) continue;
        if (watches[i] != nullptr) {
            watches[i]->connection.leave();
            delete watches[i];
        }
        watches[i] = taken[i];
    }
    if (asked & REQUEST_STOP) {
        forgetWatches();
        return false;
    }
    if (asked & REQUEST_RECONNECT) {
        long long now = steadyMilliseconds();
        for (PushWatch* w : watches) {
            if (w == nullptr || w->state == WATCH_REFUSED || w->state == WATCH_UNSUPPORTED) continue;
            w->connection.leave();
            w->state = WATCH_WAITING;
            w->openAt = now;
            w->requested = true;
            w->newsOnIdle = true;
            w->newsDue = 0;
        }
    }
    return true;
}

// After a refused login no LOGOUT, as after a check's; a server that cannot
// push has had its LOGOUT already.
void PushWatcher::giveUp(PushWatch& w, int event)
{
    w.connection.close();
    w.state = event == PUSH_REFUSED ? WATCH_REFUSED : WATCH_UNSUPPORTED;
    w.newsDue = 0;
    report(w.index, event);
}

// Opened again after the backoff's wait, and never sooner than a minute
// after the last login of a reconnect; the wait doubles until a try
// reaches IDLE again.
void PushWatcher::lose(PushWatch& w, long long now)
{
    w.connection.leave();
    w.state = WATCH_WAITING;
    w.openAt = now + w.backoff;
    if (w.lastReconnectLogin != 0 && w.openAt < w.lastReconnectLogin + PUSH_LOGIN_SPACING_MILLISECONDS)
        w.openAt = w.lastReconnectLogin + PUSH_LOGIN_SPACING_MILLISECONDS;
    w.backoff = w.backoff * 2 < PUSH_BACKOFF_LAST_MILLISECONDS ? w.backoff * 2 : PUSH_BACKOFF_LAST_MILLISECONDS;
    w.newsDue = 0;
    w.requested = false;
}

// Opened and logged in as a check does: with the password, or with the
// account's access token, which a server's refusal has refreshed and tried
// once more in a new conversation. No token, no connection.
int PushWatcher::openAndLogIn(PushWatch& w, bool reconnect)
{
    std::unique_lock<std::mutex> inUse(accountUse, std::defer_lock);
    if (w.tokens != nullptr) {
        inUse.lock();
        std::lock_guard<std::mutex> guard(lock);
        if (requests & (REQUEST_FORGET | REQUEST_STOP)) return LOGIN_LOST;
    }
    ImapConnection& c = w.connection;
    for (int attempt = 0;; attempt++) {
        if (w.tokens != nullptr) {
            int failure = FAILURE_NONE;
            if (!w.tokens->obtainAccessToken(attempt > 0, &failure))
                return failure == FAILURE_SIGN_IN_REFUSED ? LOGIN_REFUSED : LOGIN_LOST;
        }
        snprintf(c.certificatePin, sizeof c.certificatePin, "%s", w.certificatePin);
        if (c.open(w.host, w.port, w.security, PUSH_STEP_SECONDS) != 1 || c.connectAndGreet() <= 0)
            return refusal(c.failure) ? LOGIN_REFUSED : LOGIN_LOST;
        if (reconnect) w.lastReconnectLogin = steadyMilliseconds();
        c.conversationEnd = stepEnd(steadyMilliseconds());
        if (w.tokens != nullptr && c.authenticated) return LOGIN_DONE;
        c.capabilitiesKnown = 0;
        int loggedIn = w.tokens == nullptr ? c.login(w.userId, w.password) : authenticateImapWithToken(*w.tokens, c);
        if (loggedIn == 1) return LOGIN_DONE;
        if (loggedIn < 0) return refusal(c.failure) ? LOGIN_REFUSED : LOGIN_LOST;
        if (w.tokens == nullptr || attempt == 1 || c.failure == FAILURE_NO_OAUTH_MECHANISM) return LOGIN_REFUSED;
        w.tokens->forgetAccessToken();
        c.logout();
        c.close();
    }
}

// As a check opens its conversation: the same security, certificate check
// (against the account's pinned certificate where it has one)
// and login; then the capabilities after the login (the server may list
// more once the user is known), EXAMINE of the first folder and IDLE.
void PushWatcher::openWatch(PushWatch& w, long long now)
{
    if (w.unusable) {
        giveUp(w, PUSH_REFUSED);
        return;
    }
    ImapConnection& c = w.connection;
    bool reconnect = w.tried && !w.requested;
    w.tried = true;
    int login = openAndLogIn(w, reconnect);
    if (login != LOGIN_DONE) {
        if (login == LOGIN_REFUSED) giveUp(w, PUSH_REFUSED);
        else lose(w, steadyMilliseconds());
        return;
    }
    c.conversationEnd = stepEnd(steadyMilliseconds());
    if (!c.capabilitiesKnown && c.capability() < 0) {
        lose(w, steadyMilliseconds());
        return;
    }
    if (!(c.capabilities & IMAP_CAPABILITY_IDLE)) {
        c.logout();
        giveUp(w, PUSH_UNSUPPORTED);
        return;
    }
    c.conversationEnd = stepEnd(steadyMilliseconds());
    FolderState state;
    int opened = c.examine(w.folder, &state);
    if (opened == 0) {
        c.logout();
        giveUp(w, PUSH_REFUSED);
        return;
    }
    if (opened < 0) {
        lose(w, steadyMilliseconds());
        return;
    }
    unsigned changesBefore = c.folderChanges;
    c.conversationEnd = stepEnd(steadyMilliseconds());
    int idling = c.idle();
    if (idling == 0) {
        c.logout();
        giveUp(w, PUSH_UNSUPPORTED);
        return;
    }
    if (idling < 0) {
        lose(w, steadyMilliseconds());
        return;
    }
    now = steadyMilliseconds();
    bool moved = w.haveExamined && (state.uidValidity != w.examined.uidValidity ||
                                    state.uidNext != w.examined.uidNext || state.exists != w.examined.exists);
    w.examined = state;
    w.haveExamined = true;
    w.state = WATCH_IDLE;
    w.requested = false;
    w.backoff = PUSH_BACKOFF_FIRST_MILLISECONDS;
    w.idleSince = now;
    w.heardAt = now;
    w.changesSeen = changesBefore;
    c.conversationEnd = now + PUSH_SILENCE_MILLISECONDS + PUSH_REIDLE_MILLISECONDS + PUSH_STEP_SECONDS * 1000LL;
    if (moved || w.newsOnIdle) {
        w.newsOnIdle = false;
        w.changesSeen = c.folderChanges;
        report(w.index, PUSH_NEWS);
        return;
    }
    noteChanges(w, now);
}

void PushWatcher::reidle(PushWatch& w, long long now)
{
    ImapConnection& c = w.connection;
    c.conversationEnd = stepEnd(now);
    if (c.done() != 1) {
        lose(w, steadyMilliseconds());
        return;
    }
    c.conversationEnd = stepEnd(steadyMilliseconds());
    if (c.idle() != 1) {
        lose(w, steadyMilliseconds());
        return;
    }
    now = steadyMilliseconds();
    w.idleSince = now;
    w.heardAt = now;
    c.conversationEnd = now + PUSH_SILENCE_MILLISECONDS + PUSH_REIDLE_MILLISECONDS + PUSH_STEP_SECONDS * 1000LL;
}

void PushWatcher::readWatch(PushWatch& w, long long now)
{
    if (w.connection.readIdle() < 0) {
        lose(w, now);
        return;
    }
    w.heardAt = now;
    noteChanges(w, now);
}

// Changes give one report a quiet while after the last of them, or a few
// quiet whiles after the first where they keep coming.
void PushWatcher::noteChanges(PushWatch& w, long long now)
{
    ImapConnection& c = w.connection;
    if (c.folderChanges == w.changesSeen) return;
    w.changesSeen = c.folderChanges;
    if (w.newsDue == 0) w.firstChange = now;
    w.newsDue = now + PUSH_QUIET_MILLISECONDS;
    if (w.newsDue > w.firstChange + 5LL * PUSH_QUIET_MILLISECONDS) w.newsDue = w.firstChange + 5LL * PUSH_QUIET_MILLISECONDS;
}

void PushWatcher::service(PushWatch& w, bool readable, long long now)
{
    if (w.state == WATCH_WAITING) {
        if (now >= w.openAt) openWatch(w, now);
        return;
    }
    if (w.state != WATCH_IDLE) return;
    ImapConnection& c = w.connection;
    if (readable || c.readPending() || (c.responseDue() != 0 && now >= c.responseDue())) readWatch(w, now);
    if (w.state != WATCH_IDLE) return;
    if (w.newsDue != 0 && now >= w.newsDue) {
        w.newsDue = 0;
        report(w.index, PUSH_NEWS);
    }
    if (now >= w.heardAt + PUSH_SILENCE_MILLISECONDS) {
        lose(w, now);
        return;
    }
    if (now >= w.idleSince + PUSH_REIDLE_MILLISECONDS) {
        reidle(w, now);
        if (w.state == WATCH_IDLE) noteChanges(w, steadyMilliseconds());
    }
}

long long PushWatcher::nextDeadline(const PushWatch& w) const
{
    if (w.state == WATCH_WAITING) return w.openAt;
    if (w.state != WATCH_IDLE) return steadyMilliseconds() + FAR_AWAY;
    if (w.connection.readPending()) return 0;
    long long next = w.idleSince + PUSH_REIDLE_MILLISECONDS;
    long long silent = w.heardAt + PUSH_SILENCE_MILLISECONDS;
    if (silent < next) next = silent;
    if (w.newsDue != 0 && w.newsDue < next) next = w.newsDue;
    long long due = w.connection.responseDue();
    if (due != 0 && due < next) next = due;
    return next;
}

// One select over the wake socket and every idle connection, until the
// nearest deadline of them all.
void PushWatcher::run()
{
    bool readable[PUSH_ACCOUNTS_MOST] = {};
    while (serveRequests()) {
        long long now = steadyMilliseconds();
        for (int i = 0; i < PUSH_ACCOUNTS_MOST; i++) {
            if (watches[i] != nullptr) service(*watches[i], readable[i], now);
            readable[i] = false;
        }
        fd_set set;
        FD_ZERO(&set);
        FD_SET(wakeReceive, &set);
        SOCKET widest = wakeReceive;
        now = steadyMilliseconds();
        long long nearest = now + FAR_AWAY;
        for (PushWatch* w : watches) {
            if (w == nullptr) continue;
            long long next = nextDeadline(*w);
            if (next < nearest) nearest = next;
            SOCKET sock = w->connection.sock;
            if (w->state != WATCH_IDLE || !socketFitsSet(sock)) continue;
            FD_SET(sock, &set);
            if (sock > widest) widest = sock;
        }
        long long wait = nearest > now ? nearest - now : 0;
        timeval timeout;
        timeout.tv_sec = (long)(wait / 1000);
        timeout.tv_usec = (long)(wait % 1000) * 1000;
        if (socketSelect(widest, &set, nullptr, &timeout) <= 0) continue;
        for (int i = 0; i < PUSH_ACCOUNTS_MOST; i++) {
            PushWatch* w = watches[i];
            readable[i] = w != nullptr && w->state == WATCH_IDLE && socketFitsSet(w->connection.sock) &&
                          FD_ISSET(w->connection.sock, &set);
        }
    }
}
