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
#include <vector>

#include "kelda/core/kmem.h"
#include "kelda/core/os.h"
#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/install/disk_undo.h"
#include "setup/install/file_util.h"
#include "setup/install/file_version.h"
#include "setup/install/install_log.h"
#include "setup/install/install_os.h"
#include "setup/install/reg_helpers.h"
#include "setup/install/install_plan.h"
#include "setup/install/install_run.h"
#include "uninst/uninst_ini.h"
#include "uninst/uninst_journal.h"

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
    int kind = KOsPathKind(path);
    if (kind == 0) {
        // Missing is empty; a file that cannot be looked at is no text.
        uint32_t error = KOsGetLastError();
        *ok = error == 2 || error == 3;
        return std::string();
    }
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

// Writes text over the file; on failure puts the old text back (or removes
// a file that was not there).
static bool ReplaceText(const char* iniPath, bool existed, const std::string& old, const std::string& text) {
    if (WriteText(iniPath, text)) return true;
    uint32_t error = KOsGetLastError();
    if (existed) WriteText(iniPath, old);
    else KOsFileDelete(iniPath);
    KOsSetLastError(error);
    return false;
}

bool AppendIniLines(InstallRun& run, const char* iniPath, const char* section, const char* const* lines, int count, bool* madeFile,
                    bool* madeSection) {
    bool readOk = false;
    int kind = KOsPathKind(iniPath);
    if (kind == 0 && KOsGetLastError() != 2 && KOsGetLastError() != 3) return false;
    bool existed = kind == 1;
    std::string old = ReadText(iniPath, &readOk);
    if (!readOk) return false;
    std::string added;
    for (int i = 0; i < count; ++i) added += std::string(lines[i]) + "\r\n";
    bool made = false;
    std::string text = IniAddLines(old, section, added, &made);
    if (!run.journal.Ini(iniPath, section, lines, count, !existed, made)) return false;
    if (!ReplaceText(iniPath, existed, old, text)) return false;
    if (madeFile) *madeFile = !existed;
    if (madeSection) *madeSection = made;
    return true;
}

bool RemoveIniLines(const char* iniPath, const char* section, const char* const* lines, int count, bool dropSection,
                    bool dropFile) {
    int kind = KOsPathKind(iniPath);
    if (kind == 0) return KOsGetLastError() == 2 || KOsGetLastError() == 3;  // nothing left to take back
    bool readOk = false;
    std::string old = ReadText(iniPath, &readOk);
    if (!readOk) return false;
    std::string text = IniRemoveLines(old, section, std::vector<std::string>(lines, lines + count), dropSection);
    if (text == old) return true;
    if (text.empty() && dropFile) return KOsFileDelete(iniPath);
    return ReplaceText(iniPath, true, old, text);
}

static bool WininitPath(char* buffer, uint32_t size) {
    if (!GetWindowsDir(buffer, size, false)) return false;
    return PathAppend(buffer, "wininit.ini", size) != nullptr || ReportPathTooLong();
}

// IDD_ACCESS_DENIED for the file: true for Continue; Cancel cancels the run.
static bool AccessDenied(InstallRun& run, const char* fileName) {
    if (ErrorDialog(IDD_ACCESS_DENIED, fileName, false, 0, kInstSys, __LINE__)) return true;
    run.Cancel();
    return false;
}

static const char* FileNameOf(const char* path) {
    const char* slash = strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

bool SystemTarget(const char* staging, char* target, uint32_t size) {
    if (!GetSystemDir(target, size, false)) return false;
    size_t n = strlen(target);
    if (n && target[n - 1] == '\\') target[n - 1] = 0;
    return PathAppend(target, FileNameOf(staging), size) != nullptr || ReportPathTooLong();
}

static void Clear(RestartEntry* entry) {
    if (!entry) return;
    entry->platform = 0;
    entry->from[0] = entry->to[0] = entry->staged[0] = 0;
    entry->lineCount = 0;
    entry->madeFile = entry->madeSection = false;
}

static void Copy(char* to, size_t size, const std::string& text) { snprintf(to, size, "%s", text.c_str()); }

// The NT family's pending operations: pairs of strings in this value.
static const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
static const char kPendingValue[] = "PendingFileRenameOperations";

static bool ScheduleAtRestart(InstallRun& run, const char* from, const char* to, RestartEntry* entry) {
    if (!run.journal.Pending(from, to ? to : "")) return false;
    if (!installCalls.moveAtRestart(from, to)) return false;
    InstallLog((std::string("at restart: ") + (to ? from + std::string(" -> ") + to : "delete " + std::string(from))).c_str());
    if (entry) {
        entry->platform = 2;
        Copy(entry->from, sizeof entry->from, from);
        Copy(entry->to, sizeof entry->to, to ? to : "");
    }
    return true;
}

static bool AddRenameLines(InstallRun& run, const std::vector<std::string>& lines, RestartEntry* entry) {
    char ini[PATH_BUFFER];
    if (!WininitPath(ini, sizeof ini)) return false;
    const char* texts[2] = {lines[0].c_str(), lines.size() > 1 ? lines[1].c_str() : nullptr};
    bool madeFile = false, madeSection = false;
    if (!AppendIniLines(run, ini, "Rename", texts, static_cast<int>(lines.size()), &madeFile, &madeSection)) return false;
    for (const std::string& line : lines) InstallLog(("at restart: wininit.ini [Rename] " + line).c_str());
    if (entry) {
        entry->platform = 1;
        entry->lineCount = static_cast<int>(lines.size());
        for (size_t i = 0; i < lines.size(); ++i) Copy(entry->lines[i], sizeof entry->lines[i], lines[i]);
        entry->madeFile = madeFile;
        entry->madeSection = madeSection;
    }
    return true;
}

static bool WithdrawPendingPair(const char* from, const char* to) {
    REGKEY key = RegOpen(REG_ROOT_LOCAL_MACHINE, kSessionManager);
    if (!key) return KOsGetLastError() == 2;
    uint32_t type = 0, size = 0;
    bool ok = RegGetValue(key, kPendingValue, &type, nullptr, &size);
    if (!ok) {
        uint32_t error = KOsGetLastError();
        RegClose(key);
        KOsSetLastError(error);
        return error == 2;
    }
    std::vector<char> data(size + 2, 0);
    ok = RegGetValue(key, kPendingValue, &type, data.data(), &size);
    std::string rest;
    if (ok && PendingListWithout(std::string(data.data(), size), from, to, &rest)) {
        if (rest.empty())
            ok = RegDeleteValue(key, kPendingValue);
        else
            ok = RegSetValue(key, kPendingValue, REGTYPE_MULTI_SZ, rest.data(), static_cast<uint32_t>(rest.size()));
    }
    uint32_t error = KOsGetLastError();
    RegClose(key);
    KOsSetLastError(error);
    return ok;
}

bool WithdrawRestart(RestartEntry* entry) {
    if (!entry) return true;
    if (entry->platform == 2 && !WithdrawPendingPair(entry->from, entry->to)) return false;
    if (entry->platform == 1) {
        char ini[PATH_BUFFER];
        const char* lines[2] = {entry->lines[0], entry->lines[1]};
        if (!WininitPath(ini, sizeof ini) ||
            !RemoveIniLines(ini, "Rename", lines, entry->lineCount, entry->madeSection, entry->madeFile))
            return false;
    }
    entry->platform = 0;
    if (entry->staged[0]) {
        int kind = KOsPathKind(entry->staged);
        if (kind == 0 && KOsGetLastError() != 2 && KOsGetLastError() != 3) return false;
        if (kind == 1 && !KOsFileDelete(entry->staged)) return false;
        entry->staged[0] = 0;
    }
    return true;
}

// The new copy temp, staged beside the system directory's target, is
// scheduled to replace it at the next restart, as the platform does it (a
// cancelled run drops it instead).
static bool ScheduleReplacement(InstallRun& run, const char* temp, const char* target, uint32_t platform,
                                RestartEntry* entry) {
    if (run.Cancelled()) {
        if (KOsFileDelete(temp) && entry) entry->staged[0] = 0;
        return true;
    }
    if (platform == 2) {
        if (!ScheduleAtRestart(run, temp, target, entry)) {
            DeleteFileKeepError(temp);
            if (entry) entry->staged[0] = 0;
            return AccessDenied(run, FileNameOf(target));
        }
        return true;
    }
    if (platform == 1) {
        std::vector<std::string> lines = {std::string("NUL=") + target, std::string(target) + "=" + temp};
        if (!AddRenameLines(run, lines, entry)) {
            DeleteFileKeepError(temp);
            if (entry) entry->staged[0] = 0;
            return false;
        }
        return true;
    }
    if (entry) entry->staged[0] = 0;
    KOsFileDelete(temp);
    return true;
}

bool InstallSystemFile(InstallRun& run, const char* source, const char* staging, bool fromArchive, RestartEntry* entry) {
    Clear(entry);
    uint32_t platform = 0;
    if (!InstallPlatform(&platform)) return false;
    char target[PATH_BUFFER];
    if (!SystemTarget(staging, target, sizeof target)) return false;
    // A staging path naming the target itself would compare the file with
    // itself and then delete it: stage under a temporary name instead.
    char stageBuffer[PATH_BUFFER];
    const char* stage = staging;
    if (EqualNoCase(staging, target)) {
        if (!SystemTempName(target, "stg", stageBuffer, sizeof stageBuffer)) return false;
        stage = stageBuffer;
        if (!run.journal.NewFile(stage)) return false;
    }
    bool copied = fromArchive ? CopyArchiveFile(run, source, stage, FF_NOCANCEL) : CopyDiskFile(run, source, stage, FF_NOCANCEL);
    if (!copied) {
        DeleteFileKeepError(stage);
        return false;
    }
    if (CompareFileVersions(stage, target) == 0) {
        if (!KOsFileDelete(stage)) return false;
        return true;
    }
    char temp[PATH_BUFFER];
    if (!SystemTempName(target, "new", temp, sizeof temp)) {
        DeleteFileKeepError(stage);
        return false;
    }
    if (!run.journal.NewFile(temp)) {
        DeleteFileKeepError(stage);
        return false;
    }
    if (!CopyDiskFile(run, stage, temp, FF_NOCANCEL)) {
        DeleteFileKeepError(temp);
        DeleteFileKeepError(stage);
        return AccessDenied(run, FileNameOf(target));
    }
    if (entry) Copy(entry->staged, sizeof entry->staged, temp);
    if (!KOsFileDelete(stage)) return false;
    return ScheduleReplacement(run, temp, target, platform, entry);
}

bool DeleteOnReboot(InstallRun& run, const char* path, RestartEntry* entry) {
    Clear(entry);
    uint32_t platform = 0;
    if (!path || !InstallPlatform(&platform)) return false;
    if (platform == 2) return ScheduleAtRestart(run, path, nullptr, entry);
    if (platform != 1) return false;
    char shortPath[PATH_BUFFER];
    if (!OsShortPathName(path, shortPath, sizeof shortPath)) snprintf(shortPath, sizeof shortPath, "%s", path);
    return AddRenameLines(run, {std::string("NUL=") + shortPath}, entry);
}

bool ReplaceAtRestart(InstallRun& run, const char* staged, const char* target, RestartEntry* entry) {
    Clear(entry);
    uint32_t platform = 0;
    if (!staged || !target || !InstallPlatform(&platform)) return false;
    bool ok = false;
    if (platform == 2) {
        ok = ScheduleAtRestart(run, staged, target, entry);
    } else if (platform == 1) {
        // wininit.ini is read before long names are known: short forms
        // where the system has them (both files exist by now).
        char shortTarget[PATH_BUFFER], shortStaged[PATH_BUFFER];
        if (!OsShortPathName(target, shortTarget, sizeof shortTarget))
            snprintf(shortTarget, sizeof shortTarget, "%s", target);
        if (!OsShortPathName(staged, shortStaged, sizeof shortStaged))
            snprintf(shortStaged, sizeof shortStaged, "%s", staged);
        ok = AddRenameLines(run, {std::string("NUL=") + shortTarget, std::string(shortTarget) + "=" + shortStaged}, entry);
    } else {
        KOsSetLastError(50);
    }
    if (ok && entry) Copy(entry->staged, sizeof entry->staged, staged);
    return ok;
}
