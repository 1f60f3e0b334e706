// One configured POP3 mailbox: its login, its connection and the table of
// the messages that its checks found on the server.
#pragma once

#include <mutex>

#include "mail/message_entry.h"
#include "pop3/connection.h"

const int MAX_MESSAGES = 256;
const int HEADER_BUFFER_SIZE = 2048;

// The one buffer into which a check retrieves each message's header block.
// Only checks use it, and only one check runs at a time.
extern char headerBuffer[HEADER_BUFFER_SIZE];

class Account {
public:
    char userId[32];
    char password[32];
    char host[64];
    int status;
    int newMail;
    Pop3Connection connection;
    MessageEntry* messages[MAX_MESSAGES];
    int messageCount;

    // Held by a check or a quick-view retrieval for the whole conversation.
    std::mutex conversationLock;
    // Held briefly whenever the table or messageCount change, and by readers
    // on the user-interface thread.
    std::mutex tableLock;

    Account(const char* userId, const char* password, const char* host);
    ~Account();

    int check();
    int fetchMessage(MessageEntry* entry);
    void clearSeenFlags();
    int registerMessage(const MessageEntry* entry);
    void compactMessages();
};

// Copies the text between the first opening and the next closing character
// after the first occurrence of key into destination (at most
// destinationSize - 1 characters and a NUL). 1 when found, else 0.
int extractBracketed(char* destination, int destinationSize, const char* source,
                     const char* key, char opening, char closing);
