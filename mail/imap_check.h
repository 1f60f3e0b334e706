// What a check, a quick view's fetch and the settings program's Test do for
// an IMAP account (Account switches to these on its protocol). They only
// read: folders are opened with EXAMINE and messages read with BODY.PEEK.
#pragma once

class Account;
class ImapConnection;
class MessageEntry;

// Account::check, fetchMessage and test of an IMAP account; fetchImapMessage
// is called with the account's conversation held and the entry's text lent.
int checkImap(Account& account);
int fetchImapMessage(Account& account, MessageEntry* entry);
int testImap(Account& account, int* count);
// AUTHENTICATE on connection with the account's access token, as its
// server's mechanisms allow: 1 when logged in, 0 when refused, -1 when the
// conversation was lost. The check and the account's watching connection
// both sign in so.
int authenticateImapWithToken(Account& account, ImapConnection& connection);
// Whether the folders of both accounts are the same names in the same order.
bool sameFolders(const Account& a, const Account& b);
