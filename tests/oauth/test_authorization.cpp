// The pieces of a sign-in that a browser and a provider see: the verifier
// and its challenge, the authorization URL, and how the request that comes
// back to the redirect is read.
#include <gtest/gtest.h>

#include <string>

#include "oauth/authorization.h"
#include "oauth/random_bytes.h"
#include "oauth/sha256.h"

namespace {

std::string hex(const unsigned char* bytes, int count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // The bytes are unsigned, so the shift leaves an index from 0 to 15. The high half comes
    // first: 0xba gives "ba".
    for (int i = 0; i < count; ++i) text += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    return text;
}

std::string digestOf(const std::string& text)
{
    unsigned char digest[SHA256_SIZE];
    sha256(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()), digest);
    return hex(digest, SHA256_SIZE);
}

// FIPS 180-4's examples, and the lengths around the padding's turn: 55
// bytes take one block, 56 two.
TEST(Sha256, KnownDigests)
{
    EXPECT_EQ(digestOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digestOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digestOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // Padding adds one marker byte and an eight-byte length: 55 + 9 is exactly 64, one block,
    // while 56 + 9 is 65 and spills into a second.
    EXPECT_EQ(digestOf(std::string(55, 'a')), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
    EXPECT_EQ(digestOf(std::string(56, 'a')), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
    // A message that fills its block exactly leaves the whole padding to a block of its own.
    EXPECT_EQ(digestOf(std::string(64, 'a')), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
    // 1000000 bytes are 15625 full blocks, and their length of 8000000 bits needs three bytes of
    // the length field, which the short messages never reach.
    EXPECT_EQ(digestOf(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// RFC 7636, appendix B: its 32 octets, the verifier they give and its
// S256 challenge.
TEST(Pkce, TheRfcExample)
{
    const unsigned char octets[CODE_VERIFIER_BYTES] = {
        116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186,
        22, 212, 37, 77, 105, 214, 191, 240, 91, 88, 5, 88, 83, 132, 141, 121};
    char verifier[CODE_VERIFIER_SIZE];
    // 32 octets are 256 bits; at six bits a character that makes 43 characters, the last one only
    // partly filled.
    formCodeVerifier(octets, verifier);
    EXPECT_STREQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    char challenge[CODE_CHALLENGE_SIZE];
    // The challenge is the SHA-256 of the verifier's characters, not of the octets behind them,
    // again in base64url.
    formCodeChallenge(verifier, challenge);
    EXPECT_STREQ(challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, Base64UrlWithoutPadding)
{
    // Chosen to hit both characters in which base64url differs from plain base64. The first three
    // bytes split into the six-bit values 62, 63, 62, 63, which are "-_-_". One byte alone gives
    // 62 and 48, "-w", its last four bits filled with zeros; two give 62, 63 and 60, "-_8".
    const unsigned char bytes[] = {0xfb, 0xff, 0xbf, 0x00};
    const struct {
        int count;
        const char* text;
    } cases[] = {{0, ""}, {1, "-w"}, {2, "-_8"}, {3, "-_-_"}, {4, "-_-_AA"}};
    for (const auto& one : cases) {
        char text[16];
        base64UrlEncode(bytes, one.count, text);
        EXPECT_STREQ(text, one.text) << one.count;
    }
}

// Two verifiers and states from the system's generator are never the same,
// and every character is one that RFC 7636 allows.
TEST(Pkce, RandomVerifiersAndStates)
{
    unsigned char random[2][CODE_VERIFIER_BYTES];
    // Without this assertion a failing generator would leave the array uninitialised, and the
    // comparisons below would mean nothing.
    ASSERT_TRUE(randomBytes(random[0], CODE_VERIFIER_BYTES));
    ASSERT_TRUE(randomBytes(random[1], CODE_VERIFIER_BYTES));
    char verifiers[2][CODE_VERIFIER_SIZE];
    char states[2][STATE_SIZE];
    for (int i = 0; i < 2; ++i) {
        formCodeVerifier(random[i], verifiers[i]);
        formState(random[i], states[i]);
        EXPECT_EQ(std::string(verifiers[i]).size(), 43u);
        // 22 characters are what 16 bytes come to without padding: 128 bits at six a character,
        // rounded up.
        EXPECT_EQ(std::string(states[i]).size(), 22u);
        EXPECT_EQ(std::string(verifiers[i]).find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"),
                  std::string::npos);
    }
    EXPECT_STRNE(verifiers[0], verifiers[1]);
    EXPECT_STRNE(states[0], states[1]);
}

// The URL is compared whole, so the order of the parameters is fixed too. Colons and slashes in
// the redirect and the scope are escaped, the space between scopes becomes %20 rather than a plus,
// and the unreserved characters of the state stay as they are.
TEST(AuthorizationUrl, EveryParameterEncoded)
{
    char redirect[REDIRECT_URI_SIZE];
    formRedirectUri(50123, redirect);
    EXPECT_STREQ(redirect, "http://127.0.0.1:50123/");
    AuthorizationRequest request = {"https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
                                    "0a1b-c2d3", "https://outlook.office.com/POP.AccessAsUser.All offline_access",
                                    redirect, "st~ate_-.", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "", ""};
    char url[1024];
    ASSERT_TRUE(formAuthorizationUrl(request, url, sizeof url));
    EXPECT_STREQ(url, "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?response_type=code"
                      "&client_id=0a1b-c2d3&redirect_uri=http%3A%2F%2F127.0.0.1%3A50123%2F"
                      "&scope=https%3A%2F%2Foutlook.office.com%2FPOP.AccessAsUser.All%20offline_access"
                      "&state=st~ate_-.&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
                      "&code_challenge_method=S256");
}

TEST(AuthorizationUrl, HintTheProvidersOwnParametersAndAnEndpointWithAQuery)
{
    // The endpoint already has a question mark, so the parameters are joined to it with an
    // ampersand. The client id's own "=" and "&" must be escaped or it would split into two
    // parameters, and the hint is escaped byte by byte, the two UTF-8 bytes of the o with dots
    // becoming %C3%B6. The provider's own parameters go on the end unescaped, since their
    // separators have to keep their meaning.
    AuthorizationRequest request = {"https://auth.example/authorize?tenant=a&b", "id=1&x", "mail", "r", "s", "c",
                                    "J\xC3\xB6rg+mail@example.org", "access_type=offline&prompt=consent"};
    char url[1024];
    ASSERT_TRUE(formAuthorizationUrl(request, url, sizeof url));
    EXPECT_STREQ(url, "https://auth.example/authorize?tenant=a&b&response_type=code&client_id=id%3D1%26x"
                      "&redirect_uri=r&scope=mail&state=s&code_challenge=c&code_challenge_method=S256"
                      "&login_hint=J%C3%B6rg%2Bmail%40example.org&access_type=offline&prompt=consent");
}

TEST(AuthorizationUrl, WhatDoesNotFitIsRefused)
{
    AuthorizationRequest request = {"https://a.example/auth", "client", "mail", "r", "s", "c", "me@a.example",
                                    "access_type=offline"};
    char url[1024];
    ASSERT_TRUE(formAuthorizationUrl(request, url, sizeof url));
    // The size needed counts the terminating null, so the call with exactly this size must succeed
    // and the one with a byte less must fail.
    int needed = static_cast<int>(std::string(url).size()) + 1;
    EXPECT_TRUE(formAuthorizationUrl(request, url, needed));
    EXPECT_FALSE(formAuthorizationUrl(request, url, needed - 1));
    // The buffer still held the whole URL from the call before. A refusal has to leave something
    // shorter there, so a caller that ignores the result cannot open a complete URL.
    EXPECT_LT(std::string(url).size(), static_cast<size_t>(needed - 1));
}

// 22 characters, the length formState gives. The "other state" case differs from it in the last
// character alone, so a comparison that stops early would fail there.
const char STATE[] = "Zq3-xY_7abcdEFGHijklmn";

// Both code and error are compared for every case, whatever its kind, so a row also says what the
// parser must leave in the field that its kind does not use.
struct RequestCase {
    const char* name;
    std::string request;
    int kind;
    const char* code;
    const char* error;
};

// The target goes in as it stands, so callers escape it themselves. The blank line at the end is
// what makes the request complete.
std::string get(const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:50123\r\nUser-Agent: test\r\n\r\n";
}

TEST(RedirectRequest, WhatEachRequestIs)
{
    const std::string state = std::string("state=") + STATE;
    // The rows fix which finding wins. A code or an error without the right state is a wrong
    // state, but another path, or a state with neither code nor error, is not found. A repeated
    // parameter is a bad request even when the first state matches. In the first row %2B, %2F and
    // %3D decode to plus, slash and equals; in the markup row the brackets, quote and slash are
    // dropped after decoding, leaving "bnob". A finished request line without the end of its
    // headers is still incomplete.
    const RequestCase cases[] = {
        {"code", get("/?code=M.C5_abc-1%2B2%2F3%3D&" + state), REDIRECT_CODE, "M.C5_abc-1+2/3=", ""},
        {"state first, more parameters", get("/?" + state + "&session_state=x&code=c0de&scope=mail+more"),
         REDIRECT_CODE, "c0de", ""},
        {"http/1.0", "GET /?code=k&" + state + " HTTP/1.0\r\n\r\n", REDIRECT_CODE, "k", ""},
        {"refused", get("/?error=access_denied&error_description=The+user+said+no&" + state),
         REDIRECT_REFUSED, "", "access_denied"},
        {"refused with markup", get("/?error=%3Cb%3Eno%22%3C%2Fb%3E&" + state), REDIRECT_REFUSED, "", "bnob"},
        {"other state", get("/?code=c0de&state=Zq3-xY_7abcdEFGHijklmX"), REDIRECT_WRONG_STATE, "", ""},
        {"longer state", get("/?code=c0de&" + state + "X"), REDIRECT_WRONG_STATE, "", ""},
        {"no state", get("/?code=c0de"), REDIRECT_WRONG_STATE, "", ""},
        {"error without state", get("/?error=access_denied"), REDIRECT_WRONG_STATE, "", ""},
        {"empty state", get("/?code=c0de&state="), REDIRECT_WRONG_STATE, "", ""},
        {"icon", get("/favicon.ico"), REDIRECT_NOT_FOUND, "", ""},
        {"root", get("/"), REDIRECT_NOT_FOUND, "", ""},
        {"other path with code", get("/other?code=c0de&" + state), REDIRECT_NOT_FOUND, "", ""},
        {"state alone", get("/?" + state), REDIRECT_NOT_FOUND, "", ""},
        {"two codes", get("/?code=a&code=b&" + state), REDIRECT_BAD_REQUEST, "", ""},
        {"two states", get("/?code=a&" + state + "&state=other"), REDIRECT_BAD_REQUEST, "", ""},
        {"empty code", get("/?code=&" + state), REDIRECT_BAD_REQUEST, "", ""},
        {"broken escape", get("/?code=a%4&" + state), REDIRECT_BAD_REQUEST, "", ""},
        {"control character", get("/?code=a%0Db&" + state), REDIRECT_BAD_REQUEST, "", ""},
        {"nul", get("/?code=a%00b&" + state), REDIRECT_BAD_REQUEST, "", ""},
        {"code too long", get("/?code=" + std::string(AUTHORIZATION_CODE_SIZE, 'c') + "&" + state),
         REDIRECT_BAD_REQUEST, "", ""},
        {"post", "POST /?code=c0de&" + state + " HTTP/1.1\r\n\r\n", REDIRECT_BAD_REQUEST, "", ""},
        {"no version", "GET /?code=c0de&" + state + "\r\n\r\n", REDIRECT_BAD_REQUEST, "", ""},
        {"not http", "GET /?code=c0de&" + state + " SPDY/3\r\n\r\n", REDIRECT_BAD_REQUEST, "", ""},
        {"headers not ended", "GET /?code=c0de&" + state + " HTTP/1.1\r\nHost: x\r\n", REDIRECT_INCOMPLETE, "", ""},
        {"nothing yet", "", REDIRECT_INCOMPLETE, "", ""},
    };
    for (const RequestCase& one : cases) {
        // Static, so each case starts with what the one before left behind: a parser that did not
        // reset code and error would fail the comparisons below.
        static Redirect redirect;
        int kind = parseRedirectRequest(one.request.data(), static_cast<int>(one.request.size()), STATE, &redirect);
        EXPECT_EQ(kind, one.kind) << one.name;
        // The kind is given twice, as the return value and in the structure, and the two must
        // agree.
        EXPECT_EQ(redirect.kind, one.kind) << one.name;
        EXPECT_STREQ(redirect.code, one.code) << one.name;
        EXPECT_STREQ(redirect.error, one.error) << one.name;
    }
}

// The longest code that fits comes through whole.
TEST(RedirectRequest, LongestCode)
{
    // One less than the size leaves room for the terminating null; the "code too long" case above
    // has one character more and is refused.
    std::string code(AUTHORIZATION_CODE_SIZE - 1, 'c');
    std::string request = get("/?code=" + code + "&state=" + STATE);
    static Redirect redirect;
    EXPECT_EQ(parseRedirectRequest(request.data(), static_cast<int>(request.size()), STATE, &redirect),
              REDIRECT_CODE);
    // Compared in full, so a code that was cut short to fit would not pass as REDIRECT_CODE.
    EXPECT_EQ(std::string(redirect.code), code);
}

}  // namespace
