// Portable rules of the update wizard (see upd_rules.h).
#include "updater/upd_rules.h"

#include "updater/resource.h"

#include <cstring>

namespace {

const size_t kMaxPath = 260;

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A name that the Windows file system keeps as it is: no reserved
// characters, and no trailing dot or space (which Windows strips, so that
// "..." or "x." would not name what it appears to name).
bool IsPlainName(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (c < 32 || strchr("<>:\"/\\|?*", c)) return false;
    }
    char last = name[name.size() - 1];
    return last != '.' && last != ' ';
}

// Every backslash-separated part of a relative path is a plain name.
bool IsPlainRelativePath(const std::string& path) {
    size_t start = 0;
    for (;;) {
        size_t end = path.find('\\', start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!IsPlainName(part)) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

std::string Trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

}  // namespace

int LanguageBase(const std::string& language) {
    return language == "Deutsch" ? UPD_BASE_GERMAN : UPD_BASE_ENGLISH;
}

std::string ComponentCode(const std::string& klassik, const std::string& p12,
                          const std::string& basis, const std::string& alternativ,
                          const std::string& spezial) {
    std::string code;
    if (klassik == "ja") code += 'K';
    if (p12 == "ja") code += 'P';
    if (basis == "ja") code += 'B';
    if (alternativ == "ja") code += 'A';
    if (spezial == "ja") code += 'S';
    return code;
}

bool UninstallProgramPath(const std::string& value, std::string& path) {
    path.clear();
    std::string v = Trimmed(value);
    std::string candidate;
    if (!v.empty() && v[0] == '"') {
        size_t close = v.find('"', 1);
        if (close == std::string::npos) return false;
        candidate = v.substr(1, close - 1);
    } else {
        candidate = v;
    }
    // "X:\" followed by a relative path of plain names.
    if (candidate.size() < 4 || candidate.size() >= kMaxPath) return false;
    if (!IsLetter(candidate[0]) || candidate[1] != ':' || candidate[2] != '\\') return false;
    if (!IsPlainRelativePath(candidate.substr(3))) return false;
    path = candidate;
    return true;
}

bool GroupFolderPath(const std::string& programsFolder, const std::string& group,
                     std::string& path) {
    path.clear();
    if (programsFolder.empty() || programsFolder[programsFolder.size() - 1] != '\\') return false;
    std::string g = group;
    if (!g.empty() && g[g.size() - 1] == '\\') g.erase(g.size() - 1);
    if (!IsPlainRelativePath(g)) return false;
    std::string joined = programsFolder + g;
    if (joined.size() >= kMaxPath) return false;
    path = joined;
    return true;
}
