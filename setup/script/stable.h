// STable: the setup's typed symbol table on SymTab, and the predefined
// symbols (directories and system facts) made at start-up.
//
// Names are lower-cased when a symbol is declared; lookups compare exactly,
// so callers that take names from scripts lower-case them first.
#pragma once
#include <cstdint>

#include "setup/install/file_util.h"
#include "setup/script/symtab.h"

enum {
    SYM_STRING = 0,
    SYM_INTEGER = 1,
    SYM_BUTTON = 32,
    SYM_TEXT = 33,
    SYM_ITEM = 34,
    SYM_SCREEN = 35,
};

extern SYMTAB* symbolTable;

SYMBOL* findSymbol(const char* name);
// Fatal "Redeclaration of symbol %s." when the name exists.
SYMBOL* declareSymbol(char* name, int type, void* value);
// Replaces the value of an existing symbol of the same type, or declares it.
void defineSymbol(char* name, int type, void* value);
// The check defineSymbol makes first: fatal "Redeclaration of symbol %s
// using differing type." when name is a symbol of another type. Readers
// call it before they make the value, so that the error leaves none behind.
void checkSymbolType(const char* name, int type);
// Takes ownership of value (an integer symbol copies it into its own block).
void setSymbolValue(SYMBOL* symbol, void* value);
void* symbolValue(SYMBOL* symbol);
void freeSymbolValue(SYMBOL* symbol);

// The visual-script objects (buttons, texts, items, screens) are defined by
// the visual-script module, which registers for its types how a value is
// freed and how the default object that initSymbols declares is made.
typedef void (*SymbolObjectFree)(void* value);
typedef void* (*SymbolObjectDefault)();
void RegisterSymbolObjectType(int type, SymbolObjectFree freeValue, SymbolObjectDefault makeDefault);

void initSymbols();
void freeSymbols();

// Path and system helpers (GetWindowsDir and GetSystemDir are in
// setup/install/file_util.h). With fatal set a failure ends the setup with the
// helper's message; otherwise it gives null.
char* GetProgramMenuDir(char* buffer, uint32_t size, bool fatal);
char* GetProgramFilesDir(char* buffer, uint32_t size, bool fatal);
char* GetUninstallKey(char* buffer, uint32_t size, bool fatal);
char* GetSetupDir(char* buffer, uint32_t size, bool fatal);
char* GetCurrentDrive(char* buffer, uint32_t size, bool fatal);

// The rule of GetProgramFilesDir for a given Windows directory, with the
// existence test passed in (so that it can be tried on other machines).
typedef bool (*DirectoryTest)(const char* path);
char* ProgramFilesDirFor(const char* windowsDir, DirectoryTest exists, char* buffer, uint32_t size);
// winver's value for a platform id (-1: the version could not be read).
const char* WindowsVersionName(int platformId);
