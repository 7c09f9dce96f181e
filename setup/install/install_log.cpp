// The install run's log (install_log.h): each item described by its kind.
#include "setup/install/install_log.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "kelda/core/os.h"
#include "setup/install/disk_undo.h"
#include "setup/install/link_undo.h"
#include "setup/install/reg_helpers.h"
#include "setup/install/regundo.h"
#include "setup/install/uninst_entry.h"

namespace {
InstallLogSink logSink = nullptr;
// Folder and key items whose target was there before: their Undo leaves it,
// so the rollback does not name them.
std::set<CUndoItem*> foundThere;

std::string KeyPath(uint32_t root, const char* key) {
    const char* r = RegRootName(root);
    return std::string(r ? r : "?") + "\\" + (key ? key : "");
}

// "kind: what" of an item, or empty for an item of no kind known here.
std::string Describe(CUndoItem* item) {
    if (auto* f = dynamic_cast<CFileUndo*>(item)) return std::string("file: ") + (f->destination ? f->destination : "");
    if (auto* d = dynamic_cast<CDirUndo*>(item)) return std::string("folder: ") + (d->path ? d->path : "");
    if (auto* s = dynamic_cast<CSharedFileUndo*>(item)) return std::string("shared count: ") + (s->name ? s->name : "");
    if (auto* v = dynamic_cast<CRegValueUndo*>(item))
        return "value: " + KeyPath(v->root, v->key) + "\\" + (v->name && *v->name ? v->name : "(default)");
    if (auto* k = dynamic_cast<CRegKeyUndo*>(item)) return "key: " + KeyPath(k->root, k->key);
    if (auto* l = dynamic_cast<CLinkUndo*>(item)) return std::string("shortcut: ") + (l->linkPath ? l->linkPath : "");
    return std::string();
}

bool Existed(CUndoItem* item) {
    if (auto* f = dynamic_cast<CFileUndo*>(item)) return f->destination && KOsPathKind(f->destination) == 1;
    if (auto* d = dynamic_cast<CDirUndo*>(item)) return d->path && KOsPathKind(d->path) == 2;
    if (dynamic_cast<CSharedFileUndo*>(item)) return false;
    if (auto* v = dynamic_cast<CRegValueUndo*>(item)) return RegValueExists(v->root, v->key, v->name ? v->name : "");
    if (auto* k = dynamic_cast<CRegKeyUndo*>(item)) return RegKeyExists(k->root, k->key);
    if (auto* l = dynamic_cast<CLinkUndo*>(item)) return l->linkPath && KOsPathKind(l->linkPath) == 1;
    return false;
}

std::string FileSize(const char* path) {
    KOSFILE f = KOsFileOpen(path, KOS_FILE_READ, KOS_OPEN_EXISTING, 0);
    if (f == KOS_INVALID_FILE) return std::string();
    uint64_t size = 0;
    bool ok = KOsFileSize(f, &size);
    KOsFileClose(f);
    return ok ? " (" + std::to_string(size) + " bytes)" : std::string();
}

// The line for a done item: made or replaced, with what only it knows.
std::string DoneLine(CUndoItem* item, bool existed) {
    if (auto* f = dynamic_cast<CFileUndo*>(item)) {
        std::string size = f->destination ? FileSize(f->destination) : std::string();
        return std::string(existed ? "file replaced: " : "file: ") + (f->destination ? f->destination : "") + size;
    }
    if (dynamic_cast<CDirUndo*>(item) || dynamic_cast<CRegKeyUndo*>(item))
        return existed ? std::string() : Describe(item);  // one that was there is not ours
    if (auto* s = dynamic_cast<CSharedFileUndo*>(item)) {
        uint32_t count = 0;
        if (s->data && s->size == 4) memcpy(&count, s->data, 4);
        return Describe(item) + " = " + std::to_string(count);
    }
    if (dynamic_cast<CRegValueUndo*>(item)) {
        std::string d = Describe(item);
        return existed ? "value replaced: " + d.substr(7) : d;
    }
    if (auto* l = dynamic_cast<CLinkUndo*>(item)) {
        std::string line = std::string(existed ? "shortcut replaced: " : "shortcut: ") + (l->linkPath ? l->linkPath : "");
        if (l->target) line += std::string(" -> ") + l->target;
        if (l->arguments && *l->arguments) line += std::string(" ") + l->arguments;
        return line;
    }
    return std::string();
}
}  // namespace

void SetInstallLogSink(InstallLogSink sink) { logSink = sink; }
bool InstallLogging() { return logSink != nullptr; }

void InstallLog(const char* line) {
    if (logSink && line && *line) logSink(line);
}

InstallLogNote InstallLogBeforeDo(CUndoItem* item) {
    InstallLogNote note;
    if (!logSink) return note;
    uint32_t error = KOsGetLastError();
    note.existed = Existed(item);
    KOsSetLastError(error);
    return note;
}

void InstallLogAfterDo(CUndoItem* item, const InstallLogNote& note, bool ok) {
    if (!logSink) return;
    uint32_t error = KOsGetLastError();
    bool folderOrKey = dynamic_cast<CDirUndo*>(item) || dynamic_cast<CRegKeyUndo*>(item);
    if (folderOrKey && note.existed) foundThere.insert(item);
    else foundThere.erase(item);
    std::string line = ok ? DoneLine(item, note.existed) : "failed: " + Describe(item);
    if (!ok && error) line += " (error " + std::to_string(error) + ")";
    InstallLog(line.c_str());
    KOsSetLastError(error);
}

void InstallLogAfterUndo(CUndoItem* item, bool ok) {
    if (!logSink) return;
    uint32_t error = KOsGetLastError();
    if (foundThere.erase(item)) return;
    std::string what = Describe(item);
    if (!what.empty()) InstallLog(((ok ? "taken back: " : "not taken back: ") + what).c_str());
    KOsSetLastError(error);
}
