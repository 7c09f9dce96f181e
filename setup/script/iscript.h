// IScript: the install script. IScriptParser reads it with the shared script
// reader: symbol definitions, prompts, the DirectX installation and fail act
// at once; file blocks, registry blocks, shortcuts and the uninstall data
// file name are only recorded, in the InstallPlan the parser hands out
// (plan(); setup/install/install_plan.h), for PerformInstall to turn into
// undo items.
#pragma once
#include <cstddef>
#include <cstdint>

#include "setup/install/install_plan.h"
#include "setup/install/install_run.h"
#include "setup/script/script_reader.h"

// The default flags of a block's entries.
uint32_t EntryDefaultFlags(uint32_t blockFlags);

class IScriptParser : public ScriptReader {
public:
    // readFor: the install run the script is read for (may be null); a fatal
    // script error rolls back what it has performed.
    explicit IScriptParser(const char* fileName, InstallRun* readFor = nullptr);
    ~IScriptParser() override;
    // Rolls back whatever the run performed, frees the recorded work and
    // pops every source; called before a fatal script error.
    void closeAll() override;
    // What the script asks to install, as read so far (the parser owns it).
    const InstallPlan& plan() const { return recorded; }
    int handleStatement(int kind, const char* text) override;

    // One statement of the install script: its word, its reader (nonzero
    // to go on, 0 to stop with failure), and what it records for
    // PerformInstall: the InstallPlan member and the kinds of installed
    // thing made from it (both null for a statement that acts while the
    // script is read). The one list of statements is kStatements
    // (iscript.cpp); the reader's "expected" text, the script checker and
    // the checklist in docs/architecture.md are made from it.
    struct Statement {
        const char* word;
        int (IScriptParser::*read)();
        const char* plan;
        const char* kinds;
    };
    static const Statement kStatements[];
    static const size_t kStatementCount;
    // "a statement (fileblock, regblock, ...)": every word of kStatements.
    static const char* expectedStatement();

private:
    InstallPlan recorded;
    InstallRun* readFor;
    void freeRecorded();
    int fileBlock();
    void checkEntryName(const char* name);
    int regBlock();
    void readValueData(TRValue* value);
    int linkStatement();
    int stringStatement();
    int dwordStatement();
    int promptStatement();
    int uninstallFileStatement();
    int installStatement();
    int failStatement();
    int uninstallerStatement();
    void freeUninstaller();
    void lowerWord(char* word);
    TFBlock** fileTail;
    TRBlock** regTail;
    TLink** linkTail;
};

// Seam (ScriptSeams::directoryPrompt) for the question of prompt directory:
// the chooser's answer (true with the directory in buffer) instead of
// dialog IDD_CHOOSE_DIRECTORY. Null: the dialog.
typedef bool (*DirectoryPrompt)(char* buffer, uint32_t size, const char* initial);

// The iscript and install actions: reads the install script fileName and,
// with perform, installs what it recorded (PerformInstall). 1 on success,
// 0 when reading stopped or the installation failed. restartNeeded (may be
// null) tells whether the run left files to be replaced at the restart.
int RunIScript(const char* fileName, bool perform, bool* restartNeeded = nullptr);
