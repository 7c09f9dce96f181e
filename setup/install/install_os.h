// The few operating-system services of the install items that the runtime's
// OS layer does not offer: install_os_win.cpp implements them with the
// system, the layer's host_posix.cpp with host stand-ins. Failures set the last
// error.
#pragma once
#include <cstdint>
#include <string>

#include "setup/install/reg_helpers.h"

// Removes an empty directory.
bool OsRemoveDirectory(const char* path);
// A replacing move of from to to (to null: a deletion) at the next restart.
bool OsMoveFileAtRestart(const char* from, const char* to);
// The short (8.3) form of an existing path.
bool OsShortPathName(const char* path, char* buffer, uint32_t size);
// size bytes from the system's random generator (CryptGenRandom); false
// where the system has none (CryptoAPI is missing before NT 4 and
// Windows 95 OSR2 with Internet Explorer 3).
bool OsRandomBytes(void* out, uint32_t size);
// Bytes that differ from run to run for a key where there is no generator:
// the performance counter, the tick count, the clock, the process and
// thread ids, the memory status and the cursor position.
void OsEntropy(std::string* out);
// The drive type of a root "X:\" as GetDriveType gives it (0 unknown,
// 1 no root, 2 removable, 3 fixed, 4 remote, 5 CD-ROM, 6 RAM disk).
uint32_t OsDriveType(const char* root);

// The platform calls of the install items other than the file calls of the
// OS layer (kosFileCalls, kelda/core/os.h): directories, the registry, the
// shell link, moves at restart. The install code calls them through this
// table, which holds the platform's functions unless a test (the fault
// injection of tests/support/fault_support.h) has put others in.
struct InstallCalls {
    bool (*createDirectory)(const char* path);
    bool (*removeDirectory)(const char* path);
    bool (*moveAtRestart)(const char* from, const char* to);
    REGKEY (*regOpen)(uint32_t root, const char* key, uint32_t access, bool create);
    bool (*regQuery)(REGKEY key, const char* name, uint32_t* type, void* buffer, uint32_t* size);
    bool (*regSet)(REGKEY key, const char* name, uint32_t type, const void* data, uint32_t size);
    bool (*regDeleteValue)(REGKEY key, const char* name);
    bool (*regDeleteKey)(uint32_t root, const char* key);
    bool (*writeShortcut)(const char* linkPath, const char* target, const char* arguments, const char* workingDir);
    bool (*regRestrict)(uint32_t root, const char* key);  // RegPlatformRestrict
};
extern InstallCalls installCalls;

// Seam (InstallSeams::restartMove) for OsMoveFileAtRestart (same arguments
// and result); null: the system's.
typedef bool (*RestartMoveFunction)(const char* from, const char* to);
