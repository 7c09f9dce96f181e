// Fuzz target: the installation journal's reader on arbitrary files, then
// the recovery over every record that decoded, on an in-memory machine
// whose calls alternately fail, so that every branch of the withdrawal and
// of the restores is reached; a second recovery runs on what the first left.
// The input is read twice: as it is under a fixed key (the checks refuse
// almost all of it), and sealed: after its first 12 bytes, taken as records
// of a length and a body without checks, each given its check under the
// key, so that the reader's record and scope rules and the recovery see
// every body the fuzzer makes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "uninst/uninst_hmac.h"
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

const std::string kKey(JOURNAL_KEY_SIZE, '\x5a');

// The input's records, each given its check under kKey.
std::string Sealed(const uint8_t* data, size_t size) {
    std::string out(journalHeader, JOURNAL_HEADER_SIZE);
    JournalSeal seal;
    JournalSealBegin(&seal, kKey);
    size_t at = JOURNAL_HEADER_SIZE;
    while (at + 4 <= size) {
        uint32_t n = data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
        if (n > size - at - 4) {
            out.append(reinterpret_cast<const char*>(data + at), size - at);  // cut short, as a last write
            break;
        }
        // The check JournalEncode gives a body: HMAC of the check before,
        // the length and the body.
        std::string body(reinterpret_cast<const char*>(data + at + 4), n);
        JournalSeal before = seal;
        out.append(reinterpret_cast<const char*>(data + at), 4);
        out += body;
        HmacSha256 h;
        HmacBegin(&h, kKey.data(), kKey.size());
        HmacAdd(&h, before.chain, JOURNAL_CHECK_SIZE);
        HmacAdd(&h, data + at, 4);
        HmacAdd(&h, body.data(), body.size());
        HmacEnd(&h, seal.chain);
        out.append(reinterpret_cast<const char*>(seal.chain), JOURNAL_CHECK_SIZE);
        at += 4 + n;
    }
    return out;
}

// Decodes bytes under kKey; what decoded encodes to a prefix of them.
int Decode(const std::string& bytes, std::vector<JournalRecord>* records) {
    int r = JournalDecodeAll(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), kKey, records);
    if (r != JOURNAL_OK && !records->empty()) abort();
    if (r == JOURNAL_OK) {
        std::string again(journalHeader, JOURNAL_HEADER_SIZE);
        JournalSeal seal;
        JournalSealBegin(&seal, kKey);
        for (const JournalRecord& rec : *records) again += JournalEncode(rec, &seal);
        if (again.size() > bytes.size() || memcmp(again.data(), bytes.data(), again.size()) != 0) abort();
    }
    return r;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<JournalRecord> records;
    Decode(std::string(reinterpret_cast<const char*>(data), size), &records);
    if (records.empty()) Decode(Sealed(data, size), &records);
    // Whatever decoded begins with BEGIN and a scope that reads back.
    JournalScope scope;
    if (!records.empty() && (records[0].kind != JOURNAL_BEGIN || !JournalScopeDecode(records[0].data, &scope))) abort();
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
