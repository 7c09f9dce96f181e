// Shared system files counted, and the uninstaller's entry; see
// uninst_entry.h.
#include "setup/install/uninst_entry.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kelda/core/os.h"
#include "setup/base/errors.h"
#include "setup/base/errors_platform.h"
#include "setup/base/resource.h"
#include "setup/base/state.h"
#include "setup/install/disk_undo.h"
#include "setup/install/file_util.h"
#include "setup/install/reg_helpers.h"
#include "setup/install/install_plan.h"
#include "setup/install/install_run.h"

const char sharedDllsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
const char uninstallListKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const char uninstallerName[] = "KVOEUninst.exe";

CSharedFileUndo::CSharedFileUndo(const char* target) {
    uint32_t one = 1;
    Set(REG_ROOT_LOCAL_MACHINE, sharedDllsKey, target, REGTYPE_DWORD, &one, 4);
}

bool CSharedFileUndo::Do(InstallRun& run) {
    if (run.Cancelled()) return false;
    uint32_t count = 0;
    bool counted = false;
    if (REGKEY k = RegOpenRead(root, key)) {
        uint32_t type = 0, value = 0, n = 4;
        if (RegGetValue(k, name, &type, &value, &n) && type == REGTYPE_DWORD && n == 4) {
            count = value;
            counted = true;
        }
        RegClose(k);
    }
    // Absent counts 0; a library that is there all the same has an owner
    // that did not count it, who counts 1 (the system's rule).
    if (!counted) {
        int kind = PathFound(name);
        if (kind < 0) {
            ErrorDialog(IDD_ERROR, name, true, KOsGetLastError(), "uninst_entry", __LINE__);
            return false;
        }
        if (kind == 1) count = 1;
    }
    ++count;
    memcpy(data, &count, 4);
    return CRegValueUndo::Do(run);
}

bool AddSharedFileItems(const InstallPlan* script, CUndo* undo) {
    char system[PATH_BUFFER];
    bool keyAdded = false;
    for (TFBlock* b = script->fileBlocks; b; b = b->next) {
        if (b->flags & FF_CREATEZAF) continue;
        for (TFName* e = b->entries; e; e = e->next) {
            if (!(e->flags & FF_SYSTEM) || (e->flags & FF_INZAF)) continue;
            if (!GetSystemDir(system, sizeof system, false)) {
                MessageBoxResText(IDS_ERROR, IDS_NO_SYSTEM_DIR, nullptr);
                return false;
            }
            const char* slash = strrchr(e->name, '\\');
            std::string target = std::string(system) + "\\" + (slash ? slash + 1 : e->name);
            if (!keyAdded) AddKeyItems(undo, REG_ROOT_LOCAL_MACHINE, sharedDllsKey, 0);
            keyAdded = true;
            undo->Add(new CSharedFileUndo(target.c_str()));
        }
    }
    return true;
}

static void AddString(CUndo* undo, const std::string& key, const char* name, const std::string& text) {
    CRegValueUndo* v = new CRegValueUndo();
    v->Set(REG_ROOT_LOCAL_MACHINE, key.c_str(), name, REGTYPE_SZ, text.c_str(), 0);
    undo->Add(v);
}

static void AddNumber(CUndo* undo, const std::string& key, const char* name, uint32_t number) {
    CRegValueUndo* v = new CRegValueUndo();
    v->Set(REG_ROOT_LOCAL_MACHINE, key.c_str(), name, REGTYPE_DWORD, &number, 4);
    undo->Add(v);
}

bool AddUninstallerItems(const InstallPlan* script, CUndo* undo) {
    TUninstaller* u = script->uninstaller;
    if (!u || !script->uninstallFile) return true;
    const char* slash = strrchr(script->uninstallFile, '\\');
    if (!slash) return true;
    std::string dir(script->uninstallFile, static_cast<size_t>(slash - script->uninstallFile));
    std::string program = dir + "\\" + uninstallerName;
    AddDirItems(undo, dir.c_str());
    CFileUndo* file = new CFileUndo();
    file->Set(uninstallerName, program.c_str(), nullptr, FF_ARCHIVED);
    undo->Add(file);
    // Everything this installation puts on the disk, the uninstaller
    // included: what is installed now, not what was missing before.
    uint32_t kilobytes = undo->InstalledSize() / 1024;
    std::string key = std::string(uninstallListKey) + "\\" + u->key;
    AddKeyItems(undo, REG_ROOT_LOCAL_MACHINE, key.c_str(), 0);
    AddString(undo, key, "DisplayName", u->name);
    if (u->version) AddString(undo, key, "DisplayVersion", u->version);
    if (u->publisher) AddString(undo, key, "Publisher", u->publisher);
    AddString(undo, key, "DisplayIcon", u->icon ? u->icon : program);
    AddString(undo, key, "InstallLocation", dir);
    AddNumber(undo, key, "EstimatedSize", kilobytes);
    AddString(undo, key, "UninstallString", "\"" + program + "\"");
    AddString(undo, key, "QuietUninstallString", "\"" + program + "\" /S");
    AddNumber(undo, key, "NoModify", 1);
    AddNumber(undo, key, "NoRepair", 1);
    return true;
}

int CompareVersions(const char* a, const char* b) {
    const char* p = a ? a : "";
    const char* q = b ? b : "";
    while (*p || *q) {
        unsigned long x = 0, y = 0;
        for (; *p >= '0' && *p <= '9'; ++p) x = x < 100000000ul ? x * 10 + static_cast<unsigned long>(*p - '0') : x;
        for (; *q >= '0' && *q <= '9'; ++q) y = y < 100000000ul ? y * 10 + static_cast<unsigned long>(*q - '0') : y;
        if (x != y) return x < y ? -1 : 1;
        while (*p && *p != '.') ++p;
        while (*q && *q != '.') ++q;
        if (*p == '.') ++p;
        if (*q == '.') ++q;
    }
    return 0;
}

bool DowngradeAccepted(const InstallPlan* script) {
    TUninstaller* u = script->uninstaller;
    if (!u || !u->version || !u->key) return true;
    std::string key = std::string(uninstallListKey) + "\\" + u->key;
    char installed[256] = "";
    REGKEY k = RegOpenRead(REG_ROOT_LOCAL_MACHINE, key.c_str());
    if (!k) return true;
    uint32_t type = 0, n = sizeof installed - 1;
    bool read = RegGetValue(k, "DisplayVersion", &type, installed, &n) && type == REGTYPE_SZ;
    RegClose(k);
    if (!read) return true;
    installed[n < sizeof installed ? n : sizeof installed - 1] = 0;
    if (CompareVersions(u->version, installed) >= 0 || allowDowngrade) return true;
    char caption[260], format[1024], text[2048];
    LoadResourceString(IDS_JOURNAL_CAPTION, caption, sizeof caption);
    LoadResourceString(IDS_DOWNGRADE_QUESTION, format, sizeof format);
    const char* name = u->name ? u->name : u->key;
    snprintf(text, sizeof text, format, name, installed, u->version, name, installed, u->version);
    return ShowMessageBox(nullptr, text, caption, MESSAGE_BOX_YESNO) == 6;  // IDYES
}
