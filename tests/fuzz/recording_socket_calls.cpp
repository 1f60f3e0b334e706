// The system's socket calls, with what the server sends kept in the input
// format of fuzz_check (scripted_peer_calls.cpp): linked into
// record_check_seeds in place of net/socket_calls.cpp.
#include <string>

#include "net/socket_shim.h"

std::string recordedChunks;

namespace {

const size_t LONGEST_RECORD = 254;  // 255 stands for a time-out

void record(const char* data, int length)
{
    if (length <= 0) {
        recordedChunks += '\0';
        return;
    }
    for (size_t done = 0; done < (size_t)length;) {
        size_t part = length - done < LONGEST_RECORD ? length - done : LONGEST_RECORD;
        recordedChunks += (char)part;
        recordedChunks.append(data + done, part);
        done += part;
    }
}

}  // namespace

SOCKET socketOpen(int family, int type, int protocol)
{
    return socket(family, type, protocol);
}

int socketConnect(SOCKET sock, const sockaddr_in* address)
{
    return connect(sock, (const sockaddr*)address, sizeof *address);
}

int socketSelect(SOCKET sock, fd_set* readSet, fd_set* writeSet, timeval* timeout)
{
    int ready = select(SELECT_WIDTH(sock), readSet, writeSet, nullptr, timeout);
    if (ready == 0 && readSet != nullptr) recordedChunks += '\xff';
    return ready;
}

int socketSend(SOCKET sock, const char* data, int length)
{
    return send(sock, data, length, SEND_FLAGS);
}

int socketRecv(SOCKET sock, char* destination, int capacity)
{
    int received = recv(sock, destination, capacity, 0);
    if (received >= 0) record(destination, received);
    return received;
}

int socketClose(SOCKET sock)
{
    return closesocket(sock);
}
