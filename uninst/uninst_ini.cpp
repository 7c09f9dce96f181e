// INI section edits (see uninst_ini.h).
#include "uninst/uninst_ini.h"

#include <cstddef>

namespace {

// Edits the text of an INI file held in a string, taking a new string in and out rather than
// touching the disk. FindSection works out three offsets in the text, and adding, removing and
// looking up lines all cut or scan by those offsets, so the bytes outside the edited range are
// copied unchanged. Lines are compared trimmed and without regard to ASCII case, yet removed or
// kept with their own line ends.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || IsBlank(line.back()))) line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : line.substr(first);
}

bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Where the section's header line starts and ends, and where its last
// nonblank line ends (all npos: no such section).
struct Section {
    size_t headerStart = std::string::npos, headerEnd = std::string::npos, end = std::string::npos;
};

// Takes the first header that matches and stops at the next line that starts with '['. In
// "[a]\r\nx=1\r\n\r\n[b]\r\n", section "a" gives headerStart 0, headerEnd 5 and end 10, so the
// blank line before "[b]" stays outside the section.
Section FindSection(const std::string& text, const std::string& section) {
    std::string header = "[" + section + "]";
    Section s;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        size_t next = nl == std::string::npos ? text.size() : nl + 1;
        std::string line = Trim(text.substr(pos, next - pos));
        if (s.headerEnd == std::string::npos) {
            if (SameNoCase(line, header)) {
                s.headerStart = pos;
                s.headerEnd = s.end = next;
            }
        } else if (!line.empty() && line[0] == '[') {
            break;
        } else if (!line.empty()) {
            s.end = next;
        }
        pos = next;
    }
    return s;
}

}  // namespace

std::string IniAddLines(const std::string& text, const std::string& section, const std::string& lines,
                        bool* madeSection) {
    Section s = FindSection(text, section);
    if (madeSection) *madeSection = s.headerEnd == std::string::npos;
    if (s.headerEnd == std::string::npos) {
        std::string out = text;
        // A last line without a line end would otherwise run together with the new header.
        if (!out.empty() && out.back() != '\n') out += "\r\n";
        return out + "[" + section + "]\r\n" + lines;
    }
    std::string before = text.substr(0, s.end);
    // This matters only when the section's last line is also the end of the text and has no line
    // end.
    if (!before.empty() && before.back() != '\n') before += "\r\n";
    return before + lines + text.substr(s.end);
}

std::string IniRemoveLines(const std::string& text, const std::string& section, const std::vector<std::string>& lines,
                           bool dropSection) {
    Section s = FindSection(text, section);
    if (s.headerEnd == std::string::npos) return text;
    std::vector<std::string> body;
    for (size_t pos = s.headerEnd; pos < s.end;) {
        size_t nl = text.find('\n', pos);
        size_t next = nl == std::string::npos || nl + 1 > s.end ? s.end : nl + 1;
        body.push_back(text.substr(pos, next - pos));
        pos = next;
    }
    // Each wanted line takes at most one line out of body, so a line listed twice removes two
    // occurrences. Going backwards on both sides leaves equal lines that stood earlier in place.
    for (size_t i = lines.size(); i-- > 0;) {
        std::string wanted = Trim(lines[i]);
        for (size_t j = body.size(); j-- > 0;) {
            if (SameNoCase(Trim(body[j]), wanted)) {
                body.erase(body.begin() + static_cast<std::ptrdiff_t>(j));
                break;
            }
        }
    }
    std::string kept;
    bool empty = true;
    for (const std::string& line : body) {
        kept += line;
        if (!Trim(line).empty()) empty = false;
    }
    // Blank lines between the header and s.end go with the section, but those after s.end stay, as
    // they lie outside the range.
    if (empty && dropSection) return text.substr(0, s.headerStart) + text.substr(s.end);
    return text.substr(0, s.headerEnd) + kept + text.substr(s.end);
}

bool IniHasLines(const std::string& text, const std::string& section, const std::vector<std::string>& lines) {
    Section s = FindSection(text, section);
    // A missing section fails even for an empty list, while a section that is there satisfies an
    // empty list.
    if (s.headerEnd == std::string::npos) return false;
    for (const std::string& line : lines) {
        std::string wanted = Trim(line);
        bool found = false;
        for (size_t pos = s.headerEnd; pos < s.end && !found;) {
            size_t nl = text.find('\n', pos);
            size_t next = nl == std::string::npos || nl + 1 > s.end ? s.end : nl + 1;
            found = SameNoCase(Trim(text.substr(pos, next - pos)), wanted);
            pos = next;
        }
        if (!found) return false;
    }
    return true;
}
