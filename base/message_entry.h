// One message known in a mailbox, identified by its size and Message-ID, or
// by its unique-id where the server gives one; an IMAP message by its
// folder, the folder's UIDVALIDITY and its UID.
#pragma once

const int ENTRY_TEXT_SIZE = 128;
// Room for a unique-id: RFC 1939 allows 1 to 70 characters, each from "!"
// to "~".
const int UNIQUE_ID_SIZE = 71;

// Where extractHeaders takes the sender from: the Return-Path a POP3 server's
// delivery wrote, or else, for the header fields an IMAP server gives
// (which hold no Return-Path), the address of From.
const int SENDER_RETURN_PATH = 0;
const int SENDER_RETURN_PATH_OR_FROM = 1;

class MessageEntry {
public:
    int number;
    char sender[ENTRY_TEXT_SIZE];
    char accountAddress[ENTRY_TEXT_SIZE];
    char messageId[ENTRY_TEXT_SIZE];
    int size;
    // What UIDL said of the message ("" when the server gave nothing): RFC
    // 1939 has a server never give it to another message of the mailbox.
    char uniqueId[UNIQUE_ID_SIZE];
    // A buffer lent for one retrieval, and its capacity in bytes; null and 0
    // at all other times. The lender owns it.
    char* text;
    int textCapacity;
    int seen;
    // Of an IMAP message: the index of its folder among the account's, the
    // folder's UIDVALIDITY and the message's UID; 0 for a POP3 message.
    int folder;
    unsigned uidValidity;
    unsigned uid;

    MessageEntry();
    // Copies every field unchanged (the default copy).
    // Releasing an entry frees a text buffer that is still attached to it.
    ~MessageEntry();

    void lendText(char* buffer, int capacity);
    char* takeText();

    // Labels the entry with the account's address and reads its sender
    // (from where senderField says) and Message-ID from the text.
    int extractHeaders(const char* host, const char* userId, int senderField = SENDER_RETURN_PATH);
};

// Same message: equal size and byte-for-byte equal Message-ID.
int sameMessage(const MessageEntry& a, const MessageEntry& b);

// Copies the text between the first opening and the next closing character
// after the first occurrence of key into destination (at most
// destinationSize - 1 characters and a NUL). 1 when found, else 0.
int extractBracketed(char* destination, int destinationSize, const char* source,
                     const char* key, char opening, char closing);
