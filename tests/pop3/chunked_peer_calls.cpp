/*
 * Plays the server from memory: playBytes cuts a text into chunks and resets all counters, then
 * socketRecv hands the chunks out while socketSend records what the client says. Opening,
 * connecting and waiting succeed at once, so nothing blocks. The state is global, so playBytes has
 * to come before each run.
 */
#include "tests/pop3/chunked_peer_calls.h"

#include <string.h>

std::vector<std::string> peerChunks;
std::string peerReceived;
int peerReceives = 0;

namespace {

size_t nextChunk = 0;
// What is left of a chunk that a receive could not take whole.
std::string partial;

}  // namespace

void playBytes(const std::string& bytes, const std::vector<size_t>& cuts)
{
    peerChunks.clear();
    size_t from = 0;
    for (size_t to : cuts) {
        // Ten bytes cut at 3, 3 and 7 give chunks of 3, 4 and 3; a repeated cut adds no empty
        // chunk.
        if (to > from) peerChunks.push_back(bytes.substr(from, to - from));
        from = to > from ? to : from;
    }
    if (from < bytes.size()) peerChunks.push_back(bytes.substr(from));
    nextChunk = 0;
    partial.clear();
    peerReceived.clear();
    peerReceives = 0;
}

SOCKET socketOpen(int, int, int)
{
    return 7;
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

int socketSelect(SOCKET, fd_set*, fd_set*, timeval*)
{
    return 1;
}

int socketSend(SOCKET, const char* data, int length)
{
    peerReceived.append(data, length);
    return length;
}

int socketRecv(SOCKET, char* destination, int capacity)
{
    ++peerReceives;
    if (partial.empty()) {
        if (nextChunk == peerChunks.size()) return 0;
        partial = peerChunks[nextChunk++];
    }
    // One receive never joins two chunks.
    int n = (int)partial.size() < capacity ? (int)partial.size() : capacity;
    memcpy(destination, partial.data(), n);
    partial.erase(0, n);
    return n;
}

int socketClose(SOCKET)
{
    return 0;
}
