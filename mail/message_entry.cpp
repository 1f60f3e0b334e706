/*
 * Sets up an empty message entry, lends it a text buffer for a retrieval, and matches entries by
 * identity.
 */
#include "mail/message_entry.h"

#include <string.h>

MessageEntry::MessageEntry()
    : number(0), size(0), text(nullptr), textCapacity(0), seen(1)
{
    sender[0] = '\0';
    accountAddress[0] = '\0';
    messageId[0] = '\0';
}

MessageEntry::~MessageEntry()
{
    delete[] text;
}

void MessageEntry::lendText(char* buffer, int capacity)
{
    text = buffer;
    textCapacity = capacity;
}

char* MessageEntry::takeText()
{
    char* lent = text;
    // Detached before returning, so the destructor's delete[] meets null and the buffer stays the
    // caller's.
    text = nullptr;
    textCapacity = 0;
    return lent;
}

int sameMessage(const MessageEntry& a, const MessageEntry& b)
{
    return a.size == b.size && strcmp(a.messageId, b.messageId) == 0;
}
