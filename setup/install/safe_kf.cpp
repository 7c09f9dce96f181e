// SafeKF: retrying wrappers of the archive file functions (module name
// "SafeKF" in error reports).
//
// Every operation runs in a loop guarded by the readiness of the setup
// archive's drive: while the drive is not ready the user is asked to Retry
// or Cancel. Opening a file tests the drive first; the size query, seeks and
// reads test it only after a failure, so a copy asks the system about the
// drive once per file and not for every piece. When the drive is ready but
// the operation keeps failing (a damaged medium or archive),
// SAFEKF_SILENT_RETRIES failures in a row are retried silently and the next
// one asks the same question, so a failure never loops without the user's
// consent.
#include "setup/install/safe_kf.h"

#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/os.h"
#include "setup/base/errors.h"
#include "setup/base/state.h"
#include "setup/base/resource.h"
#include "setup/install/seams.h"


static bool BackendOpen(const char* name, HKFILE* file) { return installSeams.safeKF.open ? installSeams.safeKF.open(name, file) : KFileOpen(name, file); }
static bool BackendClose(HKFILE file) { return installSeams.safeKF.close ? installSeams.safeKF.close(file) : KFileClose(file); }
static uint32_t BackendSize(HKFILE file) { return installSeams.safeKF.size ? installSeams.safeKF.size(file, nullptr) : KFileSize(file, nullptr); }
static uint32_t BackendSeek(HKFILE file, int32_t distance, int32_t* high, uint32_t method) {
    return installSeams.safeKF.seek ? installSeams.safeKF.seek(file, distance, high, method) : KFileSeek(file, distance, high, method);
}
static bool BackendRead(HKFILE file, void* buffer, uint32_t count, uint32_t* done) {
    return installSeams.safeKF.read ? installSeams.safeKF.read(file, buffer, count, done, nullptr)
                          : KFileRead(file, buffer, count, done, nullptr);
}

bool SafeKFRetryDialog(const char* path) {
    return ErrorDialog(IDD_DATA_FILE_ERROR, path, true, KOsGetLastError(), "SafeKF", __LINE__) == 1;
}

bool SourceReady(const char* path) {
    for (;;) {
        if (DriveReady(path ? path : "")) return true;
        if (!SafeKFRetryDialog(path)) return false;
    }
}

// The path of the setup archive (empty when none is open: the drive of the
// current directory is then the one tested).
static void ArchivePath(char* buffer, uint32_t size) {
    buffer[0] = 0;
    if (setupArchive && !KFileNameOf(setupArchive, buffer, size)) buffer[0] = 0;
}

// One round of the retry loop of an operation: call Next() before every
// attempt; false means the user cancelled. The archive's path is looked up
// only when the drive is tested or the user asked, not on the way of an
// operation that succeeds at once.
class RetryGuard {
public:
    // checkFirst: test the drive before the first attempt too.
    explicit RetryGuard(bool checkFirst = true) : checkFirst_(checkFirst) {}
    bool next() {
        if (first_) {
            first_ = false;
            if (!checkFirst_) return true;
            return SourceReady(path());
        }
        // The operation failed: keep its error for the question.
        uint32_t error = KOsGetLastError();
        const char* where = path();
        if (++failures_ > SAFEKF_SILENT_RETRIES) {
            KOsSetLastError(error);
            if (!SafeKFRetryDialog(where)) return false;
            failures_ = 0;
        }
        KOsSetLastError(error);
        return SourceReady(where);
    }

private:
    const char* path() {
        if (!havePath_) {
            ArchivePath(path_, sizeof path_);
            havePath_ = true;
        }
        return path_;
    }
    char path_[260];
    bool havePath_ = false;
    bool checkFirst_;
    bool first_ = true;
    int failures_ = 0;
};

// The user answered Cancel: error 1223, so that callers show nothing more.
static bool Cancelled() {
    KErrSetCode(1223);
    return false;
}

bool SafeKFOpen(const char* name, HKFILE* file) {
    RetryGuard guard;
    while (guard.next()) {
        if (BackendOpen(name, file)) return true;
        uint32_t error = KErrGetCode();
        // A name that is in no archive, or no name at all, cannot get better.
        if (error == 2 || error == KERR_INVALID_PARAMETER) return false;
    }
    return Cancelled();
}

bool SafeKFClose(HKFILE file) { return BackendClose(file); }

uint32_t SafeKFSize(HKFILE file) {
    RetryGuard guard(false);
    while (guard.next()) {
        uint32_t size = BackendSize(file);
        if (size != 0xFFFFFFFFu) return size;
    }
    Cancelled();
    return 0xFFFFFFFFu;
}

bool SafeKFSeek(HKFILE file, int32_t distance, int32_t* high, uint32_t method, uint32_t* position) {
    RetryGuard guard(false);
    while (guard.next()) {
        uint32_t at = BackendSeek(file, distance, high, method);
        if (position) *position = at;
        if (at != 0xFFFFFFFFu) return true;
    }
    return Cancelled();
}

bool SafeKFRead(HKFILE file, void* buffer, uint32_t count) {
    // Where the piece starts, to read it again after a failure.
    uint32_t start = 0;
    if (!SafeKFSeek(file, 0, nullptr, 1, &start)) return false;
    RetryGuard guard(false);
    bool first = true;
    while (guard.next()) {
        if (!first) {
            // Read the piece again from its start.
            uint32_t at = 0;
            if (!SafeKFSeek(file, static_cast<int32_t>(start), nullptr, 0, &at) || at == 0xFFFFFFFFu) return false;
        }
        first = false;
        uint32_t done = 0;
        if (BackendRead(file, buffer, count, &done) && done == count) return true;
    }
    return Cancelled();
}
