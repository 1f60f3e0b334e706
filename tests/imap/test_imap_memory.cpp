// What the IMAP client allocates while it reads: nothing, whatever the size
// of a search result or of a message. Every allocation of the calling
// thread is counted (the scripted server's thread allocates as it likes).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "tests/imap/imap_session.h"

namespace {

// Replaces the global allocation operators with counting ones and requires a count of zero while
// the client reads. The counter and its switch belong to each thread, so only the thread that
// turns counting on adds to its own count. The test builds the server's answers, the connection
// and the buffers first, and wraps just the reading calls in allocationsOf.
thread_local bool counting = false;
thread_local long long allocations = 0;

void* allocate(std::size_t size)
{
    if (counting) ++allocations;
    // malloc(0) may return null, which would look like a failure here, so at least one byte is
    // asked for. A real failure aborts, so the operators below neither throw nor return null.
    void* memory = std::malloc(size ? size : 1);
    if (memory == nullptr) std::abort();
    return memory;
}

// Allocations of the calling thread during the call.
template <typename Call>
long long allocationsOf(Call call)
{
    allocations = 0;
    counting = true;
    call();
    counting = false;
    return allocations;
}

}  // namespace

// Replacements of the global operators must stand in the global namespace, so the unnamed one is
// closed before them and opened again behind. Memory comes from malloc, so every delete below must
// use free.
void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

// The sized forms ignore the size, as free() does not need it.
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

// A search of 100,000 UIDs, the header blocks of 256 messages and a message
// of 8 MiB into a text of 64 KiB: not one allocation.
TEST(ImapMemory, ReadingAllocatesNothing)
{
    std::string numbers;
    for (unsigned uid = 1; uid <= 100000; uid++) numbers += " " + std::to_string(uid);
    std::string headers;
    std::string set;
    const std::string header = "From: ann@a.test\r\nSubject: s\r\n\r\n";
    // 99745 to 100000 are 256 UIDs, as many as the array below holds: the end of the search
    // result, not its start.
    for (unsigned uid = 99745; uid <= 100000; uid++) {
        headers += "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
                   " RFC822.SIZE 900 BODY[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)] {" +
                   std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
    }
    // 16 bytes of header and blank line and 8,388,608 of body make 8,388,624, far more than the
    // 65,536 lent for it.
    const std::string message = "Subject: big\r\n\r\n" + std::string(8 << 20, 'm');
    std::unique_ptr<ScriptedServer> server(imapServer("127.0.0.93", imapGreeted({
        expect("a1 UID SEARCH UNSEEN\r\n"),
        send("* SEARCH" + numbers + "\r\na1 OK Search completed.\r\n"),
        readLine(),
        send(headers + "a2 OK Fetch completed.\r\n"),
        expect("a3 UID FETCH 100000 (BODY.PEEK[])\r\n"),
        send("* 100000 FETCH (UID 100000 BODY[] {" + std::to_string(message.size()) + "}\r\n" + message +
             ")\r\na3 OK Fetch completed.\r\n"),
    })));
    std::unique_ptr<ImapConnection> connection(new ImapConnection);
    ASSERT_EQ(openImap(connection.get(), "127.0.0.93"), IMAP_GREETED);
    std::vector<unsigned> uids(256);
    int total = 0;
    EXPECT_EQ(allocationsOf([&] { EXPECT_EQ(connection->searchUnseen(uids.data(), 256, &total), 1); }), 0);
    // The total counts every UID found, although only 256 were kept.
    EXPECT_EQ(total, 100000);

    LentText text(2048);
    MessageEntry entry;
    text.lendTo(&entry);
    int blocks = 0;
    // The function captures nothing and reaches its counter through the context pointer.
    auto count = [](void* context, unsigned, MessageEntry*) { ++*(int*)context; };
    EXPECT_EQ(allocationsOf([&] {
                  // One entry with one text of 2048 bytes serves all 256 header blocks in turn.
                  EXPECT_EQ(connection->fetchHeaders(uids.data(), 256, &entry, count, &blocks), 1);
              }),
              0);
    EXPECT_EQ(blocks, 256);
    entry.takeText();

    LentText view(64 << 10);
    view.lendTo(&entry);
    EXPECT_EQ(allocationsOf([&] { EXPECT_EQ(connection->fetchBody(100000, &entry), IMAP_BODY_CUT); }), 0);
    // The size is that of the whole message, although the text was cut. The text keeps 65,535
    // bytes, one less than was lent.
    EXPECT_EQ(entry.size, (int)message.size());
    EXPECT_EQ(view.text(), message.substr(0, (64 << 10) - 1));
    entry.takeText();
    connection->close();
}

}  // namespace
