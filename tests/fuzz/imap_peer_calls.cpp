// Socket calls played from the fuzzer's input instead of a network, linked
// into fuzz_imap in place of net/socket_calls.cpp.
//
// The input is played as tests/fuzz/chunked_input.h has it.
//
// Beside playing, the peer holds the client to its rules and aborts (a
// finding) when one is broken:
// - after the connection was lost (the server closed it, or a receive timed
//   out), nothing more is sent or received until the socket is closed;
// - after a LOGOUT line nothing more is sent;
// - no line is a command that could change a mailbox (SELECT, which opens
//   one for writing, STORE, COPY, MOVE, EXPUNGE, APPEND, ...);
// - one conversation sends at most MOST_LINES lines: those of the commands
//   that the fuzz target runs, and the literals and responses a login may
//   need.
#include "tests/fuzz/imap_peer_calls.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tests/fuzz/chunked_input.h"

namespace {

const int FAKE_SOCKET = 3;
const int MOST_LINES = 16;

ChunkedInput server;

bool open;
bool lost;
bool loggedOut;
std::string sentLine;
int lines;
int lastLines;

void fail(const char* rule)
{
    fprintf(stderr, "IMAP peer: %s\n", rule);
    abort();
}

void mustBeOpen()
{
    if (!open) fail("a call on a socket that is not open");
    if (lost) fail("a call after the connection was lost");
}

// "aN LOGOUT": the tag, then the command.
bool isLogout(const std::string& line)
{
    size_t space = line.find(' ');
    return space != std::string::npos && line.compare(space, std::string::npos, " LOGOUT\r\n") == 0;
}

const char* const CHANGING[] = {"SELECT", "STORE", "COPY", "MOVE", "EXPUNGE", "APPEND", "CREATE", "DELETE",
                                "RENAME", "SUBSCRIBE", "UNSUBSCRIBE", "CLOSE"};

// The command of a line that starts with a tag this client forms, and of a
// UID command the command behind UID; a literal's bytes and an
// AUTHENTICATE response start otherwise.
bool changesAMailbox(const std::string& line)
{
    if (line.size() < 2 || line[0] != 'a' || line[1] < '1' || line[1] > '9') return false;
    size_t start = line.find(' ');
    if (start == std::string::npos) return false;
    std::string rest = line.substr(start + 1);
    if (rest.compare(0, 4, "UID ") == 0) rest = rest.substr(4);
    std::string word = rest.substr(0, rest.find_first_of(" \r"));
    for (const char* changing : CHANGING) {
        if (word == changing) return true;
    }
    return false;
}

}  // namespace

void imapPeerPlay(const unsigned char* data, size_t size)
{
    server.play(data, size);
    open = false;
    lastLines = 0;
}

int imapPeerLines()
{
    return lastLines;
}

SOCKET socketOpen(int, int, int)
{
    if (open) fail("a second socket while one is open");
    open = true;
    lost = false;
    loggedOut = false;
    sentLine.clear();
    lines = 0;
    return FAKE_SOCKET;
}

int socketConnect(SOCKET, const sockaddr_in*)
{
    mustBeOpen();
    return 0;
}

int socketSetBlocking(SOCKET, int)
{
    mustBeOpen();
    return 0;
}

int socketWaitConnected(SOCKET, timeval*)
{
    mustBeOpen();
    return 1;
}

int socketSelect(SOCKET, fd_set* readSet, fd_set*, timeval*)
{
    mustBeOpen();
    if (readSet == nullptr || server.readable()) return 1;
    lost = true;
    return 0;
}

int socketSend(SOCKET, const char* data, int length)
{
    mustBeOpen();
    for (int i = 0; i < length; i++) {
        if (loggedOut) fail("a send after LOGOUT");
        sentLine += data[i];
        if (data[i] != '\n') continue;
        if (++lines > MOST_LINES) fail("more lines than the conversation can need");
        if (changesAMailbox(sentLine)) fail("a command that could change a mailbox");
        loggedOut = isLogout(sentLine);
        sentLine.clear();
    }
    return length;
}

int socketRecv(SOCKET, char* destination, int capacity)
{
    mustBeOpen();
    int taken = server.receive(destination, capacity);
    if (taken == 0) lost = true;
    return taken;
}

int socketClose(SOCKET)
{
    if (!open) fail("a close of a socket that is not open");
    open = false;
    server.dropChunk();
    lastLines = lines;
    return 0;
}
