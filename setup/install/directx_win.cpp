// DirectX detection, installation and restart on Windows. The DirectX setup
// library ("dsetup.dll" of the "DirectX5" folder beside the setup program)
// is loaded at run time when it matches the archive's record of it; only its
// DirectXSetupA is called.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "kelda/core/kfile.h"
#include "kelda/core/os.h"
#include "kelda/core/zaf_format.h"
#include "setup/base/errors.h"
#include "setup/base/state.h"
#include "setup/base/resource.h"
#include "setup/base/winstate.h"
#include "setup/install/directx.h"
#include "setup/install/file_util.h"
#include "setup/install/file_version.h"
#include "setup/install/install_os.h"
#include "setup/install/seams.h"

static char ddrawFile[MAX_PATH] = "";
static char dsoundFile[MAX_PATH] = "";

static void CopyPath(char* to, const char* from) {
    to[0] = 0;
    if (from) {
        strncpy(to, from, MAX_PATH - 1);
        to[MAX_PATH - 1] = 0;
    }
}

void SetDirectXLibraryFiles(const char* ddraw, const char* dsound) {
    CopyPath(ddrawFile, ddraw);
    CopyPath(dsoundFile, dsound);
}

int DirectXLevel() {
    char directory[MAX_PATH];
    if (!FsSystemDirectory(directory, sizeof directory)) directory[0] = 0;
    char ddraw[MAX_PATH + 16], dsound[MAX_PATH + 16];
    snprintf(ddraw, sizeof ddraw, "%s\\%s", directory, "ddraw.dll");
    snprintf(dsound, sizeof dsound, "%s\\%s", directory, "dsound.dll");
    if (ddrawFile[0]) strcpy(ddraw, ddrawFile);
    if (dsoundFile[0]) strcpy(dsound, dsoundFile);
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

// The DirectX setup library is code from the medium, not from the archive:
// loaded only from the setup program's own folder ("DirectX5\dsetup.dll"
// beside KVOE26Setup.exe, by its full path, never from the current
// directory or the search path), and only when it is byte for byte the
// package's record of it, the archive's file of the same name
// ("DirectX5\dsetup.dll"), which the package's checks cover. It is held
// open from the comparison until it is unloaded, so that it cannot be
// changed in between.
bool RunDirectXSetup(int* result) {
    typedef INT(WINAPI * DirectXSetupFunction)(HWND, LPSTR, DWORD);
    char folder[MAX_PATH], archived[MAX_PATH + 16], medium[MAX_PATH], root[MAX_PATH + 16], library[MAX_PATH + 32];
    LoadResourceString(IDS_DIRECTX_FOLDER, folder, sizeof folder);
    snprintf(archived, sizeof archived, "%s\\%s", folder, "dsetup.dll");
    int value = 0;
    bool called = false;
    char* slash = installCalls.programPath(medium, sizeof medium) ? strrchr(medium, '\\') : nullptr;
    ZAFBLOCKENTRY entry;
    char* record = nullptr;
    uint32_t size = 0;
    if (slash && setupArchive && KFileBlockEntry(setupArchive, archived, &entry)) {
        *slash = 0;
        int r = snprintf(root, sizeof root, "%s\\%s", medium, folder);
        int l = snprintf(library, sizeof library, "%s\\%s", root, "dsetup.dll");
        if (r > 0 && static_cast<size_t>(r) < sizeof root && l > 0 && static_cast<size_t>(l) < sizeof library)
            record = ReadArchiveFileAll(archived, &size);
    }
    KOSFILE held = record ? HoldFileIfEqual(library, record, size) : KOS_INVALID_FILE;
    if (record) FreeString(record);
    // Its own helpers lie beside it: they are looked for in its folder.
    void* module = held != KOS_INVALID_FILE ? installCalls.loadLibrary(library) : nullptr;
    if (module) {
        DirectXSetupFunction setup =
            reinterpret_cast<DirectXSetupFunction>(installCalls.libraryFunction(module, "DirectXSetupA"));
        if (setup) {
            value = setup(mainWindow, root, 0x00010018);
            called = true;
        }
        installCalls.freeLibrary(module);
    }
    if (held != KOS_INVALID_FILE) KOsFileClose(held);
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

bool RestartWindows() {
    uint32_t platform = 0;
    if (!GetWindowsVersion(&platform, nullptr, nullptr)) return false;
    if (platform == VER_PLATFORM_WIN32_NT && !EnablePrivilege("SeShutdownPrivilege", true)) return false;
    if (mainWindow) PostMessageA(mainWindow, WM_CLOSE, 0, 0);
    return installCalls.exitWindows(EWX_REBOOT, 0) != 0;
}
