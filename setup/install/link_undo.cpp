// LinkUndo: shortcuts in the start menu. A shortcut that exists already is
// kept as a copy and put back by Undo.
#include "setup/install/link_undo.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/install/disk_undo.h"
#include "setup/install/file_util.h"
#include "setup/install/install_os.h"
#include "setup/install/install_plan.h"
#include "setup/install/install_run.h"
#include "setup/install/uninst_writer.h"

static const char kLinkUndo[] = "LinkUndo";

static bool IsBatchFile(const char* target) {
    const char* dot = strrchr(target, '.');
    if (!dot) return false;
    const char* ext = dot + 1;
    return strlen(ext) == 3 && tolower(static_cast<unsigned char>(ext[0])) == 'b' &&
           tolower(static_cast<unsigned char>(ext[1])) == 'a' && tolower(static_cast<unsigned char>(ext[2])) == 't';
}

CLinkUndo::CLinkUndo() : linkPath(nullptr), target(nullptr), arguments(nullptr), keptCopy(nullptr), written(false) {}

CLinkUndo::~CLinkUndo() {
    FreeString(linkPath);
    FreeString(target);
    FreeString(arguments);
    FreeString(keptCopy);
}

void CLinkUndo::SetLink(const char* path, const char* t, const char* a) {
    FreeString(linkPath);
    FreeString(target);
    FreeString(arguments);
    const char* ext = ".lnk";
    if (IsBatchFile(t)) {
        uint32_t platform = 0;
        if (!InstallPlatform(&platform)) {
            ErrorDialog(IDD_ERROR, nullptr, true, KOsGetLastError(), kLinkUndo, __LINE__);
            ext = ".pif";
        } else if (platform != 2) {
            ext = ".pif";
        }
    }
    linkPath = StrConcat3(path, ext, nullptr);
    target = StrDup(t);
    arguments = StrDup(a ? a : "");
}

bool CreateShortcut(InstallRun& run, const char* link, const char* t, const char* a) {
    if (!link || !t) {
        KOsSetLastError(87);
        return false;
    }
    uint32_t cluster = ClusterSize(link[0]);
    run.progress.StartFile(nullptr, cluster);
    char workingDir[PATH_BUFFER];
    workingDir[0] = 0;
    const char* last = strrchr(t, '\\');
    if (last) {
        size_t n = static_cast<size_t>(last - t);
        if (n >= sizeof workingDir) n = sizeof workingDir - 1;
        memcpy(workingDir, t, n);
        workingDir[n] = 0;
    }
    if (!installCalls.writeShortcut(link, t, a ? a : "", last ? workingDir : nullptr)) return false;
    run.progress.Advance(cluster);
    return true;
}

bool CLinkUndo::Do(InstallRun& run) {
    if (run.Cancelled()) return false;
    // A shortcut that is there is kept first; one that cannot be kept (or
    // cannot be looked at) is never written.
    int kind = PathFound(linkPath);
    if (kind < 0) {
        ErrorDialog(IDD_ERROR, linkPath, true, KOsGetLastError(), kLinkUndo, __LINE__);
        return false;
    }
    if (!keptCopy && kind == 1) {
        keptCopy = KeepCopy(run, linkPath);
        if (!keptCopy) {
            ErrorDialog(IDD_ERROR, linkPath, true, KOsGetLastError(), kLinkUndo, __LINE__);
            return false;
        }
    }
    if (kind == 0 && !run.journal.NewFile(linkPath)) {
        ErrorDialog(IDD_ERROR, linkPath, true, KOsGetLastError(), kLinkUndo, __LINE__);
        return false;
    }
    written = true;
    if (CreateShortcut(run, linkPath, target, arguments)) return true;
    uint32_t error = KOsGetLastError();
    char format[256], text[2 * PATH_BUFFER + 256];
    LoadResourceString(IDS_CREATE_LINK_FAILED, format, sizeof format);
    snprintf(text, sizeof text, format, target, linkPath);
    ErrorDialog(IDD_ERROR, text, true, error, kLinkUndo, __LINE__);
    return false;
}

bool CLinkUndo::Undo(InstallRun&) {
    if (!written) return true;
    if (keptCopy) {
        if (!RestoreCopy(keptCopy, linkPath)) {
            ErrorDialog(IDD_ABORT_ERROR, linkPath, true, KOsGetLastError(), kLinkUndo, __LINE__);
            return false;
        }
        keptCopy = nullptr;
        written = false;
        return true;
    }
    if (KOsPathKind(linkPath) != 1) return true;
    if (!KOsFileDelete(linkPath)) {
        ErrorDialog(IDD_ABORT_ERROR, linkPath, true, KOsGetLastError(), kLinkUndo, __LINE__);
        return false;
    }
    written = false;
    return true;
}

void CLinkUndo::Commit() {
    DropCopy(keptCopy);
    keptCopy = nullptr;
}

bool CLinkUndo::Save(KOSFILE file) {
    UninstRecord r;
    r.kind = UNINST_LINK;
    r.path = linkPath;
    return WriteRecord(file, r);
}

uint32_t CLinkUndo::Size() { return static_cast<uint32_t>(strlen(linkPath)) + 2 * ClusterSize(linkPath[0]); }

bool CLinkUndo::Check(InstallRun& run, bool) {
    run.space.Add(linkPath, Size());
    // Room for the copy of a shortcut that is replaced.
    uint32_t n = 0;
    if (KOsPathKind(linkPath) == 1 && DiskFileSize(linkPath, &n)) run.space.Add(linkPath, n + ClusterSize(linkPath[0]));
    return true;
}

bool AddLinkItems(const InstallPlan* script, CUndo* undo) {
    for (TLink* link = script->links; link; link = link->next) {
        const char* last = strrchr(link->link, '\\');
        if (last) {
            char dir[PATH_BUFFER];
            size_t n = static_cast<size_t>(last - link->link);
            if (n >= sizeof dir) n = sizeof dir - 1;
            memcpy(dir, link->link, n);
            dir[n] = 0;
            AddDirItems(undo, dir);
        }
        CLinkUndo* item = new CLinkUndo;
        item->SetLink(link->link, link->target, link->arguments);
        undo->Add(item);
    }
    return true;
}
