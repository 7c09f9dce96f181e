// The table of record kinds (uninst_kinds.h) with the kinds' encoders,
// decoders and printers; the removers are the removal engine's.
#include "uninst/uninst_kinds.h"

#include <cstdio>

namespace {

// ---- Paths: files, directories, shortcuts ----
// A string, an absolute path.

void EncodePath(const UninstRecord& r, std::string* out) { UninstPutString(out, r.path); }

// The form is checked only once String has succeeded, so a reading error is returned as it is and
// UNINST_E_PATH means a string that was read but is not absolute.
int DecodePath(UninstDecoder* in, UninstRecord* r) {
    int result = in->String(&r->path);
    if (result == UNINST_RECORD && !UninstAbsolutePath(r->path)) result = UNINST_E_PATH;
    return result;
}

std::string PrintPath(const UninstRecord& r) { return r.path; }

// ---- Registry keys and values ----
// A root (one of the five), a key path, then for a key its flags and for a
// value its name (the default value "", a block of the NUL alone), its type
// and its data block.

void EncodeKeyPath(const UninstRecord& r, std::string* out) {
    UninstPutNumber(out, r.root);
    UninstPutString(out, r.path);
}

// Reads in the order EncodeKeyPath writes. The root is checked before the path is read, so a
// record wrong in both reports UNINST_E_ROOT.
int DecodeKeyPath(UninstDecoder* in, UninstRecord* r) {
    if (!in->Number(&r->root)) return UNINST_E_SHORT;
    if (!UninstRootName(r->root)) return UNINST_E_ROOT;
    int result = in->String(&r->path);
    if (result == UNINST_RECORD && !UninstKeyPath(r->path)) result = UNINST_E_PATH;
    return result;
}

void EncodeKey(const UninstRecord& r, std::string* out) {
    EncodeKeyPath(r, out);
    UninstPutNumber(out, r.flags);
}

// Accepts flag bits it does not know; PrintKey shows them as "other".
int DecodeKey(UninstDecoder* in, UninstRecord* r) {
    int result = DecodeKeyPath(in, r);
    if (result != UNINST_RECORD) return result;
    return in->Number(&r->flags) ? UNINST_RECORD : UNINST_E_SHORT;
}

void EncodeValue(const UninstRecord& r, std::string* out) {
    EncodeKeyPath(r, out);
    UninstPutString(out, r.name);
    UninstPutNumber(out, r.type);
    UninstPutBlock(out, r.data.data(), static_cast<uint32_t>(r.data.size()));
}

int DecodeValue(UninstDecoder* in, UninstRecord* r) {
    int result = DecodeKeyPath(in, r);
    // Each read depends on the one before having succeeded, so the first error is the one
    // returned.
    if (result == UNINST_RECORD) result = in->String(&r->name);
    if (result != UNINST_RECORD) return result;
    if (!in->Number(&r->type)) return UNINST_E_SHORT;
    return in->Block(&r->data);
}

std::string RootText(uint32_t root) {
    // DecodeKeyPath lets only named roots through, so the hex form serves records that did not
    // come from it.
    if (const char* name = UninstRootName(root)) return name;
    char b[16];
    snprintf(b, sizeof b, "0x%08x", root);
    return b;
}

std::string Quoted(const std::string& s) {
    std::string q = "\"";
    // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass the
    // test for control characters. A tab comes out as \x09; bytes from 0x80 up are copied
    // unchanged.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') q += '\\', q += static_cast<char>(c);
        else if (c < 32) {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", c);
            q += b;
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + "\"";
}

std::string ValueText(uint32_t type, const std::string& data) {
    char b[64];
    switch (type) {
    case 1:
        // One closing NUL is dropped as the terminator: the four bytes a, b, c, NUL print as
        // string "abc". A further NUL stays and shows as \x00.
        return "string " + Quoted(data.size() && data.back() == '\0' ? data.substr(0, data.size() - 1) : data);
    case 4:
        // Only four bytes make a dword. Any other size goes to the hex dump below: the two bytes
        // 01 00 print as "type 4 (2 bytes) 01 00".
        if (data.size() == 4) {
            uint32_t v = UninstDword(data);
            snprintf(b, sizeof b, "dword %u (0x%08x)", v, v);
            return b;
        }
        break;
    case 7: {
        std::string s = "multistring";
        size_t start = 0;
        while (start < data.size()) {
            size_t end = data.find('\0', start);
            if (end == std::string::npos) end = data.size();
            // An empty string ends the list: a, NUL, b, NUL, NUL gives "a" "b". A list without
            // that end stops where the data does.
            if (end == start) break;
            s += " " + Quoted(data.substr(start, end - start));
            start = end + 1;
        }
        return s;
    }
    }
    std::string s = type == 3 ? "binary" : "type " + std::to_string(type);
    snprintf(b, sizeof b, " (%u bytes)", static_cast<unsigned>(data.size()));
    s += b;
    for (unsigned char c : data) {
        snprintf(b, sizeof b, " %02x", c);
        s += b;
    }
    return s;
}

std::string PrintKey(const UninstRecord& r) {
    std::string flags;
    if (r.flags & UNINST_KEY_PERSISTENT) flags += " persistent";
    if (r.flags & UNINST_KEY_CREATED) flags += " created";
    if (r.flags & UNINST_KEY_KILLSUB) flags += " killsub";
    if (r.flags & ~(UNINST_KEY_PERSISTENT | UNINST_KEY_CREATED | UNINST_KEY_KILLSUB)) flags += " other";
    return RootText(r.root) + "\\" + r.path + " flags" + (flags.empty() ? " none" : flags);
}

std::string PrintValue(const UninstRecord& r) {
    return RootText(r.root) + "\\" + r.path + ":" + (r.name.empty() ? "(default)" : r.name) + " " +
           ValueText(r.type, r.data);
}

}  // namespace

// Only directories are deferred, since they must be empty before they can go. A value shows its
// name in the progress, not its key's path.
const UninstKind uninstKinds[] = {
    {UNINST_FILE, "file", EncodePath, DecodePath, false, &UninstRecord::path, UninstRemovePath, PrintPath},
    {UNINST_DIR, "dir", EncodePath, DecodePath, true, &UninstRecord::path, UninstRemoveDir, PrintPath},
    {UNINST_LINK, "link", EncodePath, DecodePath, false, &UninstRecord::path, UninstRemovePath, PrintPath},
    {UNINST_KEY, "key", EncodeKey, DecodeKey, false, &UninstRecord::path, UninstRemoveKey, PrintKey},
    {UNINST_VALUE, "value", EncodeValue, DecodeValue, false, &UninstRecord::name, UninstRemoveValue, PrintValue},
};
// Counted here because the header declares the array without a length, where sizeof cannot be
// used.
const size_t uninstKindCount = sizeof uninstKinds / sizeof uninstKinds[0];

const UninstKind* UninstKindOf(uint32_t kind) {
    for (const UninstKind& row : uninstKinds)
        if (row.kind == kind) return &row;
    return nullptr;
}
