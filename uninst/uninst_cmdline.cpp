// Command lines of the unattended modes, log lines.
#include "uninst/uninst_cmdline.h"

#include <cstring>
#include <string>

namespace {
bool StartsNoCase(const std::string& word, const char* prefix) {
    size_t n = strlen(prefix);
    if (word.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char a = word[i], b = prefix[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
        if (a != b) return false;
    }
    return true;
}
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Unquote(const std::string& s) {
    std::string r;
    for (char c : s)
        if (c != '"') r += c;
    return r;
}

std::string TrimLine(std::string line) {
    while (!line.empty() && (line.back() == '\r' || IsBlank(line.back()))) line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : line.substr(first);
}

bool SameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && StartsNoCase(a, b.c_str());
}
}  // namespace

std::vector<std::string> SplitCommandLine(const char* line) {
    std::vector<std::string> words;
    if (!line) return words;
    const char* p = line;
    for (;;) {
        while (IsBlank(*p)) ++p;
        if (!*p) break;
        std::string word;
        bool quoted = false;
        for (; *p && (quoted || !IsBlank(*p)); ++p) {
            if (*p == '"') quoted = !quoted;
            else word += *p;
        }
        words.push_back(word);
    }
    return words;
}

const char* SkipProgramName(const char* line) {
    if (!line) return "";
    const char* p = line;
    while (IsBlank(*p)) ++p;
    bool quoted = false;
    for (; *p && (quoted || !IsBlank(*p)); ++p)
        if (*p == '"') quoted = !quoted;
    return p;
}

namespace {
// Notes the first refusal; the reading goes on, so that a /LOG= after a bad
// word is still known and the refusal reaches the log.
bool Fail(UnattendedArgs* args, CommandLineError error, const std::string& word) {
    if (args->error == CommandLineError::none) {
        args->error = error;
        args->errorWord = word;
    }
    return false;
}

bool IsHelp(const std::string& w) { return SameNoCase(w, "/?") || SameNoCase(w, "/HELP"); }

// The setup's switches that end a /D= value: at a word start, outside
// quotes; /S, /?, /HELP and /ALLOWDOWNGRADE only as whole words.
bool SetupSwitchAt(const std::string& text, size_t i) {
    if (i > 0 && !IsBlank(text[i - 1])) return false;
    size_t j = i;
    while (j < text.size() && text[j] == '"') ++j;  // "/LOG=..." quoted whole
    std::string rest = text.substr(j);
    if (StartsNoCase(rest, "/LOG=") || StartsNoCase(rest, "/D=")) return true;
    for (const char* whole : {"/S", "/?", "/HELP", "/ALLOWDOWNGRADE"}) {
        size_t n = strlen(whole);
        if (StartsNoCase(rest, whole) && (rest.size() == n || IsBlank(rest[n]) || rest[n] == '"')) return true;
    }
    return false;
}

CommandLineError CheckDirectory(const std::string& dir) {
    bool drive = dir.size() >= 3 && ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z')) &&
                 dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/');
    bool unc = dir.size() >= 5 && (dir[0] == '\\' || dir[0] == '/') && (dir[1] == '\\' || dir[1] == '/') &&
               dir.find_first_of("\\/", 2) != std::string::npos && dir.find_first_of("\\/", 2) > 2;
    if (!drive && !unc) return CommandLineError::relativeDirectory;
    if (dir.size() >= kCommandLineMaxPath) return CommandLineError::longDirectory;
    for (size_t i = 0; i < dir.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(dir[i]);
        if (c < 32 || strchr("<>|*?", c) || (c == ':' && i != 1)) return CommandLineError::badDirectory;
    }
    // ".." components (a full path needs none, and they would leave it).
    size_t start = 0;
    for (size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '\\' || dir[i] == '/') {
            std::string part = dir.substr(start, i - start);
            part = TrimLine(part);
            if (part.find_first_not_of('.') == std::string::npos && part.size() >= 2) return CommandLineError::badDirectory;
            start = i + 1;
        }
    }
    return CommandLineError::none;
}
}  // namespace

bool ParseUninstallerArgs(const char* line, UnattendedArgs* args) {
    *args = UnattendedArgs();
    bool haveData = false;
    for (const std::string& w : SplitCommandLine(line)) {
        if (SameNoCase(w, "/S")) {
            args->silent = true;
        } else if (IsHelp(w)) {
            args->help = true;
        } else if (StartsNoCase(w, "/LOG=")) {
            args->log = w.substr(5);
            if (args->log.empty()) Fail(args, CommandLineError::emptyValue, w);
        } else if (!w.empty() && w[0] == '/') {
            Fail(args, CommandLineError::unknownSwitch, w);
        } else if (haveData || w.empty()) {
            Fail(args, CommandLineError::extraWord, w);
        } else {
            args->dataFile = w;
            haveData = true;
        }
    }
    return args->error == CommandLineError::none;
}

bool ParseSetupArgs(const char* line, UnattendedArgs* args) {
    *args = UnattendedArgs();
    if (!line) return true;
    // Each /D= (outside quotes, at a word start, perhaps after a quote) takes
    // the text up to the next switch; the rest is read word by word.
    std::string text = line, others;
    bool quoted = false, haveDir = false;
    size_t i = 0;
    while (i < text.size()) {
        if (!quoted && SetupSwitchAt(text, i)) {
            size_t j = i;
            while (j < text.size() && text[j] == '"') ++j;
            if (StartsNoCase(text.substr(j), "/D=")) {
                // A quote before /D= opened a quoted word: count it.
                bool inQuote = (j - i) % 2 == 1;
                size_t k = j + 3;
                for (; k < text.size(); ++k) {
                    if (!inQuote && SetupSwitchAt(text, k)) break;
                    if (text[k] == '"') inQuote = !inQuote;
                }
                std::string dir = TrimLine(Unquote(text.substr(j + 3, k - j - 3)));
                CommandLineError e = CheckDirectory(dir);
                if (haveDir) Fail(args, CommandLineError::extraWord, "/D=" + dir);
                else if (dir.empty()) Fail(args, CommandLineError::emptyValue, "/D=");
                else if (e != CommandLineError::none) Fail(args, e, dir);
                else args->directory = dir;
                haveDir = true;
                others += ' ';
                i = k;
                continue;
            }
        }
        if (text[i] == '"') quoted = !quoted;
        others += text[i++];
    }
    for (const std::string& w : SplitCommandLine(others.c_str())) {
        if (SameNoCase(w, "/S")) {
            args->silent = true;
        } else if (SameNoCase(w, "/ALLOWDOWNGRADE")) {
            args->allowDowngrade = true;
        } else if (IsHelp(w)) {
            args->help = true;
        } else if (StartsNoCase(w, "/LOG=")) {
            args->log = w.substr(5);
            if (args->log.empty()) Fail(args, CommandLineError::emptyValue, w);
        } else if (!w.empty() && w[0] == '/') {
            Fail(args, CommandLineError::unknownSwitch, w);
        } else {
            Fail(args, CommandLineError::extraWord, w);
        }
    }
    return args->error == CommandLineError::none;
}

const char* CommandLineErrorName(CommandLineError error) {
    switch (error) {
    case CommandLineError::none: return "none";
    case CommandLineError::unknownSwitch: return "unknown switch";
    case CommandLineError::emptyValue: return "empty value";
    case CommandLineError::extraWord: return "extra word";
    case CommandLineError::relativeDirectory: return "relative directory";
    case CommandLineError::longDirectory: return "directory too long";
    case CommandLineError::badDirectory: return "invalid directory";
    }
    return "?";
}

std::string LogBoxLine(const std::string& caption, const std::string& text) {
    std::string line = "box: " + caption + ": ";
    for (char c : text) {
        if (c == '\r') continue;
        line += c;
        if (c == '\n') line += '\t';
    }
    return line;
}

bool ParseFinishArgs(const char* line, FinishArgs* args) {
    *args = FinishArgs();
    std::vector<std::string> words = SplitCommandLine(line);
    if (words.size() < 2 || !StartsNoCase(words[0], "/FINISH=")) return false;
    std::string number = words[0].substr(8);
    if (number.empty() || number.size() > 10 || number.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long long handle = std::stoull(number);
    if (handle > 0xFFFFFFFFull) return false;
    args->handle = static_cast<unsigned long>(handle);
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        bool drive = w.size() >= 3 && w[1] == ':' && w[2] == '\\', unc = w.size() >= 3 && w[0] == '\\' && w[1] == '\\';
        if (!drive && !unc) return false;  // full paths only
    }
    args->image = words[1];
    args->dirs.assign(words.begin() + 2, words.end());
    return true;
}

std::string FinishCommandLine(const std::string& copy, const FinishArgs& args) {
    std::string line = "\"" + copy + "\" /FINISH=" + std::to_string(args.handle) + " \"" + args.image + "\"";
    for (const std::string& d : args.dirs) line += " \"" + d + "\"";
    return line;
}
