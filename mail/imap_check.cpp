#include "mail/imap_check.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "base/wipe.h"
#include "imap/folder_name.h"
#include "mail/account.h"
#include "mail/folder_code_page.h"
#include "oauth/sasl.h"

namespace {

const char DEFAULT_FOLDER[] = "INBOX";

// A user id or password holding a line end is never sent, whatever form
// the login would give it. An account that signs in with its provider
// sends no password at all, and one whose provider refused its refresh
// token waits to be signed in again.
bool loginUsable(const Account& account)
{
    if (account.settingsError || strpbrk(account.userId, "\r\n") != nullptr)
        return false;
    if (account.auth == AUTH_OAUTH2)
        return !account.signInRefused;
    return account.auth == AUTH_PASSWORD && strpbrk(account.password, "\r\n") == nullptr;
}

int watchedFolders(const Account& account)
{
    return account.folderCount > 0 ? account.folderCount : 1;
}

const char* folderName(const Account& account, int folder)
{
    return account.folderCount > 0 ? account.folders[folder] : DEFAULT_FOLDER;
}

// The folder's name as it goes on the wire: from the settings file's code
// page to UTF-16, then modified UTF-7.
bool wireName(const Account& account, int folder, char* out, int size)
{
    uint16_t units[2 * FOLDER_TEXT_SIZE];
    int length = folderNameToUtf16(folderName(account, folder), units, 2 * FOLDER_TEXT_SIZE);
    return length > 0 && encodeFolderName(units, length, out, size) > 0;
}

// What one check learns of one folder: what EXAMINE said, the newest
// unseen UIDs (ascending) and how many unseen there are, how many of the
// newest the table shows, and which of those are read now.
struct FolderCheck {
    char wire[FOLDER_WIRE_SIZE];
    FolderState state;
    unsigned uids[MAX_MESSAGES];
    int kept;
    int unseen;
    int rows;
    unsigned toFetch[MAX_MESSAGES];
    bool fetched[MAX_MESSAGES];
    int fetchCount;
    // The folder's memory holds this UIDVALIDITY: its UIDs are the ones
    // the account knows.
    bool sameValidity;
};

struct CheckRun {
    FolderCheck folders[MAX_FOLDERS];
    int count;
    // Set by the sink when a message joined the table that announces mail.
    bool announced;
    // The account's watch told of a change.
    bool changeTold;
};

bool openConversation(Account& account, int conversationSeconds)
{
    ImapConnection& connection = account.imapConnection;
    snprintf(connection.certificatePin, sizeof connection.certificatePin, "%s", account.certificatePin);
    return connection.open(account.host, account.port, account.security, conversationSeconds) == 1 &&
           connection.connectAndGreet() > 0;
}

}  // namespace

int authenticateImapWithToken(Account& account, ImapConnection& connection)
{
    int mechanism = connection.oauthMechanism();
    if (mechanism < 0)
        return connection.authenticateWithToken(mechanism, "");
    char response[SASL_RESPONSE_SIZE];
    int formed = account.formSaslResponse(mechanism, response, sizeof response);
    int answered = formed < 0 ? 0 : connection.authenticateWithToken(mechanism, response);
    wipe(response, sizeof response);
    return answered;
}

namespace {

// The conversation opened and logged in with an access token. A token the
// server refuses is refreshed and tried once more in a new conversation,
// and no more: a server that refuses a fresh token too will not take the
// next one either. A server that offers neither mechanism is not asked
// again. When no token can be had nothing is sent at all.
bool signIn(Account& account, int conversationSeconds)
{
    ImapConnection& connection = account.imapConnection;
    for (int attempt = 0;; attempt++) {
        if (!account.obtainAccessToken(attempt > 0)) {
            connection.failure = account.connection.failure;
            connection.lost = 1;
            return false;
        }
        if (!openConversation(account, conversationSeconds))
            return false;
        if (connection.authenticated)
            return true;
        int answered = authenticateImapWithToken(account, connection);
        if (answered == 1)
            return true;
        if (answered < 0 || connection.failure == FAILURE_NO_OAUTH_MECHANISM)
            return false;
        connection.failure = FAILURE_TOKEN_REFUSED;
        if (attempt == 1)
            return false;
        account.forgetAccessToken();
        connection.logout();
        connection.close();
    }
}

// The conversation opened, and where the account signs in with its
// provider, logged in already: the LOGIN of the batch then sends nothing.
bool logIn(Account& account, int conversationSeconds)
{
    if (account.auth == AUTH_OAUTH2)
        return signIn(account, conversationSeconds);
    return openConversation(account, conversationSeconds);
}

// Why a conversation that failed did, for the Test.
int failureOf(const ImapConnection& connection)
{
    return connection.failure != FAILURE_NONE ? connection.failure : FAILURE_NO_ANSWER;
}

// No LOGOUT after a refused login: the replies owed to the rest of its
// batch are not waited for. The table stays as the last check left it.
int failLogin(Account& account)
{
    account.imapConnection.close();
    account.status = 0;
    return -1;
}

// The conversation broke, or a folder could not be opened, after the
// login: the check adds nothing and drops nothing, so that the next one
// judges what this one could not.
int failTransaction(Account& account, bool loggedOut)
{
    ImapConnection& connection = account.imapConnection;
    if (!loggedOut && !connection.lost && connection.outstanding() == 0)
        connection.logout();
    connection.close();
    account.discardAdditions();
    // What this check changed before it broke is judged by the next one,
    // which examines every folder.
    for (int f = 0; f < MAX_FOLDERS; f++)
        account.folderMemory[f].examined.highestModSeq = 0;
    return -1;
}

MessageEntry* knownEntry(Account& account, int folder, unsigned uidValidity, unsigned uid)
{
    for (int j = 0; j < account.entryCount; j++) {
        MessageEntry* entry = account.messages[j];
        if (!entry->seen && entry->folder == folder && entry->uidValidity == uidValidity && entry->uid == uid)
            return entry;
    }
    return nullptr;
}

// An entry of the folder from before its UIDVALIDITY changed that is the
// same message (size and Message-ID) and that no other message has claimed.
MessageEntry* entryOfFormerValidity(Account& account, const MessageEntry& message)
{
    for (int j = 0; j < account.entryCount; j++) {
        MessageEntry* entry = account.messages[j];
        if (!entry->seen && entry->folder == message.folder && entry->uidValidity != message.uidValidity &&
            sameMessage(*entry, message))
            return entry;
    }
    return nullptr;
}

void identify(MessageEntry* entry, int folder, unsigned uidValidity, unsigned uid)
{
    entry->folder = folder;
    entry->uidValidity = uidValidity;
    entry->uid = uid;
    entry->number = 0;
    // What the tray menu's row and the quick view know the message by.
    snprintf(entry->uniqueId, sizeof entry->uniqueId, "%d/%u/%u", folder, uidValidity, uid);
}

// Of a FETCH of header blocks: the folder it was sent in.
struct HeaderContext {
    Account* account;
    CheckRun* run;
    int folder;
};

// Slot of uid among the UIDs the fetch asked for (ascending), or -1.
int askedSlot(const FolderCheck& check, unsigned uid)
{
    int low = 0;
    int high = check.fetchCount - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        if (check.toFetch[middle] == uid)
            return middle;
        if (check.toFetch[middle] < uid)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return -1;
}

// One message's header block: a UID that was not asked for, or came twice,
// is not taken. A message of a folder whose UIDVALIDITY changed that was
// known under the former one is that entry, not announced again; any
// other message joins the table, announced when its folder is new to the
// account or its UIDVALIDITY changed (a message of a folder whose UIDs are
// known is announced by its UID alone, see the check).
void takeHeaders(void* context, unsigned uid, MessageEntry* fetched)
{
    HeaderContext& header = *(HeaderContext*)context;
    Account& account = *header.account;
    FolderCheck& check = header.run->folders[header.folder];
    int slot = askedSlot(check, uid);
    if (slot < 0 || check.fetched[slot])
        return;
    check.fetched[slot] = true;
    MessageEntry message;
    message.lendText(fetched->text, fetched->textCapacity);
    message.extractHeaders(account.host, account.userId, SENDER_RETURN_PATH_OR_FROM);
    message.takeText();
    message.size = fetched->size;
    identify(&message, header.folder, check.state.uidValidity, uid);
    if (!check.sameValidity) {
        MessageEntry* former = entryOfFormerValidity(account, message);
        if (former != nullptr) {
            std::lock_guard<std::mutex> table(account.tableLock);
            former->seen = 1;
            identify(former, header.folder, check.state.uidValidity, uid);
            return;
        }
    }
    if (account.addMessage(message) && !check.sameValidity)
        header.run->announced = true;
}

// The rows of each folder, the newest unseen of the first folder first, in
// the table's room; those whose UID the table knows are found, the others
// are to be read. An unseen message at or above the UIDNEXT the account
// saw last announces mail, whether the table has room for it or not.
void chooseRows(Account& account, CheckRun* run)
{
    account.clearSeenFlags();
    int room = MAX_MESSAGES;
    for (int f = 0; f < run->count; f++) {
        FolderCheck& check = run->folders[f];
        const FolderMemory& memory = account.folderMemory[f];
        check.sameValidity = memory.learnt && memory.examined.uidValidity == check.state.uidValidity;
        if (check.sameValidity && check.kept > 0 && check.uids[check.kept - 1] >= memory.uidNext)
            run->announced = true;
        check.rows = check.kept < room ? check.kept : room;
        room -= check.rows;
        for (int i = check.kept - check.rows; i < check.kept; i++) {
            // Also after a UIDVALIDITY change: an entry that a check which
            // failed later already knew under the new one.
            MessageEntry* known = knownEntry(account, f, check.state.uidValidity, check.uids[i]);
            if (known != nullptr) {
                std::lock_guard<std::mutex> table(account.tableLock);
                known->seen = 1;
            } else {
                check.toFetch[check.fetchCount++] = check.uids[i];
            }
        }
    }
}

// Whether STATUS may say that the folders did not change: the last check
// left a mod-sequence and a UIDNEXT of each to compare with.
bool statusMayAnswer(const Account& account, const CheckRun* run)
{
    for (int f = 0; f < run->count; f++) {
        const FolderMemory& memory = account.folderMemory[f];
        if (!memory.learnt || memory.examined.highestModSeq == 0 || memory.examined.uidNext == 0)
            return false;
    }
    return true;
}

// A message that came or went, or a flag set or cleared, moves the
// mod-sequence (RFC 7162 section 3.1.2); the counts are compared too.
bool sameAsLast(const FolderState& now, const FolderState& last)
{
    return now.highestModSeq == last.highestModSeq && now.uidValidity == last.uidValidity &&
           now.uidNext == last.uidNext && now.exists == last.exists && now.unseen == last.unseen;
}

// The answers to the folders' STATUS: 1 when every folder answered as at
// the last check, 0 when one did not, -1 when the conversation was lost.
int statusAnswers(Account& account, CheckRun* run)
{
    ImapConnection& connection = account.imapConnection;
    bool same = true;
    for (int f = 0; f < run->count; f++) {
        FolderState now;
        int answered = connection.endStatus(&now);
        if (answered < 0)
            return -1;
        same = same && answered == 1 && sameAsLast(now, account.folderMemory[f].examined);
    }
    // A refused STATUS only means that the folders are examined; EXAMINE
    // says whether one is missing.
    if (connection.failure == FAILURE_FOLDER_MISSING)
        connection.failure = FAILURE_NONE;
    return same ? 1 : 0;
}

bool beginSearches(ImapConnection& connection, const CheckRun* run)
{
    for (int f = 0; f < run->count; f++) {
        if (!connection.beginExamine(run->folders[f].wire) || !connection.beginSearchUnseen())
            return false;
    }
    return true;
}

// The login's batch: LOGIN, ENABLE CONDSTORE where the server may take it
// (so that EXAMINE names the folder's mod-sequence), then EXAMINE and UID
// SEARCH UNSEEN of each folder (a SEARCH behind an EXAMINE that failed is
// refused, as no folder is open then); or, where the last check left a
// mod-sequence of each folder, LOGIN and their STATUS, which turns CONDSTORE
// on as ENABLE does (RFC 7162 section 3.1), and the EXAMINEs and searches
// only when one answers otherwise. -1 when the check failed at the login,
// 0 when it failed after it, 1 when every folder was searched, 2 when
// STATUS said that none changed.
int searchFolders(Account& account, CheckRun* run)
{
    ImapConnection& connection = account.imapConnection;
    if (!logIn(account, CHECK_CONVERSATION_SECONDS) || connection.beginLogin(account.userId, account.password) != 1)
        return -1;
    bool asked = !run->changeTold && statusMayAnswer(account, run);
    bool enable = !asked && ((connection.capabilities | account.imapCapabilities) & IMAP_CAPABILITY_ENABLE) != 0;
    if (enable && !connection.beginEnableCondstore())
        return -1;
    for (int f = 0; f < run->count && asked; f++) {
        if (!connection.beginStatus(run->folders[f].wire, true))
            return -1;
    }
    if (!asked && !beginSearches(connection, run))
        return -1;
    if (connection.endLogin() != 1)
        return -1;
    account.status = 1;
    if (connection.capabilitiesKnown)
        account.imapCapabilities = connection.capabilities;
    if (enable && connection.endEnableCondstore() < 0)
        return 0;
    if (asked) {
        int answered = statusAnswers(account, run);
        if (answered != 0)
            return answered < 0 ? 0 : 2;
        if (!beginSearches(connection, run))
            return 0;
    }
    bool searched = true;
    for (int f = 0; f < run->count; f++) {
        FolderCheck& check = run->folders[f];
        int examined = connection.endExamine(&check.state);
        int found = connection.endSearchUnseen(check.uids, MAX_MESSAGES, &check.unseen);
        if (examined < 0 || found < 0)
            return 0;
        if (examined == 0 && account.missingFolder < 0)
            account.missingFolder = f;
        searched = searched && examined == 1 && found == 1;
        check.kept = check.unseen < MAX_MESSAGES ? check.unseen : MAX_MESSAGES;
    }
    return searched ? 1 : 0;
}

// The header blocks of the rows to read, each folder's in one UID FETCH, and
// LOGOUT, in one batch; with none to read, LOGOUT alone, not waited for.
// The folder open now is the last one examined: its headers come first,
// every other folder is examined again before its own, and must still have
// the UIDVALIDITY of the search. False when that failed.
bool fetchRows(Account& account, CheckRun* run)
{
    ImapConnection& connection = account.imapConnection;
    int order[MAX_FOLDERS];
    int folders = 0;
    int open = run->count - 1;
    if (run->folders[open].fetchCount > 0)
        order[folders++] = open;
    for (int f = 0; f < open; f++) {
        if (run->folders[f].fetchCount > 0)
            order[folders++] = f;
    }
    // With no headers to read the search's answers were the last needed:
    // the BYE would cost a round trip for nothing.
    if (folders == 0)
        return connection.sendLogout() == 1;
    for (int k = 0; k < folders; k++) {
        FolderCheck& check = run->folders[order[k]];
        if ((order[k] != open && !connection.beginExamine(check.wire)) ||
            !connection.beginFetchHeaders(check.toFetch, check.fetchCount))
            return false;
    }
    if (!connection.beginLogout())
        return false;
    bool fetched = true;
    MessageEntry scratch;
    scratch.lendText(headerBuffer, HEADER_BUFFER_SIZE);
    for (int k = 0; k < folders && !connection.lost; k++) {
        FolderCheck& check = run->folders[order[k]];
        if (order[k] != open) {
            FolderState again;
            fetched = connection.endExamine(&again) == 1 && again.uidValidity == check.state.uidValidity && fetched;
        }
        HeaderContext context = {&account, run, order[k]};
        fetched = connection.endFetchHeaders(&scratch, takeHeaders, &context) == 1 && fetched;
    }
    scratch.takeText();
    if (!connection.lost)
        connection.endLogout();
    return fetched;
}

void remember(Account& account, const CheckRun* run)
{
    for (int f = 0; f < run->count; f++) {
        const FolderCheck& check = run->folders[f];
        FolderMemory& memory = account.folderMemory[f];
        unsigned next = check.state.uidNext;
        if (check.sameValidity && memory.uidNext > next)
            next = memory.uidNext;
        if (check.kept > 0 && check.uids[check.kept - 1] >= next)
            next = check.uids[check.kept - 1] + 1;
        memory = {1, next, check.state};
        memory.examined.unseen = (unsigned)check.unseen;
    }
}

int runCheck(Account& account, CheckRun* run)
{
    run->count = watchedFolders(account);
    for (int f = 0; f < run->count; f++) {
        if (!wireName(account, f, run->folders[f].wire, FOLDER_WIRE_SIZE)) {
            account.missingFolder = f;
            account.status = 0;
            return -1;
        }
    }
    int searched = searchFolders(account, run);
    if (searched < 0)
        return failLogin(account);
    if (searched == 0)
        return failTransaction(account, false);
    if (searched == 2) {
        account.imapConnection.sendLogout();
        account.imapConnection.close();
        account.newMail = 0;
        return 0;
    }
    chooseRows(account, run);
    if (!fetchRows(account, run) || account.imapConnection.lost)
        return failTransaction(account, true);
    account.imapConnection.close();

    // The new rows in the order of the folders, and of their UIDs in each.
    std::sort(account.addedMessages, account.addedMessages + account.addedCount,
              [](const MessageEntry* a, const MessageEntry* b) {
                  return a->folder != b->folder ? a->folder < b->folder : a->uid < b->uid;
              });
    account.compactMessages();
    int beyondRows = 0;
    for (int f = 0; f < run->count; f++)
        beyondRows += run->folders[f].unseen - run->folders[f].rows;
    {
        std::lock_guard<std::mutex> table(account.tableLock);
        account.messageCount = account.entryCount + beyondRows;
    }
    remember(account, run);
    account.newMail = run->announced;
    return run->announced;
}

}  // namespace

int checkImap(Account& account)
{
    account.missingFolder = -1;
    if (!loginUsable(account)) {
        account.status = 0;
        return -1;
    }
    std::lock_guard<std::mutex> conversation(account.conversationLock);
    CheckRun* run = new (std::nothrow) CheckRun();
    if (run == nullptr)
        return -1;
    run->changeTold = account.changeTold != 0;
    account.changeTold = 0;
    int result = runCheck(account, run);
    delete run;
    return result;
}

// LOGIN, EXAMINE of the entry's folder, the UID's BODY.PEEK[] and LOGOUT in
// one batch: a message whose folder has another UIDVALIDITY now is gone,
// whatever that UID holds there.
int fetchImapMessage(Account& account, MessageEntry* entry)
{
    if (entry->folder < 0 || entry->folder >= watchedFolders(account) || entry->uid == 0)
        return FETCH_GONE;
    char wire[FOLDER_WIRE_SIZE];
    if (!loginUsable(account) || !wireName(account, entry->folder, wire, sizeof wire))
        return FETCH_FAILED;
    ImapConnection& connection = account.imapConnection;
    if (!logIn(account, VIEW_CONVERSATION_SECONDS) ||
        connection.beginLogin(account.userId, account.password) != 1 || !connection.beginExamine(wire) ||
        !connection.beginFetchBody(entry->uid) || !connection.beginLogout() || connection.endLogin() != 1) {
        connection.close();
        return FETCH_FAILED;
    }
    FolderState state;
    int examined = connection.endExamine(&state);
    int body = connection.endFetchBody(entry);
    if (!connection.lost)
        connection.endLogout();
    connection.close();
    if (examined < 0 || body < 0)
        return FETCH_FAILED;
    if (examined == 0 || state.uidValidity != entry->uidValidity)
        return FETCH_GONE;
    switch (body) {
    case IMAP_BODY_WHOLE:
        return FETCH_DONE;
    case IMAP_BODY_CUT:
        return RETRIEVED_CUT;
    case IMAP_BODY_GONE:
        return FETCH_GONE;
    default:
        return FETCH_FAILED;
    }
}

// LOGIN, STATUS of the first folder (its messages and how many are
// unseen, without opening it) and LOGOUT in one batch.
int testImap(Account& account, int* count)
{
    account.testTotal = -1;
    account.missingFolder = -1;
    if (!loginUsable(account))
        return FAILURE_SETTINGS;
    char wire[FOLDER_WIRE_SIZE];
    if (!wireName(account, 0, wire, sizeof wire)) {
        account.missingFolder = 0;
        return FAILURE_FOLDER_MISSING;
    }
    std::lock_guard<std::mutex> conversation(account.conversationLock);
    ImapConnection& connection = account.imapConnection;
    if (!logIn(account, CHECK_CONVERSATION_SECONDS) ||
        connection.beginLogin(account.userId, account.password) != 1 || !connection.beginStatus(wire) ||
        !connection.beginLogout() || connection.endLogin() != 1) {
        int failure = failureOf(connection);
        connection.close();
        return failure;
    }
    FolderState state;
    int counted = connection.endStatus(&state);
    if (!connection.lost)
        connection.endLogout();
    connection.close();
    if (counted < 0)
        return failureOf(connection);
    if (counted == 0) {
        account.missingFolder = 0;
        return FAILURE_FOLDER_MISSING;
    }
    *count = (int)state.unseen;
    account.testTotal = (int)state.exists;
    return FAILURE_NONE;
}

bool sameFolders(const Account& a, const Account& b)
{
    int count = watchedFolders(a);
    if (count != watchedFolders(b))
        return false;
    for (int f = 0; f < count; f++) {
        if (strcmp(folderName(a, f), folderName(b, f)) != 0)
            return false;
    }
    return true;
}
