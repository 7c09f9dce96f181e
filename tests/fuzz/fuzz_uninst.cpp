// Fuzz target: the uninstall data file decoder on arbitrary files (no path
// that decodes has an empty, "." or ".." component or a stream; what decodes
// encodes back to the same bytes, and prints), the check
// (the file's own check decodes exactly what the decoder gives, any other or
// none refuses it whole), then the removal engine over every record that decoded, on a machine where every
// call succeeds (deletions alternately fail as "in use"), with and without
// the helper. The same bytes as a wininit.ini text (which other programs
// write too) go through the section edits, and as a command line through
// the helper's parser.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "uninst/uninst_check.h"
#include "uninst/uninst_cmdline.h"
#include "uninst/uninst_data.h"
#include "uninst/uninst_ini.h"
#include "uninst/uninst_kinds.h"
#include "uninst/uninst_remove.h"

namespace {
unsigned g_calls = 0;
uint32_t g_error = 0;
bool Delete(const char*) {
    g_error = 32;
    return ++g_calls % 2 == 0;
}
bool Yes(const char*) { return true; }
bool List(const char*, std::vector<std::string>* names) {
    names->assign(g_calls % 3, "x");
    return true;
}
bool Value(uint32_t, const char*, const char*) { return true; }
bool Tree(uint32_t, const char*) { return true; }
bool Empty(uint32_t, const char*, bool* deleted) { return *deleted = true; }
bool Read(uint32_t, const char*, const char*, uint32_t* v) { return *v = g_calls % 3, true; }
bool Write(uint32_t, const char*, const char*, uint32_t) { return true; }
uint32_t Error() { return g_error; }
bool Strings(uint32_t, const char*, std::vector<std::pair<std::string, std::string>>* values) {
    values->clear();
    return true;
}
bool Nt() { return true; }
const UninstSystem kSystem = {Delete, Yes, Delete, List, Value, Tree, Empty, Read, Write, Error, Strings, Nt};

// The components after a path's "X:\\" or "\\\\": none empty, none of dots
// and blanks only, no colon.
bool PlainPath(const std::string& p) {
    if (p.find(':', 2) != std::string::npos) return false;
    size_t start = p[1] == ':' ? 3 : 2;
    if (p[1] == ':' && p[2] != '\\') return false;
    for (;;) {
        size_t end = p.find_first_of("\\/", start);
        std::string c = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (c.empty() || c.find_first_not_of(". ") == std::string::npos) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<UninstRecord> records;
    int r = UninstDecodeAll(data, size, &records);
    if (r < 0 && !records.empty()) abort();
    for (const UninstRecord& rec : records) {
        if (rec.kind == UNINST_FILE || rec.kind == UNINST_DIR || rec.kind == UNINST_LINK) {
            if (rec.path.size() < 3 || rec.path.size() >= 4096 || !PlainPath(rec.path)) abort();
        } else if (!UninstRootName(rec.root) || rec.path.empty()) {
            abort();
        }
    }
    // The setup's encoder gives back the very bytes that decoded, record by
    // record (one format, written and read), and every record is printable.
    if (r == UNINST_END) {
        std::string again(uninstHeader, UNINST_HEADER_SIZE);
        for (const UninstRecord& rec : records) {
            if (again.size() != rec.offset || !UninstEncode(rec, &again)) abort();
            if (UninstKindOf(rec.kind)->print(rec).empty()) abort();
        }
        if (again != std::string(reinterpret_cast<const char*>(data), size)) abort();
    }
    // Only the file's own check lets the records through, and then all of
    // them; none, another or a damaged check lets nothing through.
    std::string own = UninstCheckOf(data, size), other = own;
    other[size % other.size()] = other[size % other.size()] == '0' ? '1' : '0';
    std::string cut = own.substr(0, size % own.size());
    std::vector<UninstRecord> checked(1);
    if (UninstReadChecked(data, size, &own, &checked) != r || checked.size() != records.size()) abort();
    const std::string* wrong[] = {nullptr, &other, &cut};
    for (const std::string* stored : wrong) {
        int c = UninstReadChecked(data, size, stored, &checked);
        if (!checked.empty()) abort();
        if (r == UNINST_END && c != (stored ? UNINST_E_CHECK : UNINST_E_UNCHECKED)) abort();
        if (r < 0 && c != r) abort();
    }
    UninstOptions options;
    options.selfPath = "C:\\P\\KVOEUninst.exe";
    options.dataPath = "C:\\P\\uninstall.dat";
    options.checkName = options.dataPath;
    options.helper = size % 2 == 1;
    UninstReport report;
    UninstRemove(records, kSystem, options, &report);
    // The helper gets the program first, and nothing it gets is also kept.
    if (options.helper != (!report.afterExit.empty() && report.afterExit[0] == options.selfPath)) abort();
    for (const std::string& k : report.kept)
        for (const std::string& a : report.afterExit)
            if (k == a) abort();

    std::string text(reinterpret_cast<const char*>(data), size);
    const std::string line = "NUL=C:\\P\\KVOEUNIN.EXE";
    bool made = false;
    std::string added = IniAddLines(text, "Rename", line + "\r\n", &made);
    if (added.find(line) == std::string::npos || added.size() < text.size()) abort();
    // Taking the line back leaves no more than was there (plus a line end
    // and, when it was made, the section's header).
    std::string back = IniRemoveLines(added, "Rename", {line}, made);
    if (back.size() > text.size() + 2) abort();
    if (IniRemoveLines(text, "Rename", {line}, true).size() > text.size()) abort();

    std::string command = text.substr(0, text.find('\0'));
    FinishArgs finish;
    if (ParseFinishArgs(command.c_str(), &finish)) {
        FinishArgs again;
        std::string remade = FinishCommandLine("C:\\T\\KVU1.tmp", finish);
        if (!ParseFinishArgs(SkipProgramName(remade.c_str()), &again) || again.handle != finish.handle ||
            again.image != finish.image || again.dirs != finish.dirs)
            abort();
    }
    return 0;
}
