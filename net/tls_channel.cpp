// Schannel. Wine checks no certificate and offers old protocols by default,
// so the protocols are named and the certificate is judged here.
#include "net/tls_channel.h"

#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>
#include <wincrypt.h>

#include <stdio.h>
#include <string.h>

#include "net/transport.h"

namespace {

// ISC_REQ_ALLOCATE_MEMORY makes Schannel allocate each outgoing token, which handshake must give
// back with FreeContextBuffer. ISC_REQ_MANUAL_CRED_VALIDATION leaves the server's certificate
// unjudged during the handshake; checkCertificate does that afterwards.
const unsigned long REQUESTS = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                               ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                               ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                               ISC_REQ_MANUAL_CRED_VALIDATION;
// SCH_CRED_NO_DEFAULT_CREDS keeps Schannel from picking a client certificate of the user by
// itself.
const DWORD CREDENTIAL_FLAGS = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS |
                               SCH_USE_STRONG_CRYPTO;
// Used twice: its complement is what SCH_CREDENTIALS disables, and start tests the negotiated
// protocol against it.
const DWORD ACCEPTED_PROTOCOLS = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
// Schannel has TLS 1.3 from Windows Server 2022 and Windows 11 on.
const DWORD FIRST_BUILD_WITH_TLS13 = 20348;

// An operation sets one deadline and asks this before each wait, so all its waits share one
// allowance. A deadline already past gives 0, not a negative wait.
int remainingMilliseconds(long long deadline)
{
    long long left = deadline - steadyMilliseconds();
    return left > 0 ? (int)left : 0;
}

// The whole of data, within the deadline.
bool sendRaw(SOCKET sock, const char* data, int length, long long deadline)
{
    int sent = 0;
    // A send may take part of the data: when 700 of 1000 bytes went out, the next round waits
    // again and sends the remaining 300 from offset 700.
    while (sent < length) {
        if (!waitSocket(sock, true, remainingMilliseconds(deadline))) return false;
        int n = socketSend(sock, data + sent, length - sent);
        if (n == SOCKET_ERROR || n <= 0) return false;
        sent += n;
    }
    return true;
}

// RtlGetVersion is looked up at run time because it reports the real system version, where the
// documented version calls may answer according to the program's manifest. If anything fails the
// answer is false, which leads to TLS 1.2.
bool systemHasTls13()
{
    typedef LONG(WINAPI * GetVersionCall)(OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr) return false;
    GetVersionCall getVersion = (GetVersionCall)(void*)GetProcAddress(ntdll, "RtlGetVersion");
    if (getVersion == nullptr) return false;
    OSVERSIONINFOW version;
    memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    if (getVersion(&version) != 0) return false;
    // Windows 11 still reports major version 10, so the build number decides: 10 with build 20347
    // gives false, with 20348 true.
    return version.dwMajorVersion > 10 ||
           (version.dwMajorVersion == 10 && version.dwBuildNumber >= FIRST_BUILD_WITH_TLS13);
}

// TLS 1.3 needs SCH_CREDENTIALS, which names what is disabled; Wine ignores
// its protocol settings, so it is used only where the system has TLS 1.3,
// and everything else gets SCHANNEL_CRED with TLS 1.2 alone.
bool acquireCredentials(CredHandle* credentials)
{
    TimeStamp expiry;
    if (systemHasTls13()) {
        TLS_PARAMETERS parameters;
        memset(&parameters, 0, sizeof parameters);
        // This structure names what is off, so every protocol bit except those of TLS 1.2 and 1.3
        // is set.
        parameters.grbitDisabledProtocols = (DWORD)~ACCEPTED_PROTOCOLS;
        SCH_CREDENTIALS newer;
        memset(&newer, 0, sizeof newer);
        newer.dwVersion = SCH_CREDENTIALS_VERSION;
        newer.dwFlags = CREDENTIAL_FLAGS;
        newer.cTlsParameters = 1;
        newer.pTlsParameters = &parameters;
        if (AcquireCredentialsHandleA(nullptr, (SEC_CHAR*)UNISP_NAME_A, SECPKG_CRED_OUTBOUND, nullptr,
                                      &newer, nullptr, nullptr, credentials, &expiry) == SEC_E_OK)
            return true;
    }
    // Also reached when the newer structure was refused, so such a system still gets TLS 1.2.
    SCHANNEL_CRED older;
    memset(&older, 0, sizeof older);
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    older.dwFlags = CREDENTIAL_FLAGS;
    return AcquireCredentialsHandleA(nullptr, (SEC_CHAR*)UNISP_NAME_A, SECPKG_CRED_OUTBOUND, nullptr,
                                     &older, nullptr, nullptr, credentials, &expiry) == SEC_E_OK;
}

// The SHA-256 of the certificate as the server sent it (its DER).
bool hashCertificate(PCCERT_CONTEXT certificate, unsigned char hash[CERTIFICATE_HASH_SIZE])
{
    // Goes in as the room in hash and comes back as the bytes written; any other length than 32
    // counts as a failure.
    DWORD size = CERTIFICATE_HASH_SIZE;
    return CryptHashCertificate2(L"SHA256", 0, nullptr, certificate->pbCertEncoded, certificate->cbCertEncoded,
                                 hash, &size) &&
           size == (DWORD)CERTIFICATE_HASH_SIZE;
}

void formDate(const FILETIME& time, char text[CERTIFICATE_DATE_SIZE])
{
    SYSTEMTIME parts;
    if (!FileTimeToSystemTime(&time, &parts)) {
        snprintf(text, CERTIFICATE_DATE_SIZE, "?");
        return;
    }
    snprintf(text, CERTIFICATE_DATE_SIZE, "%04u-%02u-%02u %02u:%02u UTC", parts.wYear, parts.wMonth, parts.wDay,
             parts.wHour, parts.wMinute);
}

void formName(CERT_NAME_BLOB* name, char text[CERTIFICATE_NAME_SIZE])
{
    // The count returned includes the NUL, so 1 means an empty name.
    if (CertNameToStrA(X509_ASN_ENCODING, name, CERT_X500_NAME_STR, text, CERTIFICATE_NAME_SIZE) <= 1)
        snprintf(text, CERTIFICATE_NAME_SIZE, "(no name)");
}

// The facts are zeroed first and seen is set last, so after a failed hash seen stays 0 and the
// texts stay empty.
bool describe(PCCERT_CONTEXT certificate, ServerCertificate* facts)
{
    memset(facts, 0, sizeof *facts);
    if (!hashCertificate(certificate, facts->hash)) return false;
    formName(&certificate->pCertInfo->Subject, facts->subject);
    formName(&certificate->pCertInfo->Issuer, facts->issuer);
    formDate(certificate->pCertInfo->NotBefore, facts->validFrom);
    formDate(certificate->pCertInfo->NotAfter, facts->validTo);
    // A null time means now; the call gives -1 before the validity period, 1 after it and 0 within
    // it.
    facts->validNow = CertVerifyTimeValidity(nullptr, certificate->pCertInfo) == 0;
    facts->seen = 1;
    return true;
}

}  // namespace

// Asks the system two questions: whether a chain can be built to a trusted root for server
// authentication, and whether the SSL policy accepts that chain for this host. The two error
// values go to certificateVerdict, which turns them into one failure. When no chain can be built
// at all, the certificate counts as untrusted.
int judgeServerCertificate(PCCERT_CONTEXT certificate, const char* host)
{
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA chainPara;
    memset(&chainPara, 0, sizeof chainPara);
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The certificate's own store is passed along because it holds the intermediate certificates
    // the server sent, which the chain may need.
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara, 0,
                                 nullptr, &chain))
        return FAILURE_CERT_UNTRUSTED;

    wchar_t wideHost[256];
    if (MultiByteToWideChar(CP_ACP, 0, host, -1, wideHost, 256) == 0) wideHost[0] = L'\0';
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA sslPara;
    memset(&sslPara, 0, sizeof sslPara);
    sslPara.cbSize = sizeof sslPara;
    sslPara.dwAuthType = AUTHTYPE_SERVER;
    sslPara.pwszServerName = wideHost;
    CERT_CHAIN_POLICY_PARA policyPara;
    memset(&policyPara, 0, sizeof policyPara);
    policyPara.cbSize = sizeof policyPara;
    policyPara.pvExtraPolicyPara = &sslPara;
    CERT_CHAIN_POLICY_STATUS policy;
    memset(&policy, 0, sizeof policy);
    policy.cbSize = sizeof policy;
    unsigned long policyError = 0;
    // A false return means that the policy could not be checked, not that it was met, so it is
    // turned into an error; otherwise the zeroed status would read as success.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &policy))
        policyError = (unsigned long)CERT_E_UNTRUSTEDROOT;
    else
        policyError = policy.dwError;
    // Copied out here because the chain owns this status and is freed next.
    unsigned long chainErrors = chain->TrustStatus.dwErrorStatus;

    CertFreeCertificateChain(chain);
    return certificateVerdict(chainErrors, policyError);
}

// With a pin the certificate's hash and time decide, and the chain and its
// name are not asked; without one the system's chain and policy do.
int TlsChannel::checkCertificate(const char* host, const char* pin)
{
    unsigned char pinned[CERTIFICATE_HASH_SIZE];
    // A pin that does not parse ends the start with FAILURE_SETTINGS; falling back on the chain
    // would silently replace the check the account asked for.
    bool hasPin = pin[0] != '\0';
    if (hasPin && !parseCertificatePin(pin, pinned)) return FAILURE_SETTINGS;
    PCCERT_CONTEXT server = nullptr;
    if (QueryContextAttributesA(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &server) != SEC_E_OK ||
        server == nullptr)
        return FAILURE_CERT_UNTRUSTED;
    // Done with or without a pin and before the verdict, so the facts are there to show the user
    // when the certificate is refused.
    bool described = describe(server, &certificate);
    // Stays so when there is a pin but the certificate could not be hashed: without a hash there
    // is nothing to compare.
    int failure = FAILURE_CERT_UNTRUSTED;
    if (!hasPin)
        failure = judgeServerCertificate(server, host);
    else if (described)
        failure = pinnedCertificateVerdict(memcmp(certificate.hash, pinned, CERTIFICATE_HASH_SIZE) == 0,
                                           certificate.validNow);
    // The query handed over a reference of its own, which must be released once on the way out.
    CertFreeCertificateContext(server);
    return failure;
}

TlsChannel::TlsChannel()
    : running(false), certificate(), haveCredentials(false), haveContext(false), closed(false), tls13(false),
      incomingLength(0), plain(nullptr), plainLength(0), extra(nullptr), extraLength(0)
{
    memset(&sizes, 0, sizeof sizes);
}

TlsChannel::~TlsChannel()
{
    end();
}

// May be called at any time and repeatedly, since the two flags tell which handles exist. The
// security context goes before the credentials it was made with. The certificate facts are left
// alone, so they outlast a refused start. Nothing is sent and the socket stays open: it belongs to
// the caller.
void TlsChannel::end()
{
    if (haveContext) DeleteSecurityContext(&context);
    if (haveCredentials) FreeCredentialsHandle(&credentials);
    haveContext = false;
    haveCredentials = false;
    running = false;
    closed = false;
    tls13 = false;
    incomingLength = 0;
    plain = nullptr;
    plainLength = 0;
    extra = nullptr;
    extraLength = 0;
}

// More received bytes behind those held: 1; 0 when the server closed; -1
// when none came in time, the receive failed or a record would not fit.
int TlsChannel::readRecordBytes(SOCKET sock, long long deadline)
{
    // A full buffer that still holds no whole record can't make progress, and a receive with no
    // room would return 0 and look like a close.
    if (incomingLength >= TLS_RECORD_ROOM) return -1;
    int wait = remainingMilliseconds(deadline);
    // One wait is bounded by IO_TIMEOUT_SECONDS even when the deadline lies further off.
    if (wait > IO_TIMEOUT_SECONDS * 1000) wait = IO_TIMEOUT_SECONDS * 1000;
    if (!waitSocket(sock, false, wait)) return -1;
    int n = socketRecv(sock, incoming + incomingLength, TLS_RECORD_ROOM - incomingLength);
    if (n == SOCKET_ERROR || n < 0) return -1;
    if (n == 0) return 0;
    incomingLength += n;
    return 1;
}

// The rounds of InitializeSecurityContext, each token sent whole; what the
// server sent behind its last handshake record stays in incoming.
int TlsChannel::handshake(SOCKET sock, const char* host, long long deadline)
{
    SEC_CHAR* target = (SEC_CHAR*)host;
    int received = 0;
    // The round is repeated for at most two such requests; a third falls through to
    // FAILURE_TLS_HANDSHAKE, so a server can't keep the loop going with them.
    int credentialRequests = 0;
    // True when start calls, with no context yet: the first round then has no input and creates
    // the context. False when recv calls for a message that came after the handshake: the existing
    // context then takes the bytes in incoming.
    bool first = !haveContext;
    for (;;) {
        SecBuffer inBuffers[2];
        inBuffers[0].BufferType = SECBUFFER_TOKEN;
        inBuffers[0].pvBuffer = incoming;
        inBuffers[0].cbBuffer = (unsigned long)incomingLength;
        // Left empty for Schannel, which relabels it SECBUFFER_EXTRA when bytes remain behind
        // those it used.
        inBuffers[1].BufferType = SECBUFFER_EMPTY;
        inBuffers[1].pvBuffer = nullptr;
        inBuffers[1].cbBuffer = 0;
        SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, inBuffers};
        SecBuffer outBuffer = {0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &outBuffer};
        unsigned long attributes = 0;
        SECURITY_STATUS status = InitializeSecurityContextA(
            &credentials, first ? nullptr : &context, target, REQUESTS, 0, 0, first ? nullptr : &inDesc, 0,
            first ? &context : nullptr, &outDesc, &attributes, nullptr);
        // Set as soon as a context exists, so that end deletes it even if a later round fails.
        if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) haveContext = true;
        first = false;
        if (outBuffer.pvBuffer != nullptr) {
            // An empty token needs no send, and one that comes with a failing status is freed
            // unsent; the status is dealt with below.
            bool sent = outBuffer.cbBuffer == 0 ||
                        (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) ||
                        sendRaw(sock, (const char*)outBuffer.pvBuffer, (int)outBuffer.cbBuffer, deadline);
            FreeContextBuffer(outBuffer.pvBuffer);
            if (!sent) return FAILURE_TLS_HANDSHAKE;
        }
        // A server that asks for a client certificate gets none: the same
        // round again goes on without one.
        if (status == SEC_I_INCOMPLETE_CREDENTIALS && haveContext && ++credentialRequests <= 2) continue;
        if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
            // cbBuffer counts the unused bytes at the end of incoming. With 900 held and 200
            // extra, the last 200 move to the front and incomingLength becomes 200.
            int kept = inBuffers[1].BufferType == SECBUFFER_EXTRA ? (int)inBuffers[1].cbBuffer : 0;
            if (kept > incomingLength) kept = incomingLength;
            memmove(incoming, incoming + incomingLength - kept, kept);
            incomingLength = kept;
            if (status == SEC_E_OK) return FAILURE_NONE;
            // These bytes may already be the server's next message, so they are tried before the
            // socket is waited on; otherwise the loop could wait for data it already has.
            if (kept > 0) continue;
        } else if (status != SEC_E_INCOMPLETE_MESSAGE) {
            return FAILURE_TLS_HANDSHAKE;
        }
        // Reached when everything held was used up, or when the message is incomplete; then the
        // bytes stay and the new ones are added behind them. A server that closes here has failed
        // the handshake.
        int before = incomingLength;
        if (steadyMilliseconds() >= deadline || readRecordBytes(sock, deadline) <= 0)
            return FAILURE_TLS_HANDSHAKE;
        received += incomingLength - before;
        // Bounds the bytes received over all rounds, since a server could otherwise send handshake
        // data until the deadline.
        if (received > TLS_HANDSHAKE_LIMIT) return FAILURE_TLS_HANDSHAKE;
    }
}

// Takes a connected socket through credentials, handshake, protocol check, certificate check and
// record sizes, in that order; the first failure skips the rest and ends the channel. running is
// set last, so send and recv refuse to work until all of it has passed.
int TlsChannel::start(SOCKET sock, const char* host, const char* pin)
{
    end();
    memset(&certificate, 0, sizeof certificate);
    // Kept because recv needs the host name again when it passes later messages to handshake.
    snprintf(peer, sizeof peer, "%s", host);
    if (!acquireCredentials(&credentials)) return FAILURE_TLS_UNAVAILABLE;
    haveCredentials = true;
    long long deadline = steadyMilliseconds() + TLS_HANDSHAKE_SECONDS * 1000LL;
    int failure = handshake(sock, host, deadline);
    if (failure == FAILURE_NONE) {
        SecPkgContext_ConnectionInfo info;
        memset(&info, 0, sizeof info);
        // The protocol agreed on is checked here too, as the settings given with the credentials
        // may have been ignored.
        if (QueryContextAttributesA(&context, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK ||
            (info.dwProtocol & ACCEPTED_PROTOCOLS) == 0)
            failure = FAILURE_TLS_HANDSHAKE;
        tls13 = (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) != 0;
    }
    // Until this passes, the server at the other end is not known to be the right one, so it must
    // come before any mail data or password is sent.
    if (failure == FAILURE_NONE) failure = checkCertificate(host, pin);
    // Ensures that send has room for at least 256 bytes of data beside a header and a trailer.
    if (failure == FAILURE_NONE &&
        (QueryContextAttributesA(&context, SECPKG_ATTR_STREAM_SIZES, &sizes) != SEC_E_OK ||
         sizes.cbHeader + sizes.cbTrailer + 256 > (unsigned long)TLS_SEND_ROOM))
        failure = FAILURE_TLS_HANDSHAKE;
    if (failure != FAILURE_NONE) {
        end();
        return failure;
    }
    running = true;
    return FAILURE_NONE;
}

// Sends at most one record and returns how many bytes of data it took, which may be less than
// length; the caller sends the rest. With room for 4096, a length of 5000 returns 4096 and leaves
// 904.
int TlsChannel::send(SOCKET sock, const char* data, int length, int timeoutSeconds)
{
    if (!running) return -1;
    int room = TLS_SEND_ROOM - (int)(sizes.cbHeader + sizes.cbTrailer);
    if ((unsigned long)room > sizes.cbMaximumMessage) room = (int)sizes.cbMaximumMessage;
    int taken = length < room ? length : room;
    char* header = outgoing;
    char* body = outgoing + sizes.cbHeader;
    // EncryptMessage works in place, so the data is copied behind a gap for the header and
    // caller's buffer stays unchanged.
    memcpy(body, data, taken);
    SecBuffer buffers[4];
    buffers[0] = {sizes.cbHeader, SECBUFFER_STREAM_HEADER, header};
    buffers[1] = {(unsigned long)taken, SECBUFFER_DATA, body};
    buffers[2] = {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, body + taken};
    buffers[3] = {0, SECBUFFER_EMPTY, nullptr};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    if (EncryptMessage(&context, 0, &desc, 0) != SEC_E_OK) return -1;
    // EncryptMessage writes the real sizes back, and the trailer may be shorter than the room
    // given. It is the last part, so the record still lies in one piece from the start of
    // outgoing.
    int total = (int)(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    long long deadline = steadyMilliseconds() + timeoutSeconds * 1000LL;
    return sendRaw(sock, outgoing, total, deadline) ? taken : -1;
}

// One DecryptMessage over the bytes held: 1 with plain text (or the end of
// the conversation) found, 0 when a record is still incomplete, -1 when the
// conversation cannot go on.
int TlsChannel::decryptNext()
{
    // One buffer goes in and four come out: DecryptMessage decrypts within incoming and relabels
    // the buffers as header, data, trailer and extra, in places the loop below has to look for.
    SecBuffer buffers[4];
    buffers[0] = {(unsigned long)incomingLength, SECBUFFER_DATA, incoming};
    buffers[1] = {0, SECBUFFER_EMPTY, nullptr};
    buffers[2] = {0, SECBUFFER_EMPTY, nullptr};
    buffers[3] = {0, SECBUFFER_EMPTY, nullptr};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status = DecryptMessage(&context, &desc, 0, nullptr);
    // Nothing was consumed; recv reads more bytes behind these and tries again.
    if (status == SEC_E_INCOMPLETE_MESSAGE) return 0;
    if (status == SEC_I_CONTEXT_EXPIRED) {
        closed = true;
        return 1;
    }
    // Under TLS 1.3 SEC_I_RENEGOTIATE announces a message for the handshake code. Under TLS 1.2 it
    // asks for a new handshake, which ends the conversation here.
    if (status != SEC_E_OK && !(status == SEC_I_RENEGOTIATE && tls13)) return -1;
    // Whatever is not extra has been decrypted: with no extra, nothing of
    // incoming waits once the plain text has been taken.
    plain = nullptr;
    plainLength = 0;
    extra = incoming;
    extraLength = 0;
    for (SecBuffer& buffer : buffers) {
        if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
            // Points into incoming, so the plain text must be taken before anything moves or
            // overwrites that buffer.
            plain = (char*)buffer.pvBuffer;
            plainLength = (int)buffer.cbBuffer;
        } else if (buffer.BufferType == SECBUFFER_EXTRA) {
            // Counted back from the end of the bytes held: with 1000 held and 300 extra it starts
            // at offset 700.
            extra = incoming + incomingLength - buffer.cbBuffer;
            extraLength = (int)buffer.cbBuffer;
        }
    }
    // A third result: the extra bytes are a message for handshake, not a record to decrypt.
    if (status == SEC_I_RENEGOTIATE) return 2;
    // Wine gives the server's close_notify as a record of no data.
    if (plainLength == 0 && extraLength == 0) closed = true;
    return 1;
}

// Drops the decrypted record and moves what follows it to the front, over any plain text, so recv
// calls it once plainLength is 0. The regions may overlap, hence memmove. Clearing extra marks
// this as done; a second call would discard bytes received since.
void TlsChannel::keepExtraOnly()
{
    memmove(incoming, extra, extraLength);
    incomingLength = extraLength;
    extra = nullptr;
    extraLength = 0;
}

// Gives decrypted bytes, 0 once the server closed, or -1 on failure or time-out. Each round tries
// the nearest source first: plain text left over, then records already held, then the socket.
int TlsChannel::recv(SOCKET sock, char* destination, int capacity, int timeoutSeconds)
{
    if (!running) return -1;
    long long deadline = steadyMilliseconds() + timeoutSeconds * 1000LL;
    for (;;) {
        // A record larger than capacity is handed out over several calls: 500 bytes with a
        // capacity of 200 give 200, 200 and 100, without touching the socket.
        if (plainLength > 0) {
            int taken = plainLength < capacity ? plainLength : capacity;
            memcpy(destination, plain, taken);
            plain += taken;
            plainLength -= taken;
            return taken;
        }
        if (closed) return 0;
        if (extra != nullptr) keepExtraOnly();
        // One receive can bring several records, so those held are decrypted before any wait:
        // select would not report bytes that have already left the socket.
        int found = incomingLength > 0 ? decryptNext() : 0;
        if (found < 0) return -1;
        if (found == 2) {
            // TLS 1.3 sends tickets and key updates after the handshake: they
            // go back through InitializeSecurityContext.
            keepExtraOnly();
            // The same deadline covers this exchange, and records behind the message stay in
            // incoming for the next round.
            if (incomingLength > 0 && handshake(sock, peer, deadline) != FAILURE_NONE) return -1;
            continue;
        }
        if (found == 1) continue;
        // Needed because rounds that yield no plain text, such as incomplete records, could
        // otherwise go on beyond the caller's time.
        if (steadyMilliseconds() >= deadline) return -1;
        int more = readRecordBytes(sock, deadline);
        if (more <= 0) return more;
    }
}
