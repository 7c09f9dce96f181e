// The command lines of the unattended modes, shared by the uninstaller and
// the setup program, and the texts they log.
//
//   KVOEUninst.exe [/S] [/LOG=file] [DATAFILE]
//   KVOE26Setup.exe [/S] [/D=DIR] [/LOG=file]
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
};

// false for a bad command line (an unknown switch, an empty /LOG= or /D=,
// a second plain word, or a plain word where none is allowed).
bool ParseUninstallerArgs(const char* line, UnattendedArgs* args);
bool ParseSetupArgs(const char* line, UnattendedArgs* args);

// One message box as a log entry: "box: CAPTION: TEXT", line breaks of the
// text continued on lines that begin with a tab.
std::string LogBoxLine(const std::string& caption, const std::string& text);
