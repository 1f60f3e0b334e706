// Stands in for the user's mail client: leaves its command line in a file
// beside itself, so that a test can see that it was started and how.
#include <windows.h>

#include <stdio.h>
#include <string.h>

int main()
{
    char path[MAX_PATH + 8];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 1;
    strcat(path, ".ran");
    FILE* trace = fopen(path, "wb");
    if (!trace)
        return 1;
    fputs(GetCommandLineA(), trace);
    fclose(trace);
    return 0;
}
