// The uninstall data file's writer: WriteRecord over the shared encoder,
// WriteUninstallData (the append to a proven file, with its check)
// and IsUninstallDataFile.
#include "setup/install/uninst_writer.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "setup/base/state.h"
#include "setup/install/disk_undo.h"
#include "setup/install/file_util.h"
#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/install/install_run.h"
#include "setup/install/seams.h"
#include "setup/install/undo.h"
#include "uninst/uninst_check.h"

// ---- Records ----

static bool WriteAll(KOSFILE file, const void* data, uint32_t length) {
    uint32_t written = 0;
    return KOsFileWrite(file, data, length, &written) && written == length;
}

bool WriteRecord(KOSFILE file, const UninstRecord& record) {
    if (file == KOS_INVALID_FILE || file == 0) {
        KOsSetLastError(87);
        return false;
    }
    std::string bytes;
    if (!UninstEncode(record, &bytes)) {
        KOsSetLastError(13);
        return false;
    }
    return WriteAll(file, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// ---- Uninstall data file ----

// 1 the file starts with the header, 0 it does not, -1 it cannot be read.
static int HeaderOf(const char* path) {
    KOSFILE file = KOsFileOpen(path, KOS_FILE_READ, KOS_OPEN_EXISTING, 0);
    if (file == KOS_INVALID_FILE) return -1;
    char header[UNINST_HEADER_SIZE];
    uint32_t got = 0;
    bool read = KOsFileRead(file, header, sizeof header, &got);
    KOsFileClose(file);
    if (!read) return -1;
    return got == sizeof header && memcmp(header, uninstHeader, sizeof header) == 0 ? 1 : 0;
}

bool IsUninstallDataFile(const char* path) {
    if (!path) {
        KOsSetLastError(87);
        return false;
    }
    return HeaderOf(path) == 1;
}

// ---- The data file's check (uninst/uninst_check.h) ----

// The check stored for path: 1 there (in *check; a value that is no string
// gives ""), 0 none, -1 it cannot be told.
static int StoredCheck(const char* path, std::string* check) {
    check->clear();
    REGKEY k = RegOpenRead(REG_ROOT_LOCAL_MACHINE, uninstCheckKey);
    if (!k) return KOsGetLastError() == 2 ? 0 : -1;
    char buffer[128];
    uint32_t type = 0, size = sizeof buffer - 1;
    bool got = RegGetValue(k, path, &type, buffer, &size);
    uint32_t error = KOsGetLastError();
    RegClose(k);
    if (!got && error == 2) return 0;
    // Too long for a check (error 234) is no check of ours either.
    if (!got && error != 234) {
        KOsSetLastError(error);
        return -1;
    }
    if (got && type == REGTYPE_SZ && size < sizeof buffer) {
        buffer[size] = 0;
        *check = buffer;
    }
    return 1;
}

// Sets the check of path (check null: removes it, and the key when left
// empty).
static bool SetCheck(const char* path, const std::string* check) {
    if (!check) {
        REGKEY k = RegOpen(REG_ROOT_LOCAL_MACHINE, uninstCheckKey);
        if (!k) return KOsGetLastError() == 2;
        bool ok = RegDeleteValue(k, path) || KOsGetLastError() == 2;
        RegClose(k);
        if (ok) RegDeleteEmptyKey(REG_ROOT_LOCAL_MACHINE, uninstCheckKey);
        return ok;
    }
    REGKEY k = RegCreate(REG_ROOT_LOCAL_MACHINE, uninstCheckKey);
    if (!k) return false;
    bool ok = RegSetValue(k, path, REGTYPE_SZ, check->c_str(), static_cast<uint32_t>(check->size() + 1));
    uint32_t error = KOsGetLastError();
    // The value is written or not by now; a close that reports a failure
    // has still released the key and changes neither.
    RegClose(k);
    if (!ok) KOsSetLastError(error);
    return ok;
}

// The journal's notes before the check changes: its key when new, the
// value as it was.
static bool NoteCheck(InstallJournal& journal, const char* path, bool existed, const std::string& old) {
    if (!RegKeyExists(REG_ROOT_LOCAL_MACHINE, uninstCheckKey) && !journal.NewKey(REG_ROOT_LOCAL_MACHINE, uninstCheckKey, 0))
        return false;
    return journal.Value(REG_ROOT_LOCAL_MACHINE, uninstCheckKey, path, existed, REGTYPE_SZ, old.c_str(),
                         static_cast<uint32_t>(old.size() + 1));
}

// The whole content of an open file, from its start.
static bool ReadWhole(KOSFILE file, std::string* content) {
    content->clear();
    if (!KOsFileSeek(file, 0, KOS_SEEK_SET, nullptr)) return false;
    char buffer[4096];
    for (;;) {
        uint32_t got = 0;
        if (!KOsFileRead(file, buffer, sizeof buffer, &got)) return false;
        if (got == 0) return true;
        content->append(buffer, got);
    }
}

static void LogNote(const std::string& line) {
    if (installSeams.logLine) installSeams.logLine(line.c_str());
}

// One write of the uninstall data file: what was there before (a kept
// copy of the file, the check stored for it) and what the write found.
struct DataWrite {
    const char* path = nullptr;
    char* kept = nullptr;      // the copy of the file that was there
    std::string oldCheck;      // its check, when stored == 1
    int stored = 0;            // StoredCheck's answer
    bool appending = false;    // the file is the setup's own: extended
    bool refused = false;      // a data file that is not: left as the kept copy
    bool checkSet = false;     // the check was changed
    std::string content;       // the file's content once written
    uint32_t error = 0;        // the reason of a failure
};

// A file of that name is kept (whatever it holds) and put back when
// anything fails, down to the final close; a new file is noted (and removed
// on failure). The check stored for it is read.
static bool KeepWhatIsThere(InstallRun& run, DataWrite* w) {
    int kind = PathFound(w->path);
    if (kind < 0) return false;
    if (kind == 0 && !run.journal.NewFile(w->path)) return false;
    if (kind == 1) {
        w->kept = KeepCopy(run, w->path);
        if (!w->kept) return false;
    }
    w->stored = StoredCheck(w->path, &w->oldCheck);
    if (w->stored >= 0) return true;
    uint32_t error = KOsGetLastError();
    DropCopy(w->kept);
    w->kept = nullptr;
    KOsSetLastError(error);
    return false;
}

// Whether the open file (a kept one) is the setup's own: its header, and
// its content matching the stored check. Any other is emptied for a new
// file; a data file that is not ours is refused (its kept copy stays).
static bool ProveOrEmpty(KOSFILE file, DataWrite* w) {
    if (!ReadWhole(file, &w->content)) return false;
    bool header = w->content.size() >= sizeof uninstHeader &&
                  memcmp(w->content.data(), uninstHeader, sizeof uninstHeader) == 0;
    w->appending = header && UninstCheckCompare(w->content.data(), w->content.size(),
                                                w->stored == 1 ? &w->oldCheck : nullptr) == UNINST_END;
    w->refused = header && !w->appending;
    return w->appending || (KOsFileSeek(file, 0, KOS_SEEK_SET, nullptr) && KOsFileSetEnd(file));
}

// The file is opened once and held (no other writer) while its content is
// proven and extended: it is appended to only when it is the one this
// setup wrote, its content matching the check in HKEY_LOCAL_MACHINE. Any
// other (planted, changed, or from a setup that kept no check) is not
// appended to, and a new file begins. The content is read back through the
// handle that kept every other writer out.
static bool WriteRecords(CUndo& list, DataWrite* w) {
    KOSFILE file = KOsFileOpen(w->path, KOS_FILE_READWRITE, w->kept ? KOS_OPEN_EXISTING : KOS_CREATE_ALWAYS, 0);
    bool ok = file != KOS_INVALID_FILE;
    if (ok && w->kept) ok = ProveOrEmpty(file, w);
    uint64_t end = 0;
    if (ok)
        ok = w->appending ? KOsFileSeek(file, 0, KOS_SEEK_END, &end) : WriteAll(file, uninstHeader, sizeof uninstHeader);
    ok = ok && list.SaveAll(file) && ReadWhole(file, &w->content);
    w->error = KOsGetLastError();
    if (file != KOS_INVALID_FILE) {
        bool closed = KOsFileClose(file);
        if (ok && !closed) w->error = KOsGetLastError();
        ok = ok && closed;
    }
    return ok;
}

// The check of what the file now holds, announced in the journal first
// (an installation ended here gets its old check back with its old file);
// then the journal's DONE: once it is on the disk the installation stands,
// and a later start only removes the kept copies. A DONE that cannot be
// written fails the write, so the file is put back like the rest.
static bool StoreCheck(InstallRun& run, DataWrite* w) {
    std::string check = UninstCheckOf(w->content.data(), w->content.size());
    w->checkSet = NoteCheck(run.journal, w->path, w->stored == 1, w->oldCheck) && SetCheck(w->path, &check);
    if (w->checkSet && run.journal.Done()) return true;
    w->error = KOsGetLastError();
    return false;
}

// The write stands: a refused file stays as it was, under the kept copy's
// name (the log says so); any other kept copy goes.
static void KeepWritten(DataWrite* w) {
    if (!w->refused) {
        DropCopy(w->kept);
        return;
    }
    // The line's start is the same in every language (scripts read the
    // log); the reason and the rest are the user's.
    char format[256], reason[256];
    LoadResourceString(w->stored == 1 ? IDS_DATA_REASON_CHECK : IDS_DATA_REASON_UNCHECKED, reason, sizeof reason);
    LoadResourceString(IDS_DATA_FILE_KEPT, format, sizeof format);
    std::string kept(strlen(format) + strlen(w->path) + strlen(w->kept) + 1, '\0');
    snprintf(&kept[0], kept.size(), format, w->path, w->kept);
    kept.resize(strlen(kept.c_str()));
    LogNote(std::string("uninstall data file refused (") + reason + "): " + kept);
    FreeString(w->kept);
}

// The write failed: the old check and the old file come back (a copy that
// cannot be put back stays beside the file), a new file goes.
static void PutBack(DataWrite* w) {
    if (w->checkSet) SetCheck(w->path, w->stored == 1 ? &w->oldCheck : nullptr);
    if (w->kept) {
        if (RestoreCopy(w->kept, w->path)) w->kept = nullptr;
        FreeString(w->kept);
    } else {
        KOsFileDelete(w->path);
    }
    KOsSetLastError(w->error ? w->error : 29);
}

bool WriteUninstallData(InstallRun& run, const char* path) {
    if (!path) {
        KOsSetLastError(87);
        return false;
    }
    DataWrite w;
    w.path = path;
    if (!KeepWhatIsThere(run, &w)) return false;
    if (WriteRecords(run.list, &w) && StoreCheck(run, &w)) {
        KeepWritten(&w);
        return true;
    }
    PutBack(&w);
    return false;
}
