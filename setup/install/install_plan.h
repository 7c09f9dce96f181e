// The plain description of what to install: file blocks with their
// entries, registry blocks with their values, shortcuts and the uninstaller,
// with the flags of each. The install-script reader fills it and hands it
// out (IScriptParser::plan); the install items are built from it
// (BuildInstallItems, item_kinds.h). A plain value: it holds no run and no
// item.
#pragma once
#include <cstdint>

// File flags (block and entry).
enum : uint32_t {
    FF_PERSISTENT = 0x0001,
    FF_ARCHIVED = 0x0002,
    FF_CREATED = 0x0004,
    FF_LINK = 0x0008,
    FF_CREATEZAF = 0x0010,
    FF_INZAF = 0x0020,
    FF_SYSTEM = 0x0100,
    FF_NOCANCEL = 0x0200,
    FF_KILLONREBOOT = 0x0400,
    FF_ZAFRAW = 0x0800,
};
// Registry block flags.
enum : uint32_t { RF_PERSISTENT = 0x1, RF_CREATED = 0x2, RF_KILLSUB = 0x4 };

struct TFName {
    TFName* next;
    char* name;
    uint32_t flags;
};

struct TFBlock {
    TFBlock* next;
    char* source;
    char* destination;
    uint32_t flags;
    TFName* entries;
};

struct TRValue {
    TRValue* next;
    char* name;
    uint32_t type;
    uint32_t size;
    void* data;  // null when size is 0
};

struct TRBlock {
    TRBlock* next;
    uint32_t root;
    char* key;
    uint32_t flags;
    TRValue* values;
};

struct TLink {
    TLink* next;
    char* link;
    char* target;
    char* arguments;
};

// The uninstaller statement: the entry in the system's list of installed
// programs (key below ...\CurrentVersion\Uninstall) and its texts; null
// texts were not given.
struct TUninstaller {
    char* key;
    char* name;
    char* publisher;
    char* version;
    char* icon;
};

// What an install script asks to install, as its reader records it: the
// file blocks, registry blocks and shortcuts in script order, the uninstall
// data file's name (null: none) and the uninstaller statement (null: none).
// The reader owns and frees the records.
struct InstallPlan {
    TFBlock* fileBlocks = nullptr;
    TRBlock* regBlocks = nullptr;
    TLink* links = nullptr;
    char* uninstallFile = nullptr;
    TUninstaller* uninstaller = nullptr;
};
