// The table of an account as the tray menu and the quick view read it.
#pragma once

#include <string>
#include <vector>

#include "mail/account.h"

inline std::vector<MessageEntry> readTable(Account& account)
{
    std::vector<MessageEntry> table(MAX_MESSAGES);
    table.resize(account.copyEntries(table.data(), MAX_MESSAGES));
    return table;
}

inline std::vector<std::string> readSenders(Account& account)
{
    std::vector<std::string> senders;
    for (const MessageEntry& entry : readTable(account))
        senders.push_back(entry.sender);
    return senders;
}

inline std::vector<std::string> readMessageIds(Account& account)
{
    std::vector<std::string> ids;
    for (const MessageEntry& entry : readTable(account))
        ids.push_back(entry.messageId);
    return ids;
}
