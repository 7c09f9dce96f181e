// The installation journal's reader and its recovery (uninst_journal.h).
#include "uninst/uninst_journal.h"

#include "uninst/uninst_hmac.h"
#include "uninst/uninst_ini.h"

#include <cctype>
#include <cstring>

// Writes an installation's changes as a chain of keyed records, and reads them back to undo an
// unfinished installation or clear the kept copies of a finished one. A writer starts a seal, then
// encodes the notes in file order, because each check covers the one before it. JournalRecoverFile
// reads the file, JournalDecodeAll verifies the chain, the fields and the scope named by the first
// record, and only then does JournalRecover take the records back, newest first, through the calls
// of JournalSystem. The journal is deleted after that work has succeeded, so a failed recovery can
// be repeated.
const char journalHeader[JOURNAL_HEADER_SIZE] = {'K', 'V', 'O', 'E', 'J', 'R', 'N', 'L', 2, 0, 0, 0};

namespace {
const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char kPendingValue[] = "PendingFileRenameOperations";
const uint32_t HKLM = 0x80000002u;

// Lowest byte first, whatever the machine: 0x01020304 is stored as 04 03 02 01. Number reads the
// same order.
void PutNumber(std::string* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

// The caller must have made sure that four bytes are there. The top byte is cast before its shift,
// since as an int a value of 0x80 or more would reach the sign bit.
uint32_t Number(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The check of a record: HMAC(key, previous check, length, body).
void Check(const std::string& key, const unsigned char* previous, const unsigned char* body, uint32_t size,
           unsigned char out[JOURNAL_CHECK_SIZE]) {
    HmacSha256 h;
    HmacBegin(&h, key.data(), key.size());
    HmacAdd(&h, previous, JOURNAL_CHECK_SIZE);
    // Same byte order as the length stored before the body, so the check covers that length too.
    unsigned char length[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                               static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
    HmacAdd(&h, length, 4);
    HmacAdd(&h, body, size);
    // out may be the same buffer as previous, as in JournalEncode, so it is written only after
    // previous has been fed in.
    HmacEnd(&h, out);
}

// Stands in for the previous check of the first record, which ties the chain to the header as well
// as to the key.
void ChainStart(const std::string& key, unsigned char out[JOURNAL_CHECK_SIZE]) {
    HmacOf(key.data(), key.size(), journalHeader, JOURNAL_HEADER_SIZE, out);
}

bool Zeros(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i]) return false;
    }
    return true;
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

// 0x80000004 lies between the accepted values and is refused.
bool Root(uint32_t r) { return (r >= 0x80000000u && r <= 0x80000003u) || r == 0x80000005u; }

// "Software\\App" passes, "\\Software" and "Software\\" do not. Below relies on this form when it
// compares keys.
bool KeyPath(const std::string& k) { return !k.empty() && k.front() != '\\' && k.back() != '\\'; }

// The system calls get these strings through c_str(), which ends at the first NUL. A string with
// one inside would be checked as one path and used as another.
bool Plain(const std::string& s) { return s.size() < JOURNAL_STRING_LIMIT && s.find('\0') == std::string::npos; }

// No component of dots only ("." and ".." above all), no empty one past a
// UNC or drive prefix; in a file path no '/' (the system reads it as '\\').
bool NoDots(const std::string& p, bool file = true) {
    size_t at = p.compare(0, 2, "\\\\") == 0 ? 2 : 0;
    size_t start = at;
    // Runs one step past the last character, so the final component is tested like the others.
    for (size_t i = at; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != '\\' && !(file && p[i] == '/')) continue;
        if (i < p.size() && p[i] == '/') return false;
        std::string part = p.substr(start, i - start);
        if (!part.empty() && part.find_first_not_of('.') == std::string::npos) return false;
        // "C:\\a\\\\b" fails on the empty part in the middle. A leading backslash (start is 0) and
        // a trailing one, as in "C:\\", are let through.
        if (part.empty() && start != 0 && i != p.size()) return false;
        start = i + 1;
    }
    return true;
}

bool Good(const std::string& p) { return Absolute(p) && NoDots(p); }

// path is folder or lies below it (without regard to case).
bool Below(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.size() < folder.size()) return false;
    if (!EqualNoCase(path.substr(0, folder.size()), folder)) return false;
    // The match must end at a component border: "C:\\App" covers "C:\\App\\x" but not "C:\\Apps".
    // A folder that ends in a backslash, such as "C:\\", has its border inside the match already.
    return path.size() == folder.size() || path[folder.size()] == '\\' || folder.back() == '\\';
}

bool BelowAny(const std::string& path, const JournalScope& scope) {
    for (const std::string& f : scope.folders) {
        if (Below(path, f)) return true;
    }
    return false;
}

// key at or below a key of the scope (same root); above: a key of the
// scope lies below it.
bool KeyIn(uint32_t root, const std::string& key, const JournalScope& scope, bool orAbove) {
    for (const auto& k : scope.keys) {
        if (k.first != root) continue;
        if (Below(key, k.second) || (orAbove && Below(k.second, key))) return true;
    }
    return false;
}

// other is "<path>.~k<digits>": the name KeepCopy gives a copy.
bool KeptName(const std::string& path, const std::string& other) {
    std::string stem = path + ".~k";
    // One to four digits must follow the stem, so for "a.txt" the name "a.txt.~k12" passes and
    // "a.txt.~k" does not.
    if (other.size() <= stem.size() || other.size() > stem.size() + 4) return false;
    if (!EqualNoCase(other.substr(0, stem.size()), stem)) return false;
    for (size_t i = stem.size(); i < other.size(); ++i) {
        if (!isdigit(static_cast<unsigned char>(other[i]))) return false;
    }
    return true;
}

// Whether a record after BEGIN stays within what the run said it changes.
bool InScope(const JournalRecord& r, const JournalScope& scope) {
    switch (r.kind) {
    case JOURNAL_NEW_FILE:
    case JOURNAL_INI: return BelowAny(r.path, scope);
    case JOURNAL_NEW_DIR:
        if (BelowAny(r.path, scope)) return true;
        // Parents of a scope folder count too: for the folder "C:\\Vendor\\App" the run may also
        // have had to create "C:\\Vendor".
        for (const std::string& f : scope.folders) {
            if (Below(f, r.path)) return true;
        }
        return false;
    case JOURNAL_KEEP:
    // KeptName fixes the copy's name to the path plus a suffix, so a copy in scope lies in the
    // same folder as its file.
    case JOURNAL_KEPT: return BelowAny(r.path, scope) && KeptName(r.path, r.other);
    case JOURNAL_PENDING: return BelowAny(r.path, scope) && (r.other.empty() || BelowAny(r.other, scope));
    case JOURNAL_NEW_KEY:
        // Undo deletes a KILLSUB key with its whole subtree, so such a key must be at or below a
        // scope key. Without the flag a parent of a scope key is accepted as well, since Undo then
        // goes through DeleteEmptyKey.
        return KeyIn(r.root, r.path, scope, false) ||
               (!(r.flags & JOURNAL_KEY_KILLSUB) && KeyIn(r.root, r.path, scope, true));
    case JOURNAL_VALUE: return KeyIn(r.root, r.path, scope, false);
    case JOURNAL_DONE: return true;
    }
    return false;
}

// Whether a decoded record is one that an installation writes.
bool Valid(const JournalRecord& r) {
    // data is left out on purpose: a registry value may hold NUL bytes.
    if (!Plain(r.path) || !Plain(r.other) || !Plain(r.name)) return false;
    switch (r.kind) {
    case JOURNAL_BEGIN:
    case JOURNAL_NEW_FILE:
    case JOURNAL_NEW_DIR: return Good(r.path);
    case JOURNAL_KEEP:
    case JOURNAL_KEPT: return Good(r.path) && Good(r.other);
    case JOURNAL_NEW_KEY:
    // Registry keys follow the dot rules of file paths, but '/' is an ordinary character in them,
    // hence the false.
    case JOURNAL_VALUE: return Root(r.root) && KeyPath(r.path) && NoDots(r.path, false);
    case JOURNAL_PENDING: return Good(r.path) && (r.other.empty() || Good(r.other));
    // Without any lines IniHasLines would hold for every section that exists, and the withdrawal
    // would go ahead with nothing to match.
    case JOURNAL_INI: return Good(r.path) && !r.name.empty() && !r.data.empty();
    case JOURNAL_DONE: return true;
    }
    return false;
}

// One string field at *at of the body; false when it runs past the end.
bool Field(const unsigned char* body, size_t size, size_t* at, std::string* out) {
    // *at never exceeds size, because Body starts it at 16 after its own size test and each step
    // stays inside. The subtraction therefore cannot wrap.
    if (size - *at < 4) return false;
    uint32_t n = Number(body + *at);
    *at += 4;
    // Compared with what is left instead of adding n to *at, so a huge length cannot overflow the
    // sum.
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
    // The fields are read in the order JournalEncode writes them. The body must also end exactly
    // after the fourth string, so extra bytes make the record invalid.
    return Field(body, size, &at, &r->path) && Field(body, size, &at, &r->other) &&
           Field(body, size, &at, &r->name) && Field(body, size, &at, &r->data) && at == size;
}

std::string PlainPending(const std::string& s) {
    size_t at = 0;
    if (at < s.size() && s[at] == '!') ++at;
    if (s.compare(at, 4, "\\??\\") == 0) at += 4;
    return s.substr(at);
}

// Reads the error at the time of this call, so it has to come before any further system call that
// could replace it.
std::string Failure(const JournalSystem& sys, const std::string& what) {
    return what + " (error " + std::to_string(sys.LastError()) + ")";
}

// Deletes a file that is there; nothing there is no failure.
bool DeleteIfThere(const JournalSystem& sys, const std::string& path) {
    int kind = sys.PathKind(path.c_str());
    if (kind == 0) return true;
    // Kind 1 is a file. Any other answer, such as a directory in its place, is a failure, and
    // nothing is deleted.
    if (kind != 1) return false;
    return sys.DeleteFile(path.c_str());
}

bool WithdrawPending(const JournalSystem& sys, const JournalRecord& r) {
    uint32_t type = 0;
    std::string list;
    // Error 2 is the system's \"not found\": without the value there is no entry left to withdraw.
    // Other errors stop the recovery.
    if (!sys.QueryValue(HKLM, kSessionManager, kPendingValue, &type, &list)) return sys.LastError() == 2;
    std::string rest;
    if (!PendingListWithout(list, r.path, r.other, &rest)) return true;  // withdrawn already
    // When no pair is left the value itself goes, rather than staying behind as an empty list.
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
    // Splits at the line feed only. The carriage return stays on each piece, which does no harm
    // because the INI functions trim both sides before comparing.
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
    // The file goes only when this installation made it and nothing else has been put into it
    // since.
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
        // The copy is deleted only after it was put back. If the run is cut off between the two
        // steps, both files exist and the next recovery simply copies again.
        return sys.CopyFile(r.other.c_str(), r.path.c_str()) && sys.DeleteFile(r.other.c_str());
    }
    case JOURNAL_NEW_DIR: {
        int kind = sys.PathKind(r.path.c_str());
        if (kind == 0 || kind == 1) return true;
        if (kind < 0) return false;
        // The result is ignored, because a directory that cannot be removed yet must not stop the
        // older records from being undone.
        sys.RemoveDir(r.path.c_str());
        return true;
    }
    case JOURNAL_NEW_KEY:
        if (r.flags & JOURNAL_KEY_PERSISTENT) return true;
        if (r.flags & JOURNAL_KEY_KILLSUB) return sys.DeleteKeyTree(r.root, r.path.c_str());
        return sys.DeleteEmptyKey(r.root, r.path.c_str());
    case JOURNAL_VALUE:
        // A value that was there before gets its old type and data back; one that the installation
        // added is deleted.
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

JournalRecord JournalPathNote(uint32_t kind, const std::string& path, const std::string& other) {
    JournalRecord r;
    r.kind = kind;
    r.path = path;
    r.other = other;
    return r;
}

// Must be the first record. JournalDecodeAll compares its path with the data file and reads from
// its data the scope that all later records are held to.
JournalRecord JournalBeginNote(const std::string& dataFile, const std::string& scope) {
    JournalRecord r = JournalPathNote(JOURNAL_BEGIN, dataFile);
    r.data = scope;
    return r;
}

JournalRecord JournalNewKeyNote(uint32_t root, const std::string& key, uint32_t flags) {
    JournalRecord r = JournalPathNote(JOURNAL_NEW_KEY, key);
    r.root = root;
    // Only these two bits are kept, the ones Undo looks at for a key.
    r.flags = flags & (JOURNAL_KEY_PERSISTENT | JOURNAL_KEY_KILLSUB);
    return r;
}

JournalRecord JournalValueNote(uint32_t root, const std::string& key, const std::string& name, bool existed,
                               uint32_t type, const std::string& data) {
    JournalRecord r = JournalPathNote(JOURNAL_VALUE, key);
    r.root = root;
    r.name = name;
    // For a value that did not exist, the passed type and data are ignored, since undoing it only
    // needs the name.
    if (existed) {
        r.flags = JOURNAL_VALUE_EXISTED;
        r.type = type;
        r.data = data;
    }
    return r;
}

JournalRecord JournalIniNote(const std::string& ini, const std::string& section, const std::string& lines,
                             bool madeFile, bool madeSection) {
    JournalRecord r = JournalPathNote(JOURNAL_INI, ini);
    r.name = section;
    r.data = lines;
    r.flags = (madeFile ? uint32_t(JOURNAL_INI_MADE_FILE) : 0u) | (madeSection ? uint32_t(JOURNAL_INI_MADE_SECTION) : 0u);
    return r;
}

// Has to run before the first JournalEncode. The header is not part of what JournalEncode returns,
// so the writer puts journalHeader at the start of the file itself.
void JournalSealBegin(JournalSeal* seal, const std::string& key) {
    seal->key = key;
    ChainStart(key, seal->chain);
}

// Returns the length, the body and the check, and moves the seal on to that check. The results
// must reach the file in the order of the calls, each one once, or the next record fails its
// check. With the path "C:\\a" and three empty strings the body has 16 + 4 * 4 + 4 = 36 bytes.
std::string JournalEncode(const JournalRecord& r, JournalSeal* seal) {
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
    Check(seal->key, seal->chain, reinterpret_cast<const unsigned char*>(body.data()),
          static_cast<uint32_t>(body.size()), seal->chain);
    out.append(reinterpret_cast<const char*>(seal->chain), JOURNAL_CHECK_SIZE);
    return out;
}

// The folder "C:\\App" becomes "F\\tC:\\\\App\\n", and a key under 0x80000002 becomes
// "K\\t2147483650\\t" followed by the key and a line feed.
std::string JournalScopeEncode(const JournalScope& scope) {
    std::string out;
    for (const std::string& f : scope.folders) out += "F\t" + f + "\n";
    for (const auto& k : scope.keys) out += "K\t" + std::to_string(k.first) + "\t" + k.second + "\n";
    return out;
}

// Empty data is accepted and gives an empty scope, in which no later record but DONE passes
// InScope. On false the scope may be partly filled and must not be used.
bool JournalScopeDecode(const std::string& data, JournalScope* scope) {
    *scope = JournalScope();
    for (size_t pos = 0; pos < data.size();) {
        size_t end = data.find('\n', pos);
        if (end == std::string::npos) return false;
        std::string line = data.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() > JOURNAL_STRING_LIMIT || line.find('\0') != std::string::npos) return false;
        if (line.compare(0, 2, "F\t") == 0) {
            std::string folder = line.substr(2);
            if (!Good(folder)) return false;
            scope->folders.push_back(folder);
        } else if (line.compare(0, 2, "K\t") == 0) {
            size_t tab = line.find('\t', 2);
            // Refuses a missing or empty number and one of more than ten digits, the length of
            // 4294967295.
            if (tab == std::string::npos || tab == 2 || tab - 2 > 10) return false;
            uint32_t root = 0;
            for (size_t i = 2; i < tab; ++i) {
                if (!isdigit(static_cast<unsigned char>(line[i]))) return false;
                // Worked out in 64 bits, so that 4294967296 is seen as too large instead of
                // wrapping to 0.
                uint64_t next = uint64_t(root) * 10 + uint32_t(line[i] - '0');
                if (next > 0xffffffffu) return false;
                root = static_cast<uint32_t>(next);
            }
            std::string key = line.substr(tab + 1);
            if (!Root(root) || !KeyPath(key) || !NoDots(key, false)) return false;
            scope->keys.push_back({root, key});
        } else {
            return false;
        }
    }
    return true;
}

// On success records holds the whole, verified records, with BEGIN first. A torn end after at
// least one good record is no error: reading stops there and the earlier records count. A null
// dataFile skips the comparison of names.
int JournalDecodeAll(const unsigned char* data, size_t size, const std::string& key,
                     std::vector<JournalRecord>* records, const char* dataFile) {
    records->clear();
    if (size < JOURNAL_HEADER_SIZE || memcmp(data, journalHeader, JOURNAL_HEADER_SIZE) != 0) return JOURNAL_E_HEADER;
    if (key.size() != JOURNAL_KEY_SIZE) return JOURNAL_E_KEY;
    unsigned char chain[JOURNAL_CHECK_SIZE], check[JOURNAL_CHECK_SIZE];
    ChainStart(key, chain);
    JournalScope scope;
    int error = JOURNAL_OK;
    size_t at = JOURNAL_HEADER_SIZE;
    while (at < size) {
        // The first record must be whole: a journal without its BEGIN
        // proves nothing.
        bool first = records->empty();
        if (size - at < 4) {  // a length cut short: the last write
            if (first) error = JOURNAL_E_BEGIN;
            break;
        }
        uint32_t n = Number(data + at);
        if (n > JOURNAL_RECORD_LIMIT) {
            error = JOURNAL_E_RECORD;
            break;
        }
        // The length was limited above and four bytes are known to be left, so neither side can
        // wrap. From here on the body and its check lie inside data.
        if (size - at - 4 < static_cast<size_t>(n) + JOURNAL_CHECK_SIZE) {  // the last record, cut short
            if (first) error = JOURNAL_E_BEGIN;
            break;
        }
        const unsigned char* body = data + at + 4;
        bool last = at + 4 + n + JOURNAL_CHECK_SIZE == size;
        Check(key, chain, body, n, check);
        if (!MacEqual(check, body + n, JOURNAL_CHECK_SIZE)) {
            // A last write that did not reach the disk whole; or notes
            // written without being forced, of which a power loss left the
            // file's new length but zeros for the bytes.
            if (!first && (last || Zeros(data + at, size - at))) break;
            error = JOURNAL_E_HASH;
            break;
        }
        // The next record is checked against this one, so a record that is changed, moved or
        // dropped from the middle breaks the chain at that point.
        memcpy(chain, check, JOURNAL_CHECK_SIZE);
        JournalRecord r;
        // A matching check alone is not enough: the fields must also decode and have a form that
        // an installation writes.
        if (!Body(body, n, &r) || !Valid(r)) {
            error = JOURNAL_E_RECORD;
            break;
        }
        if (first) {
            if (r.kind != JOURNAL_BEGIN || (dataFile && !EqualNoCase(r.path, dataFile))) {
                error = JOURNAL_E_BEGIN;
                break;
            }
            if (!JournalScopeDecode(r.data, &scope)) {
                error = JOURNAL_E_RECORD;
                break;
            }
        } else if (r.kind == JOURNAL_BEGIN) {
            // A second BEGIN is refused, so the scope cannot change halfway through the journal.
            error = JOURNAL_E_BEGIN;
            break;
        } else if (!InScope(r, scope)) {
            error = JOURNAL_E_SCOPE;
            break;
        }
        records->push_back(r);
        at += 4 + n + JOURNAL_CHECK_SIZE;
    }
    // Reached with no record when the file holds the header and nothing more.
    if (error == JOURNAL_OK && records->empty()) error = JOURNAL_E_BEGIN;
    // Callers get either a usable list or none, never the part read before an error.
    if (error != JOURNAL_OK) records->clear();
    return error;
}

const char* JournalErrorText(int error) {
    switch (error) {
    case JOURNAL_OK: return "no error";
    case JOURNAL_E_HEADER: return "not an installation journal";
    case JOURNAL_E_RECORD: return "a record no installation writes";
    case JOURNAL_E_HASH: return "a record whose check fails (damaged, or not written by this setup)";
    case JOURNAL_E_KEY: return "no key of this setup names the journal";
    case JOURNAL_E_BEGIN: return "the first record does not name the data file beside it";
    case JOURNAL_E_SCOPE: return "a record outside what the installation changes";
    }
    return "unknown error";
}

std::string JournalPathFor(const std::string& dataFile) { return dataFile + ".jnl"; }

std::string JournalPointerEncode(const std::string& key, const std::string& journal) {
    return MacToHex(reinterpret_cast<const uint8_t*>(key.data()), key.size()) + "|" + journal;
}

bool JournalPointerDecode(const std::string& value, std::string* key, std::string* journal) {
    size_t bar = value.find('|');
    // The bar must stand right after the hex key. A value without a bar gives npos and fails the
    // same test.
    if (bar != 2 * JOURNAL_KEY_SIZE || !MacFromHex(value.substr(0, bar), key)) return false;
    *journal = value.substr(bar + 1);
    return Good(*journal);
}

// Removes the last pair that matches and builds the remaining list anew. On false result is not
// touched; on true it is empty when that pair was the only one.
bool PendingListWithout(const std::string& list, const std::string& from, const std::string& to,
                        std::string* result) {
    std::vector<std::string> items;
    // Empty strings are kept as items because they carry meaning: "A\\0\\0\\0" gives "A", "" and
    // "", of which the last closes the list and the first two are a deletion of A.
    for (size_t pos = 0; pos < list.size();) {
        size_t end = list.find('\0', pos);
        if (end == std::string::npos) end = list.size();
        items.push_back(list.substr(pos, end - pos));
        pos = end + 1;
    }
    // Pairs: the list's closing empty strings go, an empty second member
    // (a deletion) stays.
    while (items.size() % 2 && !items.empty() && items.back().empty()) items.pop_back();
    // Starts at an even count and goes back two at a time, so a target is never taken for a
    // source.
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
    // DONE is looked for first, because it decides for every record whether it is undone or only
    // its kept copy is deleted.
    for (const JournalRecord& r : records) {
        if (r.kind == JOURNAL_DONE) out->finished = true;
    }
    // The order matters for a replaced file: KEPT puts the copy back and deletes it, and the older
    // KEEP then finds nothing left to delete.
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
        // Counts the attempts, including the one that fails.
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

int JournalRecoverFile(const char* path, const std::string& key, const JournalSystem& sys, JournalOutcome* outcome,
                       int* decodeError) {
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
    // Its BEGIN names the data file it lies beside.
    std::string journal = path;
    const std::string suffix = JournalPathFor("");
    // A path without the suffix, or one that is nothing but the suffix, gives an empty name and is
    // reported as damaged without being decoded.
    std::string dataFile = journal.size() > suffix.size() && EqualNoCase(journal.substr(journal.size() - suffix.size()), suffix)
                               ? journal.substr(0, journal.size() - suffix.size())
                               : std::string();
    int error = dataFile.empty() ? JOURNAL_E_BEGIN
                                 : JournalDecodeAll(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                                    key, &records, dataFile.c_str());
    // Set only once the file has been read; when there is no journal or reading fails, the
    // caller's value stays as it was.
    if (decodeError) *decodeError = error;
    // Nothing has been undone at this point, and the journal stays where it is.
    if (error != JOURNAL_OK) return JOURNAL_DAMAGED;
    if (!JournalRecover(records, sys, out)) return JOURNAL_FAILED;
    // Comes after every record has been handled. If it fails, the next recovery runs through the
    // same records again, and steps already done find nothing to do or repeat the same result.
    if (!sys.DeleteFile(path)) {
        out->failed.push_back(Failure(sys, path));
        return JOURNAL_FAILED;
    }
    // The directories that held the journal (or something else then) go
    // now when they are empty, deepest first as recorded.
    if (!out->finished) {
        // Needed a second time because the journal itself kept its folder from being empty during
        // JournalRecover. Failures are ignored here too, as a folder with other content is meant
        // to stay.
        for (size_t i = records.size(); i-- > 0;) {
            const JournalRecord& r = records[i];
            if (r.kind == JOURNAL_NEW_DIR && sys.PathKind(r.path.c_str()) == 2) sys.RemoveDir(r.path.c_str());
        }
    }
    return JOURNAL_RECOVERED;
}
