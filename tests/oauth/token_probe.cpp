// token_probe TOKEN_URL CLIENT_ID REFRESH_TOKEN: one refresh through the
// system's HTTPS, as an account makes it; prints what came back in one line
// (the tokens' lengths alone) and exits 0 when a token was issued.
#include <cstdio>
#include <cstring>

#include "oauth/token_client.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: token_probe TOKEN_URL CLIENT_ID REFRESH_TOKEN\n");
        return 2;
    }
    OAuthProvider provider = {};
    snprintf(provider.name, sizeof provider.name, "Probe");
    snprintf(provider.tokenUrl, sizeof provider.tokenUrl, "%s", argv[1]);
    snprintf(provider.clientId, sizeof provider.clientId, "%s", argv[2]);
    snprintf(provider.scope, sizeof provider.scope, "mail");
    TokenAnswer answer;
    int result = refreshTokens(provider, argv[3], &answer);
    printf("result=%d status=%d certificate=%d access=%d refresh=%d error=%s\n", result, answer.httpStatus,
           answer.certificateFailure, (int)strlen(answer.accessToken), (int)strlen(answer.refreshToken), answer.error);
    clearTokenAnswer(&answer);
    return result == TOKEN_ISSUED ? 0 : 1;
}
