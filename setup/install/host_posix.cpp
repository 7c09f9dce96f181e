// Host stand-ins of the setup's install layer, all in this one file: the
// install items' system services: directories, files, the registry,
// shortcuts, moves at restart, drives, DirectX and the directory chooser. The
// Windows tree does the same with the system in the modules' _win.cpp files.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <errno.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "kelda/core/os.h"
#include "setup/base/errors.h"
#include "setup/base/host_registry.h"
#include "setup/base/resource.h"
#include "setup/install/directx.h"
#include "setup/install/explore.h"
#include "setup/install/file_util.h"
#include "setup/install/file_version.h"
#include "setup/install/install_os.h"
#include "setup/install/link_undo.h"
#include "setup/install/reg_platform.h"
#include "setup/install/safe_kf.h"
#include "setup/install/seams.h"
#include "setup/install/install_perform.h"
#include "setup/install/install_space.h"
#include "setup/install/undo.h"

// -------- directx -----------------------------------------------------------
// Host builds: DirectX is never installed (the platform check refuses), and
// the question of IDD_DOWNLOAD_DIRECTX goes through the setup's dialog seam (a run
// without one answers Cancel).

bool DirectXPlatformCheck() { return false; }
bool InstallDirectX() { return false; }

int AskDownloadDirectX() {
    int answer = ShowErrorDialog(IDD_DOWNLOAD_DIRECTX, nullptr);
    return answer == 6 || answer == 7 ? answer : 2;
}

// -------- explore -----------------------------------------------------------
// Host builds have no dialog: the chooser accepts the initial path when it
// passes the OK checks (so that scripts with prompt directory can be read
// in host tests), and reports the check's dialog otherwise.

bool ChooseInstallDirectory(char* buffer, uint32_t size, const char* initial) {
    if (!buffer || !size || !initial) return false;
    snprintf(buffer, size, "%s", initial);
    int result = CheckInstallPath(buffer, size);
    if (result == IDS_ALREADY_INSTALLED) {
        MessageBoxResText(IDS_ERROR, IDS_ALREADY_INSTALLED, nullptr);
        return false;
    }
    if (result) {
        ShowErrorDialog(result, buffer);
        return false;
    }
    TrimTrailingSeparators(buffer);
    return true;
}

// -------- file_util ---------------------------------------------------------
// File utilities: host stand-ins for the Windows services. Paths keep the
// program's backslashes, which become slashes on the way to the system. The
// Windows and system directories of a host run are taken from the variables
// KVOE_WINDIR and KVOE_SYSDIR when set, else C:\WINDOWS and its SYSTEM.

static std::string Host(const char* path) {
    std::string p = path;
    for (char& c : p) {
        if (c == '\\') c = '/';
    }
    return p;
}

static bool Copy(const char* text, char* buffer, uint32_t size) {
    size_t n = strlen(text);
    if (n + 1 > size) {
        KOsSetLastError(111);
        return false;
    }
    memcpy(buffer, text, n + 1);
    return true;
}

bool FsSysCurrentDirectory(char* buffer, uint32_t size) {
    if (!getcwd(buffer, size)) {
        KOsSetLastError(111);
        return false;
    }
    return true;
}

bool FsSysSetCurrentDirectory(const char* path) {
    if (chdir(Host(path).c_str()) == 0) return true;
    KOsSetLastError(errno == ENOENT ? 2 : errno == ENOTDIR ? 267 : errno);
    return false;
}

bool FsSysWindowsDirectory(char* buffer, uint32_t size) {
    const char* dir = getenv("KVOE_WINDIR");
    return Copy(dir ? dir : "C:\\WINDOWS", buffer, size);
}

bool FsSysSystemDirectory(char* buffer, uint32_t size) {
    const char* dir = getenv("KVOE_SYSDIR");
    return Copy(dir ? dir : "C:\\WINDOWS\\SYSTEM", buffer, size);
}

// -------- file_version ------------------------------------------------------
// Host builds read no version resources: every file counts as having none.

bool OsSysFileVersion(const char*, uint32_t*, uint32_t*) {
    KOsSetLastError(1812);  // the resource is not in the file
    return false;
}

// -------- install_os --------------------------------------------------------
// Host stand-ins of the install layer's system calls (installSystemCalls).
// There is no restart: a move at restart is refused (error 50); a test puts
// its own in installCalls. Every drive is fixed; short names are the names
// themselves.

bool OsSysMoveFileAtRestart(const char*, const char*) {
    KOsSetLastError(50);
    return false;
}

int OsSysExitWindows(unsigned, unsigned long) {
    KOsSetLastError(50);
    return 0;
}

bool OsSysShortPathName(const char* path, char* buffer, uint32_t size) {
    size_t n = strlen(path);
    if (n + 1 > size) {
        KOsSetLastError(122);
        return false;
    }
    memcpy(buffer, path, n + 1);
    return true;
}

uint32_t OsSysDriveType(const char*) { return 3; }

// No library of the host's loads into the setup (error 126, module not
// found); the program path is not asked for there (error 1, not supported)
// and the process has no privileges to change.
bool OsSysProgramPath(char* buffer, uint32_t size) {
    if (buffer && size) buffer[0] = 0;
    KOsSetLastError(1);
    return false;
}
void* OsSysLoadLibrary(const char*) {
    KOsSetLastError(126);
    return nullptr;
}
void* OsSysLibraryFunction(void*, const char*) {
    KOsSetLastError(127);
    return nullptr;
}
bool OsSysFreeLibrary(void*) { return true; }
bool OsSysEnablePrivilege(const char*, bool) { return true; }

bool OsSysRandomBytes(void* out, uint32_t size) {
    FILE* f = fopen("/dev/urandom", "rb");
    if (!f) return false;
    bool ok = fread(out, 1, size, f) == size;
    fclose(f);
    return ok;
}

void OsSysEntropy(std::string* out) {
    long numbers[] = {static_cast<long>(time(nullptr)), static_cast<long>(clock()), static_cast<long>(getpid())};
    out->append(reinterpret_cast<const char*>(numbers), sizeof numbers);
}

// -------- link_undo ---------------------------------------------------------
// Host stand-in of the shell link: a text file with the target, the
// arguments and the working directory, one per line, so that tests can
// read back what a shortcut would hold.

bool OsWriteShortcut(const char* linkPath, const char* target, const char* arguments, const char* workingDir) {
    KOSFILE file = KOsFileOpen(linkPath, KOS_FILE_READWRITE, KOS_CREATE_ALWAYS, 0);
    if (file == KOS_INVALID_FILE) return false;
    std::string text = std::string(target) + "\n" + arguments + "\n" + (workingDir ? workingDir : "") + "\n";
    uint32_t written = 0;
    bool ok = KOsFileWrite(file, text.data(), static_cast<uint32_t>(text.size()), &written) && written == text.size();
    return KOsFileClose(file) && ok;
}

// -------- reg_helpers -------------------------------------------------------
// Registry primitives for host builds: an in-memory registry with the
// Windows rules that the helpers rely on (names compared without regard to
// case, keys created with their parents, a key with subkeys not deletable).

namespace {
typedef HostRegValue Value;
typedef HostRegKey Key;
struct OpenKey {
    std::string path;                        // lower-cased full path
    bool writable;                           // opened with write access
};

std::map<std::string, Key>& Keys() { return HostRegistryKeys(); }

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IsRoot(uint32_t root) {
    return root == REG_ROOT_CLASSES_ROOT || root == REG_ROOT_CURRENT_USER ||
           root == REG_ROOT_LOCAL_MACHINE || root == REG_ROOT_USERS || root == REG_ROOT_CURRENT_CONFIG;
}

// "8000000X" for a root, then "\component" for each part of the path.
bool Resolve(REGKEY base, const char* key, std::string* path, std::vector<std::string>* parts) {
    uintptr_t value = reinterpret_cast<uintptr_t>(base);
    if (IsRoot(static_cast<uint32_t>(value))) {
        char text[16];
        snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
        *path = text;
    } else {
        *path = reinterpret_cast<OpenKey*>(base)->path;
    }
    std::string part;
    for (const char* p = key;; ++p) {
        if (*p == '\\' || !*p) {
            if (!part.empty()) parts->push_back(part);
            part.clear();
            if (!*p) break;
        } else {
            part += *p;
        }
    }
    return true;
}

bool Exists(const std::string& path) { return path.size() == 8 || Keys().count(path) != 0; }

Key* Find(REGKEY key) {
    auto it = Keys().find(reinterpret_cast<OpenKey*>(key)->path);
    if (it == Keys().end()) {
        KOsSetLastError(1018);  // the key has been deleted
        return nullptr;
    }
    return &it->second;
}

bool RootKeyHandle(REGKEY key) {
    return IsRoot(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)));
}
}  // namespace

REGKEY RegPlatformOpen(uint32_t root, const char* key, uint32_t access, bool create) {
    if (!key || !IsRoot(root)) {
        KOsSetLastError(!key ? 87 : 6);
        return nullptr;
    }
    std::string path;
    std::vector<std::string> parts;
    Resolve(RegRootKey(root), key, &path, &parts);
    for (const std::string& part : parts) {
        path += "\\" + Lower(part);
        if (!Exists(path)) {
            if (!create) {
                KOsSetLastError(2);
                return nullptr;
            }
            Keys()[path].name = part;
        }
    }
    return reinterpret_cast<REGKEY>(new OpenKey{path, (access & 0x6) == 0x6});
}

bool RegPlatformClose(REGKEY key) {
    if (RootKeyHandle(key)) return true;
    delete reinterpret_cast<OpenKey*>(key);
    return true;
}

bool RegPlatformQuery(REGKEY key, const char* name, uint32_t* type, void* buffer, uint32_t* size) {
    Key* k = RootKeyHandle(key) ? nullptr : Find(key);
    if (!k) {
        if (RootKeyHandle(key)) KOsSetLastError(2);
        return false;
    }
    auto it = k->values.find(Lower(name ? name : ""));
    if (it == k->values.end()) {
        KOsSetLastError(2);
        return false;
    }
    const Value& v = it->second;
    *type = v.type;
    uint32_t n = static_cast<uint32_t>(v.data.size());
    if (buffer && n > *size) {
        *size = n;
        KOsSetLastError(234);  // more data is available
        return false;
    }
    if (buffer && n) memcpy(buffer, v.data.data(), n);
    *size = n;
    return true;
}

static bool Writable(REGKEY key) {
    if (RootKeyHandle(key) || !reinterpret_cast<OpenKey*>(key)->writable) {
        KOsSetLastError(5);  // access denied
        return false;
    }
    return true;
}

bool RegPlatformSet(REGKEY key, const char* name, uint32_t type, const void* data, uint32_t size) {
    Key* k = Writable(key) ? Find(key) : nullptr;
    if (!k) return false;
    Value& v = k->values[Lower(name ? name : "")];
    v.name = name ? name : "";
    v.type = type;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    v.data.assign(bytes, bytes + size);
    return true;
}

bool RegPlatformDeleteValue(REGKEY key, const char* name) {
    if (!Writable(key)) return false;
    Key* k = Find(key);
    if (!k || k->values.erase(Lower(name ? name : "")) == 0) {
        KOsSetLastError(2);
        return false;
    }
    return true;
}

static std::vector<std::string> Children(const std::string& path) {
    std::vector<std::string> names;
    std::string prefix = path + "\\";
    for (const auto& entry : Keys()) {
        const std::string& p = entry.first;
        if (p.compare(0, prefix.size(), prefix) == 0 && p.find('\\', prefix.size()) == std::string::npos)
            names.push_back(entry.second.name);
    }
    return names;
}

static uint32_t CopyName(const std::string& name, char* buffer, uint32_t size) {
    if (name.size() + 1 > size) return 234;
    memcpy(buffer, name.c_str(), name.size() + 1);
    return 0;
}

uint32_t RegPlatformEnumValue(REGKEY key, uint32_t index, char* name, uint32_t size) {
    Key* k = RootKeyHandle(key) ? nullptr : Find(key);
    if (!k) return RootKeyHandle(key) ? static_cast<uint32_t>(REG_NO_MORE_ITEMS) : 1018u;
    if (index >= k->values.size()) return REG_NO_MORE_ITEMS;
    auto it = k->values.begin();
    std::advance(it, index);
    return CopyName(it->second.name, name, size);
}

uint32_t RegPlatformEnumKey(REGKEY key, uint32_t index, char* name, uint32_t size) {
    std::string path = RootKeyHandle(key) ? std::string() : reinterpret_cast<OpenKey*>(key)->path;
    if (RootKeyHandle(key)) {
        char text[16];
        snprintf(text, sizeof text, "%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(key)));
        path = text;
    } else if (!Find(key)) {
        return 1018;
    }
    std::vector<std::string> children = Children(path);
    if (index >= children.size()) return REG_NO_MORE_ITEMS;
    return CopyName(children[index], name, size);
}

bool RegPlatformCount(REGKEY key, uint32_t* subkeys, uint32_t* values) {
    Key* k = RootKeyHandle(key) ? nullptr : Find(key);
    if (!k) return false;
    *subkeys = static_cast<uint32_t>(Children(reinterpret_cast<OpenKey*>(key)->path).size());
    *values = static_cast<uint32_t>(k->values.size());
    return true;
}

// The host registry keeps no security: nothing to restrict.
bool RegPlatformRestrict(uint32_t root, const char* key) {
    if (!key || !IsRoot(root)) {
        KOsSetLastError(87);
        return false;
    }
    return true;
}

bool RegPlatformDeleteKey(uint32_t root, const char* key) {
    std::string path;
    std::vector<std::string> parts;
    if (!key || !IsRoot(root)) {
        KOsSetLastError(87);
        return false;
    }
    Resolve(RegRootKey(root), key, &path, &parts);
    for (const std::string& part : parts) path += "\\" + Lower(part);
    if (parts.empty() || !Keys().count(path)) {
        KOsSetLastError(2);
        return false;
    }
    if (!Children(path).empty()) {
        KOsSetLastError(5);
        return false;
    }
    Keys().erase(path);
    return true;
}

// -------- safe_kf -----------------------------------------------------------
// Host builds have no drives with media: every path counts as ready.

bool OsSysDriveReady(const char*) { return true; }

// -------- undo --------------------------------------------------------------
// The install run on the host: no dialog and no thread; the worker runs at
// once on the calling thread. Drive letters are all the host's file system
// (statvfs of "/"), or the figures a test sets.

bool OsRunProgress(InstallRun& run) { return RunInstallWithoutDialog(run); }

// KVOE_HOST_FREE_KB, when set, is the free space of every drive.
bool OsSysDriveFreeBytes(char, double* bytes) {
    const char* fixed = getenv("KVOE_HOST_FREE_KB");
    if (fixed) {
        *bytes = atof(fixed) * 1024.0;
        return true;
    }
    struct statvfs st;
    if (statvfs("/", &st) != 0) {
        KOsSetLastError(21);
        return false;
    }
    *bytes = static_cast<double>(st.f_bavail) * st.f_frsize;
    return true;
}

bool OsSysDriveClusterBytes(char, uint32_t* bytes) {
    struct statvfs st;
    if (statvfs("/", &st) != 0) {
        KOsSetLastError(21);
        return false;
    }
    *bytes = static_cast<uint32_t>(st.f_frsize);
    return true;
}
