// A host whose name the resolver does not know: the account fails as soon as
// the resolver has answered, without a connect, a byte sent or a wait for a
// reply; and a command that could not be sent is not waited for.
//
// The names are resolved by a resolver of this test's own, which answers
// every question "no such name", on 127.0.0.206: the program runs itself
// again in a mount namespace whose /etc/hosts and /etc/resolv.conf are this
// test's, and answers there itself. Under Wine the scenario
// scenario_unknown_host.py makes the namespace and answers, and says so in
// QUORVANE_TEST_RESOLVER_ANSWERS.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mail/account.h"
#include "tests/pop3/counting_socket_calls.h"
#include "tests/pop3/session.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

const char RESOLVER_ADDRESS[] = "127.0.0.206";
const char NAMESPACE_MARK[] = "QUORVANE_TEST_RESOLVER";
const char ANSWERED_OUTSIDE[] = "QUORVANE_TEST_RESOLVER_ANSWERS";
const char UNKNOWN_HOST[] = "mail.offline.quorvane.test";

#ifdef _WIN32
typedef int AddressLength;
#else
typedef socklen_t AddressLength;
#endif

// Answers every DNS question over UDP with NXDOMAIN, and counts them.
class NoSuchNameResolver {
public:
    NoSuchNameResolver() : answered(0), stopping(false)
    {
        startSockets();
        outside = getenv(ANSWERED_OUTSIDE) != nullptr;
        if (outside) {
            bound = true;
            sock = INVALID_SOCKET;
            return;
        }
        sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        at.sin_addr.s_addr = inet_addr(RESOLVER_ADDRESS);
        bound = bind(sock, (const sockaddr*)&at, sizeof at) == 0;
        thread = std::thread([this] { run(); });
    }
    ~NoSuchNameResolver()
    {
        if (outside) return;
        stopping = true;
        thread.join();
        closesocket(sock);
    }

    bool bound;
    // Whether another process answers (and this one counts nothing).
    bool outside;
    std::atomic<int> answered;

private:
    void run()
    {
        while (!stopping) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(sock, &set);
            timeval wait = {0, 20000};
            if (select(SELECT_WIDTH(sock), &set, nullptr, nullptr, &wait) <= 0) continue;
            char packet[512];
            sockaddr_in from = {};
            AddressLength fromLength = sizeof from;
            int n = recvfrom(sock, packet, sizeof packet, 0, (sockaddr*)&from, &fromLength);
            int length = questionEnd(packet, n);
            if (length < 0) continue;
            packet[2] = (char)(0x80 | (packet[2] & 0x79));  // a response, opcode and RD as asked
            packet[3] = (char)(0x80 | 3);                    // recursion available, no such name
            memset(packet + 6, 0, 6);                        // no answer, authority or additional records
            // Counted before it goes out: the client may read the answer and
            // the test the count before this thread runs on.
            ++answered;
            sendto(sock, packet, length, 0, (const sockaddr*)&from, fromLength);
        }
    }
    // The end of the header and its one question, or -1.
    static int questionEnd(const char* packet, int length)
    {
        if (length < 12 || packet[4] != 0 || packet[5] != 1) return -1;
        int at = 12;
        while (at < length && packet[at] != 0) at += 1 + (unsigned char)packet[at];
        at += 1 + 4;
        return at <= length ? at : -1;
    }

    SOCKET sock;
    std::thread thread;
    std::atomic<bool> stopping;
};

struct Attempt {
    const char* what;
    int (*run)(Account&);
    int expected;
};

int check(Account& account)
{
    return account.check();
}

int test(Account& account)
{
    int count = 0;
    return account.test(&count);
}

int fetch(Account& account)
{
    char text[512];
    MessageEntry entry;
    entry.number = 1;
    entry.size = 300;
    entry.lendText(text, sizeof text);
    int fetched = account.fetchMessage(&entry);
    entry.takeText();
    return fetched;
}

}  // namespace

TEST(UnknownHost, FailsOnTheResolversAnswerWithNothingSent)
{
    NoSuchNameResolver resolver;
    ASSERT_TRUE(resolver.bound);
    const Attempt attempts[] = {
        {"a check", check, -1},
        {"the settings program's Test", test, FAILURE_UNKNOWN_HOST},
        {"the quick view", fetch, FETCH_FAILED},
    };
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.what);
        Account account("joe", "secret", UNKNOWN_HOST);
        resetSocketCounts();
        int answeredBefore = resolver.answered;
        int result = 0;
        double seconds = secondsOf([&] { result = attempt.run(account); });
        EXPECT_EQ(result, attempt.expected);
        EXPECT_EQ(account.connection.failure, FAILURE_UNKNOWN_HOST);
        if (!resolver.outside) {
            EXPECT_GT(resolver.answered, answeredBefore) << "the name was not asked of the test's resolver";
        }
        EXPECT_EQ(connectCalls, 0);
        EXPECT_EQ(sendCalls, 0);
        EXPECT_EQ(sentBytes, 0);
        EXPECT_EQ(receiveWaits, 0);
        EXPECT_EQ(sendWaits, 0);
        EXPECT_EQ(recvCalls, 0);
        // The resolver answers at once: ten times the tenth of a second
        // that the attempt may take after its answer.
        EXPECT_LT(seconds, 1.0);
    }
}

// A send that fails ends the conversation: no wait for a reply to a command
// the server never got, and nothing more is sent.
TEST(UnknownHost, AFailedSendIsNotWaitedFor)
{
    ScriptedServer server("127.0.0.207", {send("+OK ready\r\n"), stall()});
    Pop3Connection connection;
    ASSERT_TRUE(openAndGreet(&connection, "127.0.0.207"));
    resetSocketCounts();
    failSends = true;
    EXPECT_EQ(connection.command(KEYWORD_STAT, nullptr, -1), -1);
    EXPECT_EQ(connection.lost, 1);
    EXPECT_EQ(sendCalls, 1);
    EXPECT_EQ(receiveWaits, 0);
    EXPECT_EQ(recvCalls, 0);
    failSends = false;
    EXPECT_EQ(connection.quit(), 0);
    EXPECT_EQ(sendCalls, 1);
    connection.close();
    EXPECT_EQ(server.received(), "");
}

#ifndef _WIN32
namespace {

// Runs this program again under unshare -m with the test's own /etc/hosts
// and /etc/resolv.conf bound over the machine's; the machine's files stay as
// they are. Gives the program's exit code.
int runInResolverNamespace(char** argv)
{
    char directory[] = "/tmp/quorvane-resolver.XXXXXX";
    if (mkdtemp(directory) == nullptr) return 2;
    std::string hosts = std::string(directory) + "/hosts";
    std::string resolvConf = std::string(directory) + "/resolv.conf";
    FILE* file = fopen(hosts.c_str(), "w");
    if (file == nullptr) return 2;
    fputs("127.0.0.1 localhost\n", file);
    fclose(file);
    file = fopen(resolvConf.c_str(), "w");
    if (file == nullptr) return 2;
    fprintf(file, "nameserver %s\noptions timeout:2 attempts:1\n", RESOLVER_ADDRESS);
    fclose(file);
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 2;
    self[length] = '\0';
    setenv(NAMESPACE_MARK, directory, 1);
    std::vector<const char*> command = {"unshare", "-m", "--propagation", "private", "sh", "-c",
                                        "mount --bind \"$0/hosts\" /etc/hosts && "
                                        "mount --bind \"$0/resolv.conf\" /etc/resolv.conf && exec \"$@\"",
                                        directory, self};
    for (char** arg = argv + 1; *arg != nullptr; arg++) command.push_back(*arg);
    command.push_back(nullptr);
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        execvp(command[0], (char* const*)command.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) status = 2 << 8;
    unlink(hosts.c_str());
    unlink(resolvConf.c_str());
    rmdir(directory);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

}  // namespace
#endif

int main(int argc, char** argv)
{
#ifndef _WIN32
    if (getenv(NAMESPACE_MARK) == nullptr) return runInResolverNamespace(argv);
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
