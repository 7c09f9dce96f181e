// DirectX detection, installation and restart on Windows. The DirectX setup
// library ("dsetup.dll" of the "DirectX5" folder) is loaded at run time; only
// its DirectXSetupA is called.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/base/winstate.h"
#include "setup/install/directx.h"
#include "setup/install/file_version.h"
#include "setup/install/seams.h"

static char g_ddrawFile[MAX_PATH] = "";
static char g_dsoundFile[MAX_PATH] = "";

static void CopyPath(char* to, const char* from) {
    to[0] = 0;
    if (from) {
        strncpy(to, from, MAX_PATH - 1);
        to[MAX_PATH - 1] = 0;
    }
}

void SetDirectXLibraryFiles(const char* ddraw, const char* dsound) {
    CopyPath(g_ddrawFile, ddraw);
    CopyPath(g_dsoundFile, dsound);
}

int DirectXLevel() {
    char directory[MAX_PATH];
    UINT n = GetSystemDirectoryA(directory, sizeof directory);
    if (n == 0 || n >= sizeof directory) directory[0] = 0;
    char ddraw[MAX_PATH + 16], dsound[MAX_PATH + 16];
    snprintf(ddraw, sizeof ddraw, "%s\\%s", directory, "ddraw.dll");
    snprintf(dsound, sizeof dsound, "%s\\%s", directory, "dsound.dll");
    if (g_ddrawFile[0]) strcpy(ddraw, g_ddrawFile);
    if (g_dsoundFile[0]) strcpy(dsound, g_dsoundFile);
    uint32_t ddrawHigh = 0, dsoundHigh = 0;
    bool haveDdraw = GetFileProductVersion(ddraw, &ddrawHigh, nullptr);
    bool haveDsound = GetFileProductVersion(dsound, &dsoundHigh, nullptr);
    uint32_t platform = 0, major = 0;
    char servicePack[128] = "";
    bool haveVersion = GetWindowsVersion(&platform, &major, nullptr) &&
                       GetWindowsServicePack(servicePack, sizeof servicePack);
    return DirectXLevelFrom(haveDdraw, ddrawHigh, haveDsound, dsoundHigh, haveVersion, platform, major,
                            servicePack);
}

static void DirectXMessage(uint32_t textId) { MessageBoxResText(IDS_DIRECTX_CAPTION, textId, nullptr); }

bool DirectXPlatformCheck() {
    uint32_t platform = 0, major = 0;
    if (GetWindowsVersion(&platform, &major, nullptr) && platform == VER_PLATFORM_WIN32_NT) {
        DirectXMessage(major >= 4 ? IDS_DIRECTX_NT_BUILT_IN : IDS_DIRECTX_NT_UNSUPPORTED);
        return false;
    }
    return true;
}

bool RunDirectXSetup(int* result) {
    typedef INT(WINAPI * DirectXSetupFunction)(HWND, LPSTR, DWORD);
    char folder[MAX_PATH], relative[MAX_PATH + 16], library[MAX_PATH];
    LoadResourceString(IDS_DIRECTX_FOLDER, folder, sizeof folder);
    snprintf(relative, sizeof relative, "%s\\%s", folder, "dsetup.dll");
    int value = 0;
    bool called = false;
    // The folder is relative to the current directory. The library is loaded
    // by its full path there: a relative name would also be looked for along
    // the system's search path.
    char* filePart = nullptr;
    DWORD n = GetFullPathNameA(relative, sizeof library, library, &filePart);
    HMODULE module = n && n < sizeof library ? LoadLibraryA(library) : nullptr;
    if (module) {
        DirectXSetupFunction setup =
            reinterpret_cast<DirectXSetupFunction>(reinterpret_cast<void*>(GetProcAddress(module, "DirectXSetupA")));
        if (setup) {
            value = setup(mainWindow, folder, 0x00010018);
            called = true;
        }
        FreeLibrary(module);
    }
    if (result) *result = value;
    if (value == 1) AskRestartWindows();
    return called;
}

bool InstallDirectX() {
    if (DirectXLevel() == 5) {
        DirectXMessage(IDS_DIRECTX_PRESENT);
        return true;
    }
    int result = 0;
    if (!RunDirectXSetup(&result)) {
        DirectXMessage(IDS_DIRECTX_DLL_MISSING);
        return false;
    }
    if (result < 0) {
        DirectXMessage(result == -13 ? IDS_DIRECTX_NT_TOO_OLD : IDS_DIRECTX_FAILED);
        return false;
    }
    DirectXMessage(IDS_DIRECTX_COMPLETE);
    return true;
}

int AskDownloadDirectX() {
    int answer = RunChoiceDialog(IDD_DOWNLOAD_DIRECTX, nullptr);
    return answer == IDYES || answer == IDNO ? answer : IDCANCEL;
}

bool AskInstallDirectX() { return RunChoiceDialog(IDD_INSTALL_DIRECTX, nullptr) == IDYES; }

void AskRestartWindows() {
    if (RunChoiceDialog(IDD_RESTART_WINDOWS, nullptr) == IDYES) RestartWindows();
}

bool EnablePrivilege(const char* name, bool enable) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    bool ok = LookupPrivilegeValueA(nullptr, name, &privileges.Privileges[0].Luid) &&
              AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    DWORD error = GetLastError();
    CloseHandle(token);
    SetLastError(error);
    return ok;
}

bool RestartWindows() {
    uint32_t platform = 0;
    if (!GetWindowsVersion(&platform, nullptr, nullptr)) return false;
    if (platform == VER_PLATFORM_WIN32_NT && !EnablePrivilege("SeShutdownPrivilege", true)) return false;
    if (mainWindow) PostMessageA(mainWindow, WM_CLOSE, 0, 0);
    if (installSeams.exitWindows) return installSeams.exitWindows(EWX_REBOOT, 0) != 0;
    return ExitWindowsEx(EWX_REBOOT, 0) != 0;
}
