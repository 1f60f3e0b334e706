/*
 * Turns what the user typed into the settings dialog into either a refusal message or accepted
 * values. The dialog reads its fields as text, runs these checks one after another and copies the
 * text into its record only once they give nullptr, so a field that is too long is refused before
 * the copy could cut it. Messages are string constants, which the caller may keep and must not
 * free. Where a check has an output, it writes it only on success.
 */
#include "zembrale/input_checks.h"

#include <cstring>

#include "settings/settings_program.h"
#include "zembrale/settings_record.h"

struct LengthRule {
    int field;
    size_t maximum;
    const char* message;
};

struct TextRule {
    int field;
    const char* message;
};

// Indexes into the fields array of checkAccountInput, which must list its texts in this same
// order.
enum { HOST_FIELD, USER_ID_FIELD, PASSWORD_FIELD };

// A user id that the file may hold but its USER line cannot carry is
// refused here, where it is typed, rather than at every check.
static const LengthRule accountRules[] = {
    {HOST_FIELD, MAX_HOST_LENGTH, "The server name may have at most 253 characters."},
    {USER_ID_FIELD, MAX_SENT_USER_ID_LENGTH,
     "The user id may have at most 248 characters: a longer one does not fit the USER command of POP3."},
    {PASSWORD_FIELD, MAX_PASSWORD_LENGTH, "The password may have at most 255 characters."},
};

// A control character would end a line of the settings file or of a
// command sent to the server.
static const TextRule accountTextRules[] = {
    {HOST_FIELD, "The server name may not hold line breaks or other control characters."},
    {USER_ID_FIELD, "The user id may not hold line breaks or other control characters."},
    {PASSWORD_FIELD, "The password may not hold line breaks or other control characters."},
};

// Bytes are compared as unsigned: where char is signed, an accented letter such as 0xE9 would be
// -23, fall below 0x20 and be refused.
static int holdsControlCharacter(const char* text)
{
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != '\0'; ++c)
        if (*c < 0x20 || *c == 0x7F) return 1;
    return 0;
}

// Reports the first problem only: a missing host, then lengths, then control characters. An empty
// user id or password passes.
const char* checkAccountInput(const char* host, const char* userId, const char* password)
{
    if (host[0] == '\0') return "Enter the name or address of the POP3 server.";
    const char* fields[] = {host, userId, password};
    for (const LengthRule& rule : accountRules)
        if (strlen(fields[rule.field]) > rule.maximum) return rule.message;
    for (const TextRule& rule : accountTextRules)
        if (holdsControlCharacter(fields[rule.field])) return rule.message;
    return nullptr;
}

const char* checkAccountRoom(int accountCount)
{
    // With 15 accounts the new one takes index 15, the last; with 16 there is no slot left.
    if (accountCount >= MAX_ACCOUNT_SETTINGS) return "At most 16 accounts can be set up.";
    return nullptr;
}

// Takes digits alone, so a sign, a space or a decimal point is refused, while leading zeros pass:
// "005" gives 5.
const char* checkIntervalInput(const char* text, int* minutes)
{
    static const char message[] =
        "The check interval must be a whole number of minutes from 1 to 35791.";
    if (text[0] == '\0') return message;
    int value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return message;
        value = value * 10 + (*c - '0');
        // Tested after each digit, not at the end, so that a long row of digits is refused before
        // value can overflow.
        if (value > LONGEST_TIMER_MINUTES) return message;
    }
    // Catches "0" and "000", which pass the loop.
    if (value < 1) return message;
    *minutes = value;
    return nullptr;
}

const char* checkPathInput(const char* soundFile, const char* mailClient)
{
    // The size counts the NUL: 254 characters fit, 255 do not.
    if (strlen(soundFile) > static_cast<size_t>(PATH_SETTING_SIZE - 1))
        return "The path of the sound file may have at most 254 characters.";
    if (strlen(mailClient) > static_cast<size_t>(PATH_SETTING_SIZE - 1))
        return "The path of the mail client may have at most 254 characters.";
    if (holdsControlCharacter(soundFile))
        return "The path of the sound file may not hold line breaks or other control characters.";
    if (holdsControlCharacter(mailClient))
        return "The path of the mail client may not hold line breaks or other control characters.";
    return nullptr;
}

// By protocol, in the order of PROTOCOL_NAMES.
static const char* const PORT_PROBLEMS[PROTOCOL_KINDS] = {
    "The port must be a whole number from 1 to 65535 (110 for POP3, 995 for SSL).",
    "The port must be a whole number from 1 to 65535 (143 for IMAP, 993 for SSL).",
};

const char* checkPortInput(const char* text, int protocol, int security, int* port)
{
    int value = parsePort(text, protocol, security);
    // parsePort's 0 means refused. A protocol other than IMAP gets the first message, which keeps
    // the index inside the table.
    if (value == 0) return PORT_PROBLEMS[protocol == IMAP_PROTOCOL_KIND ? IMAP_PROTOCOL_KIND : 0];
    *port = value;
    return nullptr;
}

struct FoldersRule {
    int problem;
    const char* message;
};

static const FoldersRule foldersRules[] = {
    {FOLDERS_NAME_EMPTY, "A folder name is missing: separate the folders by single commas, as in INBOX,Lists/Dev."},
    {FOLDERS_TOO_MANY, "At most 16 folders can be watched for one account."},
    {FOLDERS_NAME_TOO_LONG, "A folder name may have at most 127 characters."},
    {FOLDERS_CONTROL_CHARACTER, "A folder name may not hold line breaks or other control characters."},
    {FOLDERS_NAME_TWICE, "A folder is named twice: name each folder once, or its messages count twice."},
};

const char* checkFoldersInput(const char* text, char folders[FOLDERS_TEXT_SIZE])
{
    char names[MAX_FOLDER_NAMES][FOLDER_NAME_SIZE];
    int count = parseFolders(text, names);
    // parseFolders returns a problem code in place of the count, so the codes must be ruled out
    // before count is used as one.
    for (const FoldersRule& rule : foldersRules)
        if (rule.problem == count) return rule.message;
    // The size suffices because the byte each name needs for its NUL pays for the comma after it,
    // or for the final NUL.
    joinFolders(names, count, folders, FOLDERS_TEXT_SIZE);
    return nullptr;
}
