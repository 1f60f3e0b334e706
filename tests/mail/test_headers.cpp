// The header extraction on the text a retrieval stored.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "mail/account.h"

namespace {

struct Extracted {
    int result;
    std::string sender;
    std::string messageId;
};

Extracted extract(char* text, int capacity, int senderField = SENDER_RETURN_PATH)
{
    Account account("joe", "pw", "mail.example");
    MessageEntry entry;
    strcpy(entry.sender, "before");
    strcpy(entry.messageId, "before");
    entry.lendText(text, capacity);
    int result = entry.extractHeaders(account.host, account.userId, senderField);
    entry.takeText();
    EXPECT_STREQ(entry.accountAddress, "joe@mail.example");
    return {result, entry.sender, entry.messageId};
}

}  // namespace

TEST(ExtractHeaders, Cases)
{
    struct Row {
        const char* text;
        int result;
        const char* sender;
        const char* messageId;
    } rows[] = {
        {"+OK\r\nReturn-Path: <ann>\r\nMessage-ID: <1@x>\r\n\r\n", 1, "ann@mail.example", "1@x"},
        // Not found: the field keeps what it held.
        {"+OK\r\nReturn-Path: <ann@x>\r\nSubject: s\r\n\r\n", 0, "ann@x", "before"},
        {"+OK\r\nMessage-ID: <1@x>\r\n\r\n", 0, "before", "1@x"},
        // An opening bracket that is never closed.
        {"+OK\r\nReturn-Path: <ann@x\r\nMessage-ID: <1@x\r\n\r\n", 0, "before", "before"},
        // The search is not bound to a line's start.
        {"+OK\r\nX-Old-Return-Path: <old@x>\r\nX-Message-ID: <2@x>\r\n\r\n", 1, "old@x", "2@x"},
        // A POP3 message's From is not its sender.
        {"+OK\r\nFrom: Ann <ann@x>\r\nMessage-ID: <1@x>\r\n\r\n", 0, "before", "1@x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        char text[256];
        strcpy(text, row.text);
        Extracted got = extract(text, sizeof text);
        EXPECT_EQ(got.result, row.result);
        EXPECT_EQ(got.sender, row.sender);
        EXPECT_EQ(got.messageId, row.messageId);
    }
}

// A retrieval that stopped before its NUL: nothing behind the lent buffer is
// read, and nothing is taken from it.
TEST(ExtractHeaders, TextWithoutNulInItsBufferIsNotRead)
{
    char text[64];
    memset(text, 'x', sizeof text);
    const char* header = "Return-Path: <ann@x>\r\nMessage-ID: <1@x>\r\n";
    memcpy(text, header, strlen(header));
    Extracted got = extract(text, (int)strlen(header));
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.sender, "before");
    EXPECT_EQ(got.messageId, "before");
}

// The header fields an IMAP server gives hold no Return-Path: the sender is
// From's address, and a Return-Path, where one is there, still comes first.
TEST(ExtractHeaders, FromWhereThereIsNoReturnPath)
{
    struct Row {
        const char* text;
        int result;
        const char* sender;
    } rows[] = {
        {"From: Ann <ann@x>\r\nMessage-ID: <1@x>\r\n\r\n", 1, "ann@x"},
        {"Subject: s\r\nfrom: ann@x\r\nMessage-ID: <1@x>\r\n\r\n", 1, "ann@x"},
        {"From: ann@x (Ann <a@y>)\r\nMessage-ID: <1@x>\r\n\r\n", 1, "ann@x"},
        {"From: \"Ann <a@y>\" <ann@x>\r\nMessage-ID: <1@x>\r\n\r\n", 1, "ann@x"},
        // A folded field, and a local address, which gets the server's name.
        {"From: Ann\r\n <ann@x>\r\nMessage-ID: <1@x>\r\n\r\n", 1, "ann@x"},
        {"From: postmaster\r\nMessage-ID: <1@x>\r\n\r\n", 1, "postmaster@mail.example"},
        {"Return-Path: <bounce@x>\r\nFrom: ann@x\r\nMessage-ID: <1@x>\r\n\r\n", 1, "bounce@x"},
        // Only a field's name at a line's start counts.
        {"X-Original-From: old@x\r\nMessage-ID: <1@x>\r\n\r\n", 0, "before"},
        {"From: \r\nMessage-ID: <1@x>\r\n\r\n", 0, "before"},
        {"From: \"Ann\"\r\nMessage-ID: <1@x>\r\n\r\n", 0, "before"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        char text[256];
        strcpy(text, row.text);
        Extracted got = extract(text, sizeof text, SENDER_RETURN_PATH_OR_FROM);
        EXPECT_EQ(got.result, row.result);
        EXPECT_EQ(got.sender, row.sender);
        EXPECT_EQ(got.messageId, "1@x");
    }
}
