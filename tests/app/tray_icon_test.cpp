// The tray icon's picture and tooltip for each state of the last check.
#include <gtest/gtest.h>

#include "resources/resource.h"
#include "ui/tray_icon.h"

// Checks composeTrayIcon against a table: each row gives a state and a mail count with the tooltip
// and icon they must yield, and one test runs through all the rows.
struct TrayCase {
    int state;
    // Only 1 takes the singular "mail"; 0 reads "No mail" and the lowest int, though negative,
    // takes the plural.
    int totalMail;
    const char* tip;
    int icon;
};

// Checking shows one icon at any count, while errors tell none, one and several apart. State 5
// expects what TRAY_STATE_OK gives. The longest tip takes 51 characters and its NUL.
static const TrayCase trayCases[] = {
    {TRAY_STATE_OK, 0, "No mail arrived.", IDI_NO_MAIL},
    {TRAY_STATE_ERRORS, 0, "No mail arrived, but some errors reported", IDI_NO_MAIL_ERRORS},
    {TRAY_STATE_CHECKING, 0, "No mail arrived : Checking mail...", IDI_CHECKING},
    {5, 0, "No mail arrived.", IDI_NO_MAIL},
    {TRAY_STATE_OK, 1, "1 mail arrived.", IDI_MAIL},
    {TRAY_STATE_ERRORS, 1, "1 mail arrived, but some errors reported", IDI_ONE_MAIL_ERRORS},
    {TRAY_STATE_CHECKING, 1, "1 mail arrived : Checking mail...", IDI_CHECKING},
    {5, 1, "1 mail arrived.", IDI_MAIL},
    {TRAY_STATE_OK, 3, "3 mails arrived.", IDI_MAIL},
    {TRAY_STATE_ERRORS, 3, "3 mails arrived, but some errors reported", IDI_MAIL_ERRORS},
    {TRAY_STATE_CHECKING, 3, "3 mails arrived : Checking mail...", IDI_CHECKING},
    {TRAY_STATE_OK, 12, "12 mails arrived.", IDI_MAIL},
    {TRAY_STATE_ERRORS, 12, "12 mails arrived, but some errors reported", IDI_MAIL_ERRORS},
    {TRAY_STATE_CHECKING, 12, "12 mails arrived : Checking mail...", IDI_CHECKING},
    {5, 12, "12 mails arrived.", IDI_MAIL},
    // The longest count still fits the shell's 63 characters.
    {TRAY_STATE_ERRORS, -2147483647 - 1, "-2147483648 mails arrived, but some errors reported",
     IDI_MAIL_ERRORS},
};

TEST(TrayIcon, PictureAndTipFollowStateAndCount)
{
    for (const TrayCase& c : trayCases) {
        char tip[TRAY_TIP_SIZE];
        int icon = composeTrayIcon(c.state, c.totalMail, tip);
        // EXPECT rather than ASSERT lets later rows run after a mismatch, so the message names the
        // row.
        EXPECT_STREQ(c.tip, tip) << "state " << c.state << ", " << c.totalMail << " mails";
        EXPECT_EQ(c.icon, icon) << "state " << c.state << ", " << c.totalMail << " mails";
    }
}
