// The command lines of the unattended modes, shared by the uninstaller and
// the setup program, and the texts they log.
//
//   KVOEUninst.exe [/S] [/LOG=file] [DATAFILE]
//   KVOE26Setup.exe [/S] [/ALLOWDOWNGRADE] [/D=DIR] [/LOG=file]
//
// Words are separated by blanks; double quotes group blanks into a word
// (anywhere in it: "/LOG=C:\a b\x.log" and /LOG="C:\a b\x.log" are the
// same). Switches are not case-sensitive. /D= takes the rest of the line as
// it stands, quotes removed, so it must come last (a directory may hold
// blanks).
#pragma once
#include <string>
#include <vector>

std::vector<std::string> SplitCommandLine(const char* line);
// The arguments of a whole command line as the system gives it: what
// follows the program's name (quoted or not).
const char* SkipProgramName(const char* line);

struct UnattendedArgs {
    bool silent = false;
    std::string log;        // /LOG=
    std::string directory;  // /D= (setup)
    std::string dataFile;   // the one plain word (uninstaller)
    bool allowDowngrade = false;  // /ALLOWDOWNGRADE (setup)
};

// false for a bad command line (an unknown switch, an empty /LOG= or /D=,
// a second plain word, or a plain word where none is allowed).
bool ParseUninstallerArgs(const char* line, UnattendedArgs* args);
bool ParseSetupArgs(const char* line, UnattendedArgs* args);

// The uninstaller's helper, which its copy in the temporary directory runs
// once the removal is done:
//   COPY /FINISH=HANDLE IMAGE [DIRECTORY...]
// HANDLE (decimal) is the inherited handle of the uninstaller's process,
// IMAGE its program file, the directories those to remove after it.
struct FinishArgs {
    unsigned long handle = 0;
    std::string image;
    std::vector<std::string> dirs;
};
// true for a helper's command line (and only then; /FINISH= comes first).
bool ParseFinishArgs(const char* line, FinishArgs* args);
// The helper's command line for these (paths quoted).
std::string FinishCommandLine(const std::string& copy, const FinishArgs& args);

// One message box as a log entry: "box: CAPTION: TEXT", line breaks of the
// text continued on lines that begin with a tab.
std::string LogBoxLine(const std::string& caption, const std::string& text);
