#include "mail/account.h"

#include "mail/imap_check.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "base/wipe.h"
#include "oauth/sasl.h"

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

bool signsIn(const Account& account)
{
    return account.auth == AUTH_OAUTH2;
}

// Whether the login may be tried at all: nothing is sent otherwise, also
// not for a user id too long for its USER line. An account whose provider
// refused its refresh token waits to be signed in again.
bool loginUsable(const Account& account)
{
    if (signsIn(account))
        return !account.settingsError && !account.signInRefused && canBeSent(account.userId);
    return !account.settingsError && canBeSent(account.userId) && canBeSent(account.password) &&
           strlen(account.userId) <= (size_t)MAX_SENT_USER_ID_LENGTH;
}

// A reply that did not come whole says the server stopped answering; a
// complete one, that it refused.
int refusal(const Pop3Connection& connection, int refused)
{
    return connection.lost ? FAILURE_NO_ANSWER : refused;
}

void rememberCapabilities(Account& account)
{
    const Pop3Connection& connection = account.connection;
    account.lastCapabilities = connection.capabilitiesKnown ? connection.capabilities : 0;
}

// Where the last conversation's CAPA listed PIPELINING, a check sends this
// one's CAPA together with its login. Not where STLS starts TLS: nothing
// goes out together with STLS, and the CAPA inside TLS is asked alone.
bool guessesCapabilities(const Account& account)
{
    return account.security != SECURITY_STLS && (account.lastCapabilities & CAPABILITY_PIPELINING) != 0;
}

// Open, greet, CAPA, and STLS when the account asks for it, each only after
// the one before succeeded. A server that refuses CAPA is still logged in
// to; one whose answer to it did not come whole is not. Where CAPA is
// queued instead, the batch it leads is shaped by what the last CAPA
// listed until this one's reply is read.
int openConversation(Account& account, int conversationSeconds, bool queueCapa = false)
{
    Pop3Connection& connection = account.connection;
    copyText(connection.certificatePin, sizeof connection.certificatePin, account.certificatePin);
    if (connection.open(account.host, account.port, account.security, conversationSeconds) != 1 ||
        connection.connectAndGreet() <= 0)
        return 0;
    if (queueCapa && connection.queueCommand(KEYWORD_CAPA, nullptr, -1)) {
        connection.capabilities = account.lastCapabilities;
        connection.capabilitiesKnown = 1;
        return 1;
    }
    if (connection.capa() < 0) {
        connection.failure = FAILURE_NO_ANSWER;
        return 0;
    }
    if (account.security == SECURITY_STLS && !connection.stls())
        return 0;
    rememberCapabilities(account);
    return 1;
}

// USER and PASS, the second only after the first succeeded. The user id and
// password never go out before TLS, when asked for, is up.
int logInSerially(Account& account)
{
    Pop3Connection& connection = account.connection;
    if (signsIn(account))
        return 1;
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

// An access token is refreshed this long before it runs out, so that it
// cannot run out during the conversation; one whose lifetime the provider
// did not say is taken to last an hour, as the providers' do.
const int TOKEN_MARGIN_SECONDS = 60;
const long long UNSAID_TOKEN_SECONDS = 3600;

// Errors that the provider may not give again on a later try; any other
// means that only signing in again can mend it.
bool passingError(const char* error)
{
    return strcmp(error, "temporarily_unavailable") == 0 || strcmp(error, "server_error") == 0;
}

}  // namespace

int Account::obtainAccessToken(int fresh)
{
    int failure = FAILURE_NONE;
    int obtained = obtainAccessToken(fresh, &failure);
    if (!obtained)
        connection.failure = failure;
    return obtained;
}

int Account::obtainAccessToken(int fresh, int* failure)
{
    unsigned generation;
    {
        std::lock_guard<std::mutex> tokens(tokenLock);
        generation = tokenGeneration;
    }
    std::lock_guard<std::mutex> refreshing(refreshLock);
    if (signInRefused) {
        *failure = FAILURE_SIGN_IN_REFUSED;
        return 0;
    }
    char refresh[REFRESH_TOKEN_TEXT_SIZE];
    {
        std::lock_guard<std::mutex> tokens(tokenLock);
        long long now = steadyMilliseconds();
        bool renewed = generation != tokenGeneration;
        if ((!fresh || renewed) && accessToken[0] != '\0' &&
            accessTokenExpiry - TOKEN_MARGIN_SECONDS * 1000LL > now)
            return 1;
        memcpy(refresh, refreshToken, sizeof refresh);
    }
    TokenAnswer answer;
    int result = refreshTokens(provider, refresh, &answer);
    wipe(refresh, sizeof refresh);
    if (result != TOKEN_ISSUED) {
        bool refused = result == TOKEN_REFUSED && !passingError(answer.error);
        if (refused) {
            std::lock_guard<std::mutex> tokens(tokenLock);
            snprintf(providerError, sizeof providerError, "%s", answer.error);
            signInRefused = 1;
        }
        *failure = refused ? FAILURE_SIGN_IN_REFUSED : FAILURE_NO_ACCESS_TOKEN;
        clearTokenAnswer(&answer);
        return 0;
    }
    long long seconds = answer.expiresIn >= 0 ? answer.expiresIn : UNSAID_TOKEN_SECONDS;
    {
        std::lock_guard<std::mutex> tokens(tokenLock);
        memcpy(accessToken, answer.accessToken, sizeof accessToken);
        accessTokenExpiry = steadyMilliseconds() + seconds * 1000LL;
        tokenGeneration++;
        if (answer.refreshToken[0] != '\0' && strcmp(answer.refreshToken, refreshToken) != 0) {
            memcpy(refreshToken, answer.refreshToken, sizeof refreshToken);
            refreshTokenChanged = 1;
        }
    }
    clearTokenAnswer(&answer);
    return 1;
}

void Account::forgetAccessToken()
{
    std::lock_guard<std::mutex> tokens(tokenLock);
    wipe(accessToken, sizeof accessToken);
    accessTokenExpiry = 0;
}

int Account::formSaslResponse(int mechanism, char* response, int size)
{
    std::lock_guard<std::mutex> tokens(tokenLock);
    return saslResponse(mechanism, userId, host, port, accessToken, response, size);
}

namespace {

// 1 when logged in, 0 when refused, -1 when the conversation was lost.
int authenticateWithToken(Account& account)
{
    Pop3Connection& connection = account.connection;
    int mechanism = connection.oauthMechanism();
    char response[SASL_RESPONSE_SIZE];
    int formed = account.formSaslResponse(mechanism, response, sizeof response);
    int answered = formed < 0 ? 0 : connection.authenticate(mechanism, response);
    wipe(response, sizeof response);
    return answered;
}

// The conversation opened and logged in with an access token. A token the
// server refuses is refreshed and tried once more in a new conversation,
// and no more: a server that refuses a fresh token too will not take the
// next one either. When no token can be had the conversation is left
// lost, so that nothing more is sent.
int signIn(Account& account, int conversationSeconds)
{
    Pop3Connection& connection = account.connection;
    for (int attempt = 0;; attempt++) {
        if (!account.obtainAccessToken(attempt > 0)) {
            connection.lost = 1;
            return 0;
        }
        if (!openConversation(account, conversationSeconds))
            return 0;
        int answered = authenticateWithToken(account);
        if (answered == 1)
            return 1;
        connection.failure = answered < 0 ? FAILURE_NO_ANSWER : FAILURE_TOKEN_REFUSED;
        if (answered < 0 || attempt == 1)
            return 0;
        account.forgetAccessToken();
        connection.quit();
        connection.close();
    }
}

int logIn(Account& account, int conversationSeconds)
{
    if (signsIn(account))
        return signIn(account, conversationSeconds);
    return openConversation(account, conversationSeconds) && logInSerially(account);
}

// A mailbox so much larger than the window that the whole listing brings
// more bytes than the replies to LIST n and UIDL n of the window alone
// (about 45 bytes a message against 33): beyond this count a check on a
// server that lists PIPELINING asks those of the window's messages.
const int WINDOWED_LISTING_COUNT = MAX_MESSAGES + MAX_MESSAGES / 2;
// Where the listings go out with the login, STAT's count comes in the same
// batch, so the window is the one of the count the last check saw; the
// numbers above it are asked too, so that the few messages that arrive
// between two checks cost no batch of their own. The server refuses the
// ones it does not hold.
const int ARRIVAL_ROOM = 8;

// The listings asked: LIST n, and UIDL n where uniqueIds is set, of the
// numbers first to last; or LIST and UIDL without argument where first is
// 0. Their replies are read in the shape they were asked in, whatever the
// CAPA that came back with them says. Where headers is set, the header
// requests of the numbers asked follow them, and QUIT.
struct AskedNumbers {
    int first;
    int last;
    bool uniqueIds;
    bool headers;
};

bool pipelines(const Pop3Connection& connection)
{
    return connection.capabilitiesKnown && (connection.capabilities & CAPABILITY_PIPELINING);
}

AskedNumbers numbersToAsk(const Pop3Connection& connection, int count, int above)
{
    bool uniqueIds = (connection.capabilities & CAPABILITY_UIDL) != 0;
    if (count <= WINDOWED_LISTING_COUNT)
        return {0, -1, uniqueIds, false};
    return {count - MAX_MESSAGES + 1, count + above, uniqueIds, false};
}

// LIST n, and UIDL n where asked, of the messages first to last.
bool queueNumbered(Pop3Connection& connection, int first, int last, bool uniqueIds)
{
    for (int number = first; number <= last; number++) {
        if (!connection.queueCommand(KEYWORD_LIST, nullptr, number) ||
            (uniqueIds && !connection.queueCommand(KEYWORD_UIDL, nullptr, number)))
            return false;
    }
    return true;
}

// Their replies, into the listing; false when the conversation was lost.
bool readNumbered(Pop3Connection& connection, int first, int last, bool uniqueIds, MessageListing* listing)
{
    for (int number = first; number <= last && !connection.lost; number++) {
        connection.numberedReply(connection.queuedReply(KEYWORD_LIST, nullptr, number), number, takeSizeLine, listing);
        if (uniqueIds)
            connection.numberedReply(connection.queuedReply(KEYWORD_UIDL, nullptr, number), number, takeUniqueIdLine,
                                     listing);
    }
    return !connection.lost;
}

bool queueListings(Pop3Connection& connection, const AskedNumbers& asked)
{
    if (asked.first > 0 && !queueNumbered(connection, asked.first, asked.last, asked.uniqueIds))
        return false;
    if (asked.first <= 0)
        return connection.queueCommand(KEYWORD_LIST, nullptr, -1) &&
               (!asked.uniqueIds || connection.queueCommand(KEYWORD_UIDL, nullptr, -1));
    if (!asked.headers)
        return true;
    int numbers[MAX_MESSAGES];
    int count = 0;
    for (int number = asked.first; number <= asked.last && count < MAX_MESSAGES; number++)
        numbers[count++] = number;
    return connection.queueHeaders(numbers, count) && connection.queueCommand(KEYWORD_QUIT, nullptr, -1);
}

bool tableEmpty(Account& account)
{
    std::lock_guard<std::mutex> table(account.tableLock);
    return account.entryCount == 0;
}

// What went out together with the login: CAPA ahead of it, where guessed;
// the listings behind STAT, where the last check's count shapes them.
struct LoginBatch {
    bool queued;
    bool capa;
    bool listings;
    AskedNumbers asked;
};

// Where CAPA (inside TLS, where that was started) lists PIPELINING, a check
// sends the login and STAT in one batch: USER, PASS, STAT, and where the
// last check counted the mailbox, the listings: LIST, and UIDL where CAPA
// lists it; or, for the numbers asked, LIST n and UIDL n. A first check
// asks its listings once STAT has counted, so that a large mailbox is not
// listed whole. Nothing queued when a line does not fit; the login then
// goes one command at a time, CAPA first where it was to lead the batch.
LoginBatch queueLoginBatch(Account& account, bool capaQueued)
{
    Pop3Connection& connection = account.connection;
    LoginBatch batch = {false, capaQueued, false, {0, -1, false, false}};
    int counted;
    {
        std::lock_guard<std::mutex> table(account.tableLock);
        counted = account.countKnown ? account.messageCount : -1;
    }
    batch.listings = counted >= 0;
    batch.asked = numbersToAsk(connection, counted, ARRIVAL_ROOM);
    batch.queued = pipelines(connection) &&
                   (signsIn(account) || (connection.queueCommand(KEYWORD_USER, account.userId, -1) &&
                                         connection.queueCommand(KEYWORD_PASS, account.password, -1))) &&
                   connection.queueCommand(KEYWORD_STAT, nullptr, -1) &&
                   (!batch.listings || queueListings(connection, batch.asked));
    if (!batch.queued) {
        connection.clearQueue();
        batch = {false, capaQueued, false, {0, -1, false, false}};
    }
    return batch;
}

// CAPA's reply, where it led the batch: what the server says now is what
// the rest of the conversation goes by. The lines of the batch went out
// all the same; their replies are read in order, and the next check asks
// CAPA alone where PIPELINING is no longer listed.
int batchCapabilities(Account& account, const LoginBatch& batch)
{
    Pop3Connection& connection = account.connection;
    if (batch.capa && !batch.queued && connection.capa() < 0) {
        connection.failure = FAILURE_NO_ANSWER;
        return 0;
    }
    if (batch.capa && batch.queued && connection.capaReply(connection.queuedReply(KEYWORD_CAPA, nullptr, -1)) < 0) {
        connection.failure = FAILURE_NO_ANSWER;
        connection.lost = 1;
        return 0;
    }
    if (batch.capa)
        rememberCapabilities(account);
    return 1;
}

// The replies to USER and PASS of the batch. After a refusal the replies
// still owed to the rest of the batch are not to be trusted, nor waited
// for: the conversation ends there, without QUIT.
int batchLoggedIn(Account& account)
{
    Pop3Connection& connection = account.connection;
    if (signsIn(account))
        return 1;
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

// The header requests of the whole window, queued behind its listings with
// QUIT where the table knew no message: each reply is read in its turn, and
// judged where the listings gave its message a size.
void readQueuedHeaders(Account& account, const MessageListing& listing, int* outcomes)
{
    Pop3Connection& connection = account.connection;
    for (int slot = 0; slot < listing.count && !connection.lost; slot++) {
        MessageToRead message = {listing.first + slot, listing.size[slot], listing.uniqueId[slot], nullptr,
                                 outcomes + slot};
        MessageEntry scratch;
        scratch.lendText(headerBuffer, HEADER_BUFFER_SIZE);
        if (connection.retrieveRequested(&scratch) == 1 && message.size >= 0)
            *message.outcome = judgeMessage(account, message, &scratch);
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

// The replies to LIST and, where the server gives them, UIDL: sent in a
// batch (queued, UIDL where asked), or one at a time now, where UIDL goes
// out only when LIST was answered. 1 when LIST listed, 0 when it was
// refused, -1 when the conversation was lost.
int readListings(Pop3Connection& connection, bool queued, const AskedNumbers& asked, MessageListing* listing)
{
    int listed = queued ? connection.listingReply(connection.queuedReply(KEYWORD_LIST, nullptr, -1), takeSizeLine,
                                                  listing)
                        : connection.listAll(listing);
    if (listed < 0)
        return -1;
    if (!(queued ? asked.uniqueIds : asksUniqueIds(connection)) || (!queued && listed != 1))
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
    if (!queueNumbered(connection, listing->first, belowLast, asked.uniqueIds) ||
        !queueNumbered(connection, aboveFirst, last, asked.uniqueIds)) {
        connection.clearQueue();
        connection.lost = 1;
        return false;
    }
    return readNumbered(connection, listing->first, belowLast, asked.uniqueIds, listing) &&
           readNumbered(connection, aboveFirst, last, asked.uniqueIds, listing);
}

// The window of messages first to first + window - 1 through LIST and UIDL
// without an argument (already on their way when queued), or LIST n and
// UIDL n of each where a batch asked those: a message whose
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
        if (!readNumbered(connection, asked.first, asked.last, asked.uniqueIds, &listing))
            return true;
        if (asked.headers) {
            readQueuedHeaders(account, listing, outcomes);
            return true;
        }
        if (!askMissing(connection, asked, &listing))
            return true;
    } else {
        int listed = readListings(connection, queued, asked, &listing);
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
    account.discardAdditions();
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
      folderCount(0), missingFolder(-1), testTotal(-1), auth(AUTH_PASSWORD), refreshTokenChanged(0),
      accessTokenExpiry(0), signInRefused(0), tokenGeneration(0), messageCount(0), entryCount(0), addedCount(0), countKnown(0),
      lastCapabilities(0), imapCapabilities(0), changeTold(0)
{
    for (int f = 0; f < MAX_FOLDERS; f++) {
        folders[f][0] = '\0';
        folderMemory[f] = FolderMemory();
    }
    memset(&provider, 0, sizeof provider);
    refreshToken[0] = '\0';
    accessToken[0] = '\0';
    providerError[0] = '\0';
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
    wipe(refreshToken, sizeof refreshToken);
    wipe(accessToken, sizeof accessToken);
    wipe(password, sizeof password);
}

void Account::useOAuth(const OAuthProvider& oauthProvider, const char* refreshTokenText)
{
    std::lock_guard<std::mutex> tokens(tokenLock);
    auth = AUTH_OAUTH2;
    provider = oauthProvider;
    copyText(refreshToken, sizeof refreshToken, refreshTokenText);
    refreshTokenChanged = 0;
    wipe(accessToken, sizeof accessToken);
    accessTokenExpiry = 0;
}

int Account::changedRefreshToken(char token[REFRESH_TOKEN_TEXT_SIZE])
{
    std::lock_guard<std::mutex> tokens(tokenLock);
    if (!refreshTokenChanged)
        return 0;
    memcpy(token, refreshToken, REFRESH_TOKEN_TEXT_SIZE);
    return 1;
}

void Account::clearRefreshTokenChanged(const char* token)
{
    std::lock_guard<std::mutex> tokens(tokenLock);
    if (strcmp(token, refreshToken) == 0)
        refreshTokenChanged = 0;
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
    // A sign-in's AUTH exchange waits for each of the server's answers, so
    // its CAPA goes alone.
    bool guessed = !signsIn(*this) && guessesCapabilities(*this);
    int opened = signsIn(*this) ? signIn(*this, CHECK_CONVERSATION_SECONDS)
                                : openConversation(*this, CHECK_CONVERSATION_SECONDS, guessed);
    if (!opened)
        return failCheck(*this);
    LoginBatch batch = queueLoginBatch(*this, guessed);
    if (!batchCapabilities(*this, batch))
        return failCheck(*this);
    if (!(batch.queued ? batchLoggedIn(*this) : logInSerially(*this)))
        return failCheck(*this);
    status = 1;
    int count = 0;
    int totalSize = 0;
    int counted = batch.queued
                      ? connection.statReply(connection.queuedReply(KEYWORD_STAT, nullptr, -1), &count, &totalSize)
                      : connection.stat(&count, &totalSize);
    AskedNumbers& asked = batch.asked;
    if (counted != 1) {
        // The listings of the batch are still to come: read for a window of
        // none, so that QUIT meets its own reply.
        if (batch.listings) {
            MessageListing none;
            none.reset(1, 0);
            if (asked.first > 0)
                readNumbered(connection, asked.first, asked.last, asked.uniqueIds, &none);
            else
                readListings(connection, true, asked, &none);
        }
        return failTransaction(*this);
    }
    // A first check lists what STAT counted, in a batch of its own. Of a
    // mailbox listed message by message, where the table knows none, every
    // message of the window is to be read: their header requests and QUIT
    // go out with the listings.
    if (batch.queued && !batch.listings && count > 0 && pipelines(connection)) {
        asked = numbersToAsk(connection, count, 0);
        asked.headers = asked.first > 0 && tableEmpty(*this);
        batch.listings = queueListings(connection, asked);
        if (!batch.listings)
            connection.clearQueue();
    }

    clearSeenFlags();
    int window = count < MAX_MESSAGES ? count : MAX_MESSAGES;
    int first = count - window + 1;
    // What became of each message of the window, in the order of their
    // numbers: -1 not read, 0 known, 1 new.
    int outcomes[MAX_MESSAGES];
    for (int i = 0; i < window; i++)
        outcomes[i] = -1;
    if (!checkByListings(*this, batch.listings, asked, first, window, outcomes)) {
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
        countKnown = 1;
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
    if (signsIn(*this) && signInRefused && !settingsError)
        return FAILURE_SIGN_IN_REFUSED;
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
// An OAuth account is the same mailbox whatever its tokens: signing in
// again gives the same mailbox a new refresh token.
static bool sameMailbox(const Account& a, const Account& b)
{
    bool sameLogin = a.auth == b.auth && (a.auth == AUTH_OAUTH2 ? strcmp(a.provider.name, b.provider.name) == 0
                                                                  : strcmp(a.password, b.password) == 0);
    return a.protocol == b.protocol && strcmp(a.host, b.host) == 0 && a.port == b.port &&
           a.security == b.security && strcmp(a.userId, b.userId) == 0 && sameLogin &&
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
    countKnown = previous.countKnown;
    lastCapabilities = previous.lastCapabilities;
    imapCapabilities = previous.imapCapabilities;
    previous.entryCount = 0;
    previous.messageCount = 0;
    previous.countKnown = 0;
    for (int f = 0; f < MAX_FOLDERS; f++) {
        folderMemory[f] = previous.folderMemory[f];
        previous.folderMemory[f] = FolderMemory();
    }
    // The access token of the same refresh token serves on; the file gave
    // this account no other.
    std::scoped_lock tokens(tokenLock, previous.tokenLock);
    if (auth == AUTH_OAUTH2 && strcmp(refreshToken, previous.refreshToken) == 0) {
        memcpy(accessToken, previous.accessToken, sizeof accessToken);
        accessTokenExpiry = previous.accessTokenExpiry;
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
    return addMessage(*entry) ? 1 : -1;
}

bool Account::addMessage(const MessageEntry& entry)
{
    if (addedCount >= MAX_MESSAGES)
        return false;
    MessageEntry* added = new (std::nothrow) MessageEntry(entry);
    if (added == nullptr)
        return false;
    added->text = nullptr;
    added->textCapacity = 0;
    added->seen = 1;
    std::lock_guard<std::mutex> table(tableLock);
    addedMessages[addedCount++] = added;
    return true;
}

void Account::discardAdditions()
{
    std::lock_guard<std::mutex> table(tableLock);
    for (int k = 0; k < addedCount; k++) {
        delete addedMessages[k];
        addedMessages[k] = nullptr;
    }
    addedCount = 0;
    for (int j = 0; j < entryCount; j++)
        messages[j]->seen = 1;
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
