// Unit-test helpers for the installation: scratch directories with paths
// in the program's backslash form, small file helpers, a scripted undo item
// that logs its calls, and the wrapper that makes one step fail.
#pragma once
#include <string>
#include <vector>

#include "setup/install/install_run.h"
#include "setup/install/undo.h"

// A fresh (emptied) directory beside the test program.
std::string InstallScratch(const char* name);
void PutFile(const std::string& path, const std::string& data);
// The file's bytes, or "<missing>".
std::string GetFile(const std::string& path);
bool PathIsFile(const std::string& path);
bool PathIsDir(const std::string& path);
// Deletes a directory tree (test clean-up).
void RemoveTree(const std::string& path);

// Logs "do:NAME", "undo:NAME", "save:NAME" into log.
class LogItem : public CUndoItem {
public:
    LogItem(std::vector<std::string>* log, const char* name, bool doResult = true, uint32_t size = 0)
        : log(log), name(name), doResult(doResult), size(size) {}
    bool Undo(InstallRun&) override {
        log->push_back("undo:" + name);
        return true;
    }
    bool Do(InstallRun&) override {
        log->push_back("do:" + name);
        return doResult;
    }
    bool Save(KOSFILE file) override;
    uint32_t Size() override { return size; }
    bool Check(InstallRun&, bool) override {
        log->push_back("check:" + name);
        return true;
    }
    void Commit() override { log->push_back("commit:" + name); }
    bool saveResult = true;

private:
    std::vector<std::string>* log;
    std::string name;
    bool doResult;
    uint32_t size;
};

// An item that passes every call to the item it wraps (and owns): the base
// of the test wrappers that change one call.
class WrappedItem : public CUndoItem {
public:
    explicit WrappedItem(CUndoItem* inner) : inner(inner) {}
    ~WrappedItem() override { delete inner; }
    bool Undo(InstallRun& run) override { return inner->Undo(run); }
    bool Do(InstallRun& run) override { return inner->Do(run); }
    bool Save(KOSFILE f) override { return inner->Save(f); }
    uint32_t Size() override { return inner->Size(); }
    bool Check(InstallRun& run, bool i) override { return inner->Check(run, i); }
    void Commit() override { inner->Commit(); }

protected:
    CUndoItem* inner;
};

// Performs the wrapped item, then reports failure: a step that fails after
// it has changed the machine. Undo is the wrapped item's.
class FailAfterDo : public WrappedItem {
public:
    explicit FailAfterDo(CUndoItem* inner) : WrappedItem(inner) {}
    bool Do(InstallRun& run) override {
        inner->Do(run);
        KOsSetLastError(1627);  // function failed during execution
        return false;
    }
};

// Moves the items of from into to, wrapping item number failAt (0-based; -1
// none) in FailAfterDo.
void MoveItemsFailingAt(CUndo* from, CUndo* to, int failAt);
