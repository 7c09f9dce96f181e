// Fuzz target: the script reader on mutated scripts. The input is split at
// NUL bytes into up to four files ("main.scr", "a", "b", "c") that the file
// cache serves, so includes nest; a few symbols and registry values exist
// for the substitutions. The statement handler exercises the reading
// helpers: "int" reads an integer, "list" a word list, "word" a word,
// "block" skips a block; "stop" fails. Fatal script errors unwind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kelda/core/kmem.h"
#include "kelda/core/kmem_peek.h"
#include "setup/install/reg_helpers.h"
#include "setup/script/script_reader.h"
#include "setup/script/stable.h"
#include "tests/fuzz/support/script_host.h"

namespace {
const char* const kNames[] = {"main.scr", "a", "b", "c"};

class FuzzReader : public ScriptReader {
public:
    using ScriptReader::ScriptReader;
    int handleStatement(int kind, const char* text) override {
        if (kind == TOKEN_END) return 0;
        if (kind != TOKEN_WORD) return 1;
        std::string word = text;
        if (word == "int") readInteger();
        if (word == "list") KMemFree(readWordList(), "fuzz", __LINE__, 0);
        if (word == "word") KMemFree(readWord(), "fuzz", __LINE__, 0);
        if (word == "block") skipBlock();
        return word != "stop";
    }
};

void Define(const char* name, int type, void* value) {
    char n[32];
    strcpy(n, name);
    defineSymbol(n, type, value);
}

void Setup() {
    symbolTable = SymTabCreate(nullptr, freeSymbolValue);
    char* dir = static_cast<char*>(KMemAlloc(16, "fuzz", __LINE__, 0));
    strcpy(dir, "C:\\Games");
    Define("dir", SYM_STRING, dir);
    int32_t* n = static_cast<int32_t*>(KMemAlloc(4, "fuzz", __LINE__, 0));
    *n = -12;
    Define("n", SYM_INTEGER, n);
    Define("btn", SYM_BUTTON, KMemAlloc(8, "fuzz", __LINE__, KMEM_ZERO));
    static bool registry = false;
    if (!registry) {
        registry = true;
        REGKEY k = RegCreate(REG_ROOT_CURRENT_USER, "Software\\Fuzz");
        int32_t v = 5;
        RegSetValue(k, "S", REGTYPE_SZ, "C:\\Reg", 0);
        RegSetValue(k, "D", REGTYPE_DWORD, &v, 4);
        RegSetValue(k, "B", REGTYPE_BINARY, "\1\2", 2);
        RegClose(k);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t liveBefore = KMemLiveBlocks();
    FuzzServeFiles(data, size, kNames, 4);
    Setup();
    try {
        FuzzReader reader("main.scr");
        reader.run();
    } catch (const FuzzUnwind&) {
    }
    rc_free_all();
    SymTabDestroy(symbolTable);
    symbolTable = nullptr;
    if (KMemLiveBlocks() > liveBefore) abort();
    return 0;
}
