// CUndo, the record primitives, the install run's portable half (pre-check,
// progress arithmetic, worker, rollback), the space check and the uninstall
// data file. The dialog and the thread are in undo_win.cpp.
#include "setup/install/undo.h"

#include <cctype>
#include <cstring>
#include <string>

#include "kelda/core/klock.h"
#include "kelda/core/kmem.h"
#include "setup/base/errors.h"
#include "setup/base/state.h"
#include "setup/base/resource.h"
#include "setup/install/disk_undo.h"
#include "setup/install/file_util.h"
#include "setup/install/install_journal.h"
#include "setup/install/install_log.h"
#include "setup/install/link_undo.h"
#include "setup/install/regundo.h"
#include "setup/install/seams.h"
#include "setup/install/uninst_entry.h"
#include "setup/install/install_plan.h"
#include "uninst/uninst_check.h"

static const char kDiskUndo[] = "DiskUndo";

const char uninstallHeader[UNINSTALL_HEADER_SIZE] = {
    'K', 'o', 'r', 'v', 'a', 'n', 'i', 't', 'h', ' ', 'U', 'n', 'i', 'n', 's', 't',
    'a', 'l', 'l', ' ', 'D', 'a', 't', 'a', ' ', 'F', 'i', 'l', 'e', 0x1A, 0x00};

// ---- CUndo ----

static UNDO* NewNode(CUndoItem* item) {
    UNDO* node = static_cast<UNDO*>(KMemAlloc(sizeof(UNDO), kDiskUndo, __LINE__, 0));
    node->next = node->previous = nullptr;
    node->item = item;
    return node;
}

static void FreeNodes(UNDO* node) {
    while (node) {
        UNDO* next = node->next;
        delete node->item;
        KMemFree(node, kDiskUndo, __LINE__, 0);
        node = next;
    }
}

CUndo::CUndo() : pending(nullptr), pendingLast(nullptr), done(nullptr) {}

CUndo::~CUndo() {
    FreeNodes(pending);
    FreeNodes(done);
}

void CUndo::ClearDone() {
    FreeNodes(done);
    done = nullptr;
}

void CUndo::Add(CUndoItem* item) {
    ClearDone();
    UNDO* node = NewNode(item);
    node->previous = pendingLast;
    if (pendingLast) pendingLast->next = node;
    else pending = node;
    pendingLast = node;
}

int CUndo::DoNext() {
    UNDO* node = pending;
    if (!node) return 0;
    pending = node->next;
    if (pending) pending->previous = nullptr;
    else pendingLast = nullptr;
    // In the done list before Do runs, so a step that fails halfway is
    // taken back by the rollback.
    node->previous = nullptr;
    node->next = done;
    if (done) done->previous = node;
    done = node;
    InstallLogNote note = InstallLogBeforeDo(node->item);
    bool ok = node->item->Do();
    InstallLogAfterDo(node->item, note, ok);
    return ok ? 2 : 1;
}

int CUndo::UndoLast() {
    UNDO* node = done;
    if (!node) return 0;
    done = node->next;
    if (done) done->previous = nullptr;
    node->previous = nullptr;
    node->next = pending;
    if (pending) pending->previous = node;
    else pendingLast = node;
    pending = node;
    bool ok = node->item->Undo();
    InstallLogAfterUndo(node->item, ok);
    return ok ? 2 : 1;
}

bool CUndo::CheckAll(bool interactive) {
    SpaceReset();
    for (UNDO* node = pending; node; node = node->next) {
        if (!node->item->Check(interactive)) return false;
    }
    return SpaceCheck(interactive);
}

uint32_t CUndo::TotalSize() {
    uint32_t total = 0;
    for (UNDO* node = pending; node; node = node->next) total += node->item->Size();
    return total;
}

uint32_t CUndo::InstalledSize() {
    uint32_t total = 0;
    for (UNDO* node = pending; node; node = node->next) total += node->item->InstalledSize();
    return total;
}

bool CUndo::SaveAll(KOSFILE file) {
    UNDO* last = done;
    while (last && last->next) last = last->next;
    for (UNDO* node = last; node; node = node->previous) {
        if (!node->item->Save(file)) return false;
    }
    return true;
}

void CUndo::CommitAll() {
    for (UNDO* node = done; node; node = node->next) node->item->Commit();
}

CUndoItem* CUndo::TakePending() {
    UNDO* node = pending;
    if (!node) return nullptr;
    pending = node->next;
    if (pending) pending->previous = nullptr;
    else pendingLast = nullptr;
    CUndoItem* item = node->item;
    KMemFree(node, kDiskUndo, __LINE__, 0);
    return item;
}

int CUndo::PendingCount() const {
    int n = 0;
    for (UNDO* node = pending; node; node = node->next) ++n;
    return n;
}

int CUndo::DoneCount() const {
    int n = 0;
    for (UNDO* node = done; node; node = node->next) ++n;
    return n;
}

CUndoItem* CUndo::PendingAt(int index) const {
    for (UNDO* node = pending; node; node = node->next, --index) {
        if (index == 0) return node->item;
    }
    return nullptr;
}

// ---- Record primitives ----

static bool WriteAll(KOSFILE file, const void* data, uint32_t length) {
    uint32_t written = 0;
    return KOsFileWrite(file, data, length, &written) && written == length;
}

bool WriteDword(KOSFILE file, uint32_t value) {
    if (file == KOS_INVALID_FILE || file == 0) {
        KOsSetLastError(87);
        return false;
    }
    unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    return WriteAll(file, bytes, 4);
}

bool WriteBlock(KOSFILE file, const void* data, uint32_t length) {
    // A block of no bytes is written as its length alone, so that an empty
    // binary value can be recorded.
    if (file == KOS_INVALID_FILE || file == 0 || (!data && length)) {
        KOsSetLastError(87);
        return false;
    }
    if (!WriteDword(file, length)) return false;
    return length == 0 || WriteAll(file, data, length);
}

bool ReadDword(KOSFILE file, uint32_t* value) {
    unsigned char bytes[4];
    uint32_t got = 0;
    if (!KOsFileRead(file, bytes, 4, &got)) {
        ErrorDialog(IDD_ERROR, nullptr, true, KOsGetLastError(), kDiskUndo, __LINE__);
        return false;
    }
    if (got == 0) KOsSetLastError(38);
    if (got != 4) return false;
    if (value) *value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

bool ReadBlock(KOSFILE file, void** data, uint32_t* length) {
    uint32_t n = 0;
    if (!data || !ReadDword(file, &n)) return false;
    if (n >= UNDO_BLOCK_LIMIT) {
        KOsSetLastError(13);
        return false;
    }
    char* buffer = static_cast<char*>(KMemAlloc(n + 1, kDiskUndo, __LINE__, 0));
    uint32_t got = 0;
    if (n && (!KOsFileRead(file, buffer, n, &got) || got != n)) {
        if (got != n) KOsSetLastError(38);
        KMemFree(buffer, kDiskUndo, __LINE__, 0);
        return false;
    }
    buffer[n] = 0;
    *data = buffer;
    if (length) *length = n;
    return true;
}

// ---- Platform ----

InstallSeams installSeams = {nullptr, {}, nullptr, nullptr};

bool InstallPlatform(uint32_t* platformId) {
    if (installSeams.platform) return installSeams.platform(platformId);
    return GetWindowsVersion(platformId, nullptr, nullptr);
}

// ---- Run state ----

static volatile int32_t cancelFlag = 0;
static volatile int32_t progressShown = 0;
static CUndo* runList = nullptr;

bool InstallCancelled() { return cancelFlag != 0; }
void SetInstallCancelled(bool on) { cancelFlag = on ? 1 : 0; }
bool ProgressShown() { return progressShown != 0; }

void CancelInstall() {
    cancelFlag = 1;
    MessageBoxResText(IDS_CANCEL_CAPTION, IDS_CANCEL_TEXT, nullptr);
}

void InstallRunBegin() {
    cancelFlag = 0;
    progressShown = 1;
}

void InstallRunEnd() { progressShown = 0; }

// ---- Progress ----
//
// The worker only counts: bytes into the two bars' tick positions and the
// current task's text into a buffer. The dialog reads them on a timer
// (ProgressRead), so the cost of the display does not grow with the number
// of pieces copied. Ticks are stored with interlocked writes and only when
// they change; the text and its serial are guarded by a lock.

static uint64_t overallStep = 1, overallBytes = 0;
static uint64_t fileStep = 1, fileBytes = 0;
static volatile int32_t shownTicks[2] = {0, 0};
static KLAZYLOCK textLock;
static char taskText[PROGRESS_TEXT_SIZE];
static uint32_t taskSerial = 0;

static uint32_t TicksOf(uint64_t bytes, uint64_t step) {
    uint64_t ticks = bytes / step;
    return ticks > PROGRESS_TICKS ? uint32_t(PROGRESS_TICKS) : static_cast<uint32_t>(ticks);
}

static void StoreTicks(int bar, uint32_t ticks) {
    int32_t value = static_cast<int32_t>(ticks);
    if (shownTicks[bar] != value) KOsInterlockedExchange(&shownTicks[bar], value);
}

static void SetTaskText(const char* text) {
    KLazyLockScope hold(&textLock);
    size_t n = strlen(text);
    if (n >= sizeof taskText) n = sizeof taskText - 1;
    memcpy(taskText, text, n);
    taskText[n] = 0;
    ++taskSerial;
}

void ProgressBeginRun(uint32_t totalBytes) {
    overallStep = totalBytes / PROGRESS_TICKS + 1;
    overallBytes = 0;
    fileStep = 1;
    fileBytes = 0;
    StoreTicks(0, 0);
    StoreTicks(1, 0);
}

void ProgressStartFile(const char* name, uint32_t size) {
    if (!progressShown) return;
    if (name) {
        char text[64];
        size_t n = strlen(name);
        if (n >= 50) {
            memcpy(text, name, 50);
            strcpy(text + 50, "...");
        } else {
            memcpy(text, name, n + 1);
        }
        SetTaskText(text);
    } else {
        char shortcuts[256];
        SetTaskText(LoadResourceString(IDS_ADDING_SHORTCUTS, shortcuts, sizeof shortcuts));
    }
    fileBytes = 0;
    fileStep = size / PROGRESS_TICKS + 1;
    StoreTicks(1, 0);
}

void ProgressAdvance(uint32_t bytes) {
    if (!progressShown) return;
    overallBytes += bytes;
    fileBytes += bytes;
    StoreTicks(0, TicksOf(overallBytes, overallStep));
    StoreTicks(1, TicksOf(fileBytes, fileStep));
}

bool ProgressRead(ProgressView* view) {
    view->overallTicks = static_cast<uint32_t>(shownTicks[0]);
    view->fileTicks = static_cast<uint32_t>(shownTicks[1]);
    KLazyLockScope hold(&textLock);
    if (view->textSerial == taskSerial) return false;
    view->textSerial = taskSerial;
    memcpy(view->text, taskText, sizeof taskText);
    return true;
}

bool InstallWorker() {
    int r = 0;
    while (!cancelFlag) {
        r = runList->DoNext();
        if (r != 2) break;
    }
    if (!cancelFlag && r != 1) return true;
    if (cancelFlag) InstallLog("cancelled");
    RollBackList(runList);
    return false;
}

bool RunInstall(CUndo* undo, const char* journalFor, const char* scope) {
    ClusterSizeForget();
    RestartFilesReset();
    if (!undo->CheckAll(true)) return false;
    // The journal beside the uninstall data file, once the checks have
    // passed: every change is noted before it is made, so that an
    // installation ended at any moment is taken back at the next start.
    if (journalFor && !JournalBegin(journalFor, scope)) {
        ErrorDialog(IDD_ERROR, JournalPathFor(journalFor).c_str(), true, KOsGetLastError(), kDiskUndo, __LINE__);
        return false;
    }
    runList = undo;
    ProgressBeginRun(undo->TotalSize());
    bool ok = OsRunProgress();
    runList = nullptr;
    return ok;
}

void RollBackList(CUndo* undo) {
    // A failing Undo has shown its own message; the rollback goes on.
    while (undo->UndoLast() != 0) {
    }
}

void RollBackAll(InstallPlan* script) { RollBackList(&script->undoList); }

bool BuildInstallItems(InstallPlan* script, CUndo* undo) {
    if (!AddFileBlockItems(script, undo)) return false;
    if (!AddSharedFileItems(script, undo)) return false;
    AddRegistryBlockItems(script, undo);
    AddLinkItems(script, undo);
    AddUninstallerItems(script, undo);
    return true;
}

// After a rollback: the journal goes, unless a file could not be put back
// (its kept copy stays, named by the journal, for the next start).
static void EndRolledBack() {
    if (RestoreFailed()) JournalAbandon();
    else JournalEnd(true);
}

bool CompleteInstall(InstallPlan* script) {
    std::string scope = JournalScopeFor(script);
    if (!RunInstall(&script->undoList, script->uninstallFile, scope.c_str())) {
        EndRolledBack();
        return false;
    }
    if (!WriteUninstallData(&script->undoList, script->uninstallFile)) {
        RollBackAll(script);
        EndRolledBack();
        MessageBoxResText(IDS_ERROR, IDS_INSTALL_FAILED, nullptr);
        return false;
    }
    if (script->uninstallFile) InstallLog((std::string("uninstall data: ") + script->uninstallFile).c_str());
    script->undoList.CommitAll();
    JournalEnd(false);
    // Files that were in use are replaced at the restart: the user is told.
    if (!RestartFiles().empty()) {
        char caption[260], text[1024];
        LoadResourceString(IDS_JOURNAL_CAPTION, caption, sizeof caption);
        LoadResourceString(IDS_RESTART_COMPLETES, text, sizeof text);
        ShowMessage(caption, nullptr, "%s", text);
    }
    return true;
}

static bool progressHidden = false;
void SetProgressHidden(bool hidden) { progressHidden = hidden; }
bool ProgressHidden() { return progressHidden; }

bool RunInstallWithoutDialog() {
    InstallRunBegin();
    bool ok = InstallWorker();
    // What IDD_PROGRESS shows when the worker reports a rollback.
    if (!ok) MessageBoxResText(IDS_CANCEL_CAPTION, IDS_CANCEL_TEXT, nullptr);
    InstallRunEnd();
    return ok;
}

bool PerformInstall(InstallPlan* script) {
    if (!DowngradeAccepted(script)) return false;
    if (!BuildInstallItems(script, &script->undoList)) return false;
    return CompleteInstall(script);
}

// ---- Space ----

// 64-bit, so that a need above 2 GB is still checked.
static int64_t spaceCounters[26];

void SpaceReset() { memset(spaceCounters, 0, sizeof spaceCounters); }

void SpaceAdd(const char* path, uint32_t bytes) {
    // Only a path with a drive ("X:...") is charged: a relative path
    // ("maps\x") or a network path names no drive of its own.
    if (!path || path[1] != ':') return;
    int c = tolower(static_cast<unsigned char>(path[0]));
    if (c >= 'a' && c <= 'z') spaceCounters[c - 'a'] += bytes;
}

int64_t SpaceCounter(char letter) {
    int c = tolower(static_cast<unsigned char>(letter));
    return c >= 'a' && c <= 'z' ? spaceCounters[c - 'a'] : 0;
}

uint32_t SpaceNeedKilobytes(uint64_t bytes) { return static_cast<uint32_t>(bytes / 1024 + 1); }

// Cluster sizes are asked once per drive and kept for the run (every item's
// Size asks, twice per run): 0 not asked, else the answer + 1 (1: the query
// failed, the size counts as 0).
static uint32_t clusterAnswers[26];

void ClusterSizeForget() { memset(clusterAnswers, 0, sizeof clusterAnswers); }

uint32_t ClusterSize(char letter) {
    int c = tolower(static_cast<unsigned char>(letter));
    uint32_t bytes = 0;
    if (c < 'a' || c > 'z') return OsDriveClusterBytes(letter, &bytes) ? bytes : 0;
    uint32_t& answer = clusterAnswers[c - 'a'];
    if (answer == 0) answer = (OsDriveClusterBytes(letter, &bytes) ? bytes : 0) + 1;
    return answer - 1;
}

uint32_t FreeKilobytesFrom(double freeBytes, bool haveVersion, uint32_t platformId) {
    double kb = freeBytes / 1024.0;
    // The Windows 95 family cannot report more than 2 GB: a drive at that
    // limit may have any amount free.
    if (kb >= 2097151.0 && haveVersion && platformId == 1) return FREE_KB_WIN95_LARGE;
    if (kb > 4294967292.0) return FREE_KB_HUGE;
    return static_cast<uint32_t>(kb);
}

uint32_t FreeKilobytes(char letter) {
    double bytes = 0;
    if (!OsDriveFreeBytes(letter, &bytes)) return FREE_KB_FAILED;
    uint32_t platform = 0;
    bool have = InstallPlatform(&platform);
    return FreeKilobytesFrom(bytes, have, platform);
}

bool SpaceCheck(bool interactive) {
    for (int i = 0; i < 26; ++i) {
        if (spaceCounters[i] <= 0) continue;
        char letter = static_cast<char>('A' + i);
        uint32_t need = SpaceNeedKilobytes(static_cast<uint64_t>(spaceCounters[i]));
        uint32_t free = FreeKilobytes(letter);
        if (free == FREE_KB_FAILED) return false;
        if (free == FREE_KB_WIN95_LARGE || free == FREE_KB_HUGE) continue;
        if (need > free) {
            if (interactive) ShowDiskSpaceDialog(letter, need, free);
            return false;
        }
    }
    return true;
}

// ---- Uninstall data file ----

// 1 the file starts with the header, 0 it does not, -1 it cannot be read.
static int HeaderOf(const char* path) {
    KOSFILE file = KOsFileOpen(path, KOS_FILE_READ, KOS_OPEN_EXISTING, 0);
    if (file == KOS_INVALID_FILE) return -1;
    char header[UNINSTALL_HEADER_SIZE];
    uint32_t got = 0;
    bool read = KOsFileRead(file, header, sizeof header, &got);
    KOsFileClose(file);
    if (!read) return -1;
    return got == sizeof header && memcmp(header, uninstallHeader, sizeof header) == 0 ? 1 : 0;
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
            bool header = content.size() >= sizeof uninstallHeader &&
                          memcmp(content.data(), uninstallHeader, sizeof uninstallHeader) == 0;
            appending = header && UninstCheckCompare(content.data(), content.size(),
                                                     stored == 1 ? &oldCheck : nullptr) == UNINST_END;
            refused = header && !appending;
            if (!appending) ok = KOsFileSeek(file, 0, KOS_SEEK_SET, nullptr) && KOsFileSetEnd(file);
        }
    }
    uint64_t end = 0;
    if (ok) ok = appending ? KOsFileSeek(file, 0, KOS_SEEK_END, &end) : WriteAll(file, uninstallHeader, sizeof uninstallHeader);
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
