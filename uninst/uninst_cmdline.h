// The command lines of the unattended modes, shared by the uninstaller and
// the setup program, and the texts they log.
//
//   KVOEUninst.exe [/S] [/LOG=file] [DATAFILE]
//   KVOE26Setup.exe [/S] [/ALLOWDOWNGRADE] [/D=DIR] [/LOG=file]
//
//   KVOE26Setup.exe /?   (or /HELP: the switches are shown)
//
// Words are separated by blanks; double quotes group blanks into a word
// (anywhere in it: "/LOG=C:\a b\x.log" and /LOG="C:\a b\x.log" are the
// same). Switches are not case-sensitive. /D= takes the text up to the next
// switch of the setup's own (/S, /LOG=, /D=, /?, /HELP at the start of a word
// outside quotes) or the end of the line, quotes removed and blanks around it
// trimmed: a directory may hold blanks without quotes, in any place of the
// line ("/D=C:\Program Files\X" quoted whole works too). The directory must
// be a full path (a drive letter and a backslash, or \\server\share), shorter
// than a path can be (MAX_PATH), without ".." components and characters no
// file name may hold.
#pragma once
#include <string>
#include <vector>

std::vector<std::string> SplitCommandLine(const char* line);
// The arguments of a whole command line as the system gives it: what
// follows the program's name (quoted or not).
const char* SkipProgramName(const char* line);

// Why a command line was refused (texts: CommandLineErrorText).
enum class CommandLineError {
    none,
    unknownSwitch,       // a word starting with / that is no switch here
    emptyValue,          // /LOG= or /D= with nothing after it
    extraWord,           // a plain word where none (or no second) is allowed
    relativeDirectory,   // /D= not a full path
    longDirectory,       // /D= as long as a path can be, or longer
    badDirectory,        // /D= with "..", or a character no name may hold
};
enum { kCommandLineMaxPath = 260 };  // MAX_PATH, with its terminating zero

struct UnattendedArgs {
    bool silent = false;
    bool help = false;      // /? or /HELP
    CommandLineError error = CommandLineError::none;
    std::string errorWord;  // the word (or directory) that was refused
    std::string log;        // /LOG=
    std::string directory;  // /D= (setup)
    std::string dataFile;   // the one plain word (uninstaller)
    bool allowDowngrade = false;  // /ALLOWDOWNGRADE (setup)
};

// false for a bad command line; args->error says why (the first refusal:
// an unknown switch, an empty /LOG= or /D=, a second plain word, or a plain
// word where none is allowed; for the setup a /D= that is no full path, too
// long, or holds ".." or a character no file name may hold). The rest of
// the line is still read, so that args->log holds a /LOG= given after it.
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

// The English name of a refusal, for tests and the fuzz target (the
// programs show their own language's text for each error).
const char* CommandLineErrorName(CommandLineError error);

// One message box as a log entry: "box: CAPTION: TEXT", line breaks of the
// text continued on lines that begin with a tab.
std::string LogBoxLine(const std::string& caption, const std::string& text);
