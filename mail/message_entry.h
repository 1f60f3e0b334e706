// One message known in a mailbox, identified by its size and Message-ID.
#pragma once

const int ENTRY_TEXT_SIZE = 128;

class Account;

class MessageEntry {
public:
    int number;
    char sender[ENTRY_TEXT_SIZE];
    char accountAddress[ENTRY_TEXT_SIZE];
    char messageId[ENTRY_TEXT_SIZE];
    int size;
    // A buffer lent for one retrieval, and its capacity in bytes; null and 0
    // at all other times. The lender owns it.
    char* text;
    int textCapacity;
    int seen;

    MessageEntry();
    // Copies every field unchanged (the default copy).
    // Releasing an entry frees a text buffer that is still attached to it.
    ~MessageEntry();

    void lendText(char* buffer, int capacity);
    char* takeText();

    int extractHeaders(const char* host, const Account* account);
};

// Same message: equal size and byte-for-byte equal Message-ID.
int sameMessage(const MessageEntry& a, const MessageEntry& b);
