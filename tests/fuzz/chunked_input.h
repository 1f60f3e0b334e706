// The fuzzer's input played as what a server sends, for the link-time
// socket calls of the fuzz targets: a run of records, each one length byte
// and that many bytes, one chunk of the server's. A length of 0 is the
// server closing the connection, 255 a receive that times out. A receive
// with less room than the chunk leaves the rest for the next one, as TCP
// would. Past the input's end the server has closed.
#pragma once

#include <stddef.h>
#include <string.h>

class ChunkedInput {
public:
    void play(const unsigned char* data, size_t size)
    {
        input = data;
        left = size;
        chunkLeft = 0;
    }

    // For a wait on the socket: false when the next record is a receive
    // that times out, which it takes.
    bool readable()
    {
        if (chunkLeft > 0 || left == 0 || *input != TIMED_OUT) return true;
        ++input;
        --left;
        return false;
    }

    // The bytes a receive gets, into destination; 0 when the server closed.
    // seen, where given, is pointed at them.
    int receive(char* destination, int capacity, const unsigned char** seen = nullptr)
    {
        if (chunkLeft == 0) {
            if (left == 0) return 0;
            unsigned char length = *input++;
            --left;
            chunkLeft = length < left ? length : left;
            if (length == CLOSED || chunkLeft == 0) return 0;
        }
        size_t taken = chunkLeft < (size_t)capacity ? chunkLeft : (size_t)capacity;
        memcpy(destination, input, taken);
        if (seen != nullptr) *seen = input;
        input += taken;
        left -= taken;
        chunkLeft -= taken;
        return (int)taken;
    }

    // At the socket's close: what the server had still on its way is gone
    // with the connection.
    void dropChunk()
    {
        input += chunkLeft;
        left -= chunkLeft;
        chunkLeft = 0;
    }

private:
    static const unsigned char CLOSED = 0;
    static const unsigned char TIMED_OUT = 255;

    const unsigned char* input = nullptr;
    size_t left = 0;
    size_t chunkLeft = 0;
};
