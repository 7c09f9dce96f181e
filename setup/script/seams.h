// The script layer's seams, in one table: the packer's check listens to the
// readers, tests (and the unattended mode) answer the directory question
// and give the file cache's data and the DirectX level. A null member means
// the real behaviour.
#pragma once
#include "setup/script/iscript.h"
#include "setup/script/script_reader.h"

struct ScriptSeams {
    ScriptErrorObserver errorObserver;    // every script error, before the fatal box
    ScriptObjectObserver objectObserver;  // where the readers read files and screens
    RcFileReader fileReader;              // the file cache's reads
    DirectXLevelSource directXLevel;      // the dxmin and dxmax conditions
    DirectoryPrompt directoryPrompt;      // the question of prompt directory
};
extern ScriptSeams scriptSeams;
