// Fuzz target: the installation journal's reader on arbitrary files, then
// the recovery over every record that decoded, on an in-memory machine
// whose calls alternately fail, so that every branch of the withdrawal and
// of the restores is reached; a second recovery runs on what the first left.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "uninst/uninst_ini.h"
#include "uninst/uninst_journal.h"

namespace {
unsigned g_calls = 0;
uint32_t g_error = 0;
std::map<std::string, std::string> g_files;  // path -> bytes ("/" marks a directory)
std::map<std::string, std::pair<uint32_t, std::string>> g_values;

bool Fail() {
    ++g_calls;
    g_error = g_calls % 5 == 0 ? 5 : 0;
    return g_error != 0;
}
int Kind(const char* path) {
    if (Fail()) return -1;
    auto it = g_files.find(path);
    if (it == g_files.end()) return 0;
    return it->second == "/" ? 2 : 1;
}
bool Delete(const char* path) { return !Fail() && g_files.erase(path) > 0; }
bool Copy(const char* from, const char* to) {
    if (Fail() || !g_files.count(from)) return false;
    g_files[to] = g_files[from];
    return true;
}
bool Rmdir(const char* path) { return !Fail() && g_files.erase(path) > 0; }
bool Read(const char* path, std::string* data) {
    if (Fail() || !g_files.count(path)) return false;
    *data = g_files[path];
    return true;
}
bool Write(const char* path, const std::string& data) {
    if (Fail()) return false;
    g_files[path] = data;
    return true;
}
std::string Key(uint32_t root, const char* key, const char* name) {
    return std::to_string(root) + "\\" + key + ":" + name;
}
bool Tree(uint32_t, const char*) { return !Fail(); }
bool Empty(uint32_t, const char*) { return !Fail(); }
bool Query(uint32_t root, const char* key, const char* name, uint32_t* type, std::string* data) {
    if (Fail()) return false;
    auto it = g_values.find(Key(root, key, name));
    if (it == g_values.end()) {
        g_error = 2;
        return false;
    }
    *type = it->second.first;
    *data = it->second.second;
    return true;
}
bool Set(uint32_t root, const char* key, const char* name, uint32_t type, const std::string& data) {
    if (Fail()) return false;
    g_values[Key(root, key, name)] = {type, data};
    return true;
}
bool DeleteValue(uint32_t root, const char* key, const char* name) {
    if (Fail()) return false;
    g_values.erase(Key(root, key, name));
    return true;
}
uint32_t Error() { return g_error; }
const JournalSystem kSystem = {Kind, Delete, Copy, Rmdir, Read, Write, Tree, Empty, Query, Set, DeleteValue, Error};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<JournalRecord> records;
    int r = JournalDecodeAll(data, size, &records);
    if (r != JOURNAL_OK && !records.empty()) abort();
    // What decoded encodes to a prefix of the input, byte for byte.
    if (r == JOURNAL_OK) {
        std::string again(journalHeader, JOURNAL_HEADER_SIZE);
        for (const JournalRecord& rec : records) again += JournalEncode(rec);
        if (again.size() > size || memcmp(again.data(), data, again.size()) != 0) abort();
    }
    g_calls = 0;
    g_files.clear();
    g_values.clear();
    // A machine with something at every path the records name.
    for (const JournalRecord& rec : records) {
        if (rec.kind == JOURNAL_NEW_DIR) g_files[rec.path] = "/";
        else if (!rec.path.empty() && rec.kind != JOURNAL_NEW_KEY && rec.kind != JOURNAL_VALUE) g_files[rec.path] = "x";
        if (!rec.other.empty()) g_files[rec.other] = "kept";
        if (rec.kind == JOURNAL_INI) g_files[rec.path] = "[" + rec.name + "]\r\n" + rec.data;
    }
    g_values[Key(0x80000002u, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", "PendingFileRenameOperations")] =
        {7, std::string("\\??\\C:\\a\0\0", 10)};
    JournalOutcome outcome;
    JournalRecover(records, kSystem, &outcome);
    JournalRecover(records, kSystem, &outcome);
    std::string rest;
    PendingListWithout(std::string(reinterpret_cast<const char*>(data), size), "C:\\a", "", &rest);
    IniRemoveLines(std::string(reinterpret_cast<const char*>(data), size), "Rename", {"NUL=C:\\a", ""}, true);
    return 0;
}
