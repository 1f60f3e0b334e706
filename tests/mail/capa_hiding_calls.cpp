/*
 * Sits between a POP3 client and the system's sockets, answering some commands itself and editing
 * the CAPA reply on its way in. socketSend picks by serverWay what never goes out and leaves a
 * reply in answer; socketSelect reports that reply as readable, and socketRecv hands it over
 * before it reads the real socket. This state is global, so one connection is served at a time,
 * and socketOpen resets all of it but serverWay.
 */
#include "tests/mail/capa_hiding_calls.h"

#include <string.h>

#include <string>

ServerWay serverWay = SERVER_AS_IT_IS;
int clientTurns = 0;

namespace {

const char PIPELINING_LINE[] = "PIPELINING\r\n";
// The answer waiting for the client's next receive.
std::string answer;
// Whether the CAPA reply is still on its way, and whether the client sent
// since it last received.
bool capaComing = false;
bool spoke = false;

bool isLine(const char* data, int length, const char* line)
{
    return length == (int)strlen(line) && memcmp(data, line, length) == 0;
}

bool answeredHere(const char* data, int length)
{
    bool hidden = serverWay == SERVER_WITHOUT_CAPA || serverWay == SERVER_WITHOUT_LISTINGS;
    bool listing = serverWay == SERVER_WITHOUT_LISTINGS && (isLine(data, length, "LIST\r\n") || isLine(data, length, "UIDL\r\n"));
    return (hidden && isLine(data, length, "CAPA\r\n")) || listing;
}

// Dovecot sends its capabilities in one piece, which a receive of the
// client's 255 bytes holds whole.
int withoutPipelining(char* bytes, int length)
{
    std::string chunk(bytes, length);
    // The end is looked for before the erase, and once it is seen, later replies pass unedited.
    if (chunk.find("\r\n.\r\n") != std::string::npos) capaComing = false;
    size_t at = chunk.find(PIPELINING_LINE);
    if (at == std::string::npos) return length;
    chunk.erase(at, strlen(PIPELINING_LINE));
    memcpy(bytes, chunk.data(), chunk.size());
    return (int)chunk.size();
}

}  // namespace

SOCKET socketOpen(int family, int type, int protocol)
{
    answer.clear();
    capaComing = false;
    spoke = false;
    clientTurns = 1;
    return socket(family, type, protocol);
}

int socketConnect(SOCKET sock, const sockaddr_in* address)
{
    return connect(sock, (const sockaddr*)address, sizeof *address);
}

int socketSelect(SOCKET sock, fd_set* readSet, fd_set* writeSet, timeval* timeout)
{
    // The system knows nothing of a local answer, so its select could wait out the whole timeout.
    if (readSet != nullptr && !answer.empty()) return 1;
    return select(SELECT_WIDTH(sock), readSet, writeSet, nullptr, timeout);
}

int socketSend(SOCKET sock, const char* data, int length)
{
    spoke = true;
    if (answeredHere(data, length)) {
        answer = "-ERR unknown command\r\n";
        return length;
    }
    if (serverWay == SERVER_WITHOUT_PIPELINING && isLine(data, length, "CAPA\r\n")) capaComing = true;
    return send(sock, data, length, SEND_FLAGS);
}

int socketRecv(SOCKET sock, char* destination, int capacity)
{
    // Several receives after one send are one turn, and so are several sends before one receive.
    if (spoke) clientTurns++;
    spoke = false;
    if (answer.empty()) {
        int received = recv(sock, destination, capacity, 0);
        return received > 0 && capaComing ? withoutPipelining(destination, received) : received;
    }
    // A small buffer takes the answer in parts: its 22 bytes go to a capacity of 10 as 10, 10 and
    // 2.
    int n = (int)answer.size() < capacity ? (int)answer.size() : capacity;
    memcpy(destination, answer.data(), n);
    answer.erase(0, n);
    return n;
}

int socketClose(SOCKET sock)
{
    return closesocket(sock);
}
