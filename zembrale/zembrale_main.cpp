// Zembrale.exe: the settings program of Quorvane.
#include <windows.h>

#include "zembrale/settings_dialog.h"
#include "zembrale/zembrale_resource.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_SETTINGS), nullptr, settingsDialogProc, 0);
    return 0;
}
