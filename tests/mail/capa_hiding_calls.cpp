#include "tests/mail/capa_hiding_calls.h"

#include <string.h>

#include <string>

bool hideCapabilities = false;

namespace {

const char CAPA_LINE[] = "CAPA\r\n";
// The answer waiting for the client's next receive.
std::string answer;

}  // namespace

SOCKET socketOpen(int family, int type, int protocol)
{
    answer.clear();
    return socket(family, type, protocol);
}

int socketConnect(SOCKET sock, const sockaddr_in* address)
{
    return connect(sock, (const sockaddr*)address, sizeof *address);
}

int socketSelect(SOCKET sock, fd_set* readSet, fd_set* writeSet, timeval* timeout)
{
    if (readSet != nullptr && !answer.empty()) return 1;
    return select(SELECT_WIDTH(sock), readSet, writeSet, nullptr, timeout);
}

int socketSend(SOCKET sock, const char* data, int length)
{
    if (hideCapabilities && length == (int)strlen(CAPA_LINE) && memcmp(data, CAPA_LINE, length) == 0) {
        answer = "-ERR unknown command\r\n";
        return length;
    }
    return send(sock, data, length, SEND_FLAGS);
}

int socketRecv(SOCKET sock, char* destination, int capacity)
{
    if (answer.empty()) return recv(sock, destination, capacity, 0);
    int n = (int)answer.size() < capacity ? (int)answer.size() : capacity;
    memcpy(destination, answer.data(), n);
    answer.erase(0, n);
    return n;
}

int socketClose(SOCKET sock)
{
    return closesocket(sock);
}
