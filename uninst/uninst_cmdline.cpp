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

bool ParseUninstallerArgs(const char* line, UnattendedArgs* args) {
    *args = UnattendedArgs();
    bool haveData = false;
    for (const std::string& w : SplitCommandLine(line)) {
        if (SameNoCase(w, "/S")) {
            args->silent = true;
        } else if (StartsNoCase(w, "/LOG=")) {
            args->log = w.substr(5);
            if (args->log.empty()) return false;
        } else if (!w.empty() && w[0] == '/') {
            return false;
        } else {
            if (haveData || w.empty()) return false;
            args->dataFile = w;
            haveData = true;
        }
    }
    return true;
}

bool ParseSetupArgs(const char* line, UnattendedArgs* args) {
    *args = UnattendedArgs();
    if (!line) return true;
    // /D= takes the rest: find it first (outside quotes, at a word start).
    std::string text = line, rest;
    bool quoted = false, haveDir = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (!quoted && (i == 0 || IsBlank(text[i - 1])) && StartsNoCase(text.substr(i), "/D=")) {
            rest = TrimLine(Unquote(text.substr(i + 3)));
            text = text.substr(0, i);
            haveDir = true;
            break;
        }
    }
    if (haveDir) {
        if (rest.empty()) return false;
        args->directory = rest;
    }
    for (const std::string& w : SplitCommandLine(text.c_str())) {
        if (SameNoCase(w, "/S")) {
            args->silent = true;
        } else if (SameNoCase(w, "/ALLOWDOWNGRADE")) {
            args->allowDowngrade = true;
        } else if (StartsNoCase(w, "/LOG=")) {
            args->log = w.substr(5);
            if (args->log.empty()) return false;
        } else {
            return false;
        }
    }
    return true;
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
