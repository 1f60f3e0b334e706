// A TLS channel that carries the conversation in the clear, linked into
// test_imap_starttls in place of the build's own: the handshake is a line
// "[handshake]" that the scripted server can expect, so that a test sees
// where TLS would have begun and what the client sent on either side of it.
#include "net/tls_channel.h"
#include "net/transport.h"

TlsChannel::TlsChannel() : running(false), certificate() {}

TlsChannel::~TlsChannel() {}

int TlsChannel::start(SOCKET sock, const char*, const char*)
{
    static const char handshake[] = "[handshake]\r\n";
    if (socketSend(sock, handshake, sizeof handshake - 1) != (int)sizeof handshake - 1) return FAILURE_TLS_HANDSHAKE;
    running = true;
    return FAILURE_NONE;
}

int TlsChannel::send(SOCKET sock, const char* data, int length, int timeoutSeconds)
{
    if (!running || !waitSocket(sock, true, timeoutSeconds * 1000)) return -1;
    int sent = socketSend(sock, data, length);
    return sent == SOCKET_ERROR ? -1 : sent;
}

int TlsChannel::recv(SOCKET sock, char* destination, int capacity, int timeoutSeconds)
{
    if (!running || !waitSocket(sock, false, timeoutSeconds * 1000)) return -1;
    int received = socketRecv(sock, destination, capacity);
    return received == SOCKET_ERROR ? -1 : received;
}

void TlsChannel::end()
{
    running = false;
}
