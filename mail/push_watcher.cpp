#include "mail/push_watcher.h"

#include "mail/account.h"
#include "mail/push_timing.h"

PushWatcher::PushWatcher()
    : receiver(nullptr), receiverContext(nullptr), running(false), wakeSend(INVALID_SOCKET),
      wakeReceive(INVALID_SOCKET), requests(REQUEST_NONE), served(0)
{
    for (int i = 0; i < PUSH_ACCOUNTS_MOST; i++) {
        pendingAccounts[i] = nullptr;
        watches[i] = nullptr;
    }
}

PushWatcher::~PushWatcher() { stop(); }

int PushWatcher::start(PushReceiver receiverGiven, void* context)
{
    receiver = receiverGiven;
    receiverContext = context;
    return 1;
}

void PushWatcher::watch(int, Account*) {}

void PushWatcher::reconnectAll() {}

void PushWatcher::forgetAll() {}

void PushWatcher::stop() {}
