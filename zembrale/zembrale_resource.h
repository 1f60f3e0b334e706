// Identifiers of the settings program's dialog and its controls.
#pragma once

// Plain macros give the dialog, icon and controls numbers that C++ code and a resource script can
// both use; WinMain passes this one through MAKEINTRESOURCEA, which keeps only 16 bits.
#define IDD_SETTINGS 100
// The program's icon (resources/zembrale.ico), also the dialog's.
#define IDI_ZEMBRALE 110

#define IDC_SOUND_ON 1001
#define IDC_SOUND_FILE 1002
#define IDC_SOUND_BROWSE 1003
#define IDC_MAIL_ON 1004
#define IDC_MAIL_CLIENT 1005
#define IDC_MAIL_BROWSE 1006
#define IDC_NOTIFY 1007
#define IDC_INTERVAL 1008
#define IDC_ACCOUNT_LIST 1009
#define IDC_HOST 1010
#define IDC_USER_ID 1011
#define IDC_PASSWORD 1012
#define IDC_ADD 1013
#define IDC_CHANGE 1014
#define IDC_REMOVE 1015
#define IDC_SAVE 1016
#define IDC_STATUS 1017
#define IDC_START_WITH_WINDOWS 1018
#define IDC_SECURITY 1019
#define IDC_PORT 1020
#define IDC_TEST 1021
#define IDC_TEST_RESULT 1022
#define IDC_TEST_CERTIFICATE 1040
#define IDC_TRUST_CERTIFICATE 1041
// Numbers do not follow line order here: 1031 comes after 1041, so check the whole list before
// giving a new control a number.
#define IDC_PROTOCOL 1031
#define IDC_FOLDERS 1032

#define SETTINGS_DIALOG_TITLE "Quorvane Settings"
#define MESSAGE_BOX_TITLE "Zembrale"
