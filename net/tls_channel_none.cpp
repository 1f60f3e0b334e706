// A build without a TLS library: every handshake is refused, so that an
// account that asks for TLS fails instead of talking in the clear.
#include "net/tls_channel.h"

TlsChannel::TlsChannel() : running(false), certificate() {}

TlsChannel::~TlsChannel() {}

int TlsChannel::start(SOCKET, const char*, const char*)
{
    return FAILURE_TLS_UNAVAILABLE;
}

int TlsChannel::send(SOCKET, const char*, int, int)
{
    return -1;
}

int TlsChannel::recv(SOCKET, char*, int, int)
{
    return -1;
}

void TlsChannel::end()
{
    running = false;
}
