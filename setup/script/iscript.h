// IScript: the install script. IScriptParser reads it with the shared script
// reader: symbol definitions, prompts, the DirectX installation and fail act
// at once; file blocks, registry blocks, shortcuts and the uninstall data
// file name are only recorded, for PerformInstall to turn into undo items.
#pragma once
#include <cstdint>

#include "setup/install/undo.h"
#include "setup/script/script_reader.h"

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

// The default flags of a block's entries.
uint32_t EntryDefaultFlags(uint32_t blockFlags);

class IScriptParser : public ScriptReader {
public:
    explicit IScriptParser(const char* fileName);
    ~IScriptParser() override;
    // Rolls back whatever the undo list performed, frees the recorded work
    // and pops every source; called before a fatal script error.
    void closeAll() override;
    int handleStatement(int kind, const char* text) override;

    TFBlock* fileBlocks;
    TRBlock* regBlocks;
    TLink* links;
    char* uninstallFile;
    TUninstaller* uninstaller;  // null without an uninstaller statement
    CUndo undoList;

private:
    void freeRecorded();
    int fileBlock();
    int regBlock();
    int linkStatement();
    int promptStatement();
    int failStatement();
    int uninstallerStatement();
    void freeUninstaller();
    void lowerWord(char* word);
    TFBlock** fileTail;
    TRBlock** regTail;
    TLink** linkTail;
};

// Test seam for the question of prompt directory: the chooser's answer
// (true with the directory in buffer) instead of dialog 1313. Null restores
// the dialog.
typedef bool (*DirectoryPrompt)(char* buffer, uint32_t size, const char* initial);
DirectoryPrompt SetDirectoryPrompt(DirectoryPrompt prompt);

// The iscript and install actions: reads the install script fileName and,
// with perform, installs what it recorded (PerformInstall). 1 on success,
// 0 when reading stopped or the installation failed.
int RunIScript(const char* fileName, bool perform);
