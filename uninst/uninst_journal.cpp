// The installation journal's reader and its recovery (uninst_journal.h).
#include "uninst/uninst_journal.h"

#include "uninst/uninst_ini.h"

#include <cctype>
#include <cstring>

const char journalHeader[JOURNAL_HEADER_SIZE] = {'K', 'V', 'O', 'E', 'J', 'R', 'N', 'L', 1, 0, 0, 0};

namespace {
const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char kPendingValue[] = "PendingFileRenameOperations";
const uint32_t HKLM = 0x80000002u;

uint32_t Hash(const unsigned char* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

void PutNumber(std::string* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

uint32_t Number(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// "X:\...", "\\server\..." or, on the host, "\...".
bool Absolute(const std::string& p) {
    if (p.size() >= 3 && isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && p[2] == '\\') return true;
    return p.size() >= 2 && p[0] == '\\';
}

bool Root(uint32_t r) { return (r >= 0x80000000u && r <= 0x80000003u) || r == 0x80000005u; }

bool KeyPath(const std::string& k) { return !k.empty() && k.front() != '\\' && k.back() != '\\'; }

bool Plain(const std::string& s) { return s.size() < JOURNAL_STRING_LIMIT && s.find('\0') == std::string::npos; }

// Whether a decoded record is one that an installation writes.
bool Valid(const JournalRecord& r) {
    if (!Plain(r.path) || !Plain(r.other) || !Plain(r.name)) return false;
    switch (r.kind) {
    case JOURNAL_BEGIN:
    case JOURNAL_NEW_FILE:
    case JOURNAL_NEW_DIR: return Absolute(r.path);
    case JOURNAL_KEEP:
    case JOURNAL_KEPT: return Absolute(r.path) && Absolute(r.other);
    case JOURNAL_NEW_KEY:
    case JOURNAL_VALUE: return Root(r.root) && KeyPath(r.path);
    case JOURNAL_PENDING: return Absolute(r.path) && (r.other.empty() || Absolute(r.other));
    case JOURNAL_INI: return Absolute(r.path) && !r.name.empty() && !r.data.empty();
    case JOURNAL_DONE: return true;
    }
    return false;
}

// One string field at *at of the body; false when it runs past the end.
bool Field(const unsigned char* body, size_t size, size_t* at, std::string* out) {
    if (size - *at < 4) return false;
    uint32_t n = Number(body + *at);
    *at += 4;
    if (n > size - *at) return false;
    out->assign(reinterpret_cast<const char*>(body + *at), n);
    *at += n;
    return true;
}

bool Body(const unsigned char* body, size_t size, JournalRecord* r) {
    if (size < 16) return false;
    r->kind = Number(body);
    r->root = Number(body + 4);
    r->flags = Number(body + 8);
    r->type = Number(body + 12);
    size_t at = 16;
    return Field(body, size, &at, &r->path) && Field(body, size, &at, &r->other) &&
           Field(body, size, &at, &r->name) && Field(body, size, &at, &r->data) && at == size;
}

std::string PlainPending(const std::string& s) {
    size_t at = 0;
    if (at < s.size() && s[at] == '!') ++at;
    if (s.compare(at, 4, "\\??\\") == 0) at += 4;
    return s.substr(at);
}

std::string Failure(const JournalSystem& sys, const std::string& what) {
    return what + " (error " + std::to_string(sys.LastError()) + ")";
}

// Deletes a file that is there; nothing there is no failure.
bool DeleteIfThere(const JournalSystem& sys, const std::string& path) {
    int kind = sys.PathKind(path.c_str());
    if (kind == 0) return true;
    if (kind != 1) return false;
    return sys.DeleteFile(path.c_str());
}

bool WithdrawPending(const JournalSystem& sys, const JournalRecord& r) {
    uint32_t type = 0;
    std::string list;
    if (!sys.QueryValue(HKLM, kSessionManager, kPendingValue, &type, &list)) return sys.LastError() == 2;
    std::string rest;
    if (!PendingListWithout(list, r.path, r.other, &rest)) return true;  // withdrawn already
    if (rest.empty()) return sys.DeleteValue(HKLM, kSessionManager, kPendingValue);
    return sys.SetValue(HKLM, kSessionManager, kPendingValue, type, rest);
}

bool WithdrawIni(const JournalSystem& sys, const JournalRecord& r) {
    int kind = sys.PathKind(r.path.c_str());
    if (kind == 0) return true;
    if (kind != 1) return false;
    std::string text;
    if (!sys.ReadFile(r.path.c_str(), &text)) return false;
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < r.data.size();) {
        size_t end = r.data.find('\n', pos);
        if (end == std::string::npos) end = r.data.size();
        lines.push_back(r.data.substr(pos, end - pos));
        pos = end + 1;
    }
    // Lines that are no longer there were withdrawn already: only when all
    // are still found do they go, so a repeated withdrawal takes nobody
    // else's line.
    if (!IniHasLines(text, r.name, lines)) return true;
    std::string result = IniRemoveLines(text, r.name, lines, (r.flags & JOURNAL_INI_MADE_SECTION) != 0);
    if (result.empty() && (r.flags & JOURNAL_INI_MADE_FILE)) return sys.DeleteFile(r.path.c_str());
    if (result == text) return true;
    if (sys.WriteFile(r.path.c_str(), result)) return true;
    // A write that failed halfway may have left the file cut: the old text
    // goes back (the lines with it, for the next recovery to withdraw).
    sys.WriteFile(r.path.c_str(), text);
    return false;
}

// One record taken back. A directory that still holds something (the
// journal itself, for one) stays; JournalRecoverFile tries it again.
bool Undo(const JournalSystem& sys, const JournalRecord& r) {
    switch (r.kind) {
    case JOURNAL_NEW_FILE: return DeleteIfThere(sys, r.path);
    case JOURNAL_KEEP:
        // The copy was being made; the file itself was not touched yet (a
        // finished copy has its KEPT record, taken back before this one).
        return DeleteIfThere(sys, r.other);
    case JOURNAL_KEPT: {
        int kind = sys.PathKind(r.other.c_str());
        if (kind == 0) return true;  // put back already
        if (kind != 1) return false;
        return sys.CopyFile(r.other.c_str(), r.path.c_str()) && sys.DeleteFile(r.other.c_str());
    }
    case JOURNAL_NEW_DIR: {
        int kind = sys.PathKind(r.path.c_str());
        if (kind == 0 || kind == 1) return true;
        if (kind < 0) return false;
        sys.RemoveDir(r.path.c_str());
        return true;
    }
    case JOURNAL_NEW_KEY:
        if (r.flags & JOURNAL_KEY_PERSISTENT) return true;
        if (r.flags & JOURNAL_KEY_KILLSUB) return sys.DeleteKeyTree(r.root, r.path.c_str());
        return sys.DeleteEmptyKey(r.root, r.path.c_str());
    case JOURNAL_VALUE:
        if (r.flags & JOURNAL_VALUE_EXISTED) {
            return sys.SetValue(r.root, r.path.c_str(), r.name.c_str(), r.type, r.data);
        }
        return sys.DeleteValue(r.root, r.path.c_str(), r.name.c_str());
    case JOURNAL_PENDING: return WithdrawPending(sys, r);
    case JOURNAL_INI: return WithdrawIni(sys, r);
    }
    return true;
}

std::string Describe(const JournalRecord& r) {
    switch (r.kind) {
    case JOURNAL_KEEP:
    case JOURNAL_KEPT: return r.path + " (" + r.other + ")";
    case JOURNAL_VALUE: return r.path + ":" + r.name;
    case JOURNAL_INI: return r.path + " [" + r.name + "]";
    }
    return r.path;
}
}  // namespace

std::string JournalEncode(const JournalRecord& r) {
    std::string body;
    PutNumber(&body, r.kind);
    PutNumber(&body, r.root);
    PutNumber(&body, r.flags);
    PutNumber(&body, r.type);
    for (const std::string* s : {&r.path, &r.other, &r.name, &r.data}) {
        PutNumber(&body, static_cast<uint32_t>(s->size()));
        body += *s;
    }
    std::string out;
    PutNumber(&out, static_cast<uint32_t>(body.size()));
    out += body;
    PutNumber(&out, Hash(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
    return out;
}

int JournalDecodeAll(const unsigned char* data, size_t size, std::vector<JournalRecord>* records) {
    records->clear();
    if (size < JOURNAL_HEADER_SIZE || memcmp(data, journalHeader, JOURNAL_HEADER_SIZE) != 0) return JOURNAL_E_HEADER;
    size_t at = JOURNAL_HEADER_SIZE;
    while (at < size) {
        if (size - at < 4) break;  // a length cut short: the last write
        uint32_t n = Number(data + at);
        if (n > JOURNAL_RECORD_LIMIT) {
            records->clear();
            return JOURNAL_E_RECORD;
        }
        if (size - at - 4 < static_cast<size_t>(n) + 4) break;  // the last record, cut short
        const unsigned char* body = data + at + 4;
        bool last = at + 8 + n == size;
        if (Hash(body, n) != Number(body + n)) {
            if (last) break;  // a last write that did not reach the disk whole
            records->clear();
            return JOURNAL_E_HASH;
        }
        JournalRecord r;
        if (!Body(body, n, &r) || !Valid(r)) {
            records->clear();
            return JOURNAL_E_RECORD;
        }
        records->push_back(r);
        at += 8 + n;
    }
    return JOURNAL_OK;
}

const char* JournalErrorText(int error) {
    switch (error) {
    case JOURNAL_OK: return "no error";
    case JOURNAL_E_HEADER: return "not an installation journal";
    case JOURNAL_E_RECORD: return "a record no installation writes";
    case JOURNAL_E_HASH: return "a damaged record";
    }
    return "unknown error";
}

std::string JournalPathFor(const std::string& dataFile) { return dataFile + ".jnl"; }

bool PendingListWithout(const std::string& list, const std::string& from, const std::string& to,
                        std::string* result) {
    std::vector<std::string> items;
    for (size_t pos = 0; pos < list.size();) {
        size_t end = list.find('\0', pos);
        if (end == std::string::npos) end = list.size();
        items.push_back(list.substr(pos, end - pos));
        pos = end + 1;
    }
    // Pairs: the list's closing empty strings go, an empty second member
    // (a deletion) stays.
    while (items.size() % 2 && !items.empty() && items.back().empty()) items.pop_back();
    for (size_t i = items.size() & ~size_t(1); i >= 2; i -= 2) {
        if (EqualNoCase(PlainPending(items[i - 2]), from) && EqualNoCase(PlainPending(items[i - 1]), to)) {
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i - 2),
                        items.begin() + static_cast<std::ptrdiff_t>(i));
            result->clear();
            if (items.empty()) return true;
            for (const std::string& item : items) *result += item + '\0';
            *result += '\0';
            return true;
        }
    }
    return false;
}

bool JournalRecover(const std::vector<JournalRecord>& records, const JournalSystem& sys, JournalOutcome* outcome) {
    JournalOutcome local;
    JournalOutcome* out = outcome ? outcome : &local;
    *out = JournalOutcome();
    for (const JournalRecord& r : records) {
        if (r.kind == JOURNAL_DONE) out->finished = true;
    }
    for (size_t i = records.size(); i-- > 0;) {
        const JournalRecord& r = records[i];
        bool ok;
        if (out->finished) {
            // Complete: the copies kept for a rollback are all that is left.
            if (r.kind != JOURNAL_KEEP && r.kind != JOURNAL_KEPT) continue;
            ok = DeleteIfThere(sys, r.other);
        } else {
            if (r.kind == JOURNAL_BEGIN || r.kind == JOURNAL_DONE) continue;
            ok = Undo(sys, r);
        }
        ++out->undone;
        if (!ok) {
            // Older records count on the newer ones being taken back (a
            // copy is removed only after it was put back): stop here, the
            // next recovery goes on from the newest record again.
            out->failed.push_back(Failure(sys, Describe(r)));
            break;
        }
    }
    return out->failed.empty();
}

int JournalRecoverFile(const char* path, const JournalSystem& sys, JournalOutcome* outcome, int* decodeError) {
    JournalOutcome local;
    JournalOutcome* out = outcome ? outcome : &local;
    *out = JournalOutcome();
    int kind = sys.PathKind(path);
    if (kind == 0) return JOURNAL_NONE;
    std::string bytes;
    if (kind != 1 || !sys.ReadFile(path, &bytes)) {
        out->failed.push_back(Failure(sys, path));
        return JOURNAL_FAILED;
    }
    std::vector<JournalRecord> records;
    int error = JournalDecodeAll(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &records);
    if (decodeError) *decodeError = error;
    if (error != JOURNAL_OK) return JOURNAL_DAMAGED;
    if (!JournalRecover(records, sys, out)) return JOURNAL_FAILED;
    if (!sys.DeleteFile(path)) {
        out->failed.push_back(Failure(sys, path));
        return JOURNAL_FAILED;
    }
    // The directories that held the journal (or something else then) go
    // now when they are empty, deepest first as recorded.
    if (!out->finished) {
        for (size_t i = records.size(); i-- > 0;) {
            const JournalRecord& r = records[i];
            if (r.kind == JOURNAL_NEW_DIR && sys.PathKind(r.path.c_str()) == 2) sys.RemoveDir(r.path.c_str());
        }
    }
    return JOURNAL_RECOVERED;
}
