// Socket calls played from the fuzzer's input instead of a network, linked
// into the fuzz target in place of net/socket_calls.cpp.
//
// The input is played as tests/fuzz/chunked_input.h has it.
#include "tests/fuzz/fake_socket_calls.h"

#include "tests/fuzz/chunked_input.h"

namespace {

ChunkedInput server;

const int FAKE_SOCKET = 3;

}  // namespace

void fakeSocketsPlay(const unsigned char* data, size_t size)
{
    server.play(data, size);
}

SOCKET socketOpen(int, int, int)
{
    return FAKE_SOCKET;
}

int socketConnect(SOCKET, const sockaddr_in*)
{
    return 0;
}

int socketSetBlocking(SOCKET, int)
{
    return 0;
}

int socketWaitConnected(SOCKET, timeval*)
{
    return 1;
}

int socketSelect(SOCKET, fd_set* readSet, fd_set*, timeval*)
{
    return readSet == nullptr || server.readable() ? 1 : 0;
}

int socketSend(SOCKET, const char*, int length)
{
    return length;
}

int socketRecv(SOCKET, char* destination, int capacity)
{
    return server.receive(destination, capacity);
}

int socketClose(SOCKET)
{
    return 0;
}
