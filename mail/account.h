// One configured mailbox, POP3 or IMAP: its login, its connection and the
// table of the messages that its checks found on the server.
#pragma once

#include <atomic>
#include <mutex>

#include "base/login_limits.h"
#include "base/message_entry.h"
#include "imap/connection.h"
#include "pop3/connection.h"
#include "oauth/provider.h"
#include "oauth/token_client.h"

const int MAX_MESSAGES = 256;

// Which protocol an account speaks ("Protocol" of its section).
enum Protocol { PROTOCOL_POP3 = 0, PROTOCOL_IMAP = 1 };
// The folders an IMAP account watches ("Folders" of its section), and the
// room for each name.
const int MAX_FOLDERS = 16;
const int FOLDER_TEXT_SIZE = 128;
const int HEADER_BUFFER_SIZE = 2048;

// The one buffer into which a check retrieves each message's header block.
// Only checks use it, and only one check runs at a time.
extern char headerBuffer[HEADER_BUFFER_SIZE];

// What the last successful check of an IMAP account learnt of one of its
// folders: what EXAMINE and the search said (unseen: how many the search
// found), and a UID above every message the folder held then (uidNext, at
// least the UIDNEXT examined), so that a message below it is not new,
// whatever its flags did since. Where EXAMINE named a mod-sequence and a
// UIDNEXT, the next check asks STATUS first, and a folder that answers as
// examined has not changed since.
struct FolderMemory {
    int learnt;
    unsigned uidNext;
    FolderState examined;
};

// What fetchMessage gives: FETCH_DONE, or RETRIEVED_CUT for a message
// retrieved whole but cut to the buffer, when the text is there.
const int FETCH_FAILED = 0;
const int FETCH_DONE = 1;
// The server holds another message at the entry's number, or none.
const int FETCH_GONE = -1;

class Account {
public:
    char userId[USER_ID_TEXT_SIZE];
    char password[PASSWORD_TEXT_SIZE];
    char host[HOST_TEXT_SIZE];
    int status;
    int newMail;
    // Non-zero when the settings could not give this account a usable login
    // (a damaged password, a key that is not one); its checks and fetches
    // then fail at once, without a connection.
    int settingsError;
    // "Security" and "Port" of the account's section: SECURITY_NONE and 110
    // unless loadSettings sets others.
    int security;
    unsigned short port;
    // "CertificatePin": the one server certificate that this account
    // trusts, 64 hex digits; empty where the certificate must chain to a
    // trusted root and name the host.
    char certificatePin[CERTIFICATE_PIN_SIZE];
    // PROTOCOL_POP3 unless loadSettings sets another. An IMAP account needs
    // its port set too (IMAP_PORT or IMAPS_PORT by default).
    int protocol;
    // The IMAP folders to watch, as the settings file names them, in the
    // file's code page; a count of 0 means INBOX alone.
    int folderCount;
    char folders[MAX_FOLDERS][FOLDER_TEXT_SIZE];
    // After a check or a test of an IMAP account that failed because a
    // folder could not be opened: that folder's index in folders (0 for
    // INBOX when folderCount is 0); -1 at all other times.
    int missingFolder;
    // After a successful test of an IMAP account: the messages in its first
    // folder, of which test's count are unseen ("3 unseen of 120 messages
    // in INBOX."); -1 after a test of a POP3 account, or a failed one.
    int testTotal;
    // How it logs in (AccountAuth): with the password, or with an access
    // token of its OAuth 2.0 provider, which the refresh token gets.
    int auth;
    OAuthProvider provider;
    // Under tokenLock: the refresh token, as the settings gave it or as a
    // refresh replaced it; set refreshTokenChanged then, until the settings
    // file holds the new one. The access token is kept here alone, until
    // accessTokenExpiry (steadyMilliseconds).
    std::mutex tokenLock;
    char refreshToken[REFRESH_TOKEN_TEXT_SIZE];
    int refreshTokenChanged;
    char accessToken[ACCESS_TOKEN_TEXT_SIZE];
    long long accessTokenExpiry;
    // Set when the provider refused the refresh token: the account is
    // signed in again in the settings program, and until then its checks
    // fail without asking. providerError holds the provider's error code.
    std::atomic<int> signInRefused;
    char providerError[OAUTH_ERROR_TEXT_SIZE];
    // Held across a refresh, which a check and the push watcher may both
    // ask at once: the one that waited takes the token the other got.
    std::mutex refreshLock;
    unsigned tokenGeneration;
    Pop3Connection connection;
    ImapConnection imapConnection;
    // Of each folder in folders (of INBOX alone when folderCount is 0).
    FolderMemory folderMemory[MAX_FOLDERS];
    MessageEntry* messages[MAX_MESSAGES];
    // The number of messages that the last successful check counted, which
    // the tooltip's total sums: the entries it left in the table, so that
    // the count and the rows of the tray menu agree on the messages it read,
    // and every message below its window, which it never reads. So a check
    // that read each message counts what the server's STAT said.
    int messageCount;
    // The number of entries in messages: every slot below it holds one, every
    // slot from it on is empty. Readers of the table iterate this; it changes
    // during a check, messageCount only at a successful check's end.
    int entryCount;
    // The entries of the new messages that the running check found; they join
    // the table when it is compacted at the check's end.
    MessageEntry* addedMessages[MAX_MESSAGES];
    int addedCount;
    // Set once a check succeeded: messageCount is then what the server held
    // at its end, even where that was none, and the next check shapes its
    // listings by it.
    int countKnown;
    // What the CAPA of this account's last conversation listed
    // (CAPABILITY_ flags; none where the server did not answer it). Where
    // it listed PIPELINING, the next check sends CAPA with its login.
    int lastCapabilities;
    // What an IMAP account's server listed after its last login
    // (IMAP_CAPABILITY_ flags), which a batch sent before the login's
    // answer goes by.
    int imapCapabilities;
    // Set by the check's caller where the account's watching connection
    // told of a change: the next check of an IMAP account examines its
    // folders at once, as STATUS would only say so a round trip later.
    int changeTold;

    // Held by a check or a quick-view retrieval for the whole conversation.
    std::mutex conversationLock;
    // Held briefly whenever the table or messageCount change, and by readers
    // on the user-interface thread.
    std::mutex tableLock;

    Account(const char* userId, const char* password, const char* host);
    ~Account();

    // An OAuth 2.0 account: it logs in with tokens of the provider that
    // refreshToken gets.
    void useOAuth(const OAuthProvider& oauthProvider, const char* refreshTokenText);
    // For a conversation of an OAuth account, in whatever protocol: 1 when
    // accessToken holds a token that lasts at least a minute more, the one
    // held or (always when fresh is set, as after the server refused the
    // one held) a new one from the provider, whose new refresh token, if
    // any, replaces the old one. 0 when none could be had, with
    // connection.failure FAILURE_SIGN_IN_REFUSED (and signInRefused set)
    // or FAILURE_NO_ACCESS_TOKEN; nothing is to be sent to the server then.
    int obtainAccessToken(int fresh);
    // The same, from a thread that does not own connection: the failure is
    // given in *failure instead.
    int obtainAccessToken(int fresh, int* failure);
    // After the server refused it: the token held is of no more use.
    void forgetAccessToken();
    // The SASL response of the mechanism (oauth/sasl.h) that carries the
    // access token held, formed under tokenLock; what saslResponse gives.
    int formSaslResponse(int mechanism, char* response, int size);
    // A copy of the refresh token when it changed since clearRefreshTokenChanged;
    // 1 when it did.
    int changedRefreshToken(char token[REFRESH_TOKEN_TEXT_SIZE]);
    // The settings file holds token now: unless the account has another
    // one meanwhile, it no longer counts as changed.
    void clearRefreshTokenChanged(const char* token);

    // POP3: the newest MAX_MESSAGES messages of the mailbox are the table,
    // and messageCount counts every message the server holds. IMAP: the
    // unseen messages of the folders are, the newest of the first folder
    // first, then those of the next, MAX_MESSAGES of them in all; and
    // messageCount counts every unseen message. 1 when there is new mail,
    // 0 when there is none, -1 when the check failed.
    int check();
    int fetchMessage(MessageEntry* entry);
    // For the settings program's Test: logs in, counts with STAT (POP3) or
    // the unseen messages of the first folder (IMAP, with testTotal) and
    // leaves. FAILURE_NONE and the count, or why the login or the count
    // failed (ConversationFailure; FAILURE_FOLDER_MISSING with
    // missingFolder).
    int test(int* count);
    // A reload: when previous logs in to the same mailbox as this account
    // (the same protocol, server, port, security, user id and password, and
    // for IMAP the same folders), this account
    // takes over its table and count, which previous is left without, so
    // that its next check knows what was announced. 1 when it did. Neither
    // account may be in a check.
    int takeOverTable(Account& previous);
    // The POP3 halves of check, fetchMessage (called with the conversation
    // held) and test; mail/imap_check.h has the IMAP ones.
    int checkPop3();
    int fetchPop3(MessageEntry* entry);
    int testPop3(int* count);
    void clearSeenFlags();
    int registerMessage(const MessageEntry* entry);
    // A new message of the running check, its text left out: false where
    // there is no room or memory for it.
    bool addMessage(const MessageEntry& entry);
    void compactMessages();
    // After a check that failed: the entries it found are deleted, and
    // every entry of the table is kept, as the check added nothing and
    // dropped nothing.
    void discardAdditions();

    // Readers on the user-interface thread, under tableLock.
    // Copies the entry in slot index into out, except out's text and
    // textCapacity, which stay as they are. 0 when there is no such entry.
    int copyEntry(int index, MessageEntry* out);
    // Copies the first max entries as copyEntry does; gives how many, and
    // messageCount of the same moment in counted when it is not null.
    int copyEntries(MessageEntry* out, int max, int* counted = nullptr);
};
