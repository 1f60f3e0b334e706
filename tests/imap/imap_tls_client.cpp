// imap_tls_client HOST PORT SECURITY USER PASSWORD: one IMAP conversation as
// the client holds it (SECURITY 0 in the clear, 1 STARTTLS, 2 TLS from the
// first byte), for scenario_imap_tls.py to run under Wine, where Schannel
// carries it. Prints one line: what the greeting, the login and EXAMINE
// INBOX gave, the messages counted and why the conversation failed.
#include <stdio.h>
#include <stdlib.h>

#include "imap/connection.h"

int main(int argc, char** argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: imap_tls_client HOST PORT SECURITY USER PASSWORD\n");
        return 2;
    }
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 0), &data) != 0) return 2;
    ImapConnection connection;
    int opened = connection.open(argv[1], (unsigned short)atoi(argv[2]), atoi(argv[3]));
    int greeted = opened ? connection.connectAndGreet() : 0;
    int login = greeted > 0 ? connection.login(argv[4], argv[5]) : 0;
    FolderState state = FolderState();
    int examined = login == 1 ? connection.examine("INBOX", &state) : 0;
    if (greeted > 0 && !connection.lost) connection.logout();
    connection.close();
    printf("greeted=%d login=%d examine=%d exists=%u failure=%d\n", greeted, login, examined, state.exists,
           connection.failure);
    fflush(stdout);
    return 0;
}
