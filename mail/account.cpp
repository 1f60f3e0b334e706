#include "mail/account.h"

#include "mail/imap_check.h"

#include <stdio.h>
#include <string.h>

#include <new>

char headerBuffer[HEADER_BUFFER_SIZE];

namespace {

void copyText(char* destination, int size, const char* source)
{
    snprintf(destination, size, "%s", source);
}

// A user id or password holding a line end would end its command line
// early and send the rest as a command of its own.
bool canBeSent(const char* text)
{
    return strpbrk(text, "\r\n") == nullptr;
}

// Whether the login may be tried at all: nothing is sent otherwise, also
// not for a user id too long for its USER line.
bool loginUsable(const Account& account)
{
    return !account.settingsError && canBeSent(account.userId) && canBeSent(account.password) &&
           strlen(account.userId) <= (size_t)MAX_SENT_USER_ID_LENGTH;
}

// A reply that did not come whole says the server stopped answering; a
// complete one, that it refused.
int refusal(const Pop3Connection& connection, int refused)
{
    return connection.lost ? FAILURE_NO_ANSWER : refused;
}

// Open, greet, CAPA, and STLS when the account asks for it, each only after
// the one before succeeded. A server that refuses CAPA is still logged in
// to; one whose answer to it did not come whole is not.
int openConversation(Account& account, int conversationSeconds)
{
    Pop3Connection& connection = account.connection;
    copyText(connection.certificatePin, sizeof connection.certificatePin, account.certificatePin);
    if (connection.open(account.host, account.port, account.security, conversationSeconds) != 1 ||
        connection.connectAndGreet() <= 0)
        return 0;
    if (connection.capa() < 0) {
        connection.failure = FAILURE_NO_ANSWER;
        return 0;
    }
    if (account.security == SECURITY_STLS && !connection.stls())
        return 0;
    return 1;
}

// USER and PASS, the second only after the first succeeded. The user id and
// password never go out before TLS, when asked for, is up.
int logInSerially(Account& account)
{
    Pop3Connection& connection = account.connection;
    if (connection.user(account.userId) != 1) {
        connection.failure = refusal(connection, FAILURE_USER_REFUSED);
        return 0;
    }
    if (connection.pass(account.password) != 1) {
        connection.failure = refusal(connection, FAILURE_PASSWORD_REFUSED);
        return 0;
    }
    return 1;
}

int logIn(Account& account, int conversationSeconds)
{
    return openConversation(account, conversationSeconds) && logInSerially(account);
}

// A mailbox so much larger than the window that the whole listing brings
// more bytes than the replies to LIST n and UIDL n of the window alone
// (about 45 bytes a message against 33): beyond this count a check on a
// server that lists PIPELINING asks those of the window's messages. STAT's
// count comes in the same batch, so the window is the one of the count the
// last check saw.
const int WINDOWED_LISTING_COUNT = MAX_MESSAGES + MAX_MESSAGES / 2;
// The numbers above that count asked too, so that the few messages that
// arrive between two checks cost no batch of their own; the server refuses
// the ones it does not hold.
const int ARRIVAL_ROOM = 8;

// The numbers whose LIST n and UIDL n go out with the login; none (first 0)
// where the whole mailbox is listed.
struct AskedNumbers {
    int first;
    int last;
};

bool pipelines(const Pop3Connection& connection)
{
    return connection.capabilitiesKnown && (connection.capabilities & CAPABILITY_PIPELINING);
}

AskedNumbers numbersToAsk(Account& account)
{
    int counted;
    {
        std::lock_guard<std::mutex> table(account.tableLock);
        counted = account.messageCount;
    }
    if (!pipelines(account.connection) || counted <= WINDOWED_LISTING_COUNT)
        return {0, -1};
    return {counted - MAX_MESSAGES + 1, counted + ARRIVAL_ROOM};
}

// LIST n, and UIDL n where CAPA lists UIDL, of the messages first to last.
bool queueNumbered(Pop3Connection& connection, int first, int last)
{
    for (int number = first; number <= last; number++) {
        if (!connection.queueCommand(KEYWORD_LIST, nullptr, number) ||
            ((connection.capabilities & CAPABILITY_UIDL) && !connection.queueCommand(KEYWORD_UIDL, nullptr, number)))
            return false;
    }
    return true;
}

// Their replies, into the listing; false when the conversation was lost.
bool readNumbered(Pop3Connection& connection, int first, int last, MessageListing* listing)
{
    for (int number = first; number <= last && !connection.lost; number++) {
        connection.numberedReply(connection.queuedReply(KEYWORD_LIST, nullptr, number), number, takeSizeLine, listing);
        if (connection.capabilities & CAPABILITY_UIDL)
            connection.numberedReply(connection.queuedReply(KEYWORD_UIDL, nullptr, number), number, takeUniqueIdLine,
                                     listing);
    }
    return !connection.lost;
}

// Where CAPA (inside TLS, where that was started) lists PIPELINING, a check
// sends the login, STAT and the listings in one batch: USER, PASS, STAT,
// LIST, and UIDL where CAPA lists it; or, for the numbers asked, LIST n and
// UIDL n. False, and nothing queued, when a line does not fit; the login
// then goes one command at a time.
bool queueLoginBatch(Account& account, const AskedNumbers& asked)
{
    Pop3Connection& connection = account.connection;
    if (!pipelines(connection))
        return false;
    bool queued = connection.queueCommand(KEYWORD_USER, account.userId, -1) &&
                  connection.queueCommand(KEYWORD_PASS, account.password, -1) &&
                  connection.queueCommand(KEYWORD_STAT, nullptr, -1);
    if (queued && asked.first > 0) {
        queued = queueNumbered(connection, asked.first, asked.last);
    } else if (queued) {
        queued = connection.queueCommand(KEYWORD_LIST, nullptr, -1) &&
                 (!(connection.capabilities & CAPABILITY_UIDL) || connection.queueCommand(KEYWORD_UIDL, nullptr, -1));
    }
    if (!queued)
        connection.clearQueue();
    return queued;
}

// The replies to USER and PASS of the batch. After a refusal the replies
// still owed to the rest of the batch are not to be trusted, nor waited
// for: the conversation ends there, without QUIT.
int batchLoggedIn(Account& account)
{
    Pop3Connection& connection = account.connection;
    if (connection.queuedReply(KEYWORD_USER, account.userId, -1) <= 0) {
        connection.failure = refusal(connection, FAILURE_USER_REFUSED);
        connection.lost = 1;
        return 0;
    }
    if (connection.queuedReply(KEYWORD_PASS, account.password, -1) <= 0) {
        connection.failure = refusal(connection, FAILURE_PASSWORD_REFUSED);
        connection.lost = 1;
        return 0;
    }
    return 1;
}

// The table, messageCount and newMail stay as the last successful check left
// them. A QUIT into a conversation that is out of step would only meet the
// rest of a late reply, and wait for its own.
int failCheck(Account& account)
{
    if (!account.connection.lost)
        account.connection.quit();
    account.connection.close();
    account.status = 0;
    return -1;
}

// One message of a check: -1 when its LIST or retrieval failed (it is then
// not registered at all), else what registerMessage gives. Each message
// starts from an empty entry, so that none is identified or labelled by the
// values of the message before it.
int checkMessage(Account& account, int number)
{
    MessageEntry scratch;
    scratch.lendText(headerBuffer, HEADER_BUFFER_SIZE);
    int read = account.connection.list(&scratch, number) == 1 &&
               account.connection.retrieve(&scratch, RETRIEVE_HEADERS) == 1;
    if (read)
        scratch.extractHeaders(account.host, account.userId);
    scratch.takeText();
    if (!read)
        return -1;
    return account.registerMessage(&scratch);
}

static_assert(LISTING_WINDOW == MAX_MESSAGES, "the listings cover the window of the table");

// Where CAPA lists UIDL or PIPELINING, the sizes and unique-ids of the whole
// window come in two replies; so too from a server that knows no CAPA, as
// RFC 1939 has LIST and UIDL without argument. A server whose CAPA lists
// neither is asked message by message as before.
bool usesListings(const Pop3Connection& connection)
{
    return !connection.capabilitiesKnown ||
           (connection.capabilities & (CAPABILITY_UIDL | CAPABILITY_PIPELINING)) != 0;
}

bool asksUniqueIds(const Pop3Connection& connection)
{
    return !connection.capabilitiesKnown || (connection.capabilities & CAPABILITY_UIDL) != 0;
}

// The entry known before this check whose unique-id the server gives, and
// that no other message of this check has claimed.
MessageEntry* entryWithUniqueId(Account& account, const char* uniqueId)
{
    if (uniqueId[0] == '\0')
        return nullptr;
    for (int j = 0; j < account.entryCount; j++) {
        MessageEntry* entry = account.messages[j];
        if (!entry->seen && strcmp(entry->uniqueId, uniqueId) == 0)
            return entry;
    }
    return nullptr;
}

void markKnown(Account& account, MessageEntry* entry, int number, int size)
{
    std::lock_guard<std::mutex> table(account.tableLock);
    entry->seen = 1;
    entry->number = number;
    entry->size = size;
}

// A message of the window that must be read: its number and size from the
// listings, its unique-id, the entry that has that unique-id but another
// size (a server that adds status headers to a message it has delivered),
// and where its outcome goes.
struct MessageToRead {
    int number;
    int size;
    const char* uniqueId;
    MessageEntry* sameId;
    int* outcome;
};

// Judges a message whose header block was read into scratch: the entry of
// its unique-id whose Message-ID is the same is the same message, whatever
// its size did; else size and Message-ID decide, as without unique-ids.
int judgeMessage(Account& account, const MessageToRead& message, MessageEntry* scratch)
{
    scratch->extractHeaders(account.host, account.userId);
    scratch->takeText();
    scratch->number = message.number;
    scratch->size = message.size;
    snprintf(scratch->uniqueId, sizeof scratch->uniqueId, "%s", message.uniqueId);
    if (message.sameId != nullptr && !message.sameId->seen &&
        strcmp(message.sameId->messageId, scratch->messageId) == 0) {
        markKnown(account, message.sameId, message.number, message.size);
        return 0;
    }
    return account.registerMessage(scratch);
}

// Reads the messages one at a time: TOP n 0 (or RETR n), then its reply.
void readOneByOne(Account& account, const MessageToRead* messages, int count)
{
    for (int i = 0; i < count && !account.connection.lost; i++) {
        MessageEntry scratch;
        scratch.number = messages[i].number;
        scratch.lendText(headerBuffer, HEADER_BUFFER_SIZE);
        if (account.connection.retrieve(&scratch, RETRIEVE_HEADERS) == 1)
            *messages[i].outcome = judgeMessage(account, messages[i], &scratch);
        scratch.takeText();
    }
}

// Pipelining: the requests of every message to read go out together with
// QUIT, as far as the socket takes them, and the replies come in the order
// of the requests.
void readPipelined(Account& account, const MessageToRead* messages, int count)
{
    Pop3Connection& connection = account.connection;
    int numbers[MAX_MESSAGES];
    for (int i = 0; i < count; i++)
        numbers[i] = messages[i].number;
    if (!connection.queueHeaders(numbers, count) || !connection.queueCommand(KEYWORD_QUIT, nullptr, -1)) {
        connection.lost = 1;
        return;
    }
    for (int done = 0; done < count && !connection.lost; done++) {
        MessageEntry scratch;
        scratch.lendText(headerBuffer, HEADER_BUFFER_SIZE);
        if (connection.retrieveRequested(&scratch) == 1)
            *messages[done].outcome = judgeMessage(account, messages[done], &scratch);
        scratch.takeText();
    }
}

// The sizes that LIST left out or gave in a line it could not read, asked
// with LIST n one message at a time; a message still without one stays
// unlisted. False when the conversation was lost.
bool listMissingSizes(Pop3Connection& connection, MessageListing* listing)
{
    for (int slot = 0; slot < listing->count && !connection.lost; slot++) {
        if (listing->size[slot] >= 0)
            continue;
        MessageEntry listed;
        listed.size = -1;
        int number = listing->first + slot;
        if (connection.list(&listed, number) == 1 && listed.number == number && listed.size >= 0)
            listing->size[slot] = listed.size;
    }
    return !connection.lost;
}

// The replies to LIST and, where the server gives them, UIDL: sent in the
// login's batch (queued), or one at a time now, where UIDL goes out only
// when LIST was answered. 1 when LIST listed, 0 when it was refused, -1
// when the conversation was lost.
int readListings(Pop3Connection& connection, bool queued, MessageListing* listing)
{
    int listed = queued ? connection.listingReply(connection.queuedReply(KEYWORD_LIST, nullptr, -1), takeSizeLine,
                                                  listing)
                        : connection.listAll(listing);
    if (listed < 0)
        return -1;
    if (!asksUniqueIds(connection) || (!queued && listed != 1))
        return listed;
    int ids = queued ? connection.listingReply(connection.queuedReply(KEYWORD_UIDL, nullptr, -1), takeUniqueIdLine,
                                               listing)
                     : connection.uidlAll(listing);
    return ids < 0 ? -1 : listed;
}

// The window's messages that the login's batch did not ask LIST n and UIDL
// n of, as the mailbox changed since the last check: asked in one more
// batch. False when the conversation was lost.
bool askMissing(Pop3Connection& connection, const AskedNumbers& asked, MessageListing* listing)
{
    int last = listing->first + listing->count - 1;
    int belowLast = asked.first - 1 < last ? asked.first - 1 : last;
    int aboveFirst = asked.last + 1 > listing->first ? asked.last + 1 : listing->first;
    if (!queueNumbered(connection, listing->first, belowLast) || !queueNumbered(connection, aboveFirst, last)) {
        connection.clearQueue();
        connection.lost = 1;
        return false;
    }
    return readNumbered(connection, listing->first, belowLast, listing) &&
           readNumbered(connection, aboveFirst, last, listing);
}

// The window of messages first to first + window - 1 through LIST and UIDL
// without an argument (already on their way when queued), or LIST n and
// UIDL n of each where the login's batch asked those: a message whose
// unique-id is known, at the size known, costs nothing more; the others are
// read. A message that LIST did not list readably is asked alone, and left
// for the next check when that gives no size either. Each message's outcome
// goes to outcomes. False when the server refused LIST: the window is then
// read as before. True also when the conversation was lost on the way.
bool checkByListings(Account& account, bool queued, const AskedNumbers& asked, int first, int window, int* outcomes)
{
    Pop3Connection& connection = account.connection;
    if (!queued && (!usesListings(connection) || window <= 0))
        return false;
    MessageListing listing;
    listing.reset(first, window);
    // A message that LIST n left without a size has been asked alone
    // already: it waits for the next check.
    if (queued && asked.first > 0) {
        if (!readNumbered(connection, asked.first, asked.last, &listing) || !askMissing(connection, asked, &listing))
            return true;
    } else {
        int listed = readListings(connection, queued, &listing);
        if (listed < 0)
            return true;
        if (listed != 1)
            return false;
        if (!listMissingSizes(connection, &listing))
            return true;
    }

    MessageToRead toRead[MAX_MESSAGES];
    int reads = 0;
    for (int slot = 0; slot < listing.count; slot++) {
        int number = first + slot;
        int size = listing.size[slot];
        if (size < 0)
            continue;
        MessageEntry* known = entryWithUniqueId(account, listing.uniqueId[slot]);
        if (known != nullptr && known->size == size) {
            markKnown(account, known, number, size);
            outcomes[slot] = 0;
            continue;
        }
        toRead[reads++] = {number, size, listing.uniqueId[slot], known, outcomes + slot};
    }
    if (reads > 0 && pipelines(connection))
        readPipelined(account, toRead, reads);
    else
        readOneByOne(account, toRead, reads);
    return true;
}

// After a check that could not read every message, an entry that was not
// found may be one of the messages not read: keep as many of those as there
// were such messages and the table has room for, rather than dropping them
// and announcing them as new on the next check.
void keepUnfoundMessages(Account& account, int unread)
{
    std::lock_guard<std::mutex> table(account.tableLock);
    int found = 0;
    for (int j = 0; j < account.entryCount; j++)
        found += account.messages[j]->seen != 0;
    int room = MAX_MESSAGES - found - account.addedCount;
    if (room > unread)
        room = unread;
    for (int j = 0; j < account.entryCount && room > 0; j++) {
        if (!account.messages[j]->seen) {
            account.messages[j]->seen = 1;
            room--;
        }
    }
}

// The server refused STAT or stopped answering after the login, so this
// check saw at most part of the mailbox: it fails like one refused at the
// login (the tray shows the errors, its count is left out), adds nothing and
// drops nothing, so that what it could not read is judged by the next check.
// The login itself succeeded, so status stays 1.
int failTransaction(Account& account)
{
    if (!account.connection.lost)
        account.connection.quit();
    account.connection.close();
    std::lock_guard<std::mutex> table(account.tableLock);
    for (int k = 0; k < account.addedCount; k++) {
        delete account.addedMessages[k];
        account.addedMessages[k] = nullptr;
    }
    account.addedCount = 0;
    for (int j = 0; j < account.entryCount; j++)
        account.messages[j]->seen = 1;
    return -1;
}

// Every field but the text buffer and its capacity, which stay out's own.
void copyKeepingText(const MessageEntry& entry, MessageEntry* out)
{
    out->number = entry.number;
    memcpy(out->sender, entry.sender, sizeof out->sender);
    memcpy(out->accountAddress, entry.accountAddress, sizeof out->accountAddress);
    memcpy(out->messageId, entry.messageId, sizeof out->messageId);
    out->size = entry.size;
    memcpy(out->uniqueId, entry.uniqueId, sizeof out->uniqueId);
    out->seen = entry.seen;
    out->folder = entry.folder;
    out->uidValidity = entry.uidValidity;
    out->uid = entry.uid;
}

}  // namespace

Account::Account(const char* userId, const char* password, const char* host)
    : status(0), newMail(0), settingsError(0), security(SECURITY_NONE), port(POP3_PORT), protocol(PROTOCOL_POP3),
      folderCount(0), missingFolder(-1), testTotal(-1), messageCount(0), entryCount(0), addedCount(0)
{
    for (int f = 0; f < MAX_FOLDERS; f++) {
        folders[f][0] = '\0';
        folderMemory[f] = FolderMemory();
    }
    copyText(this->userId, sizeof this->userId, userId);
    copyText(this->password, sizeof this->password, password);
    copyText(this->host, sizeof this->host, host);
    certificatePin[0] = '\0';
    for (int j = 0; j < MAX_MESSAGES; j++) {
        messages[j] = nullptr;
        addedMessages[j] = nullptr;
    }
}

Account::~Account()
{
    for (int j = 0; j < MAX_MESSAGES; j++) {
        delete messages[j];
        delete addedMessages[j];
    }
}

// A mailbox of more than MAX_MESSAGES messages: new mail arrives at its end,
// so only the newest MAX_MESSAGES (the highest numbers) are read and tracked,
// and the older ones are only counted. Whatever count the server names, the
// check reads one window at most.
//
// New mail is mail that arrived above what was known: when a message of a
// mailbox larger than the window is deleted, an older one slides into the
// window from below the known ones; it joins the table, but is not
// announced.
int Account::check()
{
    switch (protocol) {
    case PROTOCOL_POP3:
        return checkPop3();
    case PROTOCOL_IMAP:
        return checkImap(*this);
    default:
        status = 0;
        return -1;
    }
}

int Account::checkPop3()
{
    if (!loginUsable(*this)) {
        status = 0;
        return -1;
    }
    std::lock_guard<std::mutex> conversation(conversationLock);
    if (!openConversation(*this, CHECK_CONVERSATION_SECONDS))
        return failCheck(*this);
    AskedNumbers asked = numbersToAsk(*this);
    bool batched = queueLoginBatch(*this, asked);
    if (!(batched ? batchLoggedIn(*this) : logInSerially(*this)))
        return failCheck(*this);
    status = 1;
    int count = 0;
    int totalSize = 0;
    int counted = batched ? connection.statReply(connection.queuedReply(KEYWORD_STAT, nullptr, -1), &count, &totalSize)
                          : connection.stat(&count, &totalSize);
    if (counted != 1) {
        // The listings of the batch are still to come: read for a window of
        // none, so that QUIT meets its own reply.
        if (batched) {
            MessageListing none;
            none.reset(1, 0);
            if (asked.first > 0)
                readNumbered(connection, asked.first, asked.last, &none);
            else
                readListings(connection, true, &none);
        }
        return failTransaction(*this);
    }

    clearSeenFlags();
    int window = count < MAX_MESSAGES ? count : MAX_MESSAGES;
    int first = count - window + 1;
    // What became of each message of the window, in the order of their
    // numbers: -1 not read, 0 known, 1 new.
    int outcomes[MAX_MESSAGES];
    for (int i = 0; i < window; i++)
        outcomes[i] = -1;
    if (!checkByListings(*this, batched, asked, first, window, outcomes)) {
        // A server that stopped answering would cost every message left
        // its own time-outs; what is not read now is kept for the next check.
        for (int i = 0; i < window && !connection.lost; i++)
            outcomes[i] = checkMessage(*this, first + i);
    }
    int unread = 0;
    bool knownFound = false;
    bool addedBelowKnown = false;
    bool addedAboveKnown = false;
    for (int i = 0; i < window; i++) {
        if (outcomes[i] < 0)
            unread++;
        else if (outcomes[i] == 0)
            knownFound = true;
        else if (knownFound)
            addedAboveKnown = true;
        else
            addedBelowKnown = true;
    }
    if (connection.lost)
        return failTransaction(*this);
    connection.quit();
    connection.close();

    if (unread)
        keepUnfoundMessages(*this, unread);
    compactMessages();
    {
        std::lock_guard<std::mutex> table(tableLock);
        messageCount = entryCount + (count - window);
    }
    // Below every known message is only what slid in, and only where the
    // window does not hold the whole mailbox.
    int result = addedAboveKnown || (addedBelowKnown && (count <= MAX_MESSAGES || !knownFound));
    newMail = result;
    return result;
}

// Numbers shift when a message before this one is deleted on the server, so
// the message at the entry's number is taken for the entry's only when its
// unique-id, or else its size from LIST, and its Message-ID from the
// retrieved header (read the way a check reads them) are the entry's.
static int fetchSameMessage(Account& account, MessageEntry* entry)
{
    Pop3Connection& connection = account.connection;
    // Where the server gives unique-ids, the entry's is its identity: the
    // size may have changed since (servers that write status headers into a
    // message after the session that saw it).
    int sameId = 0;
    if (entry->uniqueId[0] != '\0' && (connection.capabilities & CAPABILITY_UIDL)) {
        char onServer[UNIQUE_ID_SIZE];
        sameId = connection.uidl(entry->number, onServer);
        if (sameId < 0)
            return FETCH_FAILED;
        if (sameId == 1 && strcmp(onServer, entry->uniqueId) != 0)
            return FETCH_GONE;
    }
    MessageEntry listed;
    if (!sameId && connection.list(&listed, entry->number) != 1)
        return connection.lost ? FETCH_FAILED : FETCH_GONE;
    if (!sameId && listed.size != entry->size)
        return FETCH_GONE;
    int retrieved = connection.retrieve(entry, RETRIEVE_WHOLE);
    if (retrieved <= 0 || memchr(entry->text, '\0', entry->textCapacity) == nullptr)
        return FETCH_FAILED;
    char header[HEADER_BUFFER_SIZE];
    const char* end = strstr(entry->text, HEADER_END);
    size_t length = end ? (size_t)(end - entry->text) : strlen(entry->text);
    if (length > sizeof header - 1)
        length = sizeof header - 1;
    memcpy(header, entry->text, length);
    header[length] = '\0';
    MessageEntry onServer;
    onServer.lendText(header, sizeof header);
    onServer.extractHeaders(account.host, account.userId);
    onServer.takeText();
    return strcmp(onServer.messageId, entry->messageId) == 0 ? retrieved : FETCH_GONE;
}

// Refused while a check of this account runs, so that the user-interface
// thread never waits behind a server that has stopped answering.
int Account::fetchMessage(MessageEntry* entry)
{
    if (entry == nullptr || entry->text == nullptr || entry->textCapacity <= 0)
        return 0;
    std::unique_lock<std::mutex> conversation(conversationLock, std::try_to_lock);
    if (!conversation.owns_lock())
        return 0;
    switch (protocol) {
    case PROTOCOL_POP3:
        return fetchPop3(entry);
    case PROTOCOL_IMAP:
        return fetchImapMessage(*this, entry);
    default:
        return 0;
    }
}

int Account::fetchPop3(MessageEntry* entry)
{
    if (!loginUsable(*this))
        return 0;
    if (!logIn(*this, VIEW_CONVERSATION_SECONDS)) {
        connection.close();
        return 0;
    }
    int fetched = fetchSameMessage(*this, entry);
    if (!connection.lost)
        connection.quit();
    connection.close();
    return fetched;
}

int Account::test(int* count)
{
    testTotal = -1;
    missingFolder = -1;
    switch (protocol) {
    case PROTOCOL_POP3:
        return testPop3(count);
    case PROTOCOL_IMAP:
        return testImap(*this, count);
    default:
        return FAILURE_SETTINGS;
    }
}

int Account::testPop3(int* count)
{
    if (!loginUsable(*this))
        return FAILURE_SETTINGS;
    std::lock_guard<std::mutex> conversation(conversationLock);
    if (!logIn(*this, CHECK_CONVERSATION_SECONDS)) {
        int failure = connection.failure;
        failCheck(*this);
        return failure;
    }
    int totalSize = 0;
    *count = -1;
    int counted = connection.stat(count, &totalSize);
    int failure = counted == 1 && *count >= 0 ? FAILURE_NONE : refusal(connection, FAILURE_STAT_REFUSED);
    if (!connection.lost)
        connection.quit();
    connection.close();
    return failure;
}

// Compared by value, whatever the sizes of the fields.
static bool sameMailbox(const Account& a, const Account& b)
{
    return a.protocol == b.protocol && strcmp(a.host, b.host) == 0 && a.port == b.port &&
           a.security == b.security && strcmp(a.userId, b.userId) == 0 && strcmp(a.password, b.password) == 0 &&
           (a.protocol != PROTOCOL_IMAP || sameFolders(a, b));
}

int Account::takeOverTable(Account& previous)
{
    if (&previous == this || !sameMailbox(*this, previous))
        return 0;
    std::scoped_lock tables(tableLock, previous.tableLock);
    for (int j = 0; j < MAX_MESSAGES; j++) {
        delete messages[j];
        messages[j] = previous.messages[j];
        previous.messages[j] = nullptr;
    }
    entryCount = previous.entryCount;
    messageCount = previous.messageCount;
    previous.entryCount = 0;
    previous.messageCount = 0;
    for (int f = 0; f < MAX_FOLDERS; f++) {
        folderMemory[f] = previous.folderMemory[f];
        previous.folderMemory[f] = FolderMemory();
    }
    return 1;
}

void Account::clearSeenFlags()
{
    std::lock_guard<std::mutex> table(tableLock);
    for (int j = 0; j < entryCount; j++)
        messages[j]->seen = 0;
}

// Only the entries known at the start of the check are searched; new ones
// wait in addedMessages until compactMessages. An entry that an earlier
// message of this check matched is not taken again: two equal messages keep
// their two entries, and a second one that matches no other entry is new.
// Out of memory, or no room left, leaves the message out of this check like
// one that could not be read (-1): it is new on the next one.
int Account::registerMessage(const MessageEntry* entry)
{
    int match = -1;
    for (int j = 0; j < entryCount && match < 0; j++) {
        if (!messages[j]->seen && sameMessage(*messages[j], *entry))
            match = j;
    }
    if (match >= 0) {
        std::lock_guard<std::mutex> table(tableLock);
        messages[match]->seen = 1;
        messages[match]->number = entry->number;
        if (entry->uniqueId[0] != '\0')
            memcpy(messages[match]->uniqueId, entry->uniqueId, sizeof entry->uniqueId);
        return 0;
    }
    if (addedCount >= MAX_MESSAGES)
        return -1;
    MessageEntry* added = new (std::nothrow) MessageEntry(*entry);
    if (added == nullptr)
        return -1;
    added->text = nullptr;
    added->textCapacity = 0;
    added->seen = 1;
    std::lock_guard<std::mutex> table(tableLock);
    addedMessages[addedCount++] = added;
    return 1;
}

// The known messages in their previous order, then the new ones in the order
// of their numbers.
void Account::compactMessages()
{
    std::lock_guard<std::mutex> table(tableLock);
    int kept = 0;
    for (int j = 0; j < entryCount; j++) {
        MessageEntry* entry = messages[j];
        messages[j] = nullptr;
        if (entry->seen)
            messages[kept++] = entry;
        else
            delete entry;
    }
    for (int k = 0; k < addedCount; k++) {
        if (kept < MAX_MESSAGES)
            messages[kept++] = addedMessages[k];
        else
            delete addedMessages[k];
        addedMessages[k] = nullptr;
    }
    addedCount = 0;
    entryCount = kept;
}

int Account::copyEntry(int index, MessageEntry* out)
{
    std::lock_guard<std::mutex> table(tableLock);
    if (index < 0 || index >= entryCount)
        return 0;
    copyKeepingText(*messages[index], out);
    return 1;
}

int Account::copyEntries(MessageEntry* out, int max, int* counted)
{
    std::lock_guard<std::mutex> table(tableLock);
    if (counted != nullptr)
        *counted = messageCount;
    int copied = entryCount < max ? entryCount : max;
    for (int j = 0; j < copied; j++)
        copyKeepingText(*messages[j], &out[j]);
    return copied;
}
