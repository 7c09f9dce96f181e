// The table of the install layer's system calls (install_os.h).
#include "setup/install/install_os.h"

#include "setup/install/directx.h"
#include "setup/install/file_util.h"
#include "setup/install/file_version.h"
#include "setup/install/undo.h"
#include "setup/install/link_undo.h"
#include "setup/install/reg_platform.h"
#include "setup/install/safe_kf.h"

// constexpr, so that installCalls is filled before any code runs.
extern constexpr InstallCalls installSystemCalls = {
    OsSysMoveFileAtRestart, OsSysShortPathName,   OsSysDriveType,    OsSysRandomBytes,
    OsSysEntropy,           RegPlatformOpen,      RegPlatformClose,  RegPlatformQuery,
    RegPlatformSet,         RegPlatformDeleteValue, RegPlatformEnumValue, RegPlatformEnumKey,
    RegPlatformCount,       RegPlatformDeleteKey, RegPlatformRestrict, OsWriteShortcut,
    OsSysExitWindows,       FsSysCurrentDirectory, FsSysSetCurrentDirectory, FsSysWindowsDirectory,
    FsSysSystemDirectory,   OsSysFileVersion,      OsSysDriveClusterBytes, OsSysDriveFreeBytes,
    OsSysDriveReady,        OsSysProgramPath,      OsSysLoadLibrary,  OsSysLibraryFunction,
    OsSysFreeLibrary,       OsSysEnablePrivilege};
// A changeable copy of the constant table. The functions below look up their entry at each call,
// so replacing a member here redirects every later call through it, while installSystemCalls keeps
// the original entries for putting back.
InstallCalls installCalls = installSystemCalls;

// A null to is passed on unchanged; DeleteOnReboot's path uses the same table entry with null to
// ask for a deletion.
bool OsMoveFileAtRestart(const char* from, const char* to) { return installCalls.moveAtRestart(from, to); }
// Callers in inst_sys.cpp take false as "no short form" and fall back to the path they had.
bool OsShortPathName(const char* path, char* buffer, uint32_t size) {
    return installCalls.shortPathName(path, buffer, size);
}
uint32_t OsDriveType(const char* root) { return installCalls.driveType(root); }
bool OsRandomBytes(void* out, uint32_t size) { return installCalls.randomBytes(out, size); }
void OsEntropy(std::string* out) { installCalls.entropy(out); }
bool FsCurrentDirectory(char* buffer, uint32_t size) { return installCalls.currentDirectory(buffer, size); }
bool FsSetCurrentDirectory(const char* path) { return installCalls.setCurrentDirectory(path); }
bool FsWindowsDirectory(char* buffer, uint32_t size) { return installCalls.windowsDirectory(buffer, size); }
bool FsSystemDirectory(char* buffer, uint32_t size) { return installCalls.systemDirectory(buffer, size); }
// The version comes back in two 32-bit halves, so high must be compared before low.
bool GetFileProductVersion(const char* path, uint32_t* high, uint32_t* low) {
    return installCalls.fileVersion(path, high, low);
}
// Takes a bare drive letter, as OsDriveFreeBytes does, while DriveReady takes a path.
bool OsDriveClusterBytes(char letter, uint32_t* bytes) { return installCalls.driveClusterBytes(letter, bytes); }
// The count is a double because free space can exceed the 4 GB that a uint32_t can hold.
bool OsDriveFreeBytes(char letter, double* bytes) { return installCalls.driveFreeBytes(letter, bytes); }
bool DriveReady(const char* path) { return installCalls.driveReady(path); }
bool EnablePrivilege(const char* name, bool enable) { return installCalls.enablePrivilege(name, enable); }
