// regundo: the registry key and value items of the installation and their
// builders.
#pragma once
#include <cstdint>

#include "setup/install/undo.h"

struct InstallPlan;
class InstallRun;

class CRegKeyUndo : public CUndoItem {
public:
    CRegKeyUndo();
    ~CRegKeyUndo() override;
    void Set(uint32_t root, const char* key, uint32_t flags);
    bool Undo(InstallRun& run) override;
    bool Do(InstallRun& run) override;
    bool Save(KOSFILE file) override;
    uint32_t Size() override;
    // A key gets an item only where it is missing (AddKeyItems): 0, so that
    // a key left by an earlier version does not change the size.
    uint32_t InstalledSize() override { return 0; }
    bool Check(InstallRun& run, bool interactive) override;

    uint32_t root;
    char* key;
    uint32_t flags;

private:
    // Whether the key was there when Do ran: only one that was not is
    // removed by Undo (a created entry's as well).
    enum Found { FOUND_UNKNOWN, FOUND_ABSENT, FOUND_EXISTED };
    Found found;
};

class CRegValueUndo : public CUndoItem {
public:
    CRegValueUndo();
    ~CRegValueUndo() override;
    // The size follows from the type: 4 for a number, the text and its NUL
    // for a string, every string with its NUL plus the final one for a
    // list, binarySize for binary data, 0 for other types.
    void Set(uint32_t root, const char* key, const char* name, uint32_t type, const void* data, uint32_t binarySize);
    bool Undo(InstallRun& run) override;
    bool Do(InstallRun& run) override;
    bool Save(KOSFILE file) override;
    uint32_t Size() override;
    bool Check(InstallRun& run, bool interactive) override;
    void Commit() override;

    uint32_t root;
    char* key;
    char* name;
    uint32_t type;
    uint32_t size;
    void* data;

private:
    bool touched;  // Do went as far as setting the value
    // The value that was there before Do set this one.
    bool hadOld;
    uint32_t oldType;
    uint32_t oldSize;
    void* oldData;
};

bool AddRegistryBlockItems(const InstallPlan* script, CUndo* undo);
void AddKeyItems(CUndo* undo, uint32_t root, const char* key, uint32_t flags);
