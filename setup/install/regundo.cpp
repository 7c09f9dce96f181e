// regundo: registry keys that the installation creates, and the values it
// sets. Only keys that do not exist yet are recorded (outermost first); a
// value that existed before keeps its type and data in the item and gets
// them back on Undo.
#include "setup/install/regundo.h"

#include <cstdio>
#include <cstring>

#include "kelda/core/kmem.h"
#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/install/file_util.h"
#include "setup/install/install_os.h"
#include "setup/install/reg_helpers.h"
#include "setup/install/reg_platform.h"
#include "setup/install/install_plan.h"
#include "setup/install/install_run.h"
#include "setup/install/uninst_writer.h"

static const char kRegUndo[] = "regundo";

static void* CopyBytes(const void* data, uint32_t size) {
    if (!data || !size) return nullptr;
    void* copy = KMemAlloc(size, kRegUndo, __LINE__, 0);
    memcpy(copy, data, size);
    return copy;
}

static void FreeBytes(void* p) {
    if (p) KMemFree(p, kRegUndo, __LINE__, 0);
}

// Twice the cluster size of the Windows directory's drive.
static char WindowsDrive() {
    char dir[PATH_BUFFER];
    return GetWindowsDir(dir, sizeof dir, false) ? dir[0] : 0;
}

static const char* RootText(uint32_t root) {
    const char* name = RegRootName(root);
    return name ? name : "";
}

// ---- CRegKeyUndo ----

CRegKeyUndo::CRegKeyUndo() : root(0), key(nullptr), flags(0), found(FOUND_UNKNOWN) {}
CRegKeyUndo::~CRegKeyUndo() { FreeString(key); }

void CRegKeyUndo::Set(uint32_t r, const char* k, uint32_t f) {
    FreeString(key);
    root = r;
    key = StrDup(k);
    flags = f;
}

static bool CreateKeyFailed(uint32_t root, const char* key, uint32_t error) {
    char text[4096];
    snprintf(text, sizeof text, "%s\\%s", RootText(root), key);
    ErrorDialog(IDD_CREATE_KEY_ERROR, text, true, error, kRegUndo, __LINE__);
    return false;
}

bool CRegKeyUndo::Do(InstallRun& run) {
    if (run.Cancelled()) return false;
    // Whether the key is there: one that was is never removed by Undo.
    REGKEY there = RegOpenRead(root, key);
    if (there) {
        RegClose(there);
        found = FOUND_EXISTED;
        return true;
    }
    if (KOsGetLastError() != 2) return CreateKeyFailed(root, key, KOsGetLastError());
    found = FOUND_ABSENT;
    if (flags & RF_CREATED) return true;
    if (!run.journal.NewKey(root, key, flags)) return CreateKeyFailed(root, key, KOsGetLastError());
    REGKEY opened = RegCreate(root, key);
    if (opened && RegClose(opened)) return true;
    return CreateKeyFailed(root, key, KOsGetLastError());
}

bool CRegKeyUndo::Undo(InstallRun&) {
    if (flags & RF_PERSISTENT) return true;
    if (found != FOUND_ABSENT) return true;
    found = FOUND_UNKNOWN;
    return (flags & RF_KILLSUB) ? RegDeleteTree(root, key) : RegDeleteEmptyKey(root, key);
}

bool CRegKeyUndo::Save(KOSFILE file) {
    // A key that was there already is not the installation's to remove; a
    // created entry is recorded as the script has it (the script says the
    // product makes that key, so its removal is the product's).
    if (found == FOUND_EXISTED && !(flags & RF_CREATED)) return true;
    UninstRecord r;
    r.kind = UNINST_KEY;
    r.root = root;
    r.path = key;
    r.flags = flags;
    return WriteRecord(file, r);
}

uint32_t CRegKeyUndo::Size() { return 2 * ClusterSize(WindowsDrive()); }

bool CRegKeyUndo::Check(InstallRun& run, bool) {
    char drive[2] = {WindowsDrive(), 0};
    run.space.Add(drive, Size());
    return true;
}

// ---- CRegValueUndo ----

CRegValueUndo::CRegValueUndo()
    : root(0), key(nullptr), name(nullptr), type(0), size(0), data(nullptr), touched(false), hadOld(false),
      oldType(0), oldSize(0), oldData(nullptr) {}

CRegValueUndo::~CRegValueUndo() {
    FreeString(key);
    FreeString(name);
    FreeBytes(data);
    FreeBytes(oldData);
}

void CRegValueUndo::Set(uint32_t r, const char* k, const char* n, uint32_t t, const void* d, uint32_t binarySize) {
    FreeString(key);
    FreeString(name);
    FreeBytes(data);
    root = r;
    key = StrDup(k);
    name = StrDup(n ? n : "");
    type = t;
    switch (t) {
    case REGTYPE_DWORD: size = 4; break;
    case REGTYPE_SZ: size = d ? static_cast<uint32_t>(strlen(static_cast<const char*>(d)) + 1) : 0; break;
    case REGTYPE_MULTI_SZ: size = d ? MultiSzLength(static_cast<const char*>(d)) + 1 : 0; break;
    case REGTYPE_BINARY: size = binarySize; break;
    default: size = 0; break;
    }
    data = CopyBytes(d, size);
}

bool CRegValueUndo::Do(InstallRun& run) {
    if (run.Cancelled()) return false;
    REGKEY opened = RegOpen(root, key);
    bool ok = opened != nullptr;
    if (ok && !hadOld) {
        // Remember a value that is there now, of any size, to put it back
        // on Undo; a value that cannot be read is not replaced.
        uint32_t t = 0, n = 0;
        if (RegGetValue(opened, name, &t, nullptr, &n)) {
            void* buffer = KMemAlloc(n ? n : 1, kRegUndo, __LINE__, 0);
            ok = RegGetValue(opened, name, &t, buffer, &n);
            if (ok) {
                hadOld = true;
                oldType = t;
                oldSize = n;
                oldData = CopyBytes(buffer, n);
            }
            FreeBytes(buffer);
        } else {
            ok = KOsGetLastError() == 2;
        }
    }
    ok = ok && run.journal.Value(root, key, name, hadOld, oldType, oldData, oldSize);
    if (ok) touched = true;
    ok = ok && RegSetValue(opened, name, type, data, size);
    uint32_t error = KOsGetLastError();
    if (opened) ok = RegClose(opened) && ok;
    if (ok) return true;
    char text[4096];
    snprintf(text, sizeof text, "%s\\%s:%s", RootText(root), key, name);
    ErrorDialog(IDD_CREATE_KEY_ERROR, text, true, error, kRegUndo, __LINE__);
    return false;
}

bool CRegValueUndo::Undo(InstallRun&) {
    if (!touched) return true;
    REGKEY opened = RegOpen(root, key);
    if (!opened) return true;
    bool ok;
    if (hadOld) {
        ok = installCalls.regSet(opened, name, oldType, oldData, oldSize);
        if (ok) {
            hadOld = false;
            FreeBytes(oldData);
            oldData = nullptr;
        }
    } else {
        ok = RegDeleteValue(opened, name) || KOsGetLastError() == 2;
    }
    if (ok) touched = false;
    return RegClose(opened) && ok;
}

void CRegValueUndo::Commit() {
    hadOld = false;
    FreeBytes(oldData);
    oldData = nullptr;
}

bool CRegValueUndo::Save(KOSFILE file) {
    UninstRecord r;
    r.kind = UNINST_VALUE;
    r.root = root;
    r.path = key;
    r.name = name;
    r.type = type;
    if (size) r.data.assign(static_cast<const char*>(data), size);
    return WriteRecord(file, r);
}

uint32_t CRegValueUndo::Size() { return size + 2 * ClusterSize(WindowsDrive()); }

bool CRegValueUndo::Check(InstallRun& run, bool) {
    char drive[2] = {WindowsDrive(), 0};
    run.space.Add(drive, Size());
    return true;
}

// ---- Builders ----

void AddKeyItems(CUndo* undo, uint32_t root, const char* key, uint32_t flags) {
    if (!(flags & RF_CREATED)) {
        if (RegKeyExists(root, key)) return;
        // A key without a backslash sits right below the root: it has no
        // parent to record, and only the key itself gets an item.
        const char* last = strrchr(key, '\\');
        if (last) {
            char parent[4096];
            size_t n = static_cast<size_t>(last - key);
            if (n >= sizeof parent) n = sizeof parent - 1;
            memcpy(parent, key, n);
            parent[n] = 0;
            AddKeyItems(undo, root, parent, flags & ~RF_KILLSUB);
        }
    }
    CRegKeyUndo* item = new CRegKeyUndo;
    item->Set(root, key, flags);
    undo->Add(item);
}

bool AddRegistryBlockItems(const InstallPlan* script, CUndo* undo) {
    for (TRBlock* block = script->regBlocks; block; block = block->next) {
        AddKeyItems(undo, block->root, block->key, block->flags);
        for (TRValue* value = block->values; value; value = value->next) {
            CRegValueUndo* item = new CRegValueUndo;
            item->Set(block->root, block->key, value->name, value->type, value->data, value->size);
            undo->Add(item);
        }
    }
    return true;
}
