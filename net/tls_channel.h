// TLS under the protocols: the handshake on a connected socket, the
// server's certificate judged by this program, and the records that carry
// the conversation. Schannel on Windows; a build without it
// (tls_channel_none.cpp) refuses every handshake.
#pragma once

#include "net/certificate_pin.h"
#include "net/conversation_failure.h"
#include "net/socket_shim.h"

#ifdef _WIN32
#define SECURITY_WIN32
#include <security.h>
#include <wincrypt.h>
#endif

// What the system's chain and policy checks found, as this program judges
// them: FAILURE_NONE only for a chain without any error that the SSL policy
// accepts for the host.
int certificateVerdict(unsigned long chainErrors, unsigned long policyError);

#ifdef _WIN32
// The server's certificate as the system's chain building (for server
// authentication, against the trusted roots) and its SSL policy for host
// find it, judged by certificateVerdict: for every server this program
// talks to, whoever made the connection.
int judgeServerCertificate(PCCERT_CONTEXT certificate, const char* host);
#endif

// Bounds of the handshake, beside the wait of each single receive.
const int TLS_HANDSHAKE_SECONDS = 15;
const int TLS_HANDSHAKE_LIMIT = 65536;       // bytes received in all
// One whole record: 16 KiB of data and the most that a cipher adds.
const int TLS_RECORD_ROOM = 16384 + 2048 + 64;
const int TLS_SEND_ROOM = 1024;

class TlsChannel {
public:
    TlsChannel();
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    bool active() const { return running; }
    // Whether bytes have come that recv would give without a wait on the
    // socket: decrypted and not yet taken, or received behind the records
    // decrypted so far. A wait on the socket does not see them.
#ifdef _WIN32
    bool pending() const { return running && (plainLength > 0 || extraLength > 0); }
#else
    bool pending() const { return false; }
#endif
    // Handshake over the connected socket and the certificate check for
    // host, or against pin (64 hex digits) where it is not empty;
    // FAILURE_NONE when the channel carries the conversation, else the
    // reason (and nothing more may go over the socket).
    int start(SOCKET sock, const char* host, const char* pin);
    // The certificate of the last handshake that showed one; kept after
    // end, for the caller to show whatever the outcome.
    const ServerCertificate& lastCertificate() const { return certificate; }
    // As Transport::sendTimed and recvTimed: the time-out bounds the
    // whole call, however many records or socket calls it takes.
    int send(SOCKET sock, const char* data, int length, int timeoutSeconds);
    int recv(SOCKET sock, char* destination, int capacity, int timeoutSeconds);
    void end();

private:
    bool running;
    ServerCertificate certificate;
#ifdef _WIN32
    int handshake(SOCKET sock, const char* host, long long deadline);
    int readRecordBytes(SOCKET sock, long long deadline);
    int decryptNext();
    int checkCertificate(const char* host, const char* pin);
    // Moves the bytes behind the records decrypted so far to the front of
    // incoming, as all that it holds.
    void keepExtraOnly();

    CredHandle credentials;
    CtxtHandle context;
    bool haveCredentials;
    bool haveContext;
    bool closed;
    bool tls13;
    SecPkgContext_StreamSizes sizes;
    // Received bytes not yet decrypted start at incoming + pending; the
    // plain text decrypted last lies at plain, plainLength bytes.
    char incoming[TLS_RECORD_ROOM];
    int incomingLength;
    char* plain;
    int plainLength;
    char* extra;
    int extraLength;
    char outgoing[TLS_SEND_ROOM];
    char peer[256];
#endif
};
