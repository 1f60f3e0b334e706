#include "base/message_entry.h"

#include <stdio.h>
#include <string.h>

MessageEntry::MessageEntry()
    : number(0), size(0), text(nullptr), textCapacity(0), seen(1)
{
    sender[0] = '\0';
    accountAddress[0] = '\0';
    messageId[0] = '\0';
    uniqueId[0] = '\0';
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
    text = nullptr;
    textCapacity = 0;
    return lent;
}

int sameMessage(const MessageEntry& a, const MessageEntry& b)
{
    return a.size == b.size && strcmp(a.messageId, b.messageId) == 0;
}

// Each value is taken on its own: a message without a Return-Path still gets
// its own Message-ID. The text is read only when a NUL ends it within the
// lent buffer.
int MessageEntry::extractHeaders(const char* host, const char* userId)
{
    // Cut to its field when the user id and host are long: it only labels
    // the entry.
    if (snprintf(accountAddress, sizeof accountAddress, "%s@%s", userId, host) < 0)
        accountAddress[0] = '\0';
    if (text == nullptr || textCapacity <= 0 || memchr(text, '\0', textCapacity) == nullptr)
        return 0;
    int found = extractBracketed(sender, sizeof sender, text, "Return-Path:", '<', '>');
    if (found && strchr(sender, '@') == nullptr) {
        size_t length = strlen(sender);
        snprintf(sender + length, sizeof sender - length, "@%s", host);
    }
    int identified = extractBracketed(messageId, sizeof messageId, text, "Message-I", '<', '>');
    return found && identified;
}

int extractBracketed(char* destination, int destinationSize, const char* source,
                     const char* key, char opening, char closing)
{
    if (destinationSize < 1)
        return 0;
    const char* occurrence = strstr(source, key);
    if (occurrence == nullptr)
        return 0;
    const char* open = strchr(occurrence, opening);
    if (open == nullptr)
        return 0;
    const char* close = strchr(open + 1, closing);
    if (close == nullptr)
        return 0;
    int length = (int)(close - open - 1);
    if (length > destinationSize - 1)
        length = destinationSize - 1;
    memcpy(destination, open + 1, length);
    destination[length] = '\0';
    return 1;
}
