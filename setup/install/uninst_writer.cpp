// The uninstall data file's writer: WriteRecord over the shared encoder,
// WriteUninstallData (the append to a proven file, with its check)
// and IsUninstallDataFile.
#include "setup/install/uninst_writer.h"

#include <cstring>
#include <string>

#include "setup/base/state.h"
#include "setup/install/disk_undo.h"
#include "setup/install/file_util.h"
#include "setup/install/install_journal.h"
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
static bool NoteCheck(const char* path, bool existed, const std::string& old) {
    if (!RegKeyExists(REG_ROOT_LOCAL_MACHINE, uninstCheckKey) && !JournalNewKey(REG_ROOT_LOCAL_MACHINE, uninstCheckKey, 0))
        return false;
    return JournalValue(REG_ROOT_LOCAL_MACHINE, uninstCheckKey, path, existed, REGTYPE_SZ, old.c_str(),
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

bool WriteUninstallData(CUndo* undo, const char* path) {
    if (!path) {
        KOsSetLastError(87);
        return false;
    }
    // A file of that name is kept (whatever it holds) and put back when
    // anything fails, down to the final close; a new file is removed.
    int kind = PathFound(path);
    if (kind < 0) return false;
    if (kind == 0 && !JournalNewFile(path)) return false;
    char* kept = nullptr;
    if (kind == 1) {
        kept = KeepCopy(path);
        if (!kept) return false;
    }
    std::string oldCheck;
    int stored = StoredCheck(path, &oldCheck);
    if (stored < 0) {
        uint32_t error = KOsGetLastError();
        DropCopy(kept);
        KOsSetLastError(error);
        return false;
    }
    // The file is opened once and held (no other writer) while its content
    // is proven and extended: it is appended to only when it is the one this
    // setup wrote, its content matching the check in HKEY_LOCAL_MACHINE.
    // Any other (planted, changed, or from a setup that kept no check) is
    // not appended to: its kept copy stays beside it, and a new file begins.
    KOSFILE file = KOsFileOpen(path, KOS_FILE_READWRITE, kept ? KOS_OPEN_EXISTING : KOS_CREATE_ALWAYS, 0);
    bool ok = file != KOS_INVALID_FILE;
    std::string content;
    bool appending = false, refused = false;
    if (ok && kept) {
        ok = ReadWhole(file, &content);
        if (ok) {
            bool header = content.size() >= sizeof uninstHeader &&
                          memcmp(content.data(), uninstHeader, sizeof uninstHeader) == 0;
            appending = header && UninstCheckCompare(content.data(), content.size(),
                                                     stored == 1 ? &oldCheck : nullptr) == UNINST_END;
            refused = header && !appending;
            if (!appending) ok = KOsFileSeek(file, 0, KOS_SEEK_SET, nullptr) && KOsFileSetEnd(file);
        }
    }
    uint64_t end = 0;
    if (ok) ok = appending ? KOsFileSeek(file, 0, KOS_SEEK_END, &end) : WriteAll(file, uninstHeader, sizeof uninstHeader);
    ok = ok && undo->SaveAll(file);
    // The check of what the file now holds, read back through the handle
    // that kept every other writer out.
    ok = ok && ReadWhole(file, &content);
    uint32_t error = KOsGetLastError();
    if (file != KOS_INVALID_FILE) {
        bool closed = KOsFileClose(file);
        if (ok && !closed) error = KOsGetLastError();
        ok = ok && closed;
    }
    std::string check = UninstCheckOf(content.data(), content.size());
    // Announced in the journal first, so that an installation ended here
    // gets its old check back with its old file.
    bool checkSet = ok && NoteCheck(path, stored == 1, oldCheck) && SetCheck(path, &check);
    if (ok && !checkSet) {
        ok = false;
        error = KOsGetLastError();
    }
    // Once the journal's DONE is on the disk the installation stands: a
    // later start only removes the kept copies. A DONE that cannot be
    // written fails the write, so the file is put back like the rest.
    if (ok && !JournalDone()) {
        ok = false;
        error = KOsGetLastError();
    }
    if (ok) {
        if (refused) {
            // The refused file stays as it was, under the kept copy's name.
            LogNote(std::string("uninstall data file refused (") +
                    UninstErrorText(stored == 1 ? UNINST_E_CHECK : UNINST_E_UNCHECKED) + "): " + path +
                    " kept as " + kept + ", a new one begun");
            FreeString(kept);
        } else {
            DropCopy(kept);
        }
        return true;
    }
    if (checkSet) SetCheck(path, stored == 1 ? &oldCheck : nullptr);
    if (kept) {
        // A copy that cannot be put back stays beside the file.
        if (RestoreCopy(kept, path)) kept = nullptr;
        FreeString(kept);
    } else {
        KOsFileDelete(path);
    }
    KOsSetLastError(error ? error : 29);
    return false;
}
