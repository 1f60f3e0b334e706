// Zembrale.exe: the settings program of Quorvane.
#include <winsock2.h>

#include "zembrale/settings_dialog.h"
#include "zembrale/zembrale_resource.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    // For the Test button alone; without sockets the test says it failed.
    WSADATA socketData;
    int sockets = WSAStartup(MAKEWORD(2, 0), &socketData) == 0;
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_SETTINGS), nullptr, settingsDialogProc, 0);
    if (sockets) WSACleanup();
    return 0;
}
