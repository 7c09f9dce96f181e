// STable: the typed symbol layer of the setup on SymTab, the global symbol
// table and its predefined symbols.
#include "setup/script/stable.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/kmem.h"
#include "kelda/core/os.h"
#include "setup/base/errors.h"
#include "setup/base/misc_supp.h"
#include "setup/base/reg_read.h"
#include "setup/base/resource.h"
#include "setup/base/state.h"
#include "setup/install/file_util.h"

static const char kModule[] = "STable";

SYMTAB* symbolTable = nullptr;

namespace {
struct ObjectType {
    SymbolObjectFree freeValue;
    SymbolObjectDefault makeDefault;
};
ObjectType objectTypes[4];  // SYM_BUTTON .. SYM_SCREEN

bool IsObjectType(int type) { return type >= SYM_BUTTON && type <= SYM_SCREEN; }
}  // namespace

void RegisterSymbolObjectType(int type, SymbolObjectFree freeValue, SymbolObjectDefault makeDefault) {
    if (!IsObjectType(type)) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return;
    }
    objectTypes[type - SYM_BUTTON] = {freeValue, makeDefault};
}

SYMBOL* findSymbol(const char* name) {
    if (!name) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return nullptr;
    }
    return SymTabFind(symbolTable, name);
}

static void LowerInPlace(char* name) {
    // Only changed characters are written: predefined names are constants.
    for (char* p = name; *p; ++p) {
        char lower = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
        if (lower != *p) *p = lower;
    }
}

SYMBOL* declareSymbol(char* name, int type, void* value) {
    if (!name) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return nullptr;
    }
    LowerInPlace(name);
    if (SymTabFind(symbolTable, name)) FatalError("Redeclaration of symbol %s.", name);
    SYMBOL* symbol = SymTabAdd(symbolTable, name);
    symbol->type = type;
    if (value) setSymbolValue(symbol, value);
    return symbol;
}

void defineSymbol(char* name, int type, void* value) {
    if (!name || !value) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return;
    }
    SYMBOL* symbol = findSymbol(name);
    if (!symbol) {
        declareSymbol(name, type, value);
        return;
    }
    checkSymbolType(name, type);
    setSymbolValue(symbol, value);
}

void checkSymbolType(const char* name, int type) {
    SYMBOL* symbol = name ? findSymbol(name) : nullptr;
    if (symbol && symbol->type != type) FatalError("Redeclaration of symbol %s using differing type.", name);
}

void setSymbolValue(SYMBOL* symbol, void* value) {
    if (!symbol) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return;
    }
    if (symbol->type == SYM_STRING || IsObjectType(symbol->type)) {
        if (symbol->value != value) freeSymbolValue(symbol);
        symbol->value = value;
    } else if (symbol->type == SYM_INTEGER) {
        if (!symbol->value) symbol->value = KMemAlloc(4, kModule, __LINE__, 0);
        if (value) {
            memcpy(symbol->value, value, 4);
            if (value != symbol->value) KMemFree(value, kModule, __LINE__, 0);
        }
    } else {
        FatalError("Unrecognized symbol type");
    }
}

void* symbolValue(SYMBOL* symbol) {
    if (!symbol) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return nullptr;
    }
    return symbol->value;
}

void freeSymbolValue(SYMBOL* symbol) {
    if (!symbol || !symbol->value) return;
    if (symbol->type == SYM_STRING || symbol->type == SYM_INTEGER) {
        KMemFree(symbol->value, kModule, __LINE__, 0);
    } else if (IsObjectType(symbol->type)) {
        SymbolObjectFree release = objectTypes[symbol->type - SYM_BUTTON].freeValue;
        if (release) {
            release(symbol->value);
        } else {
            KMemFree(symbol->value, kModule, __LINE__, 0);
        }
    } else {
        FatalError("Unrecognized Symbol type.");
    }
    symbol->value = nullptr;
}

// Fatal with the string table text when asked, else null.
static char* Failed(bool fatal, uint32_t stringId) {
    if (fatal) FatalResourceError(stringId);
    return nullptr;
}

static char* CopyOut(const char* text, char* buffer, uint32_t size) {
    size_t n = strlen(text);
    if (!buffer || n + 1 > size) {
        KOsSetLastError(!buffer ? static_cast<uint32_t>(KERR_INVALID_PARAMETER) : 111u);
        return nullptr;
    }
    memcpy(buffer, text, n + 1);
    return buffer;
}

char* GetProgramMenuDir(char* buffer, uint32_t size, bool fatal) {
    if (!buffer || !size) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return Failed(fatal, IDS_NO_START_MENU);
    }
    char keyName[PATH_BUFFER], valueName[PATH_BUFFER];
    LoadResourceString(IDS_SHELL_FOLDERS_KEY, keyName, sizeof keyName);
    LoadResourceString(IDS_PROGRAMS_VALUE, valueName, sizeof valueName);
    // Only read: a user without write rights to the key can still read it.
    if (!RegReadString(REG_ROOT_CURRENT_USER, keyName, valueName, buffer, size))
        return Failed(fatal, IDS_NO_START_MENU);
    return buffer;
}

char* GetUninstallKey(char* buffer, uint32_t size, bool) {
    if (!buffer || !size) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return nullptr;
    }
    return LoadResourceString(IDS_UNINSTALL_KEY, buffer, size);
}

char* GetSetupDir(char* buffer, uint32_t size, bool fatal) {
    char path[PATH_BUFFER];
    if (!KOsModulePath(path, sizeof path)) return Failed(fatal, IDS_NO_SETUP_DIR);
    path[sizeof path - 1] = 0;
    if (!buffer || strlen(path) + 1 > size) {
        KOsSetLastError(!buffer ? static_cast<uint32_t>(KERR_INVALID_PARAMETER) : 111u);
        return Failed(fatal, IDS_NO_SETUP_DIR);
    }
    return SetupDirectoryOf(path, buffer, size);
}

char* GetCurrentDrive(char* buffer, uint32_t size, bool fatal) {
    char path[PATH_BUFFER];
    if (!buffer || size < 4 || !FsCurrentDirectory(path, sizeof path)) return Failed(fatal, IDS_NO_CURRENT_DIR);
    memcpy(buffer, path, 3);
    buffer[3] = 0;
    return buffer;
}

char* ProgramFilesDirFor(const char* windowsDir, DirectoryTest exists, char* buffer, uint32_t size) {
    static const char kProgramFiles[] = "Program Files";
    char candidate[PATH_BUFFER];
    if (!windowsDir || !exists || !CopyOut(windowsDir, candidate, sizeof candidate)) return nullptr;
    // 1. Beside the Windows directory: C:\WINDOWS gives C:\Program Files.
    char* last = strrchr(candidate, '\\');
    if (last) *last = 0;
    char base[PATH_BUFFER];
    strcpy(base, candidate);
    if ((PathAppend(candidate, kProgramFiles, sizeof candidate) || ReportPathTooLong()) && exists(candidate))
        return CopyOut(candidate, buffer, size);
    // 2. In the root of the Windows directory's drive.
    char* first = strchr(base, '\\');
    if (first) *first = 0;
    strcpy(candidate, base);
    if ((PathAppend(candidate, kProgramFiles, sizeof candidate) || ReportPathTooLong()) && exists(candidate))
        return CopyOut(candidate, buffer, size);
    // 3. In the root of C:, then D: to Y:; 4. C: when none has one.
    for (char drive = 'C'; drive <= 'Y'; ++drive) {
        snprintf(candidate, sizeof candidate, "%c:\\%s", drive, kProgramFiles);
        if (exists(candidate)) return CopyOut(candidate, buffer, size);
    }
    return CopyOut("C:\\Program Files", buffer, size);
}

char* GetProgramFilesDir(char* buffer, uint32_t size, bool fatal) {
    char windows[PATH_BUFFER];
    if (!GetWindowsDir(windows, sizeof windows, fatal)) return nullptr;
    return ProgramFilesDirFor(windows, DirExists, buffer, size);
}

const char* WindowsVersionName(int platformId) {
    switch (platformId) {
    case 0: return "Win32s";
    case 1: return "Win95";
    case 2: return "WinNT";
    default: return "Unknown";
    }
}

static void DeclareString(const char* name, const char* value) {
    declareSymbol(const_cast<char*>(name), SYM_STRING, StrDup(value));
}

void initSymbols() {
    symbolTable = SymTabCreate(nullptr, freeSymbolValue);
    SymTabCopyNames(symbolTable, false);
    char buffer[PATH_BUFFER];
    DeclareString("progmenu", GetProgramMenuDir(buffer, sizeof buffer, true));
    DeclareString("programfiles", GetProgramFilesDir(buffer, sizeof buffer, true));
    DeclareString("windir", GetWindowsDir(buffer, sizeof buffer, true));
    DeclareString("sysdir", GetSystemDir(buffer, sizeof buffer, true));
    DeclareString("keyuninstall", GetUninstallKey(buffer, sizeof buffer, true));
    DeclareString("appdir", GetSetupDir(buffer, sizeof buffer, true));
    uint32_t platform = 0;
    DeclareString("winver", WindowsVersionName(GetWindowsVersion(&platform, nullptr, nullptr)
                                                   ? static_cast<int>(platform) : -1));
    SymTabCopyNames(symbolTable, true);
    static const struct { const char* name; int type; } defaults[] = {
        {"_default_button", SYM_BUTTON},
        {"_default_text", SYM_TEXT},
        {"_default_item", SYM_ITEM},
    };
    for (const auto& d : defaults) {
        SymbolObjectDefault make = objectTypes[d.type - SYM_BUTTON].makeDefault;
        if (!make) continue;  // that object type is not part of this program yet
        char name[32];
        strcpy(name, d.name);
        declareSymbol(name, d.type, make());
    }
}

void freeSymbols() {
    SymTabDestroy(symbolTable);
    symbolTable = nullptr;
}
