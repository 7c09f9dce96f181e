// The kinds of installed things, in one table: one row per kind of thing an
// installation puts on the machine, with the plan record it is made from,
// the builder that turns the plan into items, the order of the builders,
// the item class and the record kind it writes in the uninstall data file.
//
// BuildInstallItems runs the rows' builders by their order (1, 2, ...). A builder
// may make items of several kinds (a file block's builder makes the folders
// and the archive it needs); a row without a builder names the row whose
// builders make its items (madeBy). The install-script statements name the
// kind they produce by its name here; the uninstaller's side has a table of
// its own keyed by the record kind.
//
// Adding a kind of installed thing: a plan record in install_plan.h, an
// item class (CUndoItem: Do, Undo, Check, Save, Size), a builder or a row
// made by an existing builder, its row here, the record kind in undo.h and
// its row on the uninstaller's side; the tests of item_kinds_test.cpp
// then check the rows against the items a plan of every kind builds.
#pragma once
#include <cstdint>

#include "setup/install/undo.h"
#include "uninst/uninst_data.h"

struct InstallPlan;

// Adds the items of plan's records of one kind (and those they need) to
// undo; false (with its message shown) when the plan cannot be installed.
typedef bool (*ItemBuilder)(const InstallPlan* plan, CUndo* undo);

struct ItemKind {
    const char* name;        // the kind's name, as the statement table names it
    const char* planRecord;  // what of the plan (install_plan.h) it is made from
    const char* itemClass;   // the undo item's class
    ItemBuilder build;       // null: made by the builders of the rows named in madeBy
    const char* madeBy;      // the rows whose builders make it, ", " between (its own name when build is set)
    int order;               // builders run 1, 2, ... (no gap); 0 for a row without one
    uint32_t recordKind;     // what its record in the uninstall data file starts with
};

extern const ItemKind itemKinds[];
extern const int itemKindCount;

// The row named name; null when there is none.
const ItemKind* FindItemKind(const char* name);

// The items of the plan's records, every builder of itemKinds in order
// (files, shared-library counts, registry, shortcuts, the uninstaller's
// entry). false when a builder refused the plan.
bool BuildInstallItems(const InstallPlan* plan, CUndo* undo);
