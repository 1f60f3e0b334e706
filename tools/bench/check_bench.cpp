// check_bench HOST USER [imap]: checks of one mailbox (password "pw-USER")
// through the project's own Account::check, one for each line read on stdin;
// with "imap" the account is an IMAP one (INBOX, port 143), else POP3. "cold"
// checks a fresh Account (every message new); any other word checks the
// last Account again under that name ("warm" where nothing is new, "new"
// once the caller delivered a message), so the caller can change the
// mailbox between checks. One line of JSON per check on stdout: wall and
// CPU time, the heap that the check allocated and still held at its peak,
// the growth of the peak resident set, and what crossed the wire.
// check_bench --protocols lists the protocols its Account checks.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <chrono>
#include <new>

#include "mail/account.h"
#include "tools/bench/counters.h"

namespace {

// Every operator new of the process is counted: calls, bytes, and the bytes
// live at once. A header in front of each block keeps its size for delete.
struct HeapCounters {
    long long allocations;
    long long bytes;
    long long live;
    long long peak;
};
HeapCounters heap;

const size_t HEADER = 16;

void* allocate(size_t size)
{
    char* block = (char*)malloc(size + HEADER);
    if (block == nullptr) return nullptr;
    memcpy(block, &size, sizeof size);
    ++heap.allocations;
    heap.bytes += (long long)size;
    heap.live += (long long)size;
    if (heap.live > heap.peak) heap.peak = heap.live;
    return block + HEADER;
}

void release(void* pointer)
{
    if (pointer == nullptr) return;
    char* block = (char*)pointer - HEADER;
    size_t size;
    memcpy(&size, block, sizeof size);
    heap.live -= (long long)size;
    free(block);
}

double cpuMilliseconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

long peakResidentKiB()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void measure(Account& account, const char* user, const char* start)
{
    WireCounters wireBefore = wire;
    HeapCounters heapBefore = heap;
    heap.peak = heap.live;
    long rssBefore = peakResidentKiB();
    double cpuBefore = cpuMilliseconds();
    auto wallBefore = std::chrono::steady_clock::now();

    int result = account.check();

    auto wallAfter = std::chrono::steady_clock::now();
    double cpu = cpuMilliseconds() - cpuBefore;
    double wall = std::chrono::duration<double, std::milli>(wallAfter - wallBefore).count();
    printf("{\"user\": \"%s\", \"start\": \"%s\", \"result\": %d, "
           "\"status\": %d, \"messages\": %d, \"entries\": %d, "
           "\"wall_ms\": %.3f, \"cpu_ms\": %.3f, "
           "\"heap_allocations\": %lld, \"heap_bytes\": %lld, \"heap_peak\": %lld, "
           "\"heap_held\": %lld, \"rss_growth_kib\": %ld, "
           "\"received\": %lld, \"sent\": %lld, \"commands\": %lld, \"round_trips\": %lld, "
           "\"receives\": %lld, \"selects\": %lld, \"entry_size\": %zu}\n",
           user, start, result, account.status, account.messageCount, account.entryCount,
           wall, cpu, heap.allocations - heapBefore.allocations, heap.bytes - heapBefore.bytes,
           heap.peak - heapBefore.live, heap.live - heapBefore.live,
           peakResidentKiB() - rssBefore, wire.bytesReceived - wireBefore.bytesReceived,
           wire.bytesSent - wireBefore.bytesSent, wire.commands - wireBefore.commands,
           wire.roundTrips - wireBefore.roundTrips,
           wire.receives - wireBefore.receives, wire.selects - wireBefore.selects,
           sizeof(MessageEntry));
    fflush(stdout);
}

}  // namespace

void* operator new(size_t size)
{
    void* block = allocate(size);
    if (block == nullptr) abort();
    return block;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, size_t) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--protocols") == 0) {
        printf("pop3 imap\n");
        return 0;
    }
    bool imap = argc == 4 && strcmp(argv[3], "imap") == 0;
    if (argc != 3 && !imap) {
        fprintf(stderr, "usage: check_bench HOST USER [imap] < cold|warm|new...\n");
        return 2;
    }
    const char* host = argv[1];
    const char* user = argv[2];
    char password[64];
    snprintf(password, sizeof password, "pw-%s", user);
    Account* account = nullptr;
    char line[64];
    while (fgets(line, sizeof line, stdin) != nullptr) {
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0] == '\0') continue;
        if (strcmp(line, "cold") == 0 || account == nullptr) {
            delete account;
            account = new (std::nothrow) Account(user, password, host);
            if (account == nullptr) return 1;
            if (imap) {
                account->protocol = PROTOCOL_IMAP;
                account->port = IMAP_PORT;
            }
        }
        measure(*account, user, line);
    }
    delete account;
    return 0;
}
