// The loopback end of a sign-in: a socket on 127.0.0.1, on a port the system
// picks, that takes the one request the browser brings back from the
// provider, answers it with a short page and is closed, so that no later
// request reaches it. Everything else that comes meanwhile (a browser's
// request for an icon, a connection it opens ahead and never uses) is
// answered or dropped without ending the wait.
#pragma once

#include <atomic>

#include "net/socket_shim.h"
#include "oauth/authorization.h"

enum RedirectWait {
    LISTEN_CODE = 0,
    LISTEN_REFUSED,
    LISTEN_WRONG_STATE,
    LISTEN_TIMED_OUT,
    LISTEN_CANCELLED,
    LISTEN_FAILED,
};

// Connections the listener holds at once; a new one beyond them closes the
// oldest.
const int REDIRECT_CONNECTIONS = 8;
// Far more than a browser sends with the longest code.
const int REDIRECT_REQUEST_SIZE = 16384;
// How often a wait looks at its cancellation.
const int REDIRECT_POLL_MILLISECONDS = 100;

struct RedirectConnection {
    SOCKET sock;
    int length;
    char request[REDIRECT_REQUEST_SIZE];
};

class RedirectListener {
public:
    // The port, once open has succeeded.
    int port;

    RedirectListener();
    ~RedirectListener();
    // Binds 127.0.0.1 on a free port and listens; 0 when it could not.
    int open();
    // Waits until the redirect with this state comes (LISTEN_CODE, with the
    // code, or LISTEN_REFUSED, with the provider's error), a redirect with
    // another comes (LISTEN_WRONG_STATE), the milliseconds pass, cancelled is
    // set, or the socket fails; each of them closes the listener.
    int wait(const char* state, long long milliseconds, const std::atomic<int>& cancelled, Redirect* redirect);
    void close();

private:
    SOCKET listening;
    RedirectConnection connections[REDIRECT_CONNECTIONS];
    int connectionCount;

    void accept();
    void drop(int index);
    // What the request on connection index has become: REDIRECT_INCOMPLETE
    // while it is not whole and still open.
    int receive(int index, const char* state, Redirect* redirect);
};
