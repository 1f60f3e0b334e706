// The table of an account as the tray menu and the quick view read it.
#pragma once

#include <string>
#include <vector>

#include "mail/account.h"

inline std::vector<MessageEntry> readTable(Account& account)
{
    std::vector<MessageEntry> table;
    MessageEntry entry;
    for (int index = 0; account.copyEntry(index, &entry); index++)
        table.push_back(entry);
    return table;
}

inline std::vector<std::string> readSenders(Account& account)
{
    static char senders[MAX_MESSAGES][ENTRY_TEXT_SIZE];
    int count = account.copySenders(senders, MAX_MESSAGES);
    return std::vector<std::string>(senders, senders + count);
}

inline std::vector<std::string> readMessageIds(Account& account)
{
    std::vector<std::string> ids;
    for (const MessageEntry& entry : readTable(account))
        ids.push_back(entry.messageId);
    return ids;
}
