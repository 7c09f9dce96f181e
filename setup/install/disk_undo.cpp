// DiskUndo: file items (copies from the setup archive or disk, system files,
// entries of archives created during the installation, files only recorded)
// and directory items, with their builders.
//
// A file item that replaces an existing file keeps a copy of it beside it
// and puts it back on Undo, so that a rollback leaves the machine as it
// was; the same for an existing archive that a createzaf block extends. The
// copies are dropped by Commit once the uninstall data file is written.
#include "setup/install/disk_undo.h"

#include <cstdio>
#include <cstring>

#include "kelda/core/kmem.h"
#include "setup/frame/errors.h"
#include "setup/frame/resource.h"
#include "setup/install/file_util.h"
#include "setup/install/inst_sys.h"
#include "setup/install/install_os.h"
#include "setup/install/safe_kf.h"
#include "setup/install/zaf_util.h"
#include "setup/script/iscript.h"

static const char kDiskUndo[] = "DiskUndo";

void DeleteFileKeepError(const char* path) {
    uint32_t error = KOsGetLastError();
    KOsFileDelete(path);
    KOsSetLastError(error);
}

// ---- Kept copies ----

bool CopyWholeFile(const char* from, const char* to) {
    KOSFILE in = KOsFileOpen(from, KOS_FILE_READ, KOS_OPEN_EXISTING, KOS_FILE_SEQUENTIAL);
    if (in == KOS_INVALID_FILE) return false;
    KOSFILE out = KOsFileOpen(to, KOS_FILE_READWRITE, KOS_CREATE_ALWAYS, 0);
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
    KOsFileClose(in);
    if (!ok || !closedOut) {
        KOsFileDelete(to);
        KOsSetLastError(error);
        return false;
    }
    return true;
}

char* KeepCopy(const char* path) {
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
        if (KOsPathKind(name) == 0) {
            if (!CopyWholeFile(path, name)) return nullptr;
            return StrDup(name);
        }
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

static bool CopyPieces(CopySource* s, KOSFILE out, uint32_t size, const char* destination, uint32_t flags) {
    ProgressStartFile((flags & FF_LINK) ? nullptr : destination, size);
    char buffer[COPY_PIECE];
    uint32_t left = size;
    bool failed = false;
    bool stopped = false;
    while (left > 0) {
        if (InstallCancelled() && !(flags & FF_NOCANCEL)) {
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
        ProgressAdvance(piece);
    }
    uint32_t error = KOsGetLastError();
    bool closedOut = KOsFileClose(out);
    bool closedIn = CloseSource(s);
    if (failed) {
        KOsSetLastError(error);
        return false;
    }
    if (stopped || (InstallCancelled() && !(flags & FF_NOCANCEL))) {
        KOsSetLastError(1223);  // cancelled by the user
        return false;
    }
    return closedOut && closedIn && left == 0;
}

bool CopyDiskFile(const char* source, const char* destination, uint32_t flags) {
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
    uint64_t length = 0;
    if (!KOsFileSize(s.disk, &length) || length >= 0xFFFFFFFFull) {
        uint32_t error = length >= 0xFFFFFFFFull ? 223u : KOsGetLastError();
        KOsFileClose(out);
        KOsFileClose(s.disk);
        KOsSetLastError(error);
        return false;
    }
    return CopyPieces(&s, out, static_cast<uint32_t>(length), destination, flags);
}

bool CopyArchiveFile(const char* name, const char* destination, uint32_t flags) {
    if (!name || !destination) {
        KOsSetLastError(87);
        return false;
    }
    KOSFILE out = KOsFileOpen(destination, KOS_FILE_READWRITE, KOS_CREATE_ALWAYS, 0);
    if (out == KOS_INVALID_FILE) return false;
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
    return CopyPieces(&s, out, size, destination, flags);
}

// ---- CFileUndo ----

CFileUndo::CFileUndo()
    : source(nullptr), destination(nullptr), archive(nullptr), flags(0), keptCopy(nullptr),
      existedBefore(false), written(false) {}

CFileUndo::~CFileUndo() {
    FreeString(source);
    FreeString(destination);
    FreeString(archive);
    // A copy still kept here belongs to an installation that was neither
    // completed nor rolled back: it stays on the disk rather than be lost.
    FreeString(keptCopy);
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

bool CFileUndo::Check(bool interactive) {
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
    SpaceAdd((flags & FF_INZAF) ? archive : destination, Size());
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

bool CFileUndo::Do() {
    if (InstallCancelled()) return false;
    existedBefore = destination && KOsPathKind(destination) == 1;
    if (flags & FF_CREATED) return true;
    if (flags & FF_CREATEZAF) {
        // The archive comes into being with its first entry; one that
        // exists already is kept as it is now, for the rollback.
        if (existedBefore && !keptCopy) {
            keptCopy = KeepCopy(destination);
            if (!keptCopy) {
                ErrorDialog(IDD_ERROR, destination, true, KOsGetLastError(), kDiskUndo, __LINE__);
                return false;
            }
        }
        return true;
    }
    if (flags & FF_INZAF) {
        uint32_t size = 0;
        char* data = (flags & FF_ARCHIVED) ? ReadArchiveFileAll(source, &size) : ReadDiskFileAll(source, &size);
        if (!data) {
            ErrorDialog(IDD_DATA_FILE_ERROR, source, true, KOsGetLastError(), kDiskUndo, __LINE__);
            return false;
        }
        bool ok = ZafAddFile(archive, destination, data, size, 4096, (flags & FF_ZAFRAW) ? 0x1 : 0x30201);
        FreeString(data);
        return ok;
    }
    if (existedBefore && !keptCopy) {
        keptCopy = KeepCopy(destination);
        if (!keptCopy) {
            ErrorDialog(IDD_ERROR, destination, true, KOsGetLastError(), kDiskUndo, __LINE__);
            return false;
        }
    }
    written = true;
    if (flags & FF_SYSTEM) {
        bool ok = InstallSystemFile(source, destination, (flags & FF_ARCHIVED) != 0);
        // The staging file is gone either way; a file that was there
        // before comes back.
        if (keptCopy) {
            uint32_t error = KOsGetLastError();
            RestoreCopy(keptCopy, destination);
            keptCopy = nullptr;
            KOsSetLastError(error);
        }
        written = false;
        return ok;
    }
    bool ok = (flags & FF_ARCHIVED) ? CopyArchiveFile(source, destination, flags)
                                    : CopyDiskFile(source, destination, flags);
    if (!ok) {
        // A failure the copy has asked about already (dialog 1304, then
        // Cancel) or a cancelled run shows nothing more; any other failure
        // is reported here.
        uint32_t error = KOsGetLastError();
        if (error != 1223 && !InstallCancelled())
            ErrorDialog(IDD_ERROR, destination, true, error, kDiskUndo, __LINE__);
        return false;
    }
    if (flags & FF_KILLONREBOOT) DeleteOnReboot(destination);
    return true;
}

bool CFileUndo::Undo() {
    if (flags & (FF_INZAF | FF_SYSTEM)) return true;
    if (!destination) return true;
    if (keptCopy) {
        if (written || (flags & FF_CREATEZAF)) {
            if (!RestoreCopy(keptCopy, destination)) {
                ErrorDialog(IDD_ABORT_ERROR, destination, true, KOsGetLastError(), kDiskUndo, __LINE__);
                return false;
            }
        } else {
            DropCopy(keptCopy);  // the file was never touched
        }
        keptCopy = nullptr;
        written = false;
        return true;
    }
    // A created entry that named a file which was there already leaves it.
    if ((flags & FF_CREATED) && existedBefore) return true;
    if (KOsPathKind(destination) != 1) return true;
    if (!KOsFileDelete(destination)) {
        ErrorDialog(IDD_ABORT_ERROR, destination, true, KOsGetLastError(), kDiskUndo, __LINE__);
        return false;
    }
    written = false;
    return true;
}

void CFileUndo::Commit() {
    DropCopy(keptCopy);
    keptCopy = nullptr;
}

bool CFileUndo::Save(KOSFILE file) {
    if ((flags & FF_PERSISTENT) || (flags & FF_INZAF)) return true;
    return WriteDword(file, UNDO_KIND_FILE) &&
           WriteBlock(file, destination, static_cast<uint32_t>(strlen(destination) + 1));
}

bool CFileUndo::Load(KOSFILE file) {
    FreeString(source);
    FreeString(archive);
    source = archive = nullptr;
    flags = 0;
    void* data = nullptr;
    if (!ReadBlock(file, &data, nullptr)) return false;
    FreeString(destination);
    destination = static_cast<char*>(data);
    return true;
}

// ---- CDirUndo ----

CDirUndo::CDirUndo() : path(nullptr) {}
CDirUndo::~CDirUndo() { FreeString(path); }

void CDirUndo::Set(const char* p) {
    FreeString(path);
    path = StrDup(p);
    size_t n = strlen(path);
    if (n && path[n - 1] == '\\') path[n - 1] = 0;
}

bool CDirUndo::Do() {
    if (InstallCancelled()) return false;
    char work[PATH_BUFFER];
    snprintf(work, sizeof work, "%s", path);
    if (CreateDirectoryTree(work)) return true;
    uint32_t error = KOsGetLastError();
    char format[256], text[PATH_BUFFER + 256];
    LoadResourceString(IDS_CREATE_DIR_FAILED, format, sizeof format);
    snprintf(text, sizeof text, format, path);
    ErrorDialog(IDD_ERROR, text, true, error, kDiskUndo, __LINE__);
    return false;
}

bool CDirUndo::Undo() {
    // Only an empty directory goes; one that holds anything stays.
    if (KOsPathKind(path) == 2) installCalls.removeDirectory(path);
    return true;
}

bool CDirUndo::Save(KOSFILE file) {
    return WriteDword(file, UNDO_KIND_DIR) && WriteBlock(file, path, static_cast<uint32_t>(strlen(path) + 1));
}

bool CDirUndo::Load(KOSFILE file) {
    void* data = nullptr;
    if (!ReadBlock(file, &data, nullptr)) return false;
    FreeString(path);
    path = static_cast<char*>(data);
    return true;
}

uint32_t CDirUndo::Size() { return 2 * ClusterSize(path[0]); }

bool CDirUndo::Check(bool) {
    SpaceAdd(path, Size());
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

bool AddFileBlockItems(IScriptParser* script, CUndo* undo) {
    // An archive block needs a directory part: a bare name would be made
    // relative to whatever directory is current, and so would its record.
    for (TFBlock* block = script->fileBlocks; block; block = block->next) {
        if ((block->flags & FF_CREATEZAF) && !strchr(block->destination, '\\')) {
            char text[PATH_BUFFER + 64];
            snprintf(text, sizeof text, "%s\n(the archive needs a full path)", block->destination);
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
            if (!PathAppend(source, entry->name, sizeof source)) return false;
            if (entry->flags & FF_INZAF) {
                undo->Add(NewFileItem(source, entry->name, block->destination, entry->flags));
            } else {
                char destination[PATH_BUFFER];
                snprintf(destination, sizeof destination, "%s", block->destination);
                if (!PathAppend(destination, entry->name, sizeof destination)) return false;
                undo->Add(NewFileItem(source, destination, nullptr, entry->flags));
            }
        }
    }
    return true;
}
