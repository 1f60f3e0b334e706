// One configured POP3 mailbox: its login, its connection and the table of
// the messages that its checks found on the server.
#pragma once

#include <mutex>

#include "base/message_entry.h"
#include "pop3/connection.h"
#include "base/login_limits.h"
#include "oauth/provider.h"
#include "oauth/token_client.h"

const int MAX_MESSAGES = 256;
const int HEADER_BUFFER_SIZE = 2048;

// The one buffer into which a check retrieves each message's header block.
// Only checks use it, and only one check runs at a time.
extern char headerBuffer[HEADER_BUFFER_SIZE];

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
    int signInRefused;
    char providerError[OAUTH_ERROR_TEXT_SIZE];
    Pop3Connection connection;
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
    // After the server refused it: the token held is of no more use.
    void forgetAccessToken();
    // A copy of the refresh token when it changed since clearRefreshTokenChanged;
    // 1 when it did.
    int changedRefreshToken(char token[REFRESH_TOKEN_TEXT_SIZE]);
    // The settings file holds token now: unless the account has another
    // one meanwhile, it no longer counts as changed.
    void clearRefreshTokenChanged(const char* token);

    int check();
    int fetchMessage(MessageEntry* entry);
    // For the settings program's Test: logs in, counts with STAT and
    // leaves. FAILURE_NONE and the count, or why the login or the count
    // failed (ConversationFailure).
    int test(int* count);
    // A reload: when previous logs in to the same mailbox as this account
    // (the same server, port, security, user id and password), this account
    // takes over its table and count, which previous is left without, so
    // that its next check knows what was announced. 1 when it did. Neither
    // account may be in a check.
    int takeOverTable(Account& previous);
    void clearSeenFlags();
    int registerMessage(const MessageEntry* entry);
    void compactMessages();

    // Readers on the user-interface thread, under tableLock.
    // Copies the entry in slot index into out, except out's text and
    // textCapacity, which stay as they are. 0 when there is no such entry.
    int copyEntry(int index, MessageEntry* out);
    // Copies the first max entries as copyEntry does; gives how many, and
    // messageCount of the same moment in counted when it is not null.
    int copyEntries(MessageEntry* out, int max, int* counted = nullptr);
};
