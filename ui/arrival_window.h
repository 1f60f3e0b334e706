// The new-mail alerts, the "Mail arrived" window, and starting programs.
#pragma once

#include <windows.h>

const UINT_PTR ARRIVAL_TIMER_ID = 2002;
const UINT ARRIVAL_TIMER_PERIOD = 30000;

void runProgram(const char* path, const char* errorText);
int runMailClient(int force);
int playArrivalSound();
int showArrivalWindow();
INT_PTR CALLBACK arrivalWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
