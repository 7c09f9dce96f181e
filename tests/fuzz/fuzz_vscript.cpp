// Fuzz target: the visual-script reader on mutated scripts. The input is
// split at NUL bytes into up to three files ("setup.vis", "a.vis", "b.vis")
// that the file cache serves, so preload and vscript-style includes (@) find
// them. Every screen read is then evaluated item by item, and its
// definitions are freed with the symbol table. Fatal script errors unwind;
// actions are recorded, and "install" fails so that reading stops. An input
// that leaves memory-manager blocks behind (objects lost when an error
// unwinds the reading) is a finding: over a long run they add up.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kelda/core/kmem.h"
#include "kelda/core/kmem_peek.h"
#include "kelda/graphics/font.h"
#include "setup/screens/vscript.h"
#include "setup/screens/procs.h"
#include "setup/script/script_reader.h"
#include "setup/script/stable.h"
#include "tests/fuzz/support/script_host.h"

namespace {
const char* const kNames[] = {"setup.vis", "a.vis", "b.vis"};
}  // namespace

// The iscript condition: no install script reads through here.
int RunIScript(const char*, bool, bool*) { return 0; }
int runAction(int code, const char* argument) {
    if (code == ACTION_SCREEN && argument) (void)strlen(argument);
    return code != ACTION_INSTALL;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t liveBefore = KMemLiveBlocks();
    FuzzServeFiles(data, size, kNames, 3);
    symbolTable = SymTabCreate(nullptr, freeSymbolValue);
    RegisterVScriptTypes();
    DeclareVScriptDefaults();
    try {
        RunVisualScript("setup.vis");
    } catch (const FuzzUnwind&) {
    }
    for (SYMBOL* s = symbolTable->all; s; s = s->next) {
        if (s->type != SYM_SCREEN || !s->value) continue;
        for (TItem* item = static_cast<TScreen*>(s->value)->items; item; item = item->next) EvaluateItem(item);
    }
    for (int i = 0; i < 3; ++i) SetSetupFont(i, nullptr);
    rc_free_all();
    SymTabDestroy(symbolTable);
    symbolTable = nullptr;
    if (KMemLiveBlocks() > liveBefore) abort();
    return 0;
}
