// DirectX: the installed level, installing DirectX 5 from the "DirectX5"
// folder through its setup library, and restarting Windows when that asks
// for it.
#pragma once
#include <cstdint>

// 0 (none or unknown), 1, 2, 3 or 5.
int DirectXLevel();
// The level of one library from its product version's high word: the minor
// version (low 16 bits) 0 or 1 gives 0, 2 gives 1, 3 gives 2, 4 gives 3,
// any other 5.
int DirectXLibraryLevel(uint32_t productVersionHigh);
// The level from the two libraries' product versions (have*: the version
// could be read) and the system: the smaller library level, raised to 3 on
// Windows NT above version 3 with exactly "Service Pack 3", else to 2 there.
int DirectXLevelFrom(bool haveDdraw, uint32_t ddrawHigh, bool haveDsound, uint32_t dsoundHigh,
                     bool haveVersion, uint32_t platformId, uint32_t major, const char* servicePack);

// False on Windows NT (after IDS_DIRECTX_NT_BUILT_IN, or
// IDS_DIRECTX_NT_UNSUPPORTED before version 4).
bool DirectXPlatformCheck();
// Installs DirectX 5 unless the level is 5 already; reports the outcome.
bool InstallDirectX();
// Calls DirectXSetupA of "DirectX5\dsetup.dll"; result receives its value
// (0 when it was not called). A value of 1 asks whether to restart first.
bool RunDirectXSetup(int* result);
// IDD_DOWNLOAD_DIRECTX: 6 (download), 7 (continue without) or 2 (cancel).
int AskDownloadDirectX();
// IDD_INSTALL_DIRECTX: true for Yes.
bool AskInstallDirectX();
// IDD_RESTART_WINDOWS; Yes restarts Windows.
void AskRestartWindows();
// Closes the setup and asks the system to restart.
bool RestartWindows();
bool EnablePrivilege(const char* name, bool enable);

// The type of installCalls.exitWindows (install_os.h), the restart request
// (ExitWindowsEx's flags and reserved word): unit tests must never restart
// the machine or end the session.
typedef int (*ExitWindowsFunction)(unsigned flags, unsigned long reserved);
// The files DirectXLevel reads instead of ddraw.dll and dsound.dll of the
// system directory (nulls: those again).
void SetDirectXLibraryFiles(const char* ddraw, const char* dsound);
