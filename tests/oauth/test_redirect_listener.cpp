// The loopback listener as a browser meets it: the pages it answers, the
// one redirect it takes, and the end of its wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/transport.h"
#include "oauth/redirect_listener.h"
#include "tests/support/scripted_server.h"

namespace {

// The wrong state used further down differs from this one in its last character alone, so a
// comparison that stops early would not pass.
const char STATE[] = "Zq3-xY_7abcdEFGHijklmn";
// The longest silence a test accepts on a connection, stretched by HANG_FACTOR. It applies to each
// wait for data, not to a whole answer.
const int STEP_MILLISECONDS = static_cast<int>(2000 * HANG_FACTOR);

// Gives a connected socket that the caller has to close, or INVALID_SOCKET when nobody listens on
// the port, in which case the socket is already closed.
SOCKET connectTo(int port)
{
    startSockets();
    SOCKET sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(port));
    if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(sock);
        return INVALID_SOCKET;
    }
    return sock;
}

// Everything the listener answers until it closes the connection.
std::string answerTo(SOCKET sock)
{
    std::string answer;
    char buffer[4096];
    // The loop ends when the listener closes, when the connection fails or when a step passes
    // without data. The text read so far is returned in all three cases, and the socket is closed
    // here, so the caller must not use it again.
    while (waitSocket(sock, false, STEP_MILLISECONDS)) {
        int got = recv(sock, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        answer.append(buffer, got);
    }
    closesocket(sock);
    return answer;
}

// What the browser is shown for one request sent in pieces of chunk bytes.
std::string browse(int port, const std::string& request, size_t chunk = 0)
{
    SOCKET sock = connectTo(port);
    // This text cannot be mistaken for an HTTP answer, so tests compare with it to see that the
    // port is closed.
    if (sock == INVALID_SOCKET) return "(refused)";
    if (chunk == 0) chunk = request.size();
    for (size_t sent = 0; sent < request.size(); sent += chunk) {
        // The last piece is usually shorter than chunk, and min keeps it from reading past the end
        // of the request.
        send(sock, request.data() + sent, static_cast<int>(std::min(chunk, request.size() - sent)), SEND_FLAGS);
        // The pause gives the listener time to receive a piece by itself. A request sent whole
        // needs none.
        if (chunk < request.size()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return answerTo(sock);
}

// The empty line at the end completes the request; the listener gets nothing after it.
std::string get(const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

std::string redirectWith(const std::string& query)
{
    return get("/?" + query);
}

// A listener waiting on a thread of its own, as the settings program's
// worker runs it.
struct Waiting {
    RedirectListener listener;
    std::atomic<int> cancelled{0};
    // Stays -1 until wait has returned.
    std::atomic<int> outcome{-1};
    Redirect redirect;
    std::thread thread;
    // Neither this nor redirect is atomic. The thread writes them, and a test may read them only
    // after finish, whose join makes the writes visible.
    long long endedAt = 0;

    bool start(long long milliseconds)
    {
        startSockets();
        // The port is opened on the caller's thread, so listener.port can be read and connected to
        // as soon as start returns. When opening fails there is no thread, and finish must not be
        // called.
        if (!listener.open()) return false;
        // The thread works on this object through the captured pointer, so the object has to stay
        // where it is until finish has returned.
        thread = std::thread([this, milliseconds] {
            int result = listener.wait(STATE, milliseconds, cancelled, &redirect);
            endedAt = steadyMilliseconds();
            outcome = result;
        });
        return true;
    }

    // Has to follow each successful start: destroying a std::thread that was not joined ends the
    // process.
    int finish()
    {
        thread.join();
        return outcome;
    }
};

TEST(RedirectListener, TakesTheRedirectShowsThePageAndTakesNoMore)
{
    std::unique_ptr<Waiting> waiting(new Waiting);
    // The bound is far longer than the test needs, so that only the redirect ends the wait.
    ASSERT_TRUE(waiting->start(60000LL * static_cast<long long>(HANG_FACTOR)));
    int port = waiting->listener.port;
    EXPECT_GT(port, 0);
    // A connection opened ahead and never used holds nothing up.
    SOCKET idle = connectTo(port);
    ASSERT_NE(idle, INVALID_SOCKET);
    std::string icon = browse(port, get("/favicon.ico"));
    EXPECT_EQ(icon.substr(0, icon.find("\r\n")), "HTTP/1.1 404 Not Found");
    // Pieces of 7 bytes split the request line and the headers, so the listener has to collect
    // them until the request is complete.
    std::string page = browse(port, redirectWith("code=the-code.1&state=" + std::string(STATE)), 7);
    // A browser that asks again the moment it has the page finds no one.
    EXPECT_EQ(browse(port, redirectWith("code=at-once&state=" + std::string(STATE))), "(refused)");
    EXPECT_EQ(waiting->finish(), LISTEN_CODE);
    EXPECT_STREQ(waiting->redirect.code, "the-code.1");
    EXPECT_EQ(page.substr(0, page.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(page.find("Connection: close\r\n"), std::string::npos);
    EXPECT_NE(page.find("You can close this window."), std::string::npos) << page;
    size_t body = page.find("\r\n\r\n") + 4;
    // Content-Length counts the body alone, from behind the empty line. A wrong number would make
    // a browser cut the page or wait for more.
    EXPECT_NE(page.find("Content-Length: " + std::to_string(page.size() - body) + "\r\n"), std::string::npos);
    // The idle connection is closed, and a second redirect finds no one.
    EXPECT_EQ(answerTo(idle), "");
    EXPECT_EQ(browse(port, redirectWith("code=second&state=" + std::string(STATE))), "(refused)");
}

// One request that ends the wait without a code: the outcome of wait, the status line and a part
// of the page the browser gets, and the error kept in the redirect.
struct EndingCase {
    const char* name;
    std::string request;
    int outcome;
    const char* status;
    const char* page;
    const char* error;
};

TEST(RedirectListener, RedirectsThatEndTheSignIn)
{
    const std::string state = std::string("&state=") + STATE;
    const EndingCase cases[] = {
        {"refused", redirectWith("error=access_denied&error_description=no" + state), LISTEN_REFUSED,
         "HTTP/1.1 200 OK", "The sign-in was refused (access_denied). You can close this window.", "access_denied"},
        {"other state", redirectWith("code=c&state=Zq3-xY_7abcdEFGHijklmX"), LISTEN_WRONG_STATE,
         "HTTP/1.1 400 Bad Request", "This is not the sign-in that Quorvane started", ""},
        {"no state", redirectWith("code=c"), LISTEN_WRONG_STATE, "HTTP/1.1 400 Bad Request",
         "This is not the sign-in that Quorvane started", ""},
    };
    for (const EndingCase& one : cases) {
        // Each case needs a listener of its own, since the request ends the wait and closes the
        // port.
        std::unique_ptr<Waiting> waiting(new Waiting);
        ASSERT_TRUE(waiting->start(60000LL * static_cast<long long>(HANG_FACTOR))) << one.name;
        int port = waiting->listener.port;
        std::string page = browse(port, one.request);
        EXPECT_EQ(waiting->finish(), one.outcome) << one.name;
        EXPECT_EQ(page.substr(0, page.find("\r\n")), one.status) << one.name;
        EXPECT_NE(page.find(one.page), std::string::npos) << one.name << ": " << page;
        EXPECT_STREQ(waiting->redirect.error, one.error) << one.name;
        // Two of the requests do carry code=c. With a wrong or missing state it must not be handed
        // on, because the code may belong to a sign-in that was not started here.
        EXPECT_STREQ(waiting->redirect.code, "") << one.name;
        EXPECT_EQ(browse(port, redirectWith("code=c" + state)), "(refused)") << one.name;
    }
}

// Requests that are no redirect are answered, and the wait goes on; so it
// does when more connections come than it holds.
TEST(RedirectListener, OtherRequestsAndManyConnectionsLeaveTheWaitOpen)
{
    std::unique_ptr<Waiting> waiting(new Waiting);
    ASSERT_TRUE(waiting->start(60000LL * static_cast<long long>(HANG_FACTOR)));
    int port = waiting->listener.port;
    std::vector<SOCKET> idle;
    // Two connections more than the listener holds are opened and left silent, so it has to give
    // up some of them to serve the requests below.
    for (int i = 0; i < REDIRECT_CONNECTIONS + 2; ++i) idle.push_back(connectTo(port));
    // A code given twice is answered with 400 but does not end the wait, unlike a wrong state. The
    // last request fills the listener's space for a request before any line end comes.
    const struct {
        std::string request;
        const char* status;
    } others[] = {
        {get("/"), "HTTP/1.1 404 Not Found"},
        {get("/?code=a&code=b&state=" + std::string(STATE)), "HTTP/1.1 400 Bad Request"},
        {"POST / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /?" + std::string(REDIRECT_REQUEST_SIZE, 'x'), "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& other : others) {
        std::string page = browse(port, other.request);
        EXPECT_EQ(page.substr(0, page.find("\r\n")), other.status);
    }
    // The state comes before the code here; the order of the parameters must not matter.
    std::string page = browse(port, redirectWith("state=" + std::string(STATE) + "&code=late"));
    EXPECT_EQ(waiting->finish(), LISTEN_CODE);
    EXPECT_STREQ(waiting->redirect.code, "late");
    EXPECT_NE(page.find("You can close this window."), std::string::npos);
    // They are closed only now so that they stay open on this side during all the requests above.
    for (SOCKET sock : idle) closesocket(sock);
}

TEST(RedirectListener, NoRedirectWithinTheBound)
{
    std::unique_ptr<Waiting> waiting(new Waiting);
    // Taken before start, so the measured time includes the whole wait and cannot come out shorter
    // than the bound.
    long long started = steadyMilliseconds();
    ASSERT_TRUE(waiting->start(300));
    int port = waiting->listener.port;
    EXPECT_EQ(waiting->finish(), LISTEN_TIMED_OUT);
    EXPECT_GE(waiting->endedAt - started, 300);
    EXPECT_LT(waiting->endedAt - started, 300 * HANG_FACTOR);
    EXPECT_EQ(browse(port, redirectWith("code=c&state=" + std::string(STATE))), "(refused)");
}

TEST(RedirectListener, Cancelled)
{
    std::unique_ptr<Waiting> waiting(new Waiting);
    ASSERT_TRUE(waiting->start(60000LL * static_cast<long long>(HANG_FACTOR)));
    int port = waiting->listener.port;
    // Gives the thread time to get into its wait, so that the cancel meets a wait in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long long cancelledAt = steadyMilliseconds();
    waiting->cancelled = 1;
    EXPECT_EQ(waiting->finish(), LISTEN_CANCELLED);
    // The wait has to look at the flag at least once per poll interval, however much of its bound
    // is left.
    EXPECT_LT(waiting->endedAt - cancelledAt, REDIRECT_POLL_MILLISECONDS * HANG_FACTOR);
    EXPECT_EQ(browse(port, redirectWith("code=c&state=" + std::string(STATE))), "(refused)");
}

}  // namespace
