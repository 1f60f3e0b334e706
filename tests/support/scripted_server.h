// A POP3 server that plays a script, on a thread of the test process; on
// port 110 unless another is given (143 for IMAP).
//
//   ScriptedServer server("127.0.0.10", {
//       send("+OK ready\r\n"),
//       expect("USER joe\r\n"),
//       send("+OK\r\n"),
//   });
//   ... the client talks to 127.0.0.10:110 ...
//   EXPECT_EQ(server.received(), "USER joe\r\n");
//
// Each accepted connection plays the next script of the list; a connection
// beyond the list is closed at once. When a script has run out, the server
// goes on recording what the client sends until the client closes. Every
// byte the client sent is recorded per connection. The destructor stops the
// server promptly, whatever the client did.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/socket_shim.h"

struct Step {
    enum Kind { SEND, EXPECT, PAUSE, HANG_UP, STALL, TRICKLE };
    Kind kind;
    // SEND: the pieces, each one separate send with a pause behind it.
    // EXPECT: the one line expected (empty: any line). TRICKLE: the bytes.
    std::vector<std::string> pieces;
    int milliseconds;
};
typedef std::vector<Step> Script;

// A bound that shows a call does not hang is this many times the time it
// usually takes: a loaded machine stretches every wait, and a bound just
// above the usual time turns red there.
const double HANG_FACTOR = 10;

// The bytes in one piece.
Step send(const std::string& bytes);
// The bytes in the given pieces, each its own send, flushed, followed by a
// pause of pauseMs so that the client receives it as a chunk of its own.
Step sendChunks(const std::vector<std::string>& pieces, int pauseMs = 60);
// Reads one client line (up to and with LF) and records it; reports a test
// failure when it differs from the line given.
Step expect(const std::string& line);
// Reads one client line, whatever it is.
Step readLine();
Step pause(int milliseconds);
// Closes the connection.
Step hangUp();
// Sends nothing more and keeps the connection open until the client closes
// it or the server is stopped.
Step stall();
// Sends the bytes one at a time, a pause of intervalMs before each.
Step trickle(const std::string& bytes, int intervalMs);

// Starts Windows Sockets in this process (once; nothing natively).
void startSockets();

class ScriptedServer {
public:
    ScriptedServer(const char* address, const Script& script);
    ScriptedServer(const char* address, const std::vector<Script>& scripts);
    ScriptedServer(const char* address, unsigned short port, const Script& script);
    ScriptedServer(const char* address, unsigned short port, const std::vector<Script>& scripts);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // False when the address could not be bound.
    bool listening() const { return listener != INVALID_SOCKET; }
    // The bytes the client sent on connection n (0 first), once that
    // connection has ended, or what has come after a wait of a few seconds.
    std::string received(int connection = 0);
    // Connections accepted so far.
    int connections();
    // Whether connection n has ended: the client closed it, or the script
    // hung up and the client closed its end.
    bool closed(int connection);
    // Stops serving now: closes the listener and every connection.
    void stop();

private:
    void run();
    void play(SOCKET client, const Script& script, int index);
    bool sendBytes(SOCKET client, const char* data, size_t length);
    // One receive of what has arrived, waiting in short steps; false when the
    // client closed, the server stops or the receive failed.
    bool receiveSome(SOCKET client, int index, std::string* into);
    bool sleepFor(int milliseconds);
    void record(int index, const char* data, size_t length);

    SOCKET listener;
    std::vector<Script> scripts;
    std::thread thread;
    std::atomic<bool> stopping;
    std::mutex lock;
    std::vector<std::string> records;
    std::vector<bool> ended;
};
