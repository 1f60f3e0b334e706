// IDLE (RFC 2177): the server tells the client of its folder's changes as
// they happen, until the client says DONE.
#include "imap/connection.h"

#include <stdio.h>

// On success the IDLE stays outstanding, which keeps a second idle from starting; done ends it
// after sending DONE.
int ImapConnection::idle()
{
    if (lost) return -1;
    if (idling || outstanding() != 0 || !queueCommand(COMMAND_IDLE, "IDLE")) return lost ? -1 : 0;
    int ready = awaitContinuation();
    if (ready == 1) {
        idling = 1;
        idleResponseStart = 0;
        return 1;
    }
    if (ready < 0) return -1;
    return endCommand(COMMAND_IDLE);
}

bool ImapConnection::readPending() const
{
    return chunkLength > 0 || unreadLength > 0 || tls.pending();
}

long long ImapConnection::responseDue() const
{
    if (!idling || idleResponseStart == 0) return 0;
    int seconds = reader.bulky() ? IMAP_BULK_RESPONSE_SECONDS : IMAP_RESPONSE_SECONDS;
    // A response without bulk that began at 50000 is due at 60000.
    return idleResponseStart + seconds * 1000LL;
}

// A completion of the IDLE that DONE did not ask for leaves the client out
// of step with what the server thinks it is doing: the conversation ends,
// as it does for a BYE.
int ImapConnection::readIdle()
{
    if (lost) return -1;
    if (!idling) return loseConversation();
    for (;;) {
        if (chunkLength == 0) {
            // A wait of zero only polls, so the loop ends once nothing is held in the chunk, the
            // transport or TLS.
            if (unreadLength == 0 && !tls.pending() && !waitSocket(sock, false, 0)) break;
            int n = receive(chunk, sizeof chunk, IO_TIMEOUT_SECONDS);
            if (n <= 0) return loseConversation();
            chunkStart = 0;
            chunkLength = n;
        }
        // The clock starts with a response's first bytes, not with the wait, because an idle
        // server may rightly stay silent for long.
        if (idleResponseStart == 0) idleResponseStart = steadyMilliseconds();
        int taken = 0;
        int result = reader.feed(chunk + chunkStart, chunkLength, &taken);
        chunkStart += taken;
        chunkLength -= taken;
        if (result == READER_FAILED) return loseConversation();
        // A response still incomplete stays in the reader, and its start time stands, across
        // calls.
        if (result != READER_DONE) continue;
        idleResponseStart = 0;
        const ImapResponse& r = reader.response;
        if (r.kind == RESPONSE_CONTINUATION) continue;
        handleResponse();
        if (lost) return -1;
        if (byeReceived || r.kind == RESPONSE_TAGGED) {
            idling = 0;
            return loseConversation();
        }
    }
    // Checked only after everything available was read, so a response completed in this call is
    // not failed for being late.
    long long due = responseDue();
    if (due != 0 && steadyMilliseconds() >= due) return loseConversation();
    return 1;
}

int ImapConnection::waitIdle(int milliseconds)
{
    if (lost) return -1;
    // The wait's result is not needed, since readIdle polls for itself.
    if (!readPending() && milliseconds > 0) waitSocket(sock, false, milliseconds);
    return readIdle();
}

int ImapConnection::done()
{
    if (lost) return -1;
    if (!idling) return 0;
    idling = 0;
    idleResponseStart = 0;
    // DONE carries no tag and bypasses the queue; the completion that answers it belongs to the
    // IDLE, hence the endCommand below.
    if (sendAll("DONE\r\n", 6, IO_TIMEOUT_SECONDS) < 0) return loseConversation();
    return endCommand(COMMAND_IDLE);
}

void ImapConnection::leave()
{
    if (!lost && sock != 0) {
        char lines[48];
        // A server in IDLE expects DONE before another command: idling with nextTag 7, this sends
        // DONE, then "a7 LOGOUT".
        int length = snprintf(lines, sizeof lines, "%sa%u LOGOUT\r\n", idling ? "DONE\r\n" : "", nextTag++);
        sendWithoutWaiting(lines, length);
    }
    idling = 0;
    idleResponseStart = 0;
    // Set even when nothing was sent, so that later calls here give -1.
    lost = 1;
    close();
}
