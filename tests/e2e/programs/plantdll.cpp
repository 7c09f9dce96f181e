// plantdll.dll: what an attacker plants beside a program under the name of a
// library it may load (dll_planting_e2e.sh copies it as version.dll,
// winmm.dll, comctl32.dll, ddraw.dll, dsound.dll, smackw32.dll...). When any
// process loads it, DllMain appends a line with its own path to the file
// named by KVOE_PLANT_MARKER (C:\kvoe-planted.txt when unset): the proof
// that planted code ran. It exports nothing a real program needs.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char marker[MAX_PATH] = "C:\\kvoe-planted.txt";
    DWORD n = GetEnvironmentVariableA("KVOE_PLANT_MARKER", marker, sizeof marker);
    if (n >= sizeof marker) lstrcpyA(marker, "C:\\kvoe-planted.txt");
    char self[MAX_PATH + 2];
    DWORD length = GetModuleFileNameA(instance, self, MAX_PATH);
    self[length] = '\r';
    self[length + 1] = '\n';
    HANDLE file = CreateFileA(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, self, length + 2, &written, nullptr);
        CloseHandle(file);
    }
    return TRUE;
}

// The one function a program that imports comctl32.dll statically needs
// (the control staticcomctl.exe), so that it loads and shows the planting.
extern "C" void WINAPI InitCommonControls() {}
