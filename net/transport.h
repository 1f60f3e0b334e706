// The one transport under both mail protocols: a socket whose every send
// and receive is timed, within a bound for the whole conversation, the
// bytes read ahead of the protocol, and TLS once it has started.
#pragma once

#include "base/login_limits.h"
#include "net/conversation_failure.h"
#include "net/socket_shim.h"
#include "net/tls_channel.h"

const int IO_TIMEOUT_SECONDS = 5;
// How long a connect may take: a host that drops the handshake would
// otherwise hold it for the system's own minutes-long attempt.
const int CONNECT_TIMEOUT_SECONDS = 10;
// The bytes read ahead of the protocol: the tail of one chunk of a
// protocol's buffer at most.
const int READ_AHEAD_SIZE = 256;

// What a whole conversation may take, from the connect to the last reply:
// a server that answers every reply just within its limits still cannot
// hold a check (or the settings program's Test) longer than the first, nor
// a quick view, whose message may be large, longer than the second. Set in
// net/conversation_bounds.cpp; a test program may link shorter ones.
extern const int CHECK_CONVERSATION_SECONDS;
extern const int VIEW_CONVERSATION_SECONDS;

// How a conversation is protected: in the clear, TLS after the protocol's
// own command for it (STLS, STARTTLS), or TLS from the first byte.
enum Security { SECURITY_NONE = 0, SECURITY_STLS = 1, SECURITY_SSL = 2 };

sockaddr_in resolveAddress(const char* host, unsigned short port);

// Milliseconds of a clock that only goes forward.
long long steadyMilliseconds();

// Waits until the socket is ready for a send or a receive; false on
// time-out or failure.
bool waitSocket(SOCKET sock, bool forWrite, int milliseconds);

class Transport {
public:
    SOCKET sock;
    sockaddr_in serverAddress;
    // Set when the connection never opened, when a command did not go out
    // whole or a reply did not come whole (time-out, closed connection or
    // error): what the server sends next belongs to no command we can match,
    // so the conversation ends and no command is sent. Cleared by open.
    int lost;
    // Bytes that came behind the end of a reply in the same receive: the
    // start of the next reply, which a pipelining server sends back to back.
    // Emptied by open.
    char unread[READ_AHEAD_SIZE];
    int unreadLength;
    // How this conversation is protected, and the name its certificate
    // must carry; set by open.
    int security;
    char peerName[HOST_TEXT_SIZE];
    // The one certificate this conversation trusts (64 hex digits), in place
    // of a chain to a trusted root that names the host; empty for none.
    // Set by the caller before open, which keeps it.
    char certificatePin[CERTIFICATE_PIN_SIZE];
    // Why the conversation failed, when it did (ConversationFailure).
    // Cleared by open.
    int failure;
    // Carries the conversation once TLS has started; sendTimed and
    // recvTimed go through it then.
    TlsChannel tls;
    // When the conversation's bound runs out (steadyMilliseconds); set by
    // open. No send or receive waits past it, and none is made after it.
    long long conversationEnd;

    Transport();

    // Resolves the host and makes the socket; the conversation's bound
    // starts here. 0 when there is no socket.
    int openTransport(const char* host, unsigned short port, int security, int conversationSeconds);
    int createSocket(int type);
    int connectTo(const sockaddr_in* address);
    // The connect, and the handshake where TLS starts at the first byte;
    // 0, with the conversation lost and failure set, when either failed.
    int connectServer();
    // The handshake on the connected socket and the certificate check;
    // 1 when TLS carries the conversation from now on.
    int startTls();
    // The milliseconds that a wait of timeoutSeconds may last within the
    // conversation's bound; 0 once the bound has run out.
    int waitWithinBound(int timeoutSeconds) const;
    int sendTimed(const char* data, int length, int timeoutSeconds);
    int recvTimed(char* destination, int capacity, int timeoutSeconds);
    int sendAll(const char* data, int length, int timeoutSeconds);
    // One send of what the socket takes at once, waiting for nothing: the
    // bytes sent, 0 when it takes none now, -1 on failure.
    int sendWithoutWaiting(const char* data, int length);
    int close();
    // recvTimed, but the bytes kept behind the last reply come first.
    int receive(char* destination, int capacity, int timeoutSeconds);
    // Puts bytes that follow a reply's end back in front of what receive
    // gives next.
    void keepUnread(const char* bytes, int length);
};
