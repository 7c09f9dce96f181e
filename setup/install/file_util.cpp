// File utilities (FileUtil, MiscSupp): the portable part. The few services
// that need the operating system directly are in file_util_win.cpp.
#include "setup/install/file_util.h"

#include <cctype>
#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/kfile.h"
#include "kelda/core/kmem.h"
#include "kelda/core/os.h"
#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/install/install_os.h"
#include "setup/install/safe_kf.h"

static const char kFileUtil[] = "FileUtil";

enum { ERROR_PATH_TOO_LONG = 206, ERROR_EXISTS = 183, ERROR_TOO_BIG = 122 };

// A part of a path that Windows takes for a device, with or without an
// extension and trailing dots or blanks ("nul.txt", "COM1 .log").
static bool DeviceName(const char* part, size_t length) {
    size_t base = 0;
    while (base < length && part[base] != '.') ++base;
    while (base > 0 && (part[base - 1] == ' ' || part[base - 1] == '.')) --base;
    char upper[8];
    if (base > 7) return false;
    for (size_t i = 0; i < base; ++i) upper[i] = static_cast<char>(toupper(static_cast<unsigned char>(part[i])));
    upper[base] = 0;
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* device : kDevices) {
        if (strcmp(upper, device) == 0) return true;
    }
    return base == 4 && (memcmp(upper, "COM", 3) == 0 || memcmp(upper, "LPT", 3) == 0) && upper[3] >= '1' &&
           upper[3] <= '9';
}

int EntryNameFault(const char* name) {
    if (!name || !*name) return NAME_EMPTY;
    if (name[0] == '\\' || name[0] == '/') return NAME_ROOTED;
    for (const char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == ':') return NAME_DRIVE_OR_STREAM;
        if (c < 32 || strchr("<>\"|?*", c)) return NAME_BAD_CHARACTER;
    }
    const char* part = name;
    for (;;) {
        size_t length = strcspn(part, "\\/");
        if (length == 0) return NAME_EMPTY_PART;
        if ((length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.')) return NAME_DOTS;
        if (part[length - 1] == '.' || part[length - 1] == ' ') return NAME_TRAILING;
        if (DeviceName(part, length)) return NAME_DEVICE;
        if (!part[length]) return NAME_FINE;
        part += length + 1;
    }
}

const char* UnsafeEntryName(const char* name) {
    static const char* const kWhy[] = {nullptr,
                                       "an empty name",
                                       "a rooted path",
                                       "a drive or a stream (':')",
                                       "a character Windows does not allow in file names",
                                       "an empty part",
                                       "a '.' or '..' part",
                                       "a part ending in a dot or a blank",
                                       "a device name"};
    return kWhy[EntryNameFault(name)];
}

bool DirExists(const char* path) {
    if (!path) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return false;
    }
    char saved[PATH_BUFFER];
    if (!FsCurrentDirectory(saved, sizeof saved)) return false;
    bool entered = FsSetCurrentDirectory(path);
    uint32_t error = KOsGetLastError();
    FsSetCurrentDirectory(saved);
    KOsSetLastError(error);
    return entered;
}

static bool CreateTree(char* path, bool parentMade) {
    for (;;) {
        if (KOsMakeDirectory(path)) return true;
        uint32_t error = KOsGetLastError();
        if (error == ERROR_EXISTS) {
            // An existing directory is success; anything else (a file) is not.
            if (KOsPathKind(path) == 2) return true;
            KOsSetLastError(ERROR_EXISTS);
            return false;
        }
        if (parentMade) return false;
        char* cut = strrchr(path, '\\');
        if (!cut || cut == path) return false;
        *cut = 0;
        bool made = CreateTree(path, false);
        *cut = '\\';
        if (!made) return false;
        parentMade = true;
    }
}

bool CreateDirectoryTree(char* path) {
    if (!path || !*path) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return false;
    }
    return CreateTree(path, false);
}

bool FileExists(const char* path) {
    if (!path) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return false;
    }
    KOSFILE f = KOsFileOpen(path, KOS_FILE_READ, KOS_OPEN_EXISTING, 0);
    if (f == KOS_INVALID_FILE) return false;
    KOsFileClose(f);
    return true;
}

bool ArchiveFileExists(const char* name) {
    if (!name) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return false;
    }
    HKFILE file = nullptr;
    if (!SafeKFOpen(name, &file)) return false;
    SafeKFClose(file);
    return true;
}

bool DiskFileSize(const char* path, uint32_t* size) {
    if (!path || !size) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return false;
    }
    KOSFILE f = KOsFileOpen(path, KOS_FILE_READ, KOS_OPEN_EXISTING, KOS_FILE_SEQUENTIAL);
    if (f == KOS_INVALID_FILE) return false;
    uint64_t length = 0;
    bool ok = KOsFileSize(f, &length);
    uint32_t error = KOsGetLastError();
    KOsFileClose(f);
    if (ok && length >= 0xFFFFFFFFull) {
        ok = false;
        error = ERROR_TOO_BIG;
    }
    if (!ok) {
        KOsSetLastError(error);
        return false;
    }
    *size = static_cast<uint32_t>(length);
    return true;
}

bool ArchiveFileSize(const char* name, uint32_t* size) {
    if (!name || !size) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return false;
    }
    HKFILE file = nullptr;
    if (!SafeKFOpen(name, &file)) return false;
    uint32_t length = SafeKFSize(file);
    uint32_t error = KOsGetLastError();
    SafeKFClose(file);
    if (length == 0xFFFFFFFFu) {
        KOsSetLastError(error);
        return false;
    }
    *size = length;
    return true;
}

char* ReadDiskFileAll(const char* path, uint32_t* size) {
    if (!path) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!SourceReady(path)) {
        KOsSetLastError(1223);
        return nullptr;
    }
    KOSFILE f;
    while ((f = KOsFileOpen(path, KOS_FILE_READ, KOS_OPEN_EXISTING, KOS_FILE_SEQUENTIAL)) == KOS_INVALID_FILE) {
        if (!SafeKFRetryDialog(path)) {
            KOsSetLastError(1223);  // asked, and cancelled
            return nullptr;
        }
    }
    char* buffer = nullptr;
    uint64_t length = 0;
    uint32_t done = 0;
    bool ok = KOsFileSize(f, &length);
    if (ok && length > 0x7FFFFFF0ull) {
        ok = false;
        KOsSetLastError(ERROR_TOO_BIG);
    }
    if (ok) {
        buffer = static_cast<char*>(KMemAlloc(static_cast<uint32_t>(length) + 2, kFileUtil, __LINE__, 0));
        ok = KOsFileRead(f, buffer, static_cast<uint32_t>(length), &done);
        if (ok && done != length) {
            ok = false;
            KOsSetLastError(38);  // the file ended early
        }
    }
    uint32_t error = KOsGetLastError();
    bool closed = KOsFileClose(f);
    if (ok && !closed) {
        ok = false;
        error = KOsGetLastError();
    }
    if (!ok) {
        if (buffer) KMemFree(buffer, kFileUtil, __LINE__, 0);
        KOsSetLastError(error);
        ErrorDialog(1309, path, true, error, kFileUtil, __LINE__);
        KOsSetLastError(error);
        return nullptr;
    }
    buffer[length] = 0;
    buffer[length + 1] = 0;
    if (size) *size = static_cast<uint32_t>(length);
    return buffer;
}

char* ReadArchiveFileAll(const char* name, uint32_t* size) {
    if (!name) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return nullptr;
    }
    HKFILE file = nullptr;
    if (!SafeKFOpen(name, &file)) return nullptr;
    char* buffer = nullptr;
    uint32_t length = SafeKFSize(file);
    bool ok = length != 0xFFFFFFFFu && length <= 0x7FFFFFF0u;
    if (ok) {
        buffer = static_cast<char*>(KMemAlloc(length + 2, kFileUtil, __LINE__, 0));
        ok = length == 0 || SafeKFRead(file, buffer, length);
    }
    uint32_t error = KOsGetLastError();
    SafeKFClose(file);
    if (!ok) {
        if (buffer) KMemFree(buffer, kFileUtil, __LINE__, 0);
        KOsSetLastError(error);
        return nullptr;
    }
    buffer[length] = 0;
    buffer[length + 1] = 0;
    if (size) *size = length;
    return buffer;
}

static char* DirectoryFailed(bool fatal, uint32_t stringId) {
    if (fatal) FatalResourceError(stringId);
    return nullptr;
}

static void CutTrailingBackslash(char* path) {
    size_t n = strlen(path);
    if (n && path[n - 1] == '\\') path[n - 1] = 0;
}

char* GetWindowsDir(char* buffer, uint32_t size, bool fatal) {
    if (!buffer || !FsWindowsDirectory(buffer, size)) return DirectoryFailed(fatal, IDS_NO_WINDOWS_DIR);
    CutTrailingBackslash(buffer);
    return buffer;
}

char* GetSystemDir(char* buffer, uint32_t size, bool fatal) {
    if (!buffer || !FsSystemDirectory(buffer, size)) return DirectoryFailed(fatal, IDS_NO_SYSTEM_DIR);
    CutTrailingBackslash(buffer);
    return buffer;
}

intptr_t HoldFileIfEqual(const char* path, const char* data, uint32_t size) {
    KOSFILE file = KOsFileOpen(path, KOS_FILE_READ, KOS_OPEN_EXISTING, KOS_FILE_SEQUENTIAL);
    if (file == KOS_INVALID_FILE) return KOS_INVALID_FILE;
    uint64_t length = 0;
    bool same = KOsFileSize(file, &length) && length == size;
    char buffer[4096];
    for (uint32_t at = 0; same && at < size;) {
        uint32_t want = size - at < sizeof buffer ? size - at : static_cast<uint32_t>(sizeof buffer);
        uint32_t done = 0;
        same = KOsFileRead(file, buffer, want, &done) && done == want && memcmp(buffer, data + at, want) == 0;
        at += want;
    }
    if (same) return file;
    KOsFileClose(file);
    return KOS_INVALID_FILE;
}

// Opened through the OS layer's file calls.
bool IsExistingFile(const char* path) {
    if (!path) {
        KOsSetLastError(87);
        return false;
    }
    KOSFILE f = KOsFileOpen(path, KOS_FILE_READWRITE, KOS_OPEN_EXISTING, 0);
    if (f == KOS_INVALID_FILE) return false;
    KOsFileClose(f);
    return true;
}
