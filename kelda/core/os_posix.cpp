// POSIX stand-ins for the operating-system layer, used by host builds (tests,
// fuzzers, benchmarks and host tools).
//
// Registry options come from environment variables: the hive (HKLM or HKCU),
// the key path and the value name joined with '_', every character that is
// not a letter or digit turned into '_', letters upper-cased, prefixed with
// KVOE_REG_. The variable's text is "dword:N", "sz:TEXT" or "binary:HEX".
//   HKLM "Software\Gravmoor Entertainment\Internal" "Debug Memory" = DWORD 1:
//   KVOE_REG_HKLM_SOFTWARE_GRAVMOOR_ENTERTAINMENT_INTERNAL_DEBUG_MEMORY=dword:1
#include "kelda/core/os.h"

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static_assert(sizeof(pthread_mutex_t) <= sizeof(KOSLOCK::storage), "lock storage");

void KOsLockInit(KOSLOCK* lock) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Critical sections are recursive; so are these.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(lock->storage), &attr);
    pthread_mutexattr_destroy(&attr);
}
void KOsLockEnter(KOSLOCK* lock) { pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(lock->storage)); }
void KOsLockLeave(KOSLOCK* lock) { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(lock->storage)); }
void KOsLockDelete(KOSLOCK* lock) { pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(lock->storage)); }

int32_t KOsInterlockedIncrement(volatile int32_t* v) { return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST); }
int32_t KOsInterlockedDecrement(volatile int32_t* v) { return __atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST); }
int32_t KOsInterlockedExchange(volatile int32_t* v, int32_t n) { return __atomic_exchange_n(v, n, __ATOMIC_SEQ_CST); }
int32_t KOsInterlockedCompareExchange(volatile int32_t* v, int32_t n, int32_t cmp) {
    __atomic_compare_exchange_n(v, &cmp, n, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return cmp;
}
void KOsYield() { sched_yield(); }

// Reservations are made 64 KB aligned and in whole 64 KB units, as
// VirtualAlloc does: over-reserve by 64 KB and give back the unaligned ends.
// A release covers the same whole units, so that it never reaches into a
// neighbouring mapping.
static const size_t kGranule = 0x10000;

static size_t WholeGranules(size_t size) { return (size + kGranule - 1) & ~(kGranule - 1); }

void* KOsReserve(size_t size) {
    if (size == 0 || size > ~kGranule - kGranule) return nullptr;
    size = WholeGranules(size);
    size_t total = size + kGranule;
    void* p = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(p);
    uintptr_t aligned = (start + kGranule - 1) & ~(uintptr_t)(kGranule - 1);
    if (aligned > start) munmap(p, aligned - start);
    size_t tail = (start + total) - (aligned + size);
    if (tail) munmap(reinterpret_cast<void*>(aligned + size), tail);
    return reinterpret_cast<void*>(aligned);
}

bool KOsCommit(void* address, size_t size) {
    uintptr_t page = KOsPageSize();
    uintptr_t a = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
    uintptr_t e = (reinterpret_cast<uintptr_t>(address) + size + page - 1) & ~(page - 1);
    return mprotect(reinterpret_cast<void*>(a), e - a, PROT_READ | PROT_WRITE) == 0;
}

bool KOsRelease(void* base, size_t size) { return munmap(base, WholeGranules(size)) == 0; }

void* KOsReserveCommit(size_t size) {
    void* p = KOsReserve(size);
    if (p && !KOsCommit(p, size)) {
        KOsRelease(p, size);
        return nullptr;
    }
    return p;
}

uint32_t KOsPageSize() { return static_cast<uint32_t>(sysconf(_SC_PAGESIZE)); }

void KOsSetLastError(uint32_t code) { errno = static_cast<int>(code); }
uint32_t KOsGetLastError() { return static_cast<uint32_t>(errno); }

bool KOsModulePath(char* buffer, size_t size) {
    if (!buffer || !size) return false;
    ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
    if (n < 0) { buffer[0] = 0; return false; }
    buffer[n] = 0;
    return true;
}

// Host builds have no message table for system codes; the few that runtime
// callers meet are named here so that reports stay readable.
bool KOsSystemMessage(uint32_t code, char* buffer, size_t size) {
    static const struct { uint32_t code; const char* text; } texts[] = {
        {2, "The system cannot find the file specified."},
        {3, "The system cannot find the path specified."},
        {5, "Access is denied."},
        {6, "The handle is invalid."},
        {8, "Not enough storage is available to process this command."},
        {38, "Reached the end of the file."},
        {87, "The parameter is incorrect."},
        {112, "There is not enough space on the disk."},
    };
    if (!buffer || !size) return false;
    buffer[0] = 0;
    for (const auto& t : texts) {
        if (t.code == code) {
            snprintf(buffer, size, "%s\r\n", t.text);
            return true;
        }
    }
    return false;
}

bool KOsLoadString(uint32_t, char* buffer, size_t size) {
    if (buffer && size) buffer[0] = 0;
    return false;
}

static std::string RegEnvName(int hive, const char* keyPath, const char* valueName) {
    std::string name = hive ? "KVOE_REG_HKCU_" : "KVOE_REG_HKLM_";
    std::string rest = keyPath;
    if (valueName) {
        rest += '_';
        rest += valueName;
    }
    for (char c : rest) {
        unsigned char u = static_cast<unsigned char>(c);
        name += std::isalnum(u) ? static_cast<char>(std::toupper(u)) : '_';
    }
    return name;
}

bool KOsRegRead(int hive, const char* keyPath, const char* valueName, uint32_t* type,
                void* buffer, uint32_t size, uint32_t* length, bool* keyOpened) {
    if (length) *length = 0;
    std::string keyPrefix = RegEnvName(hive, keyPath, nullptr) + "_";
    bool opened = false;
    for (char** e = environ; e && *e; ++e) {
        if (strncmp(*e, keyPrefix.c_str(), keyPrefix.size()) == 0) { opened = true; break; }
    }
    if (keyOpened) *keyOpened = opened;
    if (!opened) { KOsSetLastError(2); return false; }
    const char* text = getenv(RegEnvName(hive, keyPath, valueName).c_str());
    if (!text) { KOsSetLastError(2); return false; }
    unsigned char data[4096];
    uint32_t n = 0, t = 0;
    if (strncmp(text, "dword:", 6) == 0) {
        t = KOS_REG_DWORD;
        uint32_t v = static_cast<uint32_t>(strtoul(text + 6, nullptr, 0));
        memcpy(data, &v, 4);
        n = 4;
    } else if (strncmp(text, "sz:", 3) == 0) {
        t = KOS_REG_SZ;
        n = static_cast<uint32_t>(strlen(text + 3)) + 1;
        if (n > sizeof data) n = sizeof data;
        memcpy(data, text + 3, n);
        data[n - 1] = 0;
    } else if (strncmp(text, "binary:", 7) == 0) {
        t = KOS_REG_BINARY;
        for (const char* h = text + 7; h[0] && h[1] && n < sizeof data; h += 2) {
            char pair[3] = {h[0], h[1], 0};
            data[n++] = static_cast<unsigned char>(strtoul(pair, nullptr, 16));
        }
    } else {
        KOsSetLastError(13);
        return false;
    }
    if (type) *type = t;
    if (n > size) {  // as the registry does: too small a buffer reads nothing
        if (length) *length = n;
        KOsSetLastError(234);
        return false;
    }
    if (buffer) memcpy(buffer, data, n);
    if (length) *length = n;
    return true;
}

int KOsReportBox(const char* title, const char* text, int) {
    fprintf(stderr, "[%s]\n%s\n", title ? title : "", text ? text : "");
    fflush(stderr);
    return KOS_ID_OK;
}

void KOsDebugOutput(const char* line) {
    if (getenv("KVOE_DEBUG_OUTPUT")) fprintf(stderr, "%s\n", line);
}

void KOsDebugBreak() {
    // Only break when a debugger could take the trap; otherwise go on.
    if (getenv("KVOE_DEBUG_BREAK")) raise(SIGTRAP);
}

void KOsTerminate(uint32_t exitCode) {
    KOsRunTerminateHook();
    fflush(nullptr);
    _exit(static_cast<int>(exitCode));
}

bool KOsProcessExiting() { return false; }

bool KOsModuleMessage(uint32_t, char* buffer, size_t size) {
    if (buffer && size) buffer[0] = 0;
    return false;
}

bool KOsProgramName(char* buffer, size_t size) {
    char path[4096];
    if (!buffer || !size || !KOsModulePath(path, sizeof path)) return false;
    const char* slash = strrchr(path, '/');
    snprintf(buffer, size, "%s", slash ? slash + 1 : path);
    return true;
}

// Files. Paths may use the archive's backslashes: they become slashes here.
static std::string HostPath(const char* path) {
    std::string p = path ? path : "";
    for (char& c : p) {
        if (c == '\\') c = '/';
    }
    return p;
}

KOSFILE KOsSysFileOpen(const char* path, int access, int creation, uint32_t) {
    int flags = access == KOS_FILE_READWRITE ? O_RDWR : O_RDONLY;
    switch (creation) {
    case KOS_CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case KOS_CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case KOS_OPEN_ALWAYS: flags |= O_CREAT; break;
    default: break;
    }
    std::string p = HostPath(path);
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = 5;  // as Windows: a directory cannot be opened as a file
        return KOS_INVALID_FILE;
    }
    int fd = open(p.c_str(), flags | O_CLOEXEC | O_LARGEFILE, 0644);
    if (fd < 0) {
        errno = errno == ENOENT ? 2 : errno == EEXIST ? 80 : errno == EACCES ? 5 : errno;
        return KOS_INVALID_FILE;
    }
    return fd;
}

bool KOsSysFileRead(KOSFILE file, void* buffer, uint32_t count, uint32_t* done) {
    uint32_t total = 0;
    while (total < count) {
        ssize_t n = read(static_cast<int>(file), static_cast<char*>(buffer) + total, count - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done) *done = total;
            return false;
        }
        if (n == 0) break;
        total += static_cast<uint32_t>(n);
    }
    if (done) *done = total;
    return true;
}

bool KOsSysFileWrite(KOSFILE file, const void* buffer, uint32_t count, uint32_t* done) {
    uint32_t total = 0;
    while (total < count) {
        ssize_t n = write(static_cast<int>(file), static_cast<const char*>(buffer) + total, count - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOSPC) errno = 112;
            if (done) *done = total;
            return false;
        }
        total += static_cast<uint32_t>(n);
    }
    if (done) *done = total;
    return true;
}

bool KOsSysFileSeek(KOSFILE file, int64_t distance, int method, uint64_t* position) {
    int whence = method == KOS_SEEK_CUR ? SEEK_CUR : method == KOS_SEEK_END ? SEEK_END : SEEK_SET;
    off64_t r = lseek64(static_cast<int>(file), static_cast<off64_t>(distance), whence);
    if (r < 0) {
        errno = 131;  // negative seek
        return false;
    }
    if (position) *position = static_cast<uint64_t>(r);
    return true;
}

bool KOsSysFileSize(KOSFILE file, uint64_t* size) {
    struct stat64 st;
    if (fstat64(static_cast<int>(file), &st) != 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool KOsSysFileSetEnd(KOSFILE file) {
    off64_t here = lseek64(static_cast<int>(file), 0, SEEK_CUR);
    return here >= 0 && ftruncate64(static_cast<int>(file), here) == 0;
}

bool KOsSysFileClose(KOSFILE file) { return close(static_cast<int>(file)) == 0; }

bool KOsSysFileFlush(KOSFILE file) { return fsync(static_cast<int>(file)) == 0; }

bool KOsSysFileDelete(const char* path) {
    if (unlink(HostPath(path).c_str()) == 0) return true;
    if (errno == ENOENT) errno = 2;
    return false;
}

bool KOsSysMakeDirectory(const char* path) {
    if (!path) {
        KOsSetLastError(87);
        return false;
    }
    if (mkdir(HostPath(path).c_str(), 0700) == 0) return true;
    KOsSetLastError(errno == EEXIST ? 183 : errno == ENOENT ? 3 : errno == ENOSPC ? 112 : 5);
    return false;
}

bool KOsSysRemoveDirectory(const char* path) {
    if (!path) {
        KOsSetLastError(87);
        return false;
    }
    if (rmdir(HostPath(path).c_str()) == 0) return true;
    KOsSetLastError(errno == ENOENT ? 2 : errno == ENOTEMPTY ? 145 : 5);
    return false;
}

uint32_t KOsProcessId() { return static_cast<uint32_t>(getpid()); }

// mkdir's mode 0700 already keeps others out.
bool KOsSysMakePrivateDirectory(const char* path) { return KOsSysMakeDirectory(path); }

bool KOsRandomBytes(void* buffer, size_t size) {
    FILE* source = fopen("/dev/urandom", "rb");
    bool ok = source && fread(buffer, 1, size, source) == size;
    if (source) fclose(source);
    if (!ok) {
        // Not expected on a host; the answer says the bytes are weak.
        uint8_t* out = static_cast<uint8_t*>(buffer);
        uint64_t x = static_cast<uint64_t>(time(nullptr)) ^ (static_cast<uint64_t>(getpid()) << 32);
        for (size_t i = 0; i < size; ++i) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            out[i] = static_cast<uint8_t>(x >> 56);
        }
    }
    return ok;
}

bool KOsTempDirectory(char* buffer, size_t size) {
    if (!buffer || !size) return false;
    const char* dir = getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    size_t n = strlen(dir);
    bool slash = dir[n - 1] == '/';
    if (n + (slash ? 0 : 1) >= size) return false;
    snprintf(buffer, size, "%s%s", dir, slash ? "" : "/");
    return true;
}

int KOsSysPathKind(const char* path) {
    struct stat st;
    if (!path) {
        KOsSetLastError(87);
        return 0;
    }
    if (stat(HostPath(path).c_str(), &st) != 0) {
        // Missing (2, or 3 for a missing directory on the way) or not to be
        // told (access denied): callers that must know tell them apart.
        KOsSetLastError(errno == ENOENT ? 2 : errno == ENOTDIR ? 3 : errno == ENAMETOOLONG ? 206 : 5);
        return 0;
    }
    return S_ISDIR(st.st_mode) ? 2 : 1;
}

bool KOsFullPath(const char* path, char* buffer, size_t size) {
    if (!path || !buffer || !size) return false;
    std::string p = HostPath(path);
    if (p.empty() || p[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return false;
        p = std::string(cwd) + "/" + p;
    }
    if (p.size() + 1 > size) {
        errno = 206;
        return false;
    }
    memcpy(buffer, p.c_str(), p.size() + 1);
    return true;
}

namespace {
struct HostEvent {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool manual;
    bool signalled;
};
}  // namespace

void* KOsEventCreate(bool manualReset, bool signalled) {
    HostEvent* e = new HostEvent;
    pthread_mutex_init(&e->mutex, nullptr);
    pthread_cond_init(&e->cond, nullptr);
    e->manual = manualReset;
    e->signalled = signalled;
    return e;
}

bool KOsEventSet(void* event) {
    HostEvent* e = static_cast<HostEvent*>(event);
    if (!e) return false;
    pthread_mutex_lock(&e->mutex);
    e->signalled = true;
    pthread_cond_broadcast(&e->cond);
    pthread_mutex_unlock(&e->mutex);
    return true;
}

bool KOsEventReset(void* event) {
    HostEvent* e = static_cast<HostEvent*>(event);
    if (!e) return false;
    pthread_mutex_lock(&e->mutex);
    e->signalled = false;
    pthread_mutex_unlock(&e->mutex);
    return true;
}

bool KOsEventWait(void* event, uint32_t milliseconds) {
    HostEvent* e = static_cast<HostEvent*>(event);
    if (!e) return false;
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&e->mutex);
    while (!e->signalled) {
        if (milliseconds == 0xFFFFFFFFu) {
            pthread_cond_wait(&e->cond, &e->mutex);
        } else if (pthread_cond_timedwait(&e->cond, &e->mutex, &until) != 0) {
            break;
        }
    }
    bool got = e->signalled;
    if (got && !e->manual) e->signalled = false;
    pthread_mutex_unlock(&e->mutex);
    return got;
}

void KOsEventClose(void* event) {
    HostEvent* e = static_cast<HostEvent*>(event);
    if (!e) return;
    pthread_cond_destroy(&e->cond);
    pthread_mutex_destroy(&e->mutex);
    delete e;
}

// The host loads no system libraries: only stand-ins exist.
void* KOsSystemLibraryLoad(const char* name) {
    KOsSetLastError(126);
    return nullptr;
}
void* KOsSystemLibraryProc(void* library, const char* name) {
    KOsSetLastError(127);
    return nullptr;
}
void KOsSystemLibraryFree(void* library) {}
