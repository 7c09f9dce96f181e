// Procs on Windows: processes, timer 1 of the main window, the licence and
// registration dialogs, the browser and DirectX.
#include <windows.h>

#include "setup/base/winstate.h"
#include "setup/screens/web_page.h"
#include "setup/install/directx.h"
#include "setup/screens/procs.h"

namespace procs_platform {
enum { LAUNCH_TIMER = 1, LAUNCH_PERIOD = 50 };

bool LaunchCreate(const char* commandLine, void** process, void** thread, uint32_t* error) {
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    ZeroMemory(&info, sizeof info);
    // The system's rules for a command line find the program; the process
    // starts in the current directory, which the caller has set.
    char* line = const_cast<char*>(commandLine);
    if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        *error = GetLastError();
        return false;
    }
    *process = info.hProcess;
    *thread = info.hThread;
    return true;
}

int LaunchWaitForInput(void* process, uint32_t ms) {
    DWORD result = WaitForInputIdle(static_cast<HANDLE>(process), ms);
    if (result == 0) return 0;
    return result == WAIT_TIMEOUT ? 1 : 2;
}

bool LaunchRunning(void* process) {
    return WaitForSingleObject(static_cast<HANDLE>(process), 0) == WAIT_TIMEOUT;
}

void LaunchWaitExit(void* process, uint32_t ms) { WaitForSingleObject(static_cast<HANDLE>(process), ms); }

void LaunchClose(void* handle) {
    if (handle) CloseHandle(static_cast<HANDLE>(handle));
}

void StartTimer() {
    if (mainWindow) SetTimer(mainWindow, LAUNCH_TIMER, LAUNCH_PERIOD, nullptr);
}

void StopTimer() {
    if (mainWindow) KillTimer(mainWindow, LAUNCH_TIMER);
}

int ShowLicense(const char* text) { return ShowLicenseDialog(text, mainWindow); }
bool AskRegister() { return AskRegisterOnline(mainWindow); }
bool OpenPage(const char* target) { return OpenWebPage(target); }
bool DirectXAllowed() { return DirectXPlatformCheck(); }
bool AskDirectX() { return AskInstallDirectX(); }
bool InstallDirectX() { return ::InstallDirectX(); }
}  // namespace procs_platform
