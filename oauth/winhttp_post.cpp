// WinHTTP. Windows checks the server's certificate itself, and so does
// Wine's WinHTTP (against the prefix's roots, by DNS name); the certificate
// of every answer is judged here as well, as a mail server's is, and an
// answer whose certificate does not pass is not read. Where WinHTTP refused
// the handshake without saying why (Wine names no reason), a handshake of
// this program's own, which sends nothing after it, finds the reason.
#include "oauth/https_post.h"

#include <windows.h>
#include <winhttp.h>

#include <string.h>

#include "net/conversation_failure.h"
#include "net/tls_channel.h"
#include "net/transport.h"
#include "oauth/token_client.h"

namespace {

const int STEP_MILLISECONDS = 10000;
const wchar_t USER_AGENT[] = L"Quorvane";
const wchar_t HEADERS[] = L"Content-Type: application/x-www-form-urlencoded\r\nAccept: application/json\r\n";

struct Handles {
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    ~Handles()
    {
        if (request) WinHttpCloseHandle(request);
        if (connection) WinHttpCloseHandle(connection);
        if (session) WinHttpCloseHandle(session);
    }
};

// What the secure-failure callback said, by its flags.
struct SecureFailure {
    DWORD flag;
    int failure;
};
const SecureFailure secureFailures[] = {
    {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, FAILURE_CERT_UNTRUSTED},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, FAILURE_CERT_EXPIRED},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, FAILURE_CERT_WRONG_USE},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, FAILURE_CERT_WRONG_NAME},
    {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, FAILURE_TLS_HANDSHAKE},
};

// The request's own record, which the callback reaches through its context.
struct Exchange {
    int certificateFailure;
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length)
{
    Exchange* exchange = reinterpret_cast<Exchange*>(context);
    if (exchange == nullptr || status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || information == nullptr ||
        length < sizeof(DWORD))
        return;
    DWORD flags = *static_cast<DWORD*>(information);
    exchange->certificateFailure = FAILURE_CERT_UNTRUSTED;
    for (const SecureFailure& known : secureFailures) {
        if (flags & known.flag) {
            exchange->certificateFailure = known.failure;
            return;
        }
    }
}

struct ErrorMeaning {
    DWORD error;
    int result;
    int certificateFailure;
};
const ErrorMeaning errorMeanings[] = {
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, TOKEN_NO_CONNECTION, 0},
    {ERROR_WINHTTP_CANNOT_CONNECT, TOKEN_NO_CONNECTION, 0},
    {ERROR_WINHTTP_CONNECTION_ERROR, TOKEN_NO_ANSWER, 0},
    {ERROR_WINHTTP_TIMEOUT, TOKEN_NO_ANSWER, 0},
    {ERROR_WINHTTP_SECURE_INVALID_CA, TOKEN_CERTIFICATE, FAILURE_CERT_UNTRUSTED},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, TOKEN_CERTIFICATE, FAILURE_CERT_EXPIRED},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, TOKEN_CERTIFICATE, FAILURE_CERT_WRONG_NAME},
    {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, TOKEN_CERTIFICATE, FAILURE_CERT_WRONG_USE},
    {ERROR_WINHTTP_SECURE_INVALID_CERT, TOKEN_CERTIFICATE, FAILURE_CERT_UNTRUSTED},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED, TOKEN_CERTIFICATE, FAILURE_CERT_UNTRUSTED},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, TOKEN_CERTIFICATE, FAILURE_TLS_HANDSHAKE},
};

// What a handshake of this program's own finds wrong with the endpoint's
// certificate; a handshake that WinHTTP refused though this one passes
// counts as a broken one.
int diagnoseHandshake(const EndpointUrl& endpoint)
{
    WSADATA sockets;
    if (WSAStartup(MAKEWORD(2, 2), &sockets) != 0) return FAILURE_TLS_HANDSHAKE;
    int failure;
    {
        Transport transport;
        if (!transport.openTransport(endpoint.host, endpoint.port, SECURITY_SSL, TLS_HANDSHAKE_SECONDS + 1) ||
            !transport.connectServer())
            failure = transport.failure;
        else
            failure = FAILURE_NONE;
        transport.close();
    }
    WSACleanup();
    return failure == FAILURE_NONE || failure == FAILURE_NO_CONNECTION || failure == FAILURE_UNKNOWN_HOST
               ? FAILURE_TLS_HANDSHAKE
               : failure;
}

// Why a call failed, by GetLastError; a secure failure as its callback
// said it.
int failed(const EndpointUrl& endpoint, const Exchange& exchange, int* certificateFailure)
{
    DWORD error = GetLastError();
    if (error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR && endpoint.secure && exchange.certificateFailure == 0) {
        *certificateFailure = diagnoseHandshake(endpoint);
        return TOKEN_CERTIFICATE;
    }
    if (error == ERROR_WINHTTP_SECURE_FAILURE) {
        *certificateFailure = exchange.certificateFailure ? exchange.certificateFailure : FAILURE_CERT_UNTRUSTED;
        return TOKEN_CERTIFICATE;
    }
    for (const ErrorMeaning& meaning : errorMeanings) {
        if (meaning.error == error) {
            *certificateFailure = meaning.certificateFailure;
            return meaning.result;
        }
    }
    return TOKEN_NO_ANSWER;
}

bool widen(const char* text, wchar_t* wide, int size)
{
    return MultiByteToWideChar(CP_ACP, 0, text, -1, wide, size) > 0;
}

// The certificate this answer came under, judged for the endpoint's host.
int judgeAnswer(HINTERNET request, const char* host)
{
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof certificate;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) ||
        certificate == nullptr)
        return FAILURE_CERT_UNTRUSTED;
    int verdict = judgeServerCertificate(certificate, host);
    CertFreeCertificateContext(certificate);
    return verdict;
}

}  // namespace

int postForm(const EndpointUrl& endpoint, const char* form, char* body, int size, int* bodyLength, int* httpStatus,
             int* certificateFailure)
{
    body[0] = '\0';
    *bodyLength = 0;
    *httpStatus = 0;
    *certificateFailure = 0;
    long long deadline = steadyMilliseconds() + TOKEN_REQUEST_SECONDS * 1000LL;
    wchar_t host[OAUTH_HOST_TEXT_SIZE];
    wchar_t path[OAUTH_URL_TEXT_SIZE];
    // WinHTTP wants an IPv6 address without its brackets.
    char bare[OAUTH_HOST_TEXT_SIZE];
    size_t hostLength = strlen(endpoint.host);
    if (endpoint.host[0] == '[' && hostLength > 2) {
        memcpy(bare, endpoint.host + 1, hostLength - 2);
        bare[hostLength - 2] = '\0';
    } else {
        memcpy(bare, endpoint.host, hostLength + 1);
    }
    if (!widen(bare, host, OAUTH_HOST_TEXT_SIZE) || !widen(endpoint.path, path, OAUTH_URL_TEXT_SIZE))
        return TOKEN_NO_CONNECTION;

    Exchange exchange = {0};
    Handles handles;
    handles.session = WinHttpOpen(USER_AGENT, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
    if (handles.session == nullptr) return TOKEN_UNAVAILABLE;
    WinHttpSetTimeouts(handles.session, STEP_MILLISECONDS, STEP_MILLISECONDS, STEP_MILLISECONDS, STEP_MILLISECONDS);
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(handles.session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        // Systems without TLS 1.3 in WinHTTP refuse the flag.
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        WinHttpSetOption(handles.session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    handles.connection = WinHttpConnect(handles.session, host, endpoint.port, 0);
    if (handles.connection == nullptr) return failed(endpoint, exchange, certificateFailure);
    handles.request = WinHttpOpenRequest(handles.connection, L"POST", path, nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, endpoint.secure ? WINHTTP_FLAG_SECURE : 0);
    if (handles.request == nullptr) return failed(endpoint, exchange, certificateFailure);
    // A redirect would carry the form to wherever it points.
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    WinHttpSetOption(handles.request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&exchange);
    WinHttpSetOption(handles.request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    WinHttpSetStatusCallback(handles.request, onStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);

    DWORD formLength = (DWORD)strlen(form);
    if (!WinHttpSendRequest(handles.request, HEADERS, (DWORD)-1L, const_cast<char*>(form), formLength, formLength,
                            context) ||
        !WinHttpReceiveResponse(handles.request, nullptr))
        return failed(endpoint, exchange, certificateFailure);
    if (endpoint.secure) {
        int verdict = judgeAnswer(handles.request, endpoint.host);
        if (verdict != FAILURE_NONE) {
            *certificateFailure = verdict;
            return TOKEN_CERTIFICATE;
        }
    }
    DWORD status = 0;
    DWORD statusSize = sizeof status;
    if (!WinHttpQueryHeaders(handles.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX))
        return TOKEN_BAD_ANSWER;
    *httpStatus = (int)status;

    int length = 0;
    for (;;) {
        if (steadyMilliseconds() >= deadline) return TOKEN_NO_ANSWER;
        DWORD read = 0;
        DWORD room = (DWORD)(size - 1 - length);
        // One byte more than the room, to know that the body goes beyond it.
        char spill;
        char* into = room > 0 ? body + length : &spill;
        if (!WinHttpReadData(handles.request, into, room > 0 ? room : 1, &read))
            return failed(endpoint, exchange, certificateFailure);
        if (read == 0) break;
        if (room == 0) {
            body[0] = '\0';
            return TOKEN_BAD_ANSWER;
        }
        length += (int)read;
    }
    body[length] = '\0';
    *bodyLength = length;
    return TOKEN_ISSUED;
}
