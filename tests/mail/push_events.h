// What the push watcher's tests share: what a watcher told the program,
// each event with its account, as the receiver was called on the watcher's
// thread; an IMAP account of the scripted server; and a wait for the
// connections the server accepted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "imap/connection.h"
#include "mail/account.h"
#include "mail/push_watcher.h"
#include "tests/support/scripted_server.h"

class PushEvents {
public:
    static void receive(int index, int event, void* context)
    {
        PushEvents* events = (PushEvents*)context;
        std::lock_guard<std::mutex> guard(events->lock);
        events->list.push_back(std::make_pair(index, event));
        events->changed.notify_all();
    }

    // Waits until count events have come, or milliseconds have passed.
    bool waitFor(size_t count, int milliseconds)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                [&] { return list.size() >= count; });
    }

    std::vector<std::pair<int, int>> all()
    {
        std::lock_guard<std::mutex> guard(lock);
        return list;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<int, int>> list;
};

typedef std::vector<std::pair<int, int>> EventList;

inline std::unique_ptr<Account> imapAccount(const char* address, unsigned short port = IMAP_PORT)
{
    std::unique_ptr<Account> account(new Account("joe", "secret", address));
    account->protocol = PROTOCOL_IMAP;
    account->port = port;
    return account;
}

// Waits until the server has accepted count connections, or milliseconds
// have passed.
inline bool connectionsReach(ScriptedServer& server, int count, int milliseconds)
{
    long long end = steadyMilliseconds() + milliseconds;
    while (server.connections() < count) {
        if (steadyMilliseconds() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
