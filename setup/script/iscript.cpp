// IScript: the statements of the install script. Statements that act at once
// (string, dword, prompt, install directx, fail) take effect while the
// script is read; fileblock, regblock, link and uninstallfile are recorded
// in script order, in the parser's plan, for PerformInstall.
#include "setup/script/iscript.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "kelda/core/kmem.h"
#include "setup/base/errors.h"
#include "setup/base/misc_supp.h"
#include "setup/base/product.h"
#include "setup/base/reg_read.h"
#include "setup/base/resource.h"
#include "setup/install/directx.h"
#include "setup/install/install_perform.h"
#include "setup/install/explore.h"
#include "setup/install/file_util.h"
#include "setup/script/seams.h"
#include "setup/script/stable.h"

static const char kIScript[] = "IScript";

uint32_t EntryDefaultFlags(uint32_t blockFlags) {
    uint32_t flags = blockFlags;
    if (flags & FF_CREATEZAF) flags = (flags & ~FF_CREATEZAF) | FF_INZAF;
    return flags & 0x0FFF;
}

// The words of a block's flags and of a registry value's type, each
// table the one list of its words.
struct FlagWord {
    const char* word;
    uint32_t bit;
};
static const FlagWord fileFlagWords[] = {
    {"persistent", FF_PERSISTENT}, {"archived", FF_ARCHIVED}, {"created", FF_CREATED},
    {"link", FF_LINK},             {"createzaf", FF_CREATEZAF}, {"system", FF_SYSTEM},
    {"killonreboot", FF_KILLONREBOOT}, {"zafraw", FF_ZAFRAW},
};
static const FlagWord regFlagWords[] = {
    {"persistent", RF_PERSISTENT}, {"created", RF_CREATED}, {"killsub", RF_KILLSUB}};
static const FlagWord regTypeWords[] = {
    {"string", REGTYPE_SZ}, {"dword", REGTYPE_DWORD}, {"binary", REGTYPE_BINARY}, {"multistring", REGTYPE_MULTI_SZ}};

// The value of word in table, 0 when the table lacks it.
template <size_t N>
static uint32_t FlagBit(const FlagWord (&table)[N], const char* word, bool block) {
    for (size_t i = 0; i < N; ++i) {
        // createzaf names a block's archive; an entry cannot carry it.
        if (!block && table[i].bit == FF_CREATEZAF && &table[0] == &fileFlagWords[0]) continue;
        if (strcmp(table[i].word, word) == 0) return table[i].bit;
    }
    return 0;
}

static void* Alloc(uint32_t size, int line) {
    void* p = KMemAlloc(size, kIScript, line, 0);
    memset(p, 0, size);
    return p;
}

static void Free(void* p) {
    if (p) KMemFree(p, kIScript, __LINE__, 0);
}

IScriptParser::IScriptParser(const char* fileName, InstallRun* readFor)
    : ScriptReader(fileName), readFor(readFor), fileTail(&recorded.fileBlocks), regTail(&recorded.regBlocks),
      linkTail(&recorded.links) {}

IScriptParser::~IScriptParser() { freeRecorded(); }

void IScriptParser::freeRecorded() {
    while (TFBlock* b = recorded.fileBlocks) {
        recorded.fileBlocks = b->next;
        while (TFName* e = b->entries) {
            b->entries = e->next;
            FreeString(e->name);
            Free(e);
        }
        FreeString(b->source);
        FreeString(b->destination);
        Free(b);
    }
    while (TRBlock* b = recorded.regBlocks) {
        recorded.regBlocks = b->next;
        while (TRValue* v = b->values) {
            b->values = v->next;
            FreeString(v->name);
            Free(v->data);
            Free(v);
        }
        FreeString(b->key);
        Free(b);
    }
    while (TLink* l = recorded.links) {
        recorded.links = l->next;
        FreeString(l->link);
        FreeString(l->target);
        FreeString(l->arguments);
        Free(l);
    }
    FreeString(recorded.uninstallFile);
    recorded.uninstallFile = nullptr;
    freeUninstaller();
    fileTail = &recorded.fileBlocks;
    regTail = &recorded.regBlocks;
    linkTail = &recorded.links;
}

void IScriptParser::closeAll() {
    if (readFor) RollBackAll(*readFor);
    freeRecorded();
    ScriptReader::closeAll();
}

void IScriptParser::lowerWord(char* word) {
    for (; *word; ++word) *word = static_cast<char>(tolower(static_cast<unsigned char>(*word)));
}

// The install script's statements, in the order the "expected" text names
// them. A new statement is one row here (and its reader); a statement
// that records something for PerformInstall also needs its InstallPlan
// member and the install items made from it (docs/architecture.md,
// "Adding an install-script statement end to end").
const IScriptParser::Statement IScriptParser::kStatements[] = {
    {"fileblock", &IScriptParser::fileBlock, "fileBlocks",
     "file, folder, system file, created archive, shared-library count"},
    {"regblock", &IScriptParser::regBlock, "regBlocks", "registry key, registry value"},
    {"link", &IScriptParser::linkStatement, "links", "shortcut"},
    {"string", &IScriptParser::stringStatement, nullptr, nullptr},
    {"dword", &IScriptParser::dwordStatement, nullptr, nullptr},
    {"prompt", &IScriptParser::promptStatement, nullptr, nullptr},
    {"uninstallfile", &IScriptParser::uninstallFileStatement, "uninstallFile", "folder, uninstaller entry"},
    {"uninstaller", &IScriptParser::uninstallerStatement, "uninstaller", "uninstaller entry"},
    {"install", &IScriptParser::installStatement, nullptr, nullptr},
    {"fail", &IScriptParser::failStatement, nullptr, nullptr},
};
const size_t IScriptParser::kStatementCount = sizeof kStatements / sizeof *kStatements;

const char* IScriptParser::expectedStatement() {
    static char text[256];
    return StatementWordList(kStatements, kStatementCount, text);
}

int IScriptParser::handleStatement(int kind, const char* text) {
    if (kind != TOKEN_WORD) scriptError("unexpected token.");
    char word[SCRIPT_WORD];
    snprintf(word, sizeof word, "%s", text);
    lowerWord(word);
    for (size_t i = 0; i < kStatementCount; ++i) {
        if (strcmp(word, kStatements[i].word) == 0) return (this->*kStatements[i].read)();
    }
    expected = expectedStatement();
    scriptError("unexpected token.");
}

// string NAME = WORD; and dword NAME = NUMBER; define a symbol. The value
// is made once nothing can fail any more: a script error unwinds (in the
// script checker) without leaving it allocated.
int IScriptParser::stringStatement() {
    char name[SCRIPT_WORD], value[SCRIPT_WORD];
    expectToken(TOKEN_WORD, name, sizeof name);
    lowerWord(name);
    expect('=');
    expectToken(TOKEN_WORD, value, sizeof value);
    expect(';');
    checkSymbolType(name, SYM_STRING);
    defineSymbol(name, SYM_STRING, StrDup(value));
    return 1;
}

int IScriptParser::dwordStatement() {
    char name[SCRIPT_WORD];
    expectToken(TOKEN_WORD, name, sizeof name);
    lowerWord(name);
    expect('=');
    int32_t number = readInteger();
    expect(';');
    checkSymbolType(name, SYM_INTEGER);
    // The symbol table takes the block over (and frees it).
    void* block = KMemAlloc(4, kIScript, __LINE__, 0);
    memcpy(block, &number, 4);
    defineSymbol(name, SYM_INTEGER, block);
    return 1;
}

int IScriptParser::uninstallFileStatement() {
    char path[SCRIPT_WORD];
    expectToken(TOKEN_WORD, path, sizeof path);
    expect(';');
    FreeString(recorded.uninstallFile);
    recorded.uninstallFile = StrDup(path);
    return 1;
}

// install directx; runs the DirectX installation while the script is read.
int IScriptParser::installStatement() {
    char what[SCRIPT_WORD];
    expectToken(TOKEN_WORD, what, sizeof what);
    lowerWord(what);
    if (strcmp(what, "directx") != 0) scriptError("unexpected token.");
    expect(';');
    if (DirectXPlatformCheck()) InstallDirectX();
    return 1;
}

// Every installed file lies below its block's folder: a name that leaves
// it, names a drive, a stream or a device is a script error at its line.
void IScriptParser::checkEntryName(const char* name) {
    const char* reason = UnsafeEntryName(name);
    if (!reason) return;
    char message[128];
    snprintf(message, sizeof message, "refused as a file name: %s.", reason);
    scriptError(message);
}

int IScriptParser::fileBlock() {
    char source[SCRIPT_WORD], destination[SCRIPT_WORD], token[SCRIPT_WORD];
    expectToken(TOKEN_WORD, source, sizeof source);
    expect('=');
    expectToken(TOKEN_WORD, destination, sizeof destination);
    uint32_t flags = 0;
    for (;;) {
        int kind = getToken(token, sizeof token);
        if (kind == '{') break;
        if (kind != TOKEN_WORD) scriptError("unexpected token.");
        lowerWord(token);
        uint32_t bit = FlagBit(fileFlagWords, token, true);
        if (!bit) scriptError("unexpected token.");
        flags |= bit;
    }
    TFBlock* block = static_cast<TFBlock*>(Alloc(sizeof(TFBlock), __LINE__));
    block->source = StrDup(source);
    block->destination = StrDup(destination);
    block->flags = flags;
    noteObject(block);
    // Linked in at once, so that a script error inside the entries frees it.
    *fileTail = block;
    fileTail = &block->next;
    uint32_t defaults = EntryDefaultFlags(flags);
    TFName** entryTail = &block->entries;
    for (;;) {
        int kind = getToken(token, sizeof token);
        if (kind == '}') break;
        uint32_t entryFlags = defaults;
        char name[SCRIPT_WORD];
        if (kind == TOKEN_WORD) {
            snprintf(name, sizeof name, "%s", token);
            checkEntryName(name);
        } else if (kind == '(') {
            expectToken(TOKEN_WORD, name, sizeof name);
            checkEntryName(name);
            for (;;) {
                kind = getToken(token, sizeof token);
                if (kind == ')') break;
                if (kind != TOKEN_WORD) scriptError("unexpected token.");
                lowerWord(token);
                uint32_t bit = FlagBit(fileFlagWords, token, false);
                if (!bit) scriptError("unexpected token.");
                entryFlags |= bit;
            }
        } else {
            scriptError("unexpected token.");
        }
        TFName* entry = static_cast<TFName*>(Alloc(sizeof(TFName), __LINE__));
        entry->name = StrDup(name);
        entry->flags = entryFlags;
        noteObject(entry);
        *entryTail = entry;
        entryTail = &entry->next;
    }
    return 1;
}

int IScriptParser::regBlock() {
    char root[SCRIPT_WORD], key[SCRIPT_WORD], token[SCRIPT_WORD];
    expectToken(TOKEN_WORD, root, sizeof root);
    uint32_t rootKey = RegRootByName(root);
    if (!rootKey) scriptError("unrecognized token.");
    expectToken(TOKEN_WORD, key, sizeof key);
    // An empty path (after substitution) would name the root itself.
    if (!key[0]) scriptError("empty key path.");
    uint32_t flags = 0;
    for (;;) {
        int kind = getToken(token, sizeof token);
        if (kind == '{') break;
        if (kind != TOKEN_WORD) scriptError("unexpected token.");
        lowerWord(token);
        uint32_t bit = FlagBit(regFlagWords, token, true);
        if (!bit) scriptError("unexpected token.");
        flags |= bit;
    }
    TRBlock* block = static_cast<TRBlock*>(Alloc(sizeof(TRBlock), __LINE__));
    block->root = rootKey;
    block->key = StrDup(key);
    block->flags = flags;
    *regTail = block;
    regTail = &block->next;
    TRValue** valueTail = &block->values;
    for (;;) {
        int kind = getToken(token, sizeof token);
        if (kind == '}') break;
        if (kind != TOKEN_WORD) scriptError("unexpected token.");
        lowerWord(token);
        uint32_t type = FlagBit(regTypeWords, token, true);
        if (!type) scriptError("unrecognized token.");
        char name[SCRIPT_WORD];
        expectToken(TOKEN_WORD, name, sizeof name);
        expect('=');
        TRValue* value = static_cast<TRValue*>(Alloc(sizeof(TRValue), __LINE__));
        value->name = StrDup(name);
        value->type = type;
        *valueTail = value;
        valueTail = &value->next;
        readValueData(value);
    }
    return 1;
}

// The data of a registry block's value after its '=', by its type; the
// value is linked into its block already, so an error frees what was read.
void IScriptParser::readValueData(TRValue* value) {
    if (value->type == REGTYPE_SZ) {
        char text[SCRIPT_WORD];
        expectToken(TOKEN_WORD, text, sizeof text);
        expect(';');
        value->size = static_cast<uint32_t>(strlen(text) + 1);
        value->data = StrDup(text);
    } else if (value->type == REGTYPE_DWORD) {
        int32_t number = readInteger();
        expect(';');
        value->data = Alloc(4, __LINE__);
        memcpy(value->data, &number, 4);
        value->size = 4;
    } else if (value->type == REGTYPE_BINARY) {
        char text[SCRIPT_WORD];
        expectToken(TOKEN_WORD, text, sizeof text);
        expect(';');
        uint32_t count = 0;
        unsigned char* bytes = HexToBytes(text, &count);
        if (!bytes) scriptError("unexpected token.");
        if (count) {
            value->data = Alloc(count, __LINE__);
            memcpy(value->data, bytes, count);
        }
        value->size = count;
        FreeString(bytes);
    } else {
        char* list = readWordList();
        value->data = list;
        value->size = MultiSzLength(list) + 1;
    }
}

int IScriptParser::linkStatement() {
    char link[SCRIPT_WORD], target[SCRIPT_WORD], token[SCRIPT_WORD];
    expectToken(TOKEN_WORD, link, sizeof link);
    expect('=');
    expectToken(TOKEN_WORD, target, sizeof target);
    char arguments[4096];
    size_t used = 0;
    arguments[0] = 0;
    for (;;) {
        int kind = getToken(token, sizeof token);
        if (kind == ';') break;
        if (kind == TOKEN_END || kind == TOKEN_STOP) scriptError("token too long.");
        size_t n = strlen(token);
        if (used + (used ? 1 : 0) + n > sizeof arguments - 1) scriptError("token too long.");
        if (used) arguments[used++] = ' ';
        memcpy(arguments + used, token, n + 1);
        used += n;
    }
    TLink* record = static_cast<TLink*>(Alloc(sizeof(TLink), __LINE__));
    record->link = StrDup(link);
    record->target = StrDup(target);
    record->arguments = StrDup(arguments);
    noteObject(record);
    *linkTail = record;
    linkTail = &record->next;
    return 1;
}

// defineSymbol with a copy of text; the copies are freed before the fatal
// error of a symbol of another type.
static void DefineChosen(char* name, const char* text) {
    SYMBOL* existing = findSymbol(name);
    if (existing && existing->type != SYM_STRING) {
        char copy[SCRIPT_WORD];
        snprintf(copy, sizeof copy, "%s", name);
        FreeString(name);
        FatalError("Redeclaration of symbol %s using differing type.", copy);
    }
    defineSymbol(name, SYM_STRING, StrDup(text));
}

int IScriptParser::promptStatement() {
    char what[SCRIPT_WORD], name[SCRIPT_WORD];
    expectToken(TOKEN_WORD, what, sizeof what);
    lowerWord(what);
    bool directory = strcmp(what, "directory") == 0;
    if (!directory && strcmp(what, "directx") != 0) scriptError("unexpected token.");
    expectToken(TOKEN_WORD, name, sizeof name);
    lowerWord(name);
    expect(';');
    char* symbolName = StrDup(name);
    if (directory) {
        char initial[PATH_BUFFER];
        SYMBOL* symbol = findSymbol(name);
        if (symbol && symbol->type == SYM_STRING && symbol->value)
            snprintf(initial, sizeof initial, "%s", static_cast<const char*>(symbol->value));
        else
            DefaultInstallDirectory(initial, sizeof initial);  // the product under Program Files
        char chosen[PATH_BUFFER];
        bool ok = scriptSeams.directoryPrompt ? scriptSeams.directoryPrompt(chosen, sizeof chosen, initial)
                                  : ChooseInstallDirectory(chosen, sizeof chosen, initial);
        if (!ok) {
            FreeString(symbolName);
            return 0;
        }
        DefineChosen(symbolName, chosen);
    } else {
        int answer = AskDownloadDirectX();
        if (answer != 6 && answer != 7) {
            FreeString(symbolName);
            return 0;
        }
        DefineChosen(symbolName, answer == 6 ? "yes" : "no");
    }
    FreeString(symbolName);
    return 1;
}

int IScriptParser::failStatement() {
    char token[SCRIPT_WORD];
    int kind = getToken(token, sizeof token);
    if (kind == ';') return 0;
    if (kind != TOKEN_WORD) scriptError("unexpected token.");
    char caption[256];
    LoadResourceString(IDS_INSTALL_FAILED, caption, sizeof caption);
    ShowMessage(caption, nullptr, "%s", token);
    expect(';');
    return 0;
}

int RunIScript(const char* fileName, bool perform, bool* restartNeeded) {
    InstallRun run;
    IScriptParser* parser = new IScriptParser(fileName, &run);
    int result = parser->run();
    if (result && perform) result = PerformInstall(&parser->plan(), run) ? 1 : 0;
    delete parser;
    if (restartNeeded) *restartNeeded = !run.restartFiles.empty();
    return result;
}
