// Socket calls played from the fuzzer's input instead of a network, linked
// into the fuzz target in place of net/socket_calls.cpp.
//
// The input is a run of records, each one length byte and that many bytes:
// the bytes of what the server sends, as one chunk. A length of 0 is the
// server closing the connection (a receive gives 0), 255 a receive that
// times out. A receive with less room than the chunk leaves the rest for the
// next one, as TCP would. Past the input's end the server has closed.
#include "tests/fuzz/fake_socket_calls.h"

namespace {

const unsigned char* input;
size_t inputLeft;
size_t chunkLeft;  // bytes of the current chunk still to be received

const int FAKE_SOCKET = 3;
const unsigned char CLOSED = 0;
const unsigned char TIMED_OUT = 255;

}  // namespace

void fakeSocketsPlay(const unsigned char* data, size_t size)
{
    input = data;
    inputLeft = size;
    chunkLeft = 0;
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
    if (readSet == nullptr || chunkLeft > 0 || inputLeft == 0) return 1;
    if (*input == TIMED_OUT) {
        ++input;
        --inputLeft;
        return 0;
    }
    return 1;
}

int socketSend(SOCKET, const char*, int length)
{
    return length;
}

int socketRecv(SOCKET, char* destination, int capacity)
{
    if (chunkLeft == 0) {
        if (inputLeft == 0) return 0;
        unsigned char length = *input++;
        --inputLeft;
        if (length == CLOSED) return 0;
        chunkLeft = length < inputLeft ? length : inputLeft;
        if (chunkLeft == 0) return 0;
    }
    size_t taken = chunkLeft < (size_t)capacity ? chunkLeft : (size_t)capacity;
    memcpy(destination, input, taken);
    input += taken;
    inputLeft -= taken;
    chunkLeft -= taken;
    return (int)taken;
}

int socketClose(SOCKET)
{
    return 0;
}
