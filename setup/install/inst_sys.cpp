// InstSys: system files and deletions at restart.
//
// On the NT family the new file replaces the target at restart through one
// replacing delayed move (never a deletion scheduled apart from the move,
// which would leave nothing in the target's place if the second request
// failed). On the Windows 95 family the lines go into the "Rename" section
// of "wininit.ini", added after the lines already there, so that another
// program's pending replacements and earlier ones of this installation all
// survive (the profile functions keep one value per key).
#include "setup/install/inst_sys.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "kelda/core/kmem.h"
#include "kelda/core/os.h"
#include "setup/frame/errors.h"
#include "setup/frame/resource.h"
#include "setup/install/disk_undo.h"
#include "setup/install/file_util.h"
#include "setup/install/file_version.h"
#include "setup/install/install_os.h"
#include "setup/install/undo.h"
#include "setup/script/iscript.h"
#include "setup/script/stable.h"
#include "uninst/uninst_cmdline.h"

static const char kInstSys[] = "InstSys";

static bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
    }
    return *a == *b;
}

bool SystemTempName(const char* target, const char* ext, char* buffer, uint32_t size) {
    char base[PATH_BUFFER];
    snprintf(base, sizeof base, "%s", target);
    char* name = strrchr(base, '\\');
    name = name ? name + 1 : base;
    char* dot = strchr(name, '.');
    if (dot) *dot = 0;
    if (strlen(name) > 5) name[5] = 0;
    for (int i = 0; i < 1000; ++i) {
        int n = snprintf(buffer, size, "%s%3.3d.%s", base, i, ext);
        if (n < 0 || static_cast<uint32_t>(n) >= size) {
            KOsSetLastError(206);
            return false;
        }
        if (KOsPathKind(buffer) == 0) return true;
    }
    return true;  // all taken: 999 it is
}

static std::string ReadText(const char* path, bool* ok) {
    *ok = true;
    if (KOsPathKind(path) == 0) return std::string();
    uint32_t size = 0;
    char* data = ReadDiskFileAll(path, &size);
    if (!data) {
        *ok = false;
        return std::string();
    }
    std::string text(data, size);
    FreeString(data);
    return text;
}

static bool WriteText(const char* path, const std::string& text) {
    KOSFILE file = KOsFileOpen(path, KOS_FILE_READWRITE, KOS_CREATE_ALWAYS, 0);
    if (file == KOS_INVALID_FILE) return false;
    uint32_t written = 0;
    bool ok = KOsFileWrite(file, text.data(), static_cast<uint32_t>(text.size()), &written) &&
              written == text.size();
    uint32_t error = KOsGetLastError();
    ok = KOsFileClose(file) && ok;
    if (!ok) KOsSetLastError(error);
    return ok;
}

bool AppendIniLines(const char* iniPath, const char* section, const char* const* lines, int count) {
    bool readOk = false;
    bool existed = KOsPathKind(iniPath) == 1;
    std::string old = ReadText(iniPath, &readOk);
    if (!readOk) return false;
    std::string added;
    for (int i = 0; i < count; ++i) added += std::string(lines[i]) + "\r\n";
    std::string text = IniAddLines(old, section, added);
    if (WriteText(iniPath, text)) return true;
    uint32_t error = KOsGetLastError();
    if (existed) WriteText(iniPath, old);
    else KOsFileDelete(iniPath);
    KOsSetLastError(error);
    return false;
}

static bool WininitPath(char* buffer, uint32_t size) {
    if (!GetWindowsDir(buffer, size, false)) return false;
    return PathAppend(buffer, "wininit.ini", size) != nullptr;
}

// Dialog 1315 for the file: true for Continue; Cancel cancels the run.
static bool AccessDenied(const char* fileName) {
    if (ErrorDialog(IDD_ACCESS_DENIED, fileName, false, 0, kInstSys, __LINE__)) return true;
    CancelInstall();
    return false;
}

static const char* FileNameOf(const char* path) {
    const char* slash = strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

bool InstallSystemFile(const char* source, const char* staging, bool fromArchive) {
    uint32_t platform = 0;
    if (!InstallPlatform(&platform)) return false;
    char target[PATH_BUFFER];
    if (!GetSystemDir(target, sizeof target, false)) return false;
    size_t n = strlen(target);
    if (n && target[n - 1] == '\\') target[n - 1] = 0;
    if (!PathAppend(target, FileNameOf(staging), sizeof target)) return false;
    // A staging path naming the target itself would compare the file with
    // itself and then delete it: stage under a temporary name instead.
    char stageBuffer[PATH_BUFFER];
    const char* stage = staging;
    if (EqualNoCase(staging, target)) {
        if (!SystemTempName(target, "stg", stageBuffer, sizeof stageBuffer)) return false;
        stage = stageBuffer;
    }
    bool copied = fromArchive ? CopyArchiveFile(source, stage, FF_NOCANCEL) : CopyDiskFile(source, stage, FF_NOCANCEL);
    if (!copied) {
        DeleteFileKeepError(stage);
        return false;
    }
    if (CompareFileVersions(stage, target) == 0) {
        KOsFileDelete(stage);
        return true;
    }
    char temp[PATH_BUFFER];
    if (!SystemTempName(target, "new", temp, sizeof temp)) {
        DeleteFileKeepError(stage);
        return false;
    }
    if (!CopyDiskFile(stage, temp, FF_NOCANCEL)) {
        DeleteFileKeepError(temp);
        KOsFileDelete(stage);
        return AccessDenied(FileNameOf(target));
    }
    KOsFileDelete(stage);
    if (InstallCancelled()) {
        KOsFileDelete(temp);
        return true;
    }
    if (platform == 2) {
        if (!OsMoveFileAtRestart(temp, target)) {
            DeleteFileKeepError(temp);
            return AccessDenied(FileNameOf(target));
        }
        return true;
    }
    if (platform == 1) {
        char ini[PATH_BUFFER];
        std::string nul = std::string("NUL=") + target;
        std::string move = std::string(target) + "=" + temp;
        const char* lines[2] = {nul.c_str(), move.c_str()};
        if (!WininitPath(ini, sizeof ini) || !AppendIniLines(ini, "Rename", lines, 2)) {
            DeleteFileKeepError(temp);
            return false;
        }
        return true;
    }
    KOsFileDelete(temp);
    return true;
}

bool DeleteOnReboot(const char* path) {
    uint32_t platform = 0;
    if (!path || !InstallPlatform(&platform)) return false;
    if (platform == 2) return OsMoveFileAtRestart(path, nullptr);
    if (platform != 1) return false;
    char ini[PATH_BUFFER], shortPath[PATH_BUFFER];
    if (!WininitPath(ini, sizeof ini)) return false;
    if (!OsShortPathName(path, shortPath, sizeof shortPath)) snprintf(shortPath, sizeof shortPath, "%s", path);
    std::string line = std::string("NUL=") + shortPath;
    const char* lines[1] = {line.c_str()};
    return AppendIniLines(ini, "Rename", lines, 1);
}
