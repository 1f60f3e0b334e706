// MessageEntry::extractHeaders on whatever a retrieval stored in the check's
// 2048-byte header buffer. The first input byte picks the case: bit 0 set
// fills the whole buffer with no NUL (a text the retrieval did not end),
// the next six bits give the length of the host name taken from the input,
// and bit 7 has the sender taken from From too, as for an IMAP message.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mail/account.h"
#include "base/message_entry.h"

namespace {

void mustEndWithin(const char* text, size_t size)
{
    if (memchr(text, '\0', size) == nullptr) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    bool unterminated = data[0] & 1;
    int senderField = data[0] & 0x80 ? SENDER_RETURN_PATH_OR_FROM : SENDER_RETURN_PATH;
    size_t hostLength = (data[0] >> 1) % 64;
    ++data;
    --size;
    if (hostLength > size) hostLength = size;
    char host[64];
    memcpy(host, data, hostLength);
    host[hostLength] = '\0';
    data += hostLength;
    size -= hostLength;

    static Account account("joe", "secret", "127.0.0.1");
    char* buffer = new char[HEADER_BUFFER_SIZE];
    if (unterminated) {
        for (size_t i = 0; i < (size_t)HEADER_BUFFER_SIZE; i++)
            buffer[i] = size ? (data[i % size] ? (char)data[i % size] : 'x') : 'x';
    } else {
        size_t taken = size < (size_t)HEADER_BUFFER_SIZE - 1 ? size : HEADER_BUFFER_SIZE - 1;
        memcpy(buffer, data, taken);
        buffer[taken] = '\0';
    }
    MessageEntry entry;
    entry.lendText(buffer, HEADER_BUFFER_SIZE);
    int found = entry.extractHeaders(host, account.userId, senderField);
    entry.takeText();
    mustEndWithin(entry.sender, sizeof entry.sender);
    mustEndWithin(entry.messageId, sizeof entry.messageId);
    mustEndWithin(entry.accountAddress, sizeof entry.accountAddress);
    // An unended text is not read at all.
    if (unterminated && (found || entry.sender[0] || entry.messageId[0])) abort();
    delete[] buffer;
    return 0;
}
