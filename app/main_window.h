// The hidden main window: the hub that turns messages into calls.
#pragma once

#include <windows.h>

#include "base/app_record.h"

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
