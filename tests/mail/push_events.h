// What a push watcher told the program in a test: each event with its
// account, as the receiver was called on the watcher's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "mail/push_watcher.h"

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
