// The listener's sockets need winsock2.h ahead of windows.h.
#include <winsock2.h>

#include "zembrale/sign_in.h"

#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/wipe.h"
#include "net/conversation_failure.h"
#include "oauth/authorization.h"
#include "oauth/random_bytes.h"
#include "oauth/redirect_listener.h"

// The endpoint and every parameter, each percent-encoded.
static const int AUTHORIZATION_URL_SIZE = 8192;

// Set by the sign-in's thread and turned into a line by finishSignIn. A new value needs a text
// there, or the user sees only the general failure line.
enum SignInOutcome {
    SIGNED_IN = 0,
    SIGN_IN_TIMED_OUT,
    SIGN_IN_CANCELLED,
    SIGN_IN_WRONG_STATE,
    SIGN_IN_REFUSED,
    SIGN_IN_WAIT_FAILED,
    SIGN_IN_EXCHANGE_FAILED,
    SIGN_IN_NO_REFRESH_TOKEN,
};

// Made by startSignIn, used by the thread until it posts doneMessage, and deleted by finishSignIn.
// The fields need no lock: the dialog's thread fills them before the thread starts and reads the
// results only after the message.
struct SignIn {
    HWND dialog;
    UINT doneMessage;
    OAuthProvider provider;
    RedirectListener listener;
    // The one field that both threads use at the same time, hence atomic.
    std::atomic<int> cancelled;
    char verifier[CODE_VERIFIER_SIZE];
    char state[STATE_SIZE];
    char redirectUri[REDIRECT_URI_SIZE];
    char url[AUTHORIZATION_URL_SIZE];
    char form[TOKEN_FORM_SIZE];
    Redirect redirect;
    TokenAnswer answer;
    int outcome;
    // Set only by exchangeCode, so it has a meaning only when the code came back and an exchange
    // was tried.
    int tokenResult;
};

// The form of the code's exchange (RFC 6749 section 4.1.3, with the
// verifier of RFC 7636): 1 when it fits.
static int formCodeExchange(SignIn& signIn)
{
    const OAuthProvider& provider = signIn.provider;
    // appendFormField adds to what is there, so the form must start empty. The chain below stops
    // at the first field that does not fit.
    signIn.form[0] = '\0';
    return appendFormField(signIn.form, TOKEN_FORM_SIZE, "grant_type", "authorization_code") &&
           appendFormField(signIn.form, TOKEN_FORM_SIZE, "code", signIn.redirect.code) &&
           appendFormField(signIn.form, TOKEN_FORM_SIZE, "redirect_uri", signIn.redirectUri) &&
           appendFormField(signIn.form, TOKEN_FORM_SIZE, "client_id", provider.clientId) &&
           appendFormField(signIn.form, TOKEN_FORM_SIZE, "code_verifier", signIn.verifier) &&
           (provider.clientSecret[0] == '\0' ||
            appendFormField(signIn.form, TOKEN_FORM_SIZE, "client_secret", provider.clientSecret));
}

// LISTEN_CODE is left out because it is no end yet: runSignIn goes on to the exchange and takes
// the outcome from there.
static const struct {
    int wait;
    int outcome;
} WAIT_OUTCOMES[] = {
    {LISTEN_TIMED_OUT, SIGN_IN_TIMED_OUT},
    {LISTEN_CANCELLED, SIGN_IN_CANCELLED},
    {LISTEN_WRONG_STATE, SIGN_IN_WRONG_STATE},
    {LISTEN_REFUSED, SIGN_IN_REFUSED},
    {LISTEN_FAILED, SIGN_IN_WAIT_FAILED},
};

static int exchangeCode(SignIn& signIn)
{
    // Nothing was sent in this case; the result is set all the same, because finishSignIn passes
    // it to describeTokenFailure.
    if (!formCodeExchange(signIn)) {
        signIn.tokenResult = TOKEN_BAD_ANSWER;
        return SIGN_IN_EXCHANGE_FAILED;
    }
    signIn.tokenResult = requestTokens(signIn.provider, signIn.form, &signIn.answer);
    wipe(signIn.form, sizeof signIn.form);
    // Only the refresh token is used after this, so the access token is not kept until the dialog
    // gets round to finishSignIn.
    wipe(signIn.answer.accessToken, sizeof signIn.answer.accessToken);
    if (signIn.tokenResult != TOKEN_ISSUED) return SIGN_IN_EXCHANGE_FAILED;
    // The user may cancel while the request is under way. The tokens were issued by then, but the
    // sign-in still ends as cancelled and finishSignIn gives no token.
    if (signIn.cancelled.load()) return SIGN_IN_CANCELLED;
    return signIn.answer.refreshToken[0] ? SIGNED_IN : SIGN_IN_NO_REFRESH_TOKEN;
}

static DWORD WINAPI runSignIn(LPVOID data)
{
    SignIn& signIn = *static_cast<SignIn*>(data);
    // The listener takes milliseconds: 300 seconds become 300000. LL makes the product 64 bits
    // wide.
    int wait = signIn.listener.wait(signIn.state, SIGN_IN_WAIT_SECONDS * 1000LL, signIn.cancelled, &signIn.redirect);
    // Stands for a wait result that is not in the table, so outcome is never left unset.
    signIn.outcome = SIGN_IN_WAIT_FAILED;
    for (const auto& each : WAIT_OUTCOMES)
        if (each.wait == wait) signIn.outcome = each.outcome;
    if (wait == LISTEN_CODE) signIn.outcome = exchangeCode(signIn);
    wipe(signIn.redirect.code, sizeof signIn.redirect.code);
    wipe(signIn.verifier, sizeof signIn.verifier);
    // The last use of signIn on this thread. Once the message is posted, the dialog may call
    // finishSignIn, which deletes it.
    PostMessageA(signIn.dialog, signIn.doneMessage, 0, reinterpret_cast<LPARAM>(&signIn));
    return 0;
}

// The verifier, the state and the URL of a new sign-in; the line that says
// why not when they could not be formed.
static const char* prepare(SignIn& signIn, const char* userId)
{
    // One draw serves both values: the first CODE_VERIFIER_BYTES make the verifier, the rest the
    // state.
    unsigned char random[CODE_VERIFIER_BYTES + STATE_BYTES];
    if (!randomBytes(random, sizeof random)) return "Windows gave no random numbers for the sign-in.";
    formCodeVerifier(random, signIn.verifier);
    formState(random + CODE_VERIFIER_BYTES, signIn.state);
    wipe(random, sizeof random);
    // The listener comes before the redirect URI, which contains the port that open() obtained.
    if (!signIn.listener.open()) return "No port on 127.0.0.1 could be opened for the sign-in.";
    formRedirectUri(signIn.listener.port, signIn.redirectUri);
    char challenge[CODE_CHALLENGE_SIZE];
    // The URL carries only the challenge. The verifier stays here until the exchange, where it
    // shows the provider that the same program is asking (RFC 7636).
    formCodeChallenge(signIn.verifier, challenge);
    const OAuthProvider& provider = signIn.provider;
    AuthorizationRequest request = {provider.authorizeUrl, provider.clientId, provider.scope, signIn.redirectUri,
                                    signIn.state, challenge, userId, provider.authorizeExtra};
    if (!formAuthorizationUrl(request, signIn.url, sizeof signIn.url))
        return "The provider's AuthorizeUrl, ClientId or Scope is too long.";
    return nullptr;
}

SignIn* startSignIn(HWND dialog, UINT doneMessage, const OAuthProvider& provider, const char* userId, char* line,
                    int size)
{
    SignIn* signIn = new (std::nothrow) SignIn;
    if (signIn == nullptr) {
        snprintf(line, size, "The sign-in could not be started.");
        return nullptr;
    }
    signIn->dialog = dialog;
    signIn->doneMessage = doneMessage;
    signIn->provider = provider;
    signIn->cancelled = 0;
    clearTokenAnswer(&signIn->answer);
    const char* problem = prepare(*signIn, userId);
    // The system's browser, on this thread, which the user is working in:
    // a browser started from it comes to the front.
    if (!problem &&
        reinterpret_cast<INT_PTR>(ShellExecuteA(dialog, "open", signIn->url, nullptr, nullptr, SW_SHOWNORMAL)) <= 32)
        problem = "No browser could be opened for the sign-in.";
    HANDLE thread = problem ? nullptr : CreateThread(nullptr, 0, runSignIn, signIn, 0, nullptr);
    if (!problem && thread == nullptr) problem = "The sign-in could not be started.";
    // No thread has been started on any path that leads here, so the sign-in still belongs to this
    // function and can be deleted at once.
    if (problem) {
        snprintf(line, size, "%s", problem);
        wipe(signIn->verifier, sizeof signIn->verifier);
        delete signIn;
        return nullptr;
    }
    // Gives up the handle only; the thread runs on and reports by doneMessage.
    CloseHandle(thread);
    snprintf(line, size, "Sign in with %s in the browser...", provider.name);
    return signIn;
}

void cancelSignIn(SignIn* signIn)
{
    // Only sets the flag. The sign-in must still be finished after doneMessage, and must not be
    // cancelled once finishSignIn has deleted it.
    signIn->cancelled = 1;
}

static void formWaitLine(char* line, int size)
{
    // 300 seconds read as "5 minutes", 60 as "1 minute", and 90, which is no whole number of
    // minutes, as "90 seconds".
    if (SIGN_IN_WAIT_SECONDS % 60 == 0)
        snprintf(line, size, "No sign-in came back from the browser within %d minute%s: sign in again.",
                 SIGN_IN_WAIT_SECONDS / 60, SIGN_IN_WAIT_SECONDS == 60 ? "" : "s");
    else
        snprintf(line, size, "No sign-in came back from the browser within %d seconds: sign in again.",
                 SIGN_IN_WAIT_SECONDS);
}

// The outcomes missing here need more than the provider's name and are worded in finishSignIn. A
// text without %s simply ignores the name it is given.
static const struct {
    int outcome;
    const char* text;  // may take the provider's name
} OUTCOME_LINES[] = {
    {SIGNED_IN, "Signed in with %s. Add or Change keeps it for the account; Save writes it."},
    {SIGN_IN_CANCELLED, "The sign-in was cancelled."},
    {SIGN_IN_WRONG_STATE,
     "The browser brought back a sign-in that was not started here; nothing was kept: sign in again."},
    {SIGN_IN_WAIT_FAILED, "The wait for the browser failed: sign in again."},
    {SIGN_IN_NO_REFRESH_TOKEN,
     "%s signed in but gave no refresh token, so Quorvane could not log in later: check its Scope."},
};

int finishSignIn(SignIn* signIn, char token[REFRESH_TOKEN_TEXT_SIZE], char* line, int size)
{
    const OAuthProvider& provider = signIn->provider;
    int outcome = signIn->outcome;
    token[0] = '\0';
    // The general line comes first and is overwritten by whichever step below knows the outcome
    // better.
    snprintf(line, size, "The sign-in failed.");
    if (outcome == SIGN_IN_TIMED_OUT) formWaitLine(line, size);
    if (outcome == SIGN_IN_EXCHANGE_FAILED)
        describeTokenFailure(signIn->tokenResult, signIn->answer, provider, 0, line, size);
    for (const auto& each : OUTCOME_LINES)
        if (each.outcome == outcome) snprintf(line, size, each.text, provider.name);
    if (outcome == SIGN_IN_REFUSED)
        snprintf(line, size, "The provider refused the sign-in: %s.", signIn->redirect.error);
    if (outcome == SIGNED_IN) memcpy(token, signIn->answer.refreshToken, REFRESH_TOKEN_TEXT_SIZE);
    // Must come after the lines above, which still read the answer. provider refers into the
    // sign-in as well, so neither may be used after the delete; outcome was copied for the return
    // value.
    clearTokenAnswer(&signIn->answer);
    delete signIn;
    return outcome == SIGNED_IN;
}

// Narrows the general certificate line of TOKEN_LINES. A failure that is not listed leaves that
// line standing.
static const struct {
    int failure;
    const char* text;  // takes the endpoint's host
} CERTIFICATE_LINES[] = {
    {FAILURE_CERT_UNTRUSTED, "The certificate of the token endpoint %s is not trusted."},
    {FAILURE_CERT_EXPIRED, "The certificate of the token endpoint %s has expired or is not valid yet."},
    {FAILURE_CERT_WRONG_USE, "The certificate of the token endpoint %s is not meant for a server."},
    {FAILURE_CERT_WRONG_NAME, "The certificate of the token endpoint is not made out to %s."},
};

static const struct {
    int result;
    const char* text;  // takes the endpoint's host
} TOKEN_LINES[] = {
    {TOKEN_ENDPOINT_REFUSED, "The TokenUrl must be https, or http to this PC alone."},
    {TOKEN_NO_CONNECTION, "The token endpoint %s could not be reached."},
    {TOKEN_CERTIFICATE, "The certificate of the token endpoint %s did not pass."},
    {TOKEN_NO_ANSWER, "The token endpoint %s did not answer in time."},
    {TOKEN_BAD_ANSWER, "The token endpoint %s gave no token."},
    {TOKEN_UNAVAILABLE, "This system offers no HTTPS."},
};

// What the provider's error names, as a line may show it.
static void printableError(const char* error, char* out, int size)
{
    int length = 0;
    // Keeps the bytes 0x20 to 0x7e, drops the others and leaves room for the terminator. With size
    // 4, "ab", a line break and "cd" become "abc".
    for (const char* c = error; *c && length + 1 < size; ++c)
        if (*c >= 0x20 && *c < 0x7f) out[length++] = *c;
    out[length] = '\0';
}

void describeTokenFailure(int result, const TokenAnswer& answer, const OAuthProvider& provider, int again,
                          char* line, int size)
{
    EndpointUrl endpoint;
    // A TokenUrl that cannot be parsed is shown whole in place of its host.
    const char* host = parseEndpointUrl(provider.tokenUrl, &endpoint) ? endpoint.host : provider.tokenUrl;
    snprintf(line, size, "The token endpoint %s gave no token.", host);
    if (result == TOKEN_REFUSED) {
        char error[OAUTH_ERROR_TEXT_SIZE];
        printableError(answer.error, error, sizeof error);
        snprintf(line, size, "The provider refused the sign-in: %s.%s", error, again ? " Sign in again." : "");
        return;
    }
    for (const auto& each : TOKEN_LINES)
        if (each.result == result) snprintf(line, size, each.text, host);
    if (result != TOKEN_CERTIFICATE) return;
    for (const auto& each : CERTIFICATE_LINES)
        if (each.failure == answer.certificateFailure) snprintf(line, size, each.text, host);
}
