// Zembrale.exe: the settings program of Quorvane.
#include <winsock2.h>

#include <objbase.h>

#include "zembrale/settings_dialog.h"
#include "zembrale/zembrale_resource.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    // For the Test button alone; without sockets the test says it failed.
    WSADATA socketData;
    int sockets = WSAStartup(MAKEWORD(2, 0), &socketData) == 0;
    // The shell opens the browser of a sign-in through COM.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_SETTINGS), nullptr, settingsDialogProc, 0);
    if (SUCCEEDED(com)) CoUninitialize();
    if (sockets) WSACleanup();
    return 0;
}
