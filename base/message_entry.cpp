#include "base/message_entry.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

MessageEntry::MessageEntry()
    : number(0), size(0), text(nullptr), textCapacity(0), seen(1), folder(0), uidValidity(0), uid(0)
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

namespace {

// Gives where a quoted string or a comment (which may nest) that starts at
// p ends, or the end of the text when it does not.
const char* skipQuotedOrComment(const char* p)
{
    char closing = *p == '"' ? '"' : ')';
    int depth = 0;
    for (p++; *p != '\0'; p++) {
        if (*p == '\\' && p[1] != '\0')
            p++;
        else if (closing == ')' && *p == '(')
            depth++;
        else if (*p == closing && depth-- == 0)
            return p + 1;
    }
    return p;
}

bool startsWithNoCase(const char* text, const char* prefix)
{
    for (; *prefix != '\0'; text++, prefix++) {
        if (tolower((unsigned char)*text) != tolower((unsigned char)*prefix))
            return false;
    }
    return true;
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The first From field's value, its folded lines joined, cut to size - 1
// characters. Only a field's name at a line's start counts.
bool fromValue(const char* text, char* value, int size)
{
    const char* line = text;
    while (line != nullptr && !startsWithNoCase(line, "From:")) {
        line = strchr(line, '\n');
        if (line != nullptr)
            line++;
    }
    if (line == nullptr)
        return false;
    int length = 0;
    for (const char* p = line + 5; *p != '\0' && length < size - 1; p++) {
        if (*p == '\n' && p[1] != ' ' && p[1] != '\t')
            break;
        value[length++] = *p;
    }
    value[length] = '\0';
    return true;
}

// The address of a From field: the one between angle brackets, or else the
// first word, outside quoted strings and comments ("Ann <ann@x>",
// "ann@x (Ann)").
bool fromAddress(const char* text, char* address, int size)
{
    char value[1024];
    if (!fromValue(text, value, sizeof value))
        return false;
    const char* start = nullptr;
    const char* end = nullptr;
    for (const char* p = value; *p != '\0' && start == nullptr;) {
        if (*p == '"' || *p == '(') {
            p = skipQuotedOrComment(p);
        } else if (*p == '<' && strchr(p + 1, '>') != nullptr) {
            start = p + 1;
            end = strchr(start, '>');
        } else {
            p++;
        }
    }
    for (const char* p = value; *p != '\0' && start == nullptr;) {
        if (*p == '"' || *p == '(') {
            p = skipQuotedOrComment(p);
        } else if (blank(*p)) {
            p++;
        } else {
            start = p;
            for (end = p; *end != '\0' && !blank(*end) && *end != '(' && *end != ','; end++) {
            }
        }
    }
    if (start == nullptr || end == start)
        return false;
    int length = (int)(end - start) < size - 1 ? (int)(end - start) : size - 1;
    memcpy(address, start, length);
    address[length] = '\0';
    return true;
}

}  // namespace

// Each value is taken on its own: a message without a Return-Path still gets
// its own Message-ID. The text is read only when a NUL ends it within the
// lent buffer.
int MessageEntry::extractHeaders(const char* host, const char* userId, int senderField)
{
    // Cut to its field when the user id and host are long: it only labels
    // the entry.
    if (snprintf(accountAddress, sizeof accountAddress, "%s@%s", userId, host) < 0)
        accountAddress[0] = '\0';
    if (text == nullptr || textCapacity <= 0 || memchr(text, '\0', textCapacity) == nullptr)
        return 0;
    int found = extractBracketed(sender, sizeof sender, text, "Return-Path:", '<', '>');
    if (!found && senderField == SENDER_RETURN_PATH_OR_FROM)
        found = fromAddress(text, sender, sizeof sender);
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
