// Fuzz target: the command lines of the setup and the uninstaller on
// arbitrary text. Whatever is accepted must satisfy the rules the programs
// rely on afterwards: a setup directory is a full path shorter than a path
// can be, without "..", quotes or characters no name may hold; a refusal
// always names its reason; and a directory read back from a line that
// quotes it gives the same directory.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "uninst/uninst_cmdline.h"

namespace {
void CheckDirectory(const std::string& d) {
    if (d.empty() || d.size() >= kCommandLineMaxPath) abort();
    bool drive = d.size() >= 3 && d[1] == ':' && (d[2] == '\\' || d[2] == '/');
    bool unc = d.size() >= 5 && (d[0] == '\\' || d[0] == '/') && (d[1] == '\\' || d[1] == '/');
    if (!drive && !unc) abort();
    if (d.find('"') != std::string::npos || d.find_first_of("<>|*?") != std::string::npos) abort();
    if (d.front() == ' ' || d.back() == ' ' || d.back() == '\t') abort();
    for (size_t i = 0; i + 1 < d.size(); ++i)
        if (d[i] == '.' && d[i + 1] == '.' && (i == 0 || d[i - 1] == '\\' || d[i - 1] == '/')) {
            size_t j = i;
            while (j < d.size() && d[j] == '.') ++j;
            while (j < d.size() && d[j] == ' ') ++j;
            if (j == d.size() || d[j] == '\\' || d[j] == '/') abort();
        }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    line = line.substr(0, line.find('\0'));

    UnattendedArgs a;
    if (ParseSetupArgs(line.c_str(), &a)) {
        if (a.error != CommandLineError::none) abort();
        if (!a.directory.empty()) {
            CheckDirectory(a.directory);
            // The same switches written out again, in another order, with
            // the directory quoted, read back to the same arguments.
            std::string again = "\"/D=" + a.directory + "\"";
            if (a.silent) again += " /S";
            if (a.help) again += " /?";
            if (!a.log.empty() && a.log.find('"') == std::string::npos) again += " \"/LOG=" + a.log + "\"";
            UnattendedArgs b;
            if (!ParseSetupArgs(again.c_str(), &b) || b.directory != a.directory || b.silent != a.silent ||
                b.help != a.help)
                abort();
            if (a.log.find('"') == std::string::npos && b.log != a.log) abort();
        }
        if (a.log.find('"') != std::string::npos) abort();
    } else if (a.error == CommandLineError::none || !strcmp(CommandLineErrorName(a.error), "?")) {
        abort();
    }

    UnattendedArgs u;
    if (ParseUninstallerArgs(line.c_str(), &u)) {
        if (u.error != CommandLineError::none || !u.directory.empty()) abort();
    } else if (u.error == CommandLineError::none) {
        abort();
    }
    SkipProgramName(line.c_str());
    return 0;
}
