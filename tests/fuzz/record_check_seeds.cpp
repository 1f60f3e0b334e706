// Records what a real server sends to fuzz_check's conversations (a check, a
// quick view of the first message, another check) as one seed input.
//   record_check_seeds ADDRESS USER PASSWORD OUTPUT
#include <stdio.h>

#include <string>

#include "mail/account.h"

extern std::string recordedChunks;

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: record_check_seeds ADDRESS USER PASSWORD OUTPUT\n");
        return 2;
    }
    Account account(argv[2], argv[3], argv[1]);
    int first = account.check();
    MessageEntry entry;
    if (!account.copyEntry(0, &entry)) entry.number = 1;
    int capacity = (entry.size > 0 ? entry.size : 0) + 300;
    std::string text(capacity, '\0');
    entry.lendText(&text[0], capacity);
    int fetched = account.fetchMessage(&entry);
    entry.takeText();
    int second = account.check();
    FILE* out = fopen(argv[4], "wb");
    if (out == nullptr || fwrite(recordedChunks.data(), 1, recordedChunks.size(), out) != recordedChunks.size()) {
        fprintf(stderr, "record_check_seeds: cannot write %s\n", argv[4]);
        return 1;
    }
    fclose(out);
    printf("%s: check %d, quick view %d, check %d, %zu bytes\n", argv[4], first, fetched, second,
           recordedChunks.size());
    return first >= 0 && second >= 0 ? 0 : 1;
}
