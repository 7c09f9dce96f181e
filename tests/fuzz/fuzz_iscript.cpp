// Fuzz target: the install-script reader on mutated scripts, in the mode
// that only reads (the iscript condition). The input is split at NUL bytes
// into up to three files ("setup.ins", "a", "b") that the file cache
// serves, so includes nest. Statements that act while the script is read
// reach the seams and the host's stand-ins, which perform nothing: the
// directory prompt answers with a path or Cancel, the DirectX question with
// yes, no or Cancel, and DirectX is never installed (the host's platform
// check refuses). Everything the reader recorded is walked (the
// sanitizers check its strings and lists) and freed with the parser. Fatal
// script errors unwind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelda/core/kmem.h"
#include "kelda/core/kmem_peek.h"
#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/base/seams.h"
#include "setup/install/directx.h"
#include "setup/install/explore.h"
#include "setup/install/undo.h"
#include "setup/script/iscript.h"
#include "setup/script/seams.h"
#include "setup/script/stable.h"
#include "tests/fuzz/support/script_host.h"

namespace {
const char* const kNames[] = {"setup.ins", "a", "b"};
uint8_t g_answers;  // from the input: how the prompts are answered

bool Directory(char* buffer, uint32_t size, const char* initial) {
    if (!initial) abort();
    if ((g_answers & 3) == 0) return false;
    snprintf(buffer, size, "%s", (g_answers & 3) == 1 ? initial : "C:\\Fuzz\\Target Dir");
    return true;
}

size_t Length(const char* s) { return s ? strlen(s) : 0; }

// Reads every recorded string and list to the end.
size_t Walk(const InstallPlan& p) {
    size_t n = Length(p.uninstallFile);
    for (const TFBlock* b = p.fileBlocks; b; b = b->next) {
        n += Length(b->source) + Length(b->destination) + b->flags;
        for (const TFName* e = b->entries; e; e = e->next) n += Length(e->name) + e->flags;
    }
    for (const TRBlock* b = p.regBlocks; b; b = b->next) {
        n += Length(b->key) + b->root + b->flags;
        for (const TRValue* v = b->values; v; v = v->next) {
            n += Length(v->name) + v->type;
            if (v->size && !v->data) abort();
            for (uint32_t i = 0; i < v->size; ++i) n += static_cast<const uint8_t*>(v->data)[i];
        }
    }
    for (const TLink* l = p.links; l; l = l->next) n += Length(l->link) + Length(l->target) + Length(l->arguments);
    return n;
}

// How the DirectX question is answered, from the input: Yes, No or Cancel.
int Answer(int dialogId, const char*) {
    if (dialogId != IDD_DOWNLOAD_DIRECTX) return 0;
    return (g_answers & 8) ? 6 : (g_answers & 16) ? 7 : 2;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t liveBefore = KMemLiveBlocks();
    g_answers = size ? data[size - 1] : 0;
    FuzzServeFiles(data, size, kNames, 3);
    symbolTable = SymTabCreate(nullptr, freeSymbolValue);
    scriptSeams.directoryPrompt = Directory;
    baseSeams.dialog = Answer;
    try {
        InstallRun run;
        IScriptParser parser("setup.ins", &run);
        parser.run();
        static volatile size_t sink;
        sink = Walk(parser.plan());
        // Reading performs nothing: no install item may exist.
        if (run.list.PendingCount() || run.list.DoneCount()) abort();
    } catch (const FuzzUnwind&) {
    }
    rc_free_all();
    SymTabDestroy(symbolTable);
    symbolTable = nullptr;
    if (KMemLiveBlocks() > liveBefore) abort();
    return 0;
}
