// Shared pieces of the IMAP client's tests: the scripted server on port 143,
// and a buffer lent to an entry with guard bytes behind it.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "base/message_entry.h"
#include "imap/connection.h"
#include "tests/support/scripted_server.h"

// Dovecot's greeting, capabilities and all.
const char IMAP_GREETING[] =
    "* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ STARTTLS AUTH=PLAIN] "
    "Dovecot ready.\r\n";

// The script of a conversation greeted with greeting, then the steps.
inline Script imapGreeted(Script steps, const std::string& greeting = IMAP_GREETING)
{
    steps.insert(steps.begin(), send(greeting));
    return steps;
}

inline ScriptedServer* imapServer(const char* address, const Script& script)
{
    return new ScriptedServer(address, IMAP_PORT, script);
}

inline ScriptedServer* imapServer(const char* address, const std::vector<Script>& scripts)
{
    return new ScriptedServer(address, IMAP_PORT, scripts);
}

// Opens the connection in the clear and reads the greeting.
inline int openImap(ImapConnection* connection, const char* address, int security = SECURITY_NONE)
{
    if (connection->open(address, IMAP_PORT, security) != 1) return 0;
    return connection->connectAndGreet();
}

const char LENT_GUARD = '#';

class LentText {
public:
    explicit LentText(int capacity) : capacity(capacity), memory(capacity + 64, LENT_GUARD)
    {
        strcpy(memory.data(), "former");
    }
    void lendTo(MessageEntry* entry) { entry->lendText(memory.data(), capacity); }
    std::string text() const
    {
        const void* nul = memchr(memory.data(), '\0', capacity);
        if (nul == nullptr) return "<no NUL within the buffer>";
        return std::string(memory.data(), (const char*)nul - memory.data());
    }
    bool guardIntact() const
    {
        for (size_t i = capacity; i < memory.size(); ++i) {
            if (memory[i] != LENT_GUARD) return false;
        }
        return true;
    }

private:
    int capacity;
    std::vector<char> memory;
};

// What a fetchHeaders handed its sink, one line per message.
struct HeaderRecord {
    std::vector<std::string> lines;

    static void sink(void* context, unsigned uid, MessageEntry* entry)
    {
        ((HeaderRecord*)context)->lines.push_back(std::to_string(uid) + " " + std::to_string(entry->size) + " " +
                                                  std::string(entry->text));
    }
};

// Seconds spent by a call.
template <typename Call>
double imapSecondsOf(Call call)
{
    long long start = steadyMilliseconds();
    call();
    return (steadyMilliseconds() - start) / 1000.0;
}
