#include "tests/support/fault_support.h"

#include <cctype>
#include <cstring>
#include <map>

#include "kelda/core/os.h"
#include "setup/install/install_os.h"

namespace {
enum : uint32_t { SHARING_VIOLATION = 32, DISK_FULL = 112, ACCESS_DENIED = 5 };

long failAt = 0;
long counted = 0;
std::string failedCall;
KOsFileCalls savedFile;
std::string heldPath;
uint32_t heldError = 0;
int heldAfter = 0;

bool Held(const char* path) {
    if (!path || heldPath.empty() || heldPath.size() != strlen(path)) return false;
    for (size_t i = 0; i < heldPath.size(); ++i) {
        if (tolower(static_cast<unsigned char>(path[i])) != tolower(static_cast<unsigned char>(heldPath[i])))
            return false;
    }
    return true;
}
InstallCalls savedInstall;
// The keys open now, by handle, so that a failing call on a handle names
// its key.
std::map<REGKEY, std::string> openKeys;
const char* KeyOf(REGKEY key) {
    auto it = openKeys.find(key);
    return it == openKeys.end() ? nullptr : it->second.c_str();
}

// Every member of both tables has its counting stand-in below: a member
// added to a table breaks the build here until it has one.
static_assert(sizeof(KOsFileCalls) == 13 * sizeof(void (*)()), "a file call without a fault stand-in");
static_assert(sizeof(InstallCalls) == 30 * sizeof(void (*)()), "an install call without a fault stand-in");

// Counts the call; true (with the last error set) when this one fails.
bool Trip(const char* call, const char* path, uint32_t error) {
    if (++counted != failAt) return false;
    failedCall = std::string(call) + (path ? std::string(" ") + path : std::string());
    KOsSetLastError(error);
    return true;
}

KOSFILE FaultOpen(const char* path, int access, int creation, uint32_t hints) {
    if (Trip("open", path, SHARING_VIOLATION)) return KOS_INVALID_FILE;
    if (access != KOS_FILE_READ && Held(path)) {
        if (heldAfter > 0) {
            --heldAfter;
        } else {
            KOsSetLastError(heldError);
            return KOS_INVALID_FILE;
        }
    }
    return savedFile.open(path, access, creation, hints);
}
bool FaultRead(KOSFILE file, void* buffer, uint32_t count, uint32_t* done) {
    if (done) *done = 0;
    if (Trip("read", nullptr, ACCESS_DENIED)) return false;
    return savedFile.read(file, buffer, count, done);
}
bool FaultWrite(KOSFILE file, const void* buffer, uint32_t count, uint32_t* done) {
    if (done) *done = 0;
    if (Trip("write", nullptr, DISK_FULL)) return false;
    return savedFile.write(file, buffer, count, done);
}
bool FaultSeek(KOSFILE file, int64_t distance, int method, uint64_t* position) {
    if (Trip("seek", nullptr, ACCESS_DENIED)) return false;
    return savedFile.seek(file, distance, method, position);
}
bool FaultSize(KOSFILE file, uint64_t* size) {
    if (Trip("size", nullptr, ACCESS_DENIED)) return false;
    return savedFile.size(file, size);
}
bool FaultSetEnd(KOSFILE file) {
    if (Trip("setEnd", nullptr, DISK_FULL)) return false;
    return savedFile.setEnd(file);
}
// A close that fails has still released the handle (as CloseHandle does
// when a delayed write fails): the file is closed, the data may be lost.
bool FaultClose(KOSFILE file) {
    bool tripped = Trip("close", nullptr, DISK_FULL);
    bool ok = savedFile.close(file);
    if (tripped) {
        KOsSetLastError(DISK_FULL);
        return false;
    }
    return ok;
}
bool FaultRemove(const char* path) {
    if (Trip("delete", path, ACCESS_DENIED)) return false;
    if (Held(path) && heldAfter == 0) {
        KOsSetLastError(ACCESS_DENIED);
        return false;
    }
    return savedFile.remove(path);
}
bool FaultFlush(KOSFILE file) {
    if (Trip("flush", nullptr, DISK_FULL)) return false;
    return savedFile.flush(file);
}
int FaultPathKind(const char* path) {
    if (Trip("attributes", path, ACCESS_DENIED)) return 0;
    return savedFile.pathKind(path);
}
bool FaultOsMakeDirectory(const char* path) {
    if (Trip("makeDirectory", path, ACCESS_DENIED)) return false;
    return savedFile.makeDirectory(path);
}
bool FaultOsMakePrivateDirectory(const char* path) {
    if (Trip("makePrivateDirectory", path, ACCESS_DENIED)) return false;
    return savedFile.makePrivateDirectory(path);
}
bool FaultOsRemoveDirectory(const char* path) {
    if (Trip("removeDirectory", path, ACCESS_DENIED)) return false;
    return savedFile.removeDirectory(path);
}

bool FaultMoveAtRestart(const char* from, const char* to) {
    if (Trip("moveAtRestart", from, ACCESS_DENIED)) return false;
    return savedInstall.moveAtRestart(from, to);
}
bool FaultShortPathName(const char* path, char* buffer, uint32_t size) {
    if (Trip("shortPathName", path, ACCESS_DENIED)) return false;
    return savedInstall.shortPathName(path, buffer, size);
}
uint32_t FaultDriveType(const char* root) {
    if (Trip("driveType", root, ACCESS_DENIED)) return 0;  // DRIVE_UNKNOWN
    return savedInstall.driveType(root);
}
bool FaultRandomBytes(void* out, uint32_t size) {
    if (Trip("randomBytes", nullptr, ACCESS_DENIED)) return false;
    return savedInstall.randomBytes(out, size);
}
// The entropy has no failure: a failing call gives no bytes.
void FaultEntropy(std::string* out) {
    if (Trip("entropy", nullptr, ACCESS_DENIED)) return;
    savedInstall.entropy(out);
}
REGKEY FaultRegOpen(uint32_t root, const char* key, uint32_t access, bool create) {
    if (Trip(create ? "regCreate" : "regOpen", key, ACCESS_DENIED)) return nullptr;
    REGKEY opened = savedInstall.regOpen(root, key, access, create);
    if (opened && key) openKeys[opened] = key;
    return opened;
}
// As a file's close: a failing one has still released the key.
bool FaultRegClose(REGKEY key) {
    bool tripped = Trip("regClose", KeyOf(key), ACCESS_DENIED);
    openKeys.erase(key);
    bool ok = savedInstall.regClose(key);
    if (tripped) {
        KOsSetLastError(ACCESS_DENIED);
        return false;
    }
    return ok;
}
bool FaultRegQuery(REGKEY key, const char* name, uint32_t* type, void* buffer, uint32_t* size) {
    if (Trip("regQuery", name, ACCESS_DENIED)) return false;
    return savedInstall.regQuery(key, name, type, buffer, size);
}
bool FaultRegSet(REGKEY key, const char* name, uint32_t type, const void* data, uint32_t size) {
    if (Trip("regSet", name, ACCESS_DENIED)) return false;
    return savedInstall.regSet(key, name, type, data, size);
}
bool FaultRegDeleteValue(REGKEY key, const char* name) {
    if (Trip("regDeleteValue", name, ACCESS_DENIED)) return false;
    return savedInstall.regDeleteValue(key, name);
}
uint32_t FaultRegEnumValue(REGKEY key, uint32_t index, char* name, uint32_t size) {
    if (Trip("regEnumValue", KeyOf(key), ACCESS_DENIED)) return ACCESS_DENIED;
    return savedInstall.regEnumValue(key, index, name, size);
}
uint32_t FaultRegEnumKey(REGKEY key, uint32_t index, char* name, uint32_t size) {
    if (Trip("regEnumKey", KeyOf(key), ACCESS_DENIED)) return ACCESS_DENIED;
    return savedInstall.regEnumKey(key, index, name, size);
}
bool FaultRegCount(REGKEY key, uint32_t* subkeys, uint32_t* values) {
    if (Trip("regCount", KeyOf(key), ACCESS_DENIED)) return false;
    return savedInstall.regCount(key, subkeys, values);
}
bool FaultRegDeleteKey(uint32_t root, const char* key) {
    if (Trip("regDeleteKey", key, ACCESS_DENIED)) return false;
    return savedInstall.regDeleteKey(root, key);
}
bool FaultWriteShortcut(const char* link, const char* target, const char* arguments, const char* dir) {
    if (Trip("writeShortcut", link, ACCESS_DENIED)) return false;
    return savedInstall.writeShortcut(link, target, arguments, dir);
}
bool FaultRegRestrict(uint32_t root, const char* key) {
    if (Trip("regRestrict", key, ACCESS_DENIED)) return false;
    return savedInstall.regRestrict(root, key);
}
int FaultExitWindows(unsigned flags, unsigned long reserved) {
    if (Trip("exitWindows", nullptr, ACCESS_DENIED)) return 0;
    return savedInstall.exitWindows(flags, reserved);
}
bool FaultCurrentDirectory(char* buffer, uint32_t size) {
    if (Trip("currentDirectory", nullptr, ACCESS_DENIED)) return false;
    return savedInstall.currentDirectory(buffer, size);
}
bool FaultSetCurrentDirectory(const char* path) {
    if (Trip("setCurrentDirectory", path, ACCESS_DENIED)) return false;
    return savedInstall.setCurrentDirectory(path);
}
bool FaultWindowsDirectory(char* buffer, uint32_t size) {
    if (Trip("windowsDirectory", nullptr, ACCESS_DENIED)) return false;
    return savedInstall.windowsDirectory(buffer, size);
}
bool FaultSystemDirectory(char* buffer, uint32_t size) {
    if (Trip("systemDirectory", nullptr, ACCESS_DENIED)) return false;
    return savedInstall.systemDirectory(buffer, size);
}
bool FaultFileVersion(const char* path, uint32_t* high, uint32_t* low) {
    if (Trip("fileVersion", path, ACCESS_DENIED)) return false;
    return savedInstall.fileVersion(path, high, low);
}
bool FaultDriveClusterBytes(char letter, uint32_t* bytes) {
    const char drive[] = {letter, ':', 0};
    if (Trip("driveClusterBytes", drive, ACCESS_DENIED)) return false;
    return savedInstall.driveClusterBytes(letter, bytes);
}
bool FaultDriveFreeBytes(char letter, double* bytes) {
    const char drive[] = {letter, ':', 0};
    if (Trip("driveFreeBytes", drive, ACCESS_DENIED)) return false;
    return savedInstall.driveFreeBytes(letter, bytes);
}
// A drive that is not ready (error 21), as a medium taken out.
bool FaultDriveReady(const char* path) {
    if (Trip("driveReady", path, 21)) return false;
    return savedInstall.driveReady(path);
}
bool FaultProgramPath(char* buffer, uint32_t size) {
    if (Trip("programPath", nullptr, ACCESS_DENIED)) return false;
    return savedInstall.programPath(buffer, size);
}
void* FaultLoadLibrary(const char* path) {
    if (Trip("loadLibrary", path, ACCESS_DENIED)) return nullptr;
    return savedInstall.loadLibrary(path);
}
void* FaultLibraryFunction(void* library, const char* name) {
    if (Trip("libraryFunction", name, 127)) return nullptr;  // the procedure was not found
    return savedInstall.libraryFunction(library, name);
}
// As a file's close: a failing one has still unloaded the library.
bool FaultFreeLibrary(void* library) {
    bool tripped = Trip("freeLibrary", nullptr, ACCESS_DENIED);
    bool ok = savedInstall.freeLibrary(library);
    if (tripped) {
        KOsSetLastError(ACCESS_DENIED);
        return false;
    }
    return ok;
}
bool FaultEnablePrivilege(const char* name, bool enable) {
    if (Trip("enablePrivilege", name, ACCESS_DENIED)) return false;
    return savedInstall.enablePrivilege(name, enable);
}
}  // namespace

FaultInjection::FaultInjection(long at) {
    failAt = at;
    heldPath.clear();
    counted = 0;
    failedCall.clear();
    openKeys.clear();
    savedFile = kosFileCalls;
    savedInstall = installCalls;
    kosFileCalls = {FaultOpen,  FaultRead,  FaultWrite,  FaultSeek,    FaultSize,
                    FaultSetEnd, FaultClose, FaultRemove, FaultPathKind, FaultFlush,
                    FaultOsMakeDirectory, FaultOsRemoveDirectory, FaultOsMakePrivateDirectory};
    installCalls = {FaultMoveAtRestart, FaultShortPathName,  FaultDriveType,      FaultRandomBytes,
                    FaultEntropy,       FaultRegOpen,        FaultRegClose,       FaultRegQuery,
                    FaultRegSet,        FaultRegDeleteValue, FaultRegEnumValue,   FaultRegEnumKey,
                    FaultRegCount,      FaultRegDeleteKey,   FaultRegRestrict,    FaultWriteShortcut,
                    FaultExitWindows,   FaultCurrentDirectory, FaultSetCurrentDirectory, FaultWindowsDirectory,
                    FaultSystemDirectory, FaultFileVersion, FaultDriveClusterBytes, FaultDriveFreeBytes,
                    FaultDriveReady,    FaultProgramPath,    FaultLoadLibrary,    FaultLibraryFunction,
                    FaultFreeLibrary,   FaultEnablePrivilege};
}

void FaultInjection::hold(const std::string& path, uint32_t error, int after) {
    heldPath = path;
    heldError = error;
    heldAfter = after;
}

FaultInjection::~FaultInjection() {
    heldPath.clear();
    kosFileCalls = savedFile;
    installCalls = savedInstall;
}

long FaultInjection::calls() const { return counted; }
const std::string& FaultInjection::failed() const { return failedCall; }
