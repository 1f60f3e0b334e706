// Running out of memory while a new message's entry is made.
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/account.h"
#include "tests/mail/table_reader.h"
#include "tests/support/scripted_server.h"

namespace {

// The program allocates only with new (std::nothrow); this replacement fails
// the allocation with the number failingAllocation (1 the first), counted
// from when it is set.
int failingAllocation = 0;
int allocations = 0;

Script check(const std::vector<std::string>& ids)
{
    Script s = {send("+OK ready\r\n"), expect("CAPA\r\n"), send("+OK\r\nTOP\r\n.\r\n"),
                expect("USER joe\r\n"), send("+OK\r\n"),
                expect("PASS secret\r\n"), send("+OK\r\n"), expect("STAT\r\n"),
                send("+OK " + std::to_string(ids.size()) + " 999\r\n")};
    for (size_t i = 0; i < ids.size(); i++) {
        std::string n = std::to_string(i + 1);
        s.push_back(expect("LIST " + n + "\r\n"));
        s.push_back(send("+OK " + n + " " + std::to_string(100 + i) + "\r\n"));
        s.push_back(expect("TOP " + n + " 0\r\n"));
        s.push_back(send("+OK\r\nReturn-Path: <" + ids[i] + ">\r\nMessage-ID: <" + ids[i] +
                         ">\r\n\r\n.\r\n"));
    }
    s.push_back(expect("QUIT\r\n"));
    s.push_back(send("+OK\r\n"));
    return s;
}

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (failingAllocation != 0 && ++allocations == failingAllocation) {
        failingAllocation = 0;
        return nullptr;
    }
    return ::operator new(size);
}

// The message whose entry could not be made is left out of this check's
// table, without a gap, and of its count; it is new on the next check.
TEST(AccountMemory, EntryThatCannotBeMadeIsNewNextTime)
{
    std::vector<std::string> ids = {"a@x", "b@x", "c@x"};
    ScriptedServer server("127.0.0.68", std::vector<Script>{check(ids), check(ids)});
    Account account("joe", "secret", "127.0.0.68");

    allocations = 0;
    failingAllocation = 2;
    EXPECT_EQ(account.check(), 1);
    failingAllocation = 0;
    EXPECT_EQ(account.messageCount, 2);
    EXPECT_EQ(readSenders(account), (std::vector<std::string>{"a@x", "c@x"}));

    EXPECT_EQ(account.check(), 1);
    EXPECT_EQ(readSenders(account), (std::vector<std::string>{"a@x", "c@x", "b@x"}));
}
