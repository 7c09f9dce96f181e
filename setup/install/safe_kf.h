// SafeKF: the archive file functions with Retry/Cancel. A read of the setup
// archive that fails because its medium is not ready asks the user (dialog
// 1304 "Data File Error") to make the data readable and retry, or to cancel.
// The same readiness test guards disk source files and other data files.
#pragma once
#include <cstdint>

#include "kelda/core/kfile.h"

// IDD_DATA_FILE_ERROR with the path, the system's message for the current last
// error and the location in SafeKF; true for Retry, false for Cancel.
bool SafeKFRetryDialog(const char* path);
// True as soon as the drive of path is ready; while it is not, asks
// SafeKFRetryDialog and gives false on Cancel.
bool SourceReady(const char* path);
// Whether the drive of path is ready now: the drive of "X:..." or else of
// the current directory; unknown drives and drives without a root are not
// ready, removable and CD-ROM drives only with a medium, all others are
// (installCalls.driveReady, install_os.h).
bool DriveReady(const char* path);

// KFileOpen, KFileClose, KFileSize, KFileSeek and KFileRead with the retry.
// SafeKFOpen tests the drive first; the others test it after a failure.
// SafeKFOpen fails at once for a name that is in no archive (error 2).
// SafeKFSize returns 0xFFFFFFFF on failure or Cancel (0 is a valid size).
// SafeKFRead re-reads a piece from its start after a retry.
bool SafeKFOpen(const char* name, HKFILE* file);
bool SafeKFClose(HKFILE file);
uint32_t SafeKFSize(HKFILE file);
bool SafeKFSeek(HKFILE file, int32_t distance, int32_t* high, uint32_t method, uint32_t* position);
bool SafeKFRead(HKFILE file, void* buffer, uint32_t count);

// Consecutive failures of one operation on a ready drive that are retried
// without asking; the next failure asks with IDD_DATA_FILE_ERROR like a drive that
// is not ready (Retry starts a new round, Cancel fails the operation).
enum { SAFEKF_SILENT_RETRIES = 3 };

// Test hook (InstallSeams::safeKF): the archive file functions SafeKF
// calls. Null members: the real ones. The drive test is a system call
// (installCalls.driveReady).
struct SafeKFBackend {
    bool (*open)(const char* name, HKFILE* file);
    bool (*close)(HKFILE file);
    uint32_t (*size)(HKFILE file, uint32_t* high);
    uint32_t (*seek)(HKFILE file, int32_t distance, int32_t* high, uint32_t method);
    bool (*read)(HKFILE file, void* buffer, uint32_t count, uint32_t* done, KOSOVERLAPPED* overlapped);
};
