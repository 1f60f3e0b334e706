#include "zembrale/input_checks.h"

#include <cstring>

#include "zembrale/settings_record.h"

struct LengthRule {
    int field;
    size_t maximum;
    const char* message;
};

enum { HOST_FIELD, USER_ID_FIELD, PASSWORD_FIELD };

static const LengthRule accountRules[] = {
    {HOST_FIELD, HOST_TEXT_SIZE - 1, "The server name may have at most 63 characters."},
    {USER_ID_FIELD, USER_ID_TEXT_SIZE - 1, "The user id may have at most 31 characters."},
    {PASSWORD_FIELD, PASSWORD_TEXT_SIZE - 1, "The password may have at most 31 characters."},
};

const char* checkAccountInput(const char* host, const char* userId, const char* password)
{
    if (host[0] == '\0') return "Enter the name or address of the POP3 server.";
    const char* fields[] = {host, userId, password};
    for (const LengthRule& rule : accountRules)
        if (strlen(fields[rule.field]) > rule.maximum) return rule.message;
    return nullptr;
}

const char* checkAccountRoom(int accountCount)
{
    if (accountCount >= MAX_ACCOUNT_SETTINGS) return "At most 16 accounts can be set up.";
    return nullptr;
}

const char* checkIntervalInput(const char* text, int* minutes)
{
    static const char message[] =
        "The check interval must be a whole number of minutes from 1 to 35791.";
    if (text[0] == '\0') return message;
    int value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return message;
        value = value * 10 + (*c - '0');
        if (value > MAX_INTERVAL_MINUTES) return message;
    }
    if (value < 1) return message;
    *minutes = value;
    return nullptr;
}

const char* checkPathInput(const char* soundFile, const char* mailClient)
{
    if (strlen(soundFile) > static_cast<size_t>(PATH_SETTING_SIZE - 1))
        return "The path of the sound file may have at most 254 characters.";
    if (strlen(mailClient) > static_cast<size_t>(PATH_SETTING_SIZE - 1))
        return "The path of the mail client may have at most 254 characters.";
    return nullptr;
}
