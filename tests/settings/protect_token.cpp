// protect_token TOKEN: prints the token protected as ProtectedRefreshToken
// holds it. protect_token --open TEXT: prints the token that a stored
// ProtectedRefreshToken opens to, or exits 1 when it does not open.
#include <cstdio>
#include <cstring>

#include "settings/protected_password.h"

int main(int argc, char** argv)
{
    static char text[PROTECTED_TOKEN_TEXT_SIZE];
    static char token[REFRESH_TOKEN_TEXT_SIZE];
    if (argc == 3 && strcmp(argv[1], "--open") == 0) {
        if (unprotectRefreshToken(argv[2], token) != PASSWORD_USABLE) return 1;
        printf("%s\n", token);
        return 0;
    }
    if (argc != 2 || !protectRefreshToken(argv[1], text)) {
        fprintf(stderr, "usage: protect_token TOKEN | --open TEXT\n");
        return 2;
    }
    printf("%s\n", text);
    return 0;
}
