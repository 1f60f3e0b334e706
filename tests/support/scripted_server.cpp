/*
 * Plays scripts to TCP clients from a thread of its own, one connection after another: the first
 * accepted gets the first script, the next the second, and what a client sends is kept for the
 * test to read. Free functions build the steps, run() accepts, and play() carries the steps out
 * through sendBytes(), receiveSome() and sleepFor(). The server's thread and the test's share the
 * records and end marks, guarded by lock, and the stopping flag. Waits are cut into short slices
 * so that stop() takes effect soon. Departures from the script become test failures.
 */
#include "tests/support/scripted_server.h"

#include <chrono>
#include <string.h>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <netinet/tcp.h>
#endif

namespace {

// How long a blocking wait lasts before the server looks at its stop flag.
const int POLL_MS = 20;
// How long received() waits for a connection to end.
const int RECEIVED_WAIT_MS = 8000;

// False covers a timeout and an error alike. A socket whose peer has closed counts as readable,
// and recv then tells the end by returning 0. 1500 ms becomes 1 second and 500000 microseconds.
bool waitReady(SOCKET sock, bool forWrite, int milliseconds)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(sock, &set);
    timeval wait;
    wait.tv_sec = milliseconds / 1000;
    wait.tv_usec = (milliseconds % 1000) * 1000;
    int ready = forWrite ? select(SELECT_WIDTH(sock), nullptr, &set, nullptr, &wait)
                         : select(SELECT_WIDTH(sock), &set, nullptr, nullptr, &wait);
    return ready > 0;
}

std::string printable(const std::string& bytes)
{
    std::string out;
    for (char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

}  // namespace

Step send(const std::string& bytes)
{
    return Step{Step::SEND, {bytes}, 0};
}

Step sendChunks(const std::vector<std::string>& pieces, int pauseMs)
{
    return Step{Step::SEND, pieces, pauseMs};
}

Step expect(const std::string& line)
{
    return Step{Step::EXPECT, {line}, 0};
}

Step readLine()
{
    // The empty string stands for any line: play() still waits for a whole line and takes it, but
    // compares nothing.
    return Step{Step::EXPECT, {std::string()}, 0};
}

Step pause(int milliseconds)
{
    return Step{Step::PAUSE, {}, milliseconds};
}

Step hangUp()
{
    return Step{Step::HANG_UP, {}, 0};
}

Step stall()
{
    return Step{Step::STALL, {}, 0};
}

Step trickle(const std::string& bytes, int intervalMs)
{
    return Step{Step::TRICKLE, {bytes}, intervalMs};
}

void startSockets()
{
#ifdef _WIN32
    static bool started = false;
    if (!started) {
        WSADATA data;
        // Set only on success, so the next server tries again after a failed start.
        started = WSAStartup(MAKEWORD(2, 0), &data) == 0;
    }
#endif
}

ScriptedServer::ScriptedServer(const char* address, const Script& script)
    : ScriptedServer(address, std::vector<Script>{script})
{
}

// Without a port from the caller the server takes 110, the standard one of POP3.
ScriptedServer::ScriptedServer(const char* address, const std::vector<Script>& scriptList)
    : ScriptedServer(address, 110, scriptList)
{
}

ScriptedServer::ScriptedServer(const char* address, unsigned short port, const Script& script)
    : ScriptedServer(address, port, std::vector<Script>{script})
{
}

ScriptedServer::ScriptedServer(const char* address, unsigned short port, const std::vector<Script>& scriptList)
    : listener(INVALID_SOCKET), scripts(scriptList), stopping(false)
{
    startSockets();
    SOCKET sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock == INVALID_SOCKET) {
        ADD_FAILURE() << "scripted server: no socket";
        return;
    }
    int on = 1;
    // Lets a server take the port again while connections of the one before it still linger in
    // TIME_WAIT.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, (const char*)&on, sizeof on);
    sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = inet_addr(address);
    if (bind(sock, (const sockaddr*)&local, sizeof local) != 0 || listen(sock, 8) != 0) {
        ADD_FAILURE() << "scripted server: cannot listen on " << address << ":" << port;
        closesocket(sock);
        return;
    }
    // Set before the thread starts, as run() reads it at once. After the early returns above it
    // stays INVALID_SOCKET and no thread exists, which stop() allows for.
    listener = sock;
    thread = std::thread(&ScriptedServer::run, this);
}

ScriptedServer::~ScriptedServer()
{
    stop();
}

void ScriptedServer::stop()
{
    // The flag comes first, or join would wait for a thread that nobody told to end. The listener
    // is closed last because run() uses it until then. A second call finds nothing to join or
    // close, so the destructor may follow an explicit stop().
    stopping = true;
    if (thread.joinable()) thread.join();
    if (listener != INVALID_SOCKET) {
        closesocket(listener);
        listener = INVALID_SOCKET;
    }
}

std::string ScriptedServer::received(int connection)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RECEIVED_WAIT_MS);
    for (;;) {
        {
            // Held for the look only and not through the sleep, so that record() can add bytes in
            // between.
            std::lock_guard<std::mutex> guard(lock);
            bool done = connection < (int)ended.size() && ended[connection];
            // A stop or the deadline also ends the wait, so the result may be the part received so
            // far. It is empty for a connection that was never made.
            if (done || stopping || std::chrono::steady_clock::now() >= deadline) {
                return connection < (int)records.size() ? records[connection] : std::string();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ScriptedServer::closed(int connection)
{
    std::lock_guard<std::mutex> guard(lock);
    return connection < (int)ended.size() && ended[connection];
}

int ScriptedServer::connections()
{
    std::lock_guard<std::mutex> guard(lock);
    return (int)records.size();
}

void ScriptedServer::run()
{
    while (!stopping) {
        if (!waitReady(listener, false, POLL_MS)) continue;
        SOCKET client = accept(listener, nullptr, nullptr);
        if (client == INVALID_SOCKET) continue;
        int on = 1;
        // Small pieces leave at once instead of being held back and joined, which the chunked and
        // trickled steps depend on.
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, (const char*)&on, sizeof on);
        int index;
        {
            std::lock_guard<std::mutex> guard(lock);
            index = (int)records.size();
            // Both vectors grow under the same lock, so index fits either from here on.
            records.push_back(std::string());
            ended.push_back(false);
        }
        // A connection beyond the last script is closed without a byte: with two scripts, that is
        // the third, index 2.
        if (index < (int)scripts.size()) play(client, scripts[index], index);
        closesocket(client);
        std::lock_guard<std::mutex> guard(lock);
        // Set after the socket is closed, so a true closed() means that the record is complete.
        ended[index] = true;
    }
}

void ScriptedServer::play(SOCKET client, const Script& script, int index)
{
    // Kept across steps, because one recv may bring several lines when the client sends them
    // together. Later expects then take theirs from here without reading.
    std::string pending;  // received but not yet taken by an expect
    for (const Step& step : script) {
        switch (step.kind) {
        case Step::SEND:
            for (const std::string& piece : step.pieces) {
                if (!sendBytes(client, piece.data(), piece.size())) return;
                // The pause follows the last piece too; a step of a single piece has none.
                if (step.pieces.size() > 1 && !sleepFor(step.milliseconds)) return;
            }
            break;
        case Step::EXPECT: {
            size_t end;
            while ((end = pending.find('\n')) == std::string::npos) {
                if (!receiveSome(client, index, &pending)) {
                    // Neither a stop in progress nor an end where any line would have done counts
                    // as a failure.
                    if (!stopping && !step.pieces[0].empty()) {
                        ADD_FAILURE() << "scripted server: expected \"" << printable(step.pieces[0])
                                      << "\", the connection ended after \"" << printable(pending) << "\"";
                    }
                    return;
                }
            }
            // The line keeps its line end. From "STAT\r\nLIST\r\n" end is 5, so six characters are
            // taken and "LIST\r\n" stays for the next expect.
            std::string line = pending.substr(0, end + 1);
            pending.erase(0, end + 1);
            if (!step.pieces[0].empty()) {
                // EXPECT_EQ does not leave the function: after a mismatch the script goes on and
                // the client still gets its replies.
                EXPECT_EQ(printable(step.pieces[0]), printable(line)) << "scripted server: client line";
            }
            break;
        }
        case Step::PAUSE:
            if (!sleepFor(step.milliseconds)) return;
            break;
        case Step::HANG_UP:
            return;
        case Step::STALL:
            // Reads without answering until the client leaves or the server stops; steps after a
            // stall are not reached.
            while (receiveSome(client, index, &pending)) {}
            return;
        case Step::TRICKLE:
            for (char c : step.pieces[0]) {
                if (!sleepFor(step.milliseconds) || !sendBytes(client, &c, 1)) return;
            }
            break;
        }
    }
    // The script is over, but the client closes first: whatever it sends beyond the last step is
    // recorded as well.
    while (receiveSome(client, index, &pending)) {}
}

bool ScriptedServer::sendBytes(SOCKET client, const char* data, size_t length)
{
    size_t sent = 0;
    while (sent < length) {
        if (stopping) return false;
        // Not ready within the slice leads back to the look at stopping, so a client that reads
        // nothing cannot hold up stop().
        if (!waitReady(client, true, POLL_MS)) continue;
        size_t part = length - sent > 65536 ? 65536 : length - sent;
        int n = ::send(client, data + sent, (int)part, SEND_FLAGS);
        if (n <= 0) return false;
        sent += n;
    }
    return true;
}

bool ScriptedServer::receiveSome(SOCKET client, int index, std::string* into)
{
    for (;;) {
        if (stopping) return false;
        if (!waitReady(client, false, POLL_MS)) continue;
        char chunk[4096];
        int n = recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        // Recorded before any step takes it, so received() also shows bytes that no expect asked
        // for.
        record(index, chunk, n);
        into->append(chunk, n);
        return true;
    }
}

bool ScriptedServer::sleepFor(int milliseconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (stopping) return false;
        // Slept in whole slices: 50 ms becomes three sleeps of 20 ms. A wait of 0 does not sleep
        // but still reports a stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds < POLL_MS ? milliseconds : POLL_MS));
    }
    return !stopping;
}

void ScriptedServer::record(int index, const char* data, size_t length)
{
    std::lock_guard<std::mutex> guard(lock);
    records[index].append(data, length);
}
