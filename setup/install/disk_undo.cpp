// DiskUndo: file items (copies from the setup archive or disk, system files,
// entries of archives created during the installation, files only recorded)
// and directory items, with their builders.
//
// A file item that replaces an existing file keeps a copy of it beside it
// and puts it back on Undo, so that a rollback leaves the machine as it
// was; the same for an existing archive that a createzaf block extends. The
// copies are dropped by Commit once the uninstall data file is written.
#include "setup/install/disk_undo.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "kelda/core/kmem.h"
#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/install/file_util.h"
#include "setup/install/inst_sys.h"
#include "setup/install/install_os.h"
#include "setup/install/install_run.h"
#include "setup/install/safe_kf.h"
#include "setup/install/uninst_writer.h"
#include "setup/install/zaf_util.h"
#include "setup/install/install_plan.h"

static const char kDiskUndo[] = "DiskUndo";

int PathFound(const char* path) {
    int kind = KOsPathKind(path);
    if (kind != 0) return kind;
    uint32_t error = KOsGetLastError();
    return error == 2 || error == 3 ? 0 : -1;
}

void DeleteFileKeepError(const char* path) {
    uint32_t error = KOsGetLastError();
    KOsFileDelete(path);
    KOsSetLastError(error);
}

// ---- Kept copies ----

static bool CopyWhole(const char* from, const char* to, int creation) {
    KOSFILE in = KOsFileOpen(from, KOS_FILE_READ, KOS_OPEN_EXISTING, KOS_FILE_SEQUENTIAL);
    if (in == KOS_INVALID_FILE) return false;
    KOSFILE out = KOsFileOpen(to, KOS_FILE_READWRITE, creation, 0);
    if (out == KOS_INVALID_FILE) {
        uint32_t error = KOsGetLastError();
        KOsFileClose(in);
        KOsSetLastError(error);
        return false;
    }
    char buffer[COPY_PIECE];
    bool ok = true;
    for (;;) {
        uint32_t got = 0, written = 0;
        if (!KOsFileRead(in, buffer, sizeof buffer, &got)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        if (!KOsFileWrite(out, buffer, got, &written) || written != got) {
            ok = false;
            break;
        }
    }
    uint32_t error = KOsGetLastError();
    bool closedOut = KOsFileClose(out);
    if (ok && !closedOut) error = KOsGetLastError();
    KOsFileClose(in);
    if (!ok || !closedOut) {
        KOsFileDelete(to);
        KOsSetLastError(error ? error : 29);
        return false;
    }
    return true;
}

bool CopyWholeFile(const char* from, const char* to) { return CopyWhole(from, to, KOS_CREATE_ALWAYS); }

char* KeepCopy(InstallRun& run, const char* path) {
    if (!path || KOsPathKind(path) != 1) {
        KOsSetLastError(2);
        return nullptr;
    }
    char name[PATH_BUFFER + 16];
    for (int i = 0; i < 1000; ++i) {
        snprintf(name, sizeof name, "%s.~k%d", path, i);
        if (strlen(name) >= PATH_BUFFER) {
            KOsSetLastError(206);
            return nullptr;
        }
        // With a journal, a free name is noted before the copy is made
        // there, and the finished copy before the file is changed.
        if (run.journal.Active()) {
            int kind = PathFound(name);
            if (kind < 0) return nullptr;
            if (kind != 0) continue;
            if (!run.journal.Keep(path, name)) return nullptr;
        }
        // Made new, so that a name that is taken (or cannot be told free)
        // is never written over.
        if (CopyWhole(path, name, KOS_CREATE_NEW)) {
            if (run.journal.Active() && !run.journal.Kept(path, name)) {
                DeleteFileKeepError(name);
                return nullptr;
            }
            return StrDup(name);
        }
        uint32_t error = KOsGetLastError();
        if (error != 80 && error != 183) return nullptr;
    }
    KOsSetLastError(80);
    return nullptr;
}

bool RestoreCopy(char* copy, const char* path) {
    if (!copy) return true;
    if (!CopyWholeFile(copy, path)) return false;
    KOsFileDelete(copy);
    FreeString(copy);
    return true;
}

void DropCopy(char* copy) {
    if (!copy) return;
    KOsFileDelete(copy);
    FreeString(copy);
}

// ---- Copies with progress ----

static bool WriteAllTo(KOSFILE file, const void* data, uint32_t n, uint32_t* written) {
    *written = 0;
    return KOsFileWrite(file, data, n, written);
}

// The loop of both copies: reader fills a piece; false stops with failure.
struct CopySource {
    bool archive;
    HKFILE archived;
    KOSFILE disk;
    const char* name;
};

static bool ReadPiece(CopySource* s, char* buffer, uint32_t n) {
    if (s->archive) return SafeKFRead(s->archived, buffer, n);
    for (;;) {
        uint32_t got = 0;
        if (KOsFileRead(s->disk, buffer, n, &got) && got == n) return true;
        if (got != n && KOsGetLastError() == 0) KOsSetLastError(38);
        if (!SafeKFRetryDialog(s->name)) {
            KOsSetLastError(1223);  // the user has been asked and cancelled
            return false;
        }
        // Read the piece again from its start.
        uint64_t position = 0;
        KOsFileSeek(s->disk, -static_cast<int64_t>(got), KOS_SEEK_CUR, &position);
    }
}

static bool CloseSource(CopySource* s) {
    return s->archive ? SafeKFClose(s->archived) : KOsFileClose(s->disk);
}

static bool CopyPieces(InstallRun& run, CopySource* s, KOSFILE out, uint32_t size, const char* destination, uint32_t flags) {
    run.progress.StartFile((flags & FF_LINK) ? nullptr : destination, size);
    char buffer[COPY_PIECE];
    uint32_t left = size;
    bool failed = false;
    bool stopped = false;
    while (left > 0) {
        if (run.Cancelled() && !(flags & FF_NOCANCEL)) {
            stopped = true;
            break;
        }
        uint32_t piece = left < uint32_t(COPY_PIECE) ? left : uint32_t(COPY_PIECE);
        if (!ReadPiece(s, buffer, piece)) {
            failed = true;
            break;
        }
        uint32_t written = 0;
        if (!WriteAllTo(out, buffer, piece, &written)) {
            failed = true;
            break;
        }
        if (written < piece) break;
        left -= piece;
        run.progress.Advance(piece);
    }
    uint32_t error = KOsGetLastError();
    bool closedOut = KOsFileClose(out);
    bool closedIn = CloseSource(s);
    if (failed) {
        KOsSetLastError(error);
        return false;
    }
    if (stopped || (run.Cancelled() && !(flags & FF_NOCANCEL))) {
        KOsSetLastError(1223);  // cancelled by the user
        return false;
    }
    return closedOut && closedIn && left == 0;
}

bool CopyDiskFile(InstallRun& run, const char* source, const char* destination, uint32_t flags, bool* opened) {
    if (!source || !destination) {
        KOsSetLastError(87);
        return false;
    }
    CopySource s = {false, nullptr, KOS_INVALID_FILE, source};
    for (;;) {
        s.disk = KOsFileOpen(source, KOS_FILE_READ, KOS_OPEN_EXISTING, KOS_FILE_SEQUENTIAL);
        if (s.disk != KOS_INVALID_FILE) break;
        if (!SafeKFRetryDialog(source)) {
            KOsSetLastError(1223);  // the user has been asked and cancelled
            return false;
        }
    }
    KOSFILE out = KOsFileOpen(destination, KOS_FILE_READWRITE, KOS_CREATE_ALWAYS, 0);
    if (out == KOS_INVALID_FILE) {
        uint32_t error = KOsGetLastError();
        KOsFileClose(s.disk);
        KOsSetLastError(error);
        return false;
    }
    if (opened) *opened = true;
    uint64_t length = 0;
    if (!KOsFileSize(s.disk, &length) || length >= 0xFFFFFFFFull) {
        uint32_t error = length >= 0xFFFFFFFFull ? 223u : KOsGetLastError();
        KOsFileClose(out);
        KOsFileClose(s.disk);
        KOsSetLastError(error);
        return false;
    }
    return CopyPieces(run, &s, out, static_cast<uint32_t>(length), destination, flags);
}

bool CopyArchiveFile(InstallRun& run, const char* name, const char* destination, uint32_t flags, bool* opened) {
    if (!name || !destination) {
        KOsSetLastError(87);
        return false;
    }
    KOSFILE out = KOsFileOpen(destination, KOS_FILE_READWRITE, KOS_CREATE_ALWAYS, 0);
    if (out == KOS_INVALID_FILE) return false;
    if (opened) *opened = true;
    CopySource s = {true, nullptr, KOS_INVALID_FILE, name};
    if (!SafeKFOpen(name, &s.archived)) {
        uint32_t error = KOsGetLastError();
        KOsFileClose(out);
        KOsSetLastError(error);
        return false;
    }
    uint32_t size = SafeKFSize(s.archived);
    if (size == 0xFFFFFFFFu) {
        uint32_t error = KOsGetLastError();
        KOsFileClose(out);
        SafeKFClose(s.archived);
        KOsSetLastError(error);
        return false;
    }
    return CopyPieces(run, &s, out, size, destination, flags);
}

// The errors of a destination that another program holds open: it can be
// neither written nor replaced now, but renamed at the next restart.
static bool InUse(uint32_t error) { return error == 32 || error == 33; }

// ---- CFileUndo ----

CFileUndo::CFileUndo()
    : source(nullptr), destination(nullptr), archive(nullptr), flags(0), found(FOUND_UNKNOWN), keptCopy(nullptr),
      written(false), atRestart(false), restart(nullptr) {}

CFileUndo::~CFileUndo() {
    FreeString(source);
    FreeString(destination);
    FreeString(archive);
    // A copy still kept here belongs to an installation that was neither
    // completed nor rolled back: it stays on the disk rather than be lost.
    FreeString(keptCopy);
    delete restart;
}

void CFileUndo::Set(const char* s, const char* d, const char* a, uint32_t f) {
    FreeString(source);
    FreeString(destination);
    FreeString(archive);
    source = StrDupOrNull(s);
    destination = StrDupOrNull(d);
    archive = StrDupOrNull(a);
    flags = f;
}

// The size of an existing file at path plus a cluster (0 when there is
// none): the room its kept copy takes.
static uint32_t KeptCopySize(const char* path) {
    if (!path || KOsPathKind(path) != 1) return 0;
    uint32_t n = 0;
    if (!DiskFileSize(path, &n)) return 0;
    return n + ClusterSize(path[0]);
}

// Whether Do will keep a copy of what is at its destination.
static bool KeepsCopy(uint32_t flags) {
    return !(flags & (FF_CREATED | FF_INZAF | FF_SYSTEM));
}

bool CFileUndo::Check(InstallRun& run, bool interactive) {
    if (flags & FF_CREATED) return true;
    if (!(flags & FF_CREATEZAF)) {
        for (;;) {
            bool exists = (flags & FF_ARCHIVED) ? ArchiveFileExists(source) : FileExists(source);
            if (exists) break;
            if (!interactive) return false;
            if (!ErrorDialog(IDD_DATA_FILE_ERROR, source, true, KOsGetLastError(), kDiskUndo, __LINE__))
                return false;
        }
    }
    run.space.Add((flags & FF_INZAF) ? archive : destination, Size());
    // The copy of a file that is replaced needs room beside it.
    if (KeepsCopy(flags)) run.space.Add(destination, KeptCopySize(destination));
    return true;
}

uint32_t CFileUndo::Size() {
    if (flags & FF_CREATEZAF) return 0x20000;
    if (flags & FF_CREATED) return 0;
    uint32_t n = 0;
    bool known = (flags & FF_ARCHIVED) ? ArchiveFileSize(source, &n) : DiskFileSize(source, &n);
    if (!known) return 0;
    const char* where = (flags & FF_INZAF) ? archive : destination;
    return n + ClusterSize(where ? where[0] : 0);
}

static bool EqualPaths(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
    }
    return *a == *b;
}

// IDD_ERROR for a file the item cannot safely replace: its path, why (the
// text whyId of the user's set), and the system's reason.
static bool Refuse(const char* path, uint32_t whyId, uint32_t error) {
    char why[256], text[PATH_BUFFER + 256];
    LoadResourceString(whyId, why, sizeof why);
    snprintf(text, sizeof text, "%s\n(%s)", path, why);
    ErrorDialog(IDD_ERROR, text, true, error, kDiskUndo, __LINE__);
    return false;
}

// What is at the destination, and a copy of an existing file: false (after
// IDD_ERROR) when Do must not go on, the file untouched.
bool CFileUndo::LookAtDestination(InstallRun& run) {
    if (found != FOUND_UNKNOWN) return true;
    int kind = destination ? PathFound(destination) : 0;
    if (kind < 0) return Refuse(destination, IDS_REFUSE_UNKNOWN, KOsGetLastError());
    if (kind != 1 || (flags & FF_CREATED)) {
        found = kind == 1 ? FOUND_NOT_KEPT : FOUND_ABSENT;
        // A file about to be made is noted first (a created entry's file
        // is only recorded, not made).
        if (found == FOUND_ABSENT && !(flags & FF_CREATED) && !run.journal.NewFile(destination)) {
            found = FOUND_UNKNOWN;
            return Refuse(destination, IDS_REFUSE_JOURNAL, KOsGetLastError());
        }
        return true;
    }
    keptCopy = KeepCopy(run, destination);
    if (!keptCopy) {
        found = FOUND_NOT_KEPT;
        return Refuse(destination, IDS_REFUSE_NOT_KEPT, KOsGetLastError());
    }
    found = FOUND_KEPT;
    return true;
}

// An entry of an archive the installation creates: its data read whole
// and put into the archive.
bool CFileUndo::DoArchiveEntry(InstallRun& run) {
    uint32_t size = 0;
    char* data = (flags & FF_ARCHIVED) ? ReadArchiveFileAll(source, &size) : ReadDiskFileAll(source, &size);
    if (!data) {
        // A Cancel of the question already asked ends here silently.
        if (KOsGetLastError() != 1223 && !run.Cancelled())
            ErrorDialog(IDD_DATA_FILE_ERROR, source, true, KOsGetLastError(), kDiskUndo, __LINE__);
        return false;
    }
    bool ok = ZafAddFile(run, archive, destination, data, size, 4096, (flags & FF_ZAFRAW) ? 0x1 : 0x30201);
    FreeString(data);
    return ok;
}

// A system file: staged, compared by version and put in place by
// InstallSystemFile.
bool CFileUndo::DoSystemFile(InstallRun& run) {
    // The staging path is written and then removed again; a file there
    // is kept and put back. When it names the target in the system
    // directory, the target is never written (it is staged under a
    // temporary name), so nothing is kept there.
    char target[PATH_BUFFER];
    bool atTarget = SystemTarget(destination, target, sizeof target) && EqualPaths(destination, target);
    if (atTarget) found = FOUND_NOT_KEPT;
    else if (!LookAtDestination(run)) return false;
    if (!restart) restart = new RestartEntry();
    written = found != FOUND_NOT_KEPT;
    bool ok = InstallSystemFile(run, source, destination, (flags & FF_ARCHIVED) != 0, restart);
    if (keptCopy) {
        uint32_t error = KOsGetLastError();
        if (RestoreCopy(keptCopy, destination)) {
            keptCopy = nullptr;
            found = FOUND_NOT_KEPT;  // the file is back: Undo leaves it
        }
        KOsSetLastError(error);
    }
    return ok;
}

bool CFileUndo::Do(InstallRun& run) {
    if (run.Cancelled()) return false;
    if (flags & FF_INZAF) return DoArchiveEntry(run);
    if (flags & FF_SYSTEM) return DoSystemFile(run);
    if (!LookAtDestination(run)) return false;
    if (flags & (FF_CREATED | FF_CREATEZAF)) return true;
    // Marked written only once the destination is open for writing: a
    // destination that could not be opened still holds its old content,
    // and Undo must not copy anything over it.
    written = false;
    bool ok = (flags & FF_ARCHIVED) ? CopyArchiveFile(run, source, destination, flags, &written)
                                    : CopyDiskFile(run, source, destination, flags, &written);
    // A file another program holds open (a running editor's library) is
    // replaced at the next restart instead.
    if (!ok && !written && found == FOUND_KEPT && InUse(KOsGetLastError())) return ReplaceAtRestartStep(run);
    if (!ok) {
        // A failure the copy has asked about already (IDD_DATA_FILE_ERROR, then
        // Cancel) or a cancelled run shows nothing more; any other failure
        // is reported here.
        uint32_t error = KOsGetLastError();
        if (error != 1223 && !run.Cancelled())
            ErrorDialog(IDD_ERROR, destination, true, error, kDiskUndo, __LINE__);
        return false;
    }
    if (flags & FF_KILLONREBOOT) {
        if (!restart) restart = new RestartEntry();
        // The installation promised the file's removal: a deletion that
        // cannot be scheduled fails the step.
        if (!DeleteOnReboot(run, destination, restart))
            return Refuse(destination, IDS_REFUSE_NO_DELETION, KOsGetLastError());
    }
    return true;
}

// The destination is in use: a complete new copy is staged beside it
// (NAMEnnn.new, noted in the journal first) and scheduled to replace it at
// the next restart; a killonreboot file is only scheduled for deletion.
// The destination itself is not touched (its kept copy is dropped by
// Commit or Undo).
bool CFileUndo::ReplaceAtRestartStep(InstallRun& run) {
    if (!restart) restart = new RestartEntry();
    if (flags & FF_KILLONREBOOT) {
        if (!DeleteOnReboot(run, destination, restart))
            return Refuse(destination, IDS_REFUSE_NO_DELETION, KOsGetLastError());
        atRestart = true;
        run.restartFiles.push_back(destination);
        return true;
    }
    char staged[PATH_BUFFER];
    if (!SystemTempName(destination, "new", staged, sizeof staged))
        return Refuse(destination, IDS_REFUSE_NO_NAME, KOsGetLastError());
    if (!run.journal.NewFile(staged))
        return Refuse(destination, IDS_REFUSE_JOURNAL, KOsGetLastError());
    // Named in the entry before it exists, so that Undo deletes what a
    // failure leaves of it.
    snprintf(restart->staged, sizeof restart->staged, "%s", staged);
    uint32_t copyFlags = flags & ~FF_KILLONREBOOT;
    bool ok = (flags & FF_ARCHIVED) ? CopyArchiveFile(run, source, staged, copyFlags) : CopyDiskFile(run, source, staged, copyFlags);
    if (!ok) {
        uint32_t error = KOsGetLastError();
        if (error != 1223 && !run.Cancelled()) ErrorDialog(IDD_ERROR, staged, true, error, kDiskUndo, __LINE__);
        return false;
    }
    if (!ReplaceAtRestart(run, staged, destination, restart)) {
        uint32_t error = KOsGetLastError();
        snprintf(restart->staged, sizeof restart->staged, "%s", staged);
        return Refuse(destination, IDS_REFUSE_NO_REPLACEMENT, error);
    }
    atRestart = true;
    run.restartFiles.push_back(destination);
    return true;
}

bool CFileUndo::Undo(InstallRun& run) {
    if (flags & FF_INZAF) return true;
    if (!destination) return true;
    // What was scheduled for the restart goes first: a restored file must
    // not be deleted at the next restart.
    if (restart && !WithdrawRestart(restart)) {
        ErrorDialog(IDD_ABORT_ERROR, restart->staged[0] ? restart->staged : destination, true, KOsGetLastError(),
                    kDiskUndo, __LINE__);
        return false;
    }
    if (atRestart) {
        run.ForgetRestartFile(destination);
        atRestart = false;
    }
    if (found == FOUND_NOT_KEPT || found == FOUND_UNKNOWN) return true;
    if (keptCopy) {
        if (written || (flags & FF_CREATEZAF)) {
            if (!RestoreCopy(keptCopy, destination)) {
                // The copy stays where it is, still named by the journal's
                // KEPT note: the journal is kept, and the next start (or
                // the uninstaller) puts it back once the file is free.
                run.restoreFailed = true;
                ErrorDialog(IDD_ABORT_ERROR, destination, true, KOsGetLastError(), kDiskUndo, __LINE__);
                return false;
            }
        } else {
            DropCopy(keptCopy);  // the file was never touched
        }
        keptCopy = nullptr;
        written = false;
        found = FOUND_UNKNOWN;
        return true;
    }
    if (found == FOUND_KEPT) return true;  // put back already
    int kind = PathFound(destination);
    if (kind == 0 || kind == 2) {
        found = FOUND_UNKNOWN;
        return true;
    }
    if (kind < 0 || !KOsFileDelete(destination)) {
        ErrorDialog(IDD_ABORT_ERROR, destination, true, KOsGetLastError(), kDiskUndo, __LINE__);
        return false;
    }
    written = false;
    found = FOUND_UNKNOWN;
    return true;
}

void CFileUndo::Commit() {
    DropCopy(keptCopy);
    keptCopy = nullptr;
}

bool CFileUndo::Save(KOSFILE file) {
    if ((flags & FF_PERSISTENT) || (flags & FF_INZAF)) return true;
    UninstRecord r;
    r.kind = UNINST_FILE;
    r.path = destination;
    if (!WriteRecord(file, r)) return false;
    // The new copy that waits for the restart is recorded too: an uninstall
    // before the restart deletes it, and the replacement then finds nothing
    // to move.
    if (atRestart && restart && restart->staged[0]) {
        r.path = restart->staged;
        return WriteRecord(file, r);
    }
    return true;
}

// ---- CDirUndo ----

CDirUndo::CDirUndo() : made(false), existed(false), path(nullptr) {}
CDirUndo::~CDirUndo() { FreeString(path); }

void CDirUndo::Set(const char* p) {
    FreeString(path);
    path = StrDup(p);
    size_t n = strlen(path);
    if (n && path[n - 1] == '\\') path[n - 1] = 0;
}

bool CDirUndo::Do(InstallRun& run) {
    if (run.Cancelled()) return false;
    made = false;
    int kind = PathFound(path);
    existed = kind == 2;
    if (existed) return true;  // a folder that was there: Undo leaves it, and it is not recorded
    char work[PATH_BUFFER];
    snprintf(work, sizeof work, "%s", path);
    if (kind >= 0 && run.journal.NewDir(path) && CreateDirectoryTree(work)) {
        made = true;
        // Notes that waited for this directory (the journal's own) go out.
        if (run.journal.Settle()) return true;
    }
    uint32_t error = KOsGetLastError();
    char format[256], text[PATH_BUFFER + 256];
    LoadResourceString(IDS_CREATE_DIR_FAILED, format, sizeof format);
    snprintf(text, sizeof text, format, path);
    ErrorDialog(IDD_ERROR, text, true, error, kDiskUndo, __LINE__);
    return false;
}

bool CDirUndo::Undo(InstallRun&) {
    // Only an empty directory goes; one that holds anything stays.
    if (!made) return true;
    made = false;
    if (KOsPathKind(path) == 2) KOsRemoveDirectory(path);
    return true;
}

bool CDirUndo::Save(KOSFILE file) {
    if (existed) return true;
    UninstRecord r;
    r.kind = UNINST_DIR;
    r.path = path;
    return WriteRecord(file, r);
}

uint32_t CDirUndo::Size() { return 2 * ClusterSize(path[0]); }

bool CDirUndo::Check(InstallRun& run, bool) {
    run.space.Add(path, Size());
    return true;
}

// ---- Builders ----

void AddDirItems(CUndo* undo, const char* path) {
    if (!path) return;
    const char* last = strrchr(path, '\\');
    if (!last) return;
    char parent[PATH_BUFFER];
    size_t n = static_cast<size_t>(last - path);
    if (n >= sizeof parent) n = sizeof parent - 1;
    memcpy(parent, path, n);
    parent[n] = 0;
    AddDirItems(undo, parent);
    CDirUndo* item = new CDirUndo;
    item->Set(path);
    undo->Add(item);
}

static CFileUndo* NewFileItem(const char* source, const char* destination, const char* archive, uint32_t flags) {
    CFileUndo* item = new CFileUndo;
    item->Set(source, destination, archive, flags);
    return item;
}

bool AddFileBlockItems(const InstallPlan* script, CUndo* undo) {
    // An archive block needs a directory part: a bare name would be made
    // relative to whatever directory is current, and so would its record.
    for (TFBlock* block = script->fileBlocks; block; block = block->next) {
        if ((block->flags & FF_CREATEZAF) && !strchr(block->destination, '\\')) {
            char why[256], text[PATH_BUFFER + 256];
            LoadResourceString(IDS_ARCHIVE_NEEDS_PATH, why, sizeof why);
            snprintf(text, sizeof text, "%s\n(%s)", block->destination, why);
            ErrorDialog(IDD_ERROR, text, false, 0, kDiskUndo, __LINE__);
            return false;
        }
        // The reader refuses such names already; a plan is checked again
        // before anything is written, so no file lands outside its folder.
        for (TFName* entry = block->entries; entry; entry = entry->next) {
            int fault = EntryNameFault(entry->name);
            if (fault == NAME_FINE) continue;
            char format[256], reason[256], why[512], text[PATH_BUFFER + 512];
            LoadResourceString(IDS_REFUSED_NAME, format, sizeof format);
            LoadResourceString(IDS_NAME_FAULT + static_cast<uint32_t>(fault), reason, sizeof reason);
            snprintf(why, sizeof why, format, reason);
            snprintf(text, sizeof text, "%s\n(%s)", entry->name ? entry->name : "", why);
            ErrorDialog(IDD_ERROR, text, false, 0, kDiskUndo, __LINE__);
            return false;
        }
    }
    for (TFBlock* block = script->fileBlocks; block; block = block->next) {
        if (block->flags & FF_CREATEZAF) {
            char dir[PATH_BUFFER];
            snprintf(dir, sizeof dir, "%s", block->destination);
            char* last = strrchr(dir, '\\');
            if (last) *last = 0;
            AddDirItems(undo, dir);
            undo->Add(NewFileItem(nullptr, block->destination, nullptr, block->flags));
        } else {
            AddDirItems(undo, block->destination);
        }
        for (TFName* entry = block->entries; entry; entry = entry->next) {
            char source[PATH_BUFFER];
            snprintf(source, sizeof source, "%s", block->source);
            if (!PathAppend(source, entry->name, sizeof source)) return ReportPathTooLong();
            if (entry->flags & FF_INZAF) {
                undo->Add(NewFileItem(source, entry->name, block->destination, entry->flags));
            } else {
                char destination[PATH_BUFFER];
                snprintf(destination, sizeof destination, "%s", block->destination);
                if (!PathAppend(destination, entry->name, sizeof destination)) return ReportPathTooLong();
                undo->Add(NewFileItem(source, destination, nullptr, entry->flags));
            }
        }
    }
    return true;
}
