// The table of item kinds and BuildInstallItems, which walks it.
#include "setup/install/item_kinds.h"

#include <cstring>

#include "setup/install/disk_undo.h"
#include "setup/install/link_undo.h"
#include "setup/install/regundo.h"
#include "setup/install/uninst_entry.h"

// The builders' order: a file block's folders come before its files, the
// shared-library counts after the files they count, the uninstaller's entry
// last, since its EstimatedSize is the size of every item before it.
const ItemKind itemKinds[] = {
    {"file", "TFBlock, TFName", "CFileUndo", AddFileBlockItems, "file", 1, UNINST_FILE},
    {"folder", "TFBlock destination, TLink folder, uninstall data file's folder", "CDirUndo", nullptr,
     "file, shortcut, uninstaller entry", 0,
     UNINST_DIR},
    {"created archive", "TFBlock with FF_CREATEZAF", "CFileUndo", nullptr, "file", 0, UNINST_FILE},
    {"system file", "TFName with FF_SYSTEM", "CFileUndo", nullptr, "file", 0, UNINST_FILE},
    {"shared-library count", "TFName with FF_SYSTEM", "CSharedFileUndo", AddSharedFileItems, "shared-library count", 2,
     UNINST_VALUE},
    {"registry key", "TRBlock", "CRegKeyUndo", AddRegistryBlockItems, "registry key", 3, UNINST_KEY},
    {"registry value", "TRValue", "CRegValueUndo", nullptr, "registry key", 0, UNINST_VALUE},
    {"shortcut", "TLink", "CLinkUndo", AddLinkItems, "shortcut", 4, UNINST_LINK},
    {"uninstaller entry", "TUninstaller, uninstallFile", "CRegValueUndo", AddUninstallerItems, "uninstaller entry", 5,
     UNINST_VALUE},
};
const int itemKindCount = sizeof itemKinds / sizeof itemKinds[0];

const ItemKind* FindItemKind(const char* name) {
    for (const ItemKind& kind : itemKinds) {
        if (name && strcmp(kind.name, name) == 0) return &kind;
    }
    return nullptr;
}

bool BuildInstallItems(const InstallPlan* plan, CUndo* undo) {
    // The builders' orders are 1, 2, ... without a gap.
    for (int order = 1;; ++order) {
        const ItemKind* next = nullptr;
        for (const ItemKind& kind : itemKinds) {
            if (kind.build && kind.order == order) next = &kind;
        }
        if (!next) return true;
        if (!next->build(plan, undo)) return false;
    }
}
