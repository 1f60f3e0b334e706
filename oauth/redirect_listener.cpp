/*
 * Runs a small single-threaded HTTP server on the loopback address until one request settles the
 * sign-in. open must succeed before wait, which multiplexes the listening socket and the held
 * connections with select. Readable connections go through receive, which gathers bytes until
 * parseRedirectRequest can judge them, answers and drops the connection. The connections array is
 * packed and ordered oldest first, which drop and accept both rely on. Whatever way wait ends, it
 * closes everything, so another wait needs another open.
 */
#include "oauth/redirect_listener.h"

#include <cstdio>
#include <cstring>

#include "net/transport.h"

#ifdef _WIN32
// Winsock's getsockname takes an int for the length where POSIX takes a socklen_t.
typedef int AddressLength;
#define SHUT_WR SD_SEND
#else
typedef socklen_t AddressLength;
#endif

// How long the answer may take to go out to a browser that reads nothing.
static const int ANSWER_MILLISECONDS = 2000;

static const char PAGE_HEAD[] =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quorvane</title></head><body><p>";
static const char PAGE_TAIL[] = "</p></body></html>";

struct Answer {
    int kind;
    const char* status;
    // May take the provider's error (%s).
    const char* text;
};

// sendAnswer falls back to the last row for a kind that has none, so the bad request must stay
// last.
static const Answer ANSWERS[] = {
    {REDIRECT_CODE, "200 OK", "Quorvane has the sign-in. You can close this window."},
    {REDIRECT_REFUSED, "200 OK", "The sign-in was refused (%s). You can close this window."},
    {REDIRECT_WRONG_STATE, "400 Bad Request",
     "This is not the sign-in that Quorvane started: start it again from its settings. You can close this "
     "window."},
    {REDIRECT_NOT_FOUND, "404 Not Found", "Not found."},
    {REDIRECT_BAD_REQUEST, "400 Bad Request", "Bad request."},
};

static void sendAnswer(SOCKET sock, int kind, const char* error)
{
    const Answer* answer = &ANSWERS[sizeof ANSWERS / sizeof ANSWERS[0] - 1];
    for (const Answer& each : ANSWERS)
        if (each.kind == kind) answer = &each;
    char text[256];
    // Only the refusal has a %s; printf functions ignore the spare argument for the others. The
    // error needs no HTML escaping because Redirect limits it to letters, digits, "_", "-" and
    // ".".
    snprintf(text, sizeof text, answer->text, error);
    char page[512];
    // snprintf returns the uncut length, so Content-Length is right only while page holds
    // everything: 88 characters of head, at most 255 of text and 18 of tail make 361 of the 512.
    int pageLength = snprintf(page, sizeof page, "%s%s%s", PAGE_HEAD, text, PAGE_TAIL);
    char message[1024];
    int length = snprintf(message, sizeof message,
                          "HTTP/1.1 %s\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: %d\r\n"
                          "Cache-Control: no-store\r\nConnection: close\r\n\r\n%s",
                          answer->status, pageLength, page);
    // One deadline covers all the partial sends, so a browser that reads slowly cannot restart the
    // time with each piece.
    long long end = steadyMilliseconds() + ANSWER_MILLISECONDS;
    for (int sent = 0; sent < length;) {
        long long left = end - steadyMilliseconds();
        if (left <= 0 || !waitSocket(sock, true, static_cast<int>(left))) break;
        int now = send(sock, message + sent, length - sent, SEND_FLAGS);
        if (now <= 0) break;
        sent += now;
    }
    shutdown(sock, SHUT_WR);
}

RedirectListener::RedirectListener() : port(0), listening(INVALID_SOCKET), connectionCount(0) {}

RedirectListener::~RedirectListener()
{
    close();
}

int RedirectListener::open()
{
    close();
    listening = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listening == INVALID_SOCKET) return 0;
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname then reads back the port that the redirect URI
    // must carry.
    address.sin_port = 0;
    AddressLength length = sizeof address;
    if (!socketFitsSet(listening) || socketSetBlocking(listening, 0) != 0 ||
        bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listening, SOMAXCONN) != 0 ||
        getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close();
        return 0;
    }
    port = ntohs(address.sin_port);
    return 1;
}

void RedirectListener::close()
{
    while (connectionCount > 0) drop(0);
    if (listening != INVALID_SOCKET) closesocket(listening);
    listening = INVALID_SOCKET;
}

// Closes the gap to keep the order of age. Later connections move down one index, so a reference
// or index to them is stale afterwards.
void RedirectListener::drop(int index)
{
    closesocket(connections[index].sock);
    --connectionCount;
    memmove(&connections[index], &connections[index + 1],
            (connectionCount - index) * sizeof connections[0]);
}

// Every connection that waits, so that a browser's many at once do not
// fill the backlog, whose overflow a client retries only a second later.
void RedirectListener::accept()
{
    // The listening socket is non-blocking, so the loop normally ends when none waits; the cap of
    // 16 lets wait get back to its deadline under a steady stream.
    for (int taken = 0; taken < 2 * REDIRECT_CONNECTIONS; ++taken) {
        SOCKET sock = ::accept(listening, nullptr, nullptr);
        if (sock == INVALID_SOCKET) return;
        if (!socketFitsSet(sock) || socketSetBlocking(sock, 0) != 0) {
            closesocket(sock);
            continue;
        }
        if (connectionCount == REDIRECT_CONNECTIONS) drop(0);
        RedirectConnection& connection = connections[connectionCount++];
        connection.sock = sock;
        connection.length = 0;
    }
}

// The kinds that finish a wait and what wait returns for them; receive and wait both use this
// table, so they agree on when the listener closes.
static const struct {
    int kind;
    int outcome;
} ENDINGS[] = {
    {REDIRECT_CODE, LISTEN_CODE},
    {REDIRECT_REFUSED, LISTEN_REFUSED},
    {REDIRECT_WRONG_STATE, LISTEN_WRONG_STATE},
};

static bool endsTheWait(int kind)
{
    for (const auto& ending : ENDINGS)
        if (ending.kind == kind) return true;
    return false;
}

int RedirectListener::receive(int index, const char* state, Redirect* redirect)
{
    RedirectConnection& connection = connections[index];
    // More than 0 here, because a connection that fills its buffer without a whole request is
    // answered and dropped below.
    int room = REDIRECT_REQUEST_SIZE - connection.length;
    int got = recv(connection.sock, connection.request + connection.length, room, 0);
    if (got <= 0) {
        drop(index);
        // Any kind outside ENDINGS would do: it tells wait to carry on with the other connections.
        return REDIRECT_NOT_FOUND;
    }
    connection.length += got;
    int kind = parseRedirectRequest(connection.request, connection.length, state, redirect);
    if (kind == REDIRECT_INCOMPLETE && connection.length < REDIRECT_REQUEST_SIZE) return kind;
    if (kind == REDIRECT_INCOMPLETE) kind = REDIRECT_BAD_REQUEST;
    // The sign-in ends with this request: no other connection may come in
    // while the browser is shown its page.
    if (endsTheWait(kind)) {
        closesocket(listening);
        listening = INVALID_SOCKET;
    }
    sendAnswer(connection.sock, kind, redirect->error);
    drop(index);
    return kind;
}


int RedirectListener::wait(const char* state, long long milliseconds, const std::atomic<int>& cancelled,
                           Redirect* redirect)
{
    long long end = steadyMilliseconds() + milliseconds;
    int outcome = LISTEN_FAILED;
    while (listening != INVALID_SOCKET) {
        long long left = end - steadyMilliseconds();
        if (cancelled.load()) outcome = LISTEN_CANCELLED;
        // Comes after the cancellation check, so a wait that is both cancelled and out of time
        // reports the timeout.
        if (left <= 0) outcome = LISTEN_TIMED_OUT;
        if (cancelled.load() || left <= 0) break;
        // select overwrites the set with the ready sockets, so it is built afresh on each round.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listening, &readable);
        SOCKET widest = listening;
        for (int i = 0; i < connectionCount; ++i) {
            FD_SET(connections[i].sock, &readable);
            if (connections[i].sock > widest) widest = connections[i].sock;
        }
        if (left > REDIRECT_POLL_MILLISECONDS) left = REDIRECT_POLL_MILLISECONDS;
        // At most 100 ms, or 100000 microseconds, which stays below the full second that tv_usec
        // may not reach.
        timeval pause = {0, static_cast<int>(left) * 1000};
        int ready = select(SELECT_WIDTH(widest), &readable, nullptr, nullptr, &pause);
        if (ready < 0) break;
        // Backwards, because receive may drop connection i, which shifts only those already
        // visited.
        for (int i = connectionCount - 1; i >= 0; --i) {
            if (!FD_ISSET(connections[i].sock, &readable)) continue;
            int kind = receive(i, state, redirect);
            for (const auto& ending : ENDINGS) {
                if (ending.kind != kind) continue;
                close();
                return ending.outcome;
            }
        }
        // Last, since accept may drop the oldest connection and add new ones that this round's set
        // knows nothing of.
        if (FD_ISSET(listening, &readable)) accept();
    }
    close();
    return outcome;
}
