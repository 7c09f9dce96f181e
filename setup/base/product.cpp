// The product the setup's texts name (product.h).
#include "setup/base/product.h"

#include <cstdio>
#include <cstring>

#include "cmake/version.h"
#include "setup/base/errors.h"
#include "setup/base/resource.h"

namespace {
// Keeps one shared record of the product's folder and display name, which the texts and the
// default directory are built from. The getters call Look, which fills the record once from the
// version resource, unless SetSetupProduct has already settled it. Both strings empty means that
// the built-in texts apply. VersionResourceString stands apart from this state: it walks the
// nested nodes of a resource block with ReadNode.
struct Product {
    bool looked = false;       // the version resource was read
    std::string folder, name;  // empty: the built-in product or none known
};
Product product;

// Folds only A to Z, so the result does not depend on the locale; other bytes must match exactly.
bool SameNoCase(const std::string& a, const char* b) {
    if (a.size() != strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A folder name: no path separators, no characters no name may hold.
bool UsableFolder(const std::string& s) {
    // "." and ".." would lead to Program Files itself or its parent instead of a folder below it.
    if (s.empty() || s.size() > 100 || s == "." || s == "..") return false;
    for (unsigned char c : s)
        if (c < 32 || strchr("\\/:*?\"<>|", c)) return false;
    // Windows drops trailing dots and spaces, so such a name would end up as a different folder.
    return s.back() != '.' && s.back() != ' ';
}

void Look() {
    if (product.looked) return;
    // Set before the query, so a missing or refused name is remembered too and the resource is not
    // read again.
    product.looked = true;
    std::string name;
    if (OsOwnProductName(&name) && !SameNoCase(name, KVOE_PRODUCT) && UsableFolder(name)) {
        product.folder = name;
        product.name = name;
    }
}

uint16_t Word(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A node of a version resource: its key (ASCII of the UTF-16 text), where
// its value and its children lie.
struct Node {
    size_t length = 0, valueAt = 0, valueLength = 0, childrenAt = 0;
    std::string key;
};
// Reads the three 16-bit header words (length, value length, type), then the key. Offsets count
// from base, the start of the resource, because the padding to four bytes does too.
bool ReadNode(const unsigned char* base, size_t at, size_t end, Node* n) {
    if (at + 6 > end) return false;
    n->length = Word(base + at);
    // The minimum of 6 also makes the callers' loops move forward at each node.
    if (n->length < 6 || at + n->length > end) return false;
    size_t stop = at + n->length;
    n->valueLength = Word(base + at + 2);
    bool text = Word(base + at + 4) == 1;
    size_t p = at + 6;
    n->key.clear();
    for (; p + 2 <= stop; p += 2) {
        uint16_t c = Word(base + p);
        if (!c) break;
        n->key += static_cast<char>(c < 128 ? c : '?');
    }
    p += 2;
    // With the header at 0 and a key of 15 characters, the terminator ends at 6 + 30 + 2 = 38, and
    // the value starts at 40.
    p = (p + 3) & ~static_cast<size_t>(3);
    n->valueAt = p;
    // A text value's length is stored in 16-bit units; from here on it is in bytes, cut to what
    // the node holds.
    size_t bytes = text ? n->valueLength * 2 : n->valueLength;
    if (p + bytes > stop) bytes = p > stop ? 0 : stop - p;
    n->valueLength = bytes;
    n->childrenAt = (p + bytes + 3) & ~static_cast<size_t>(3);
    return true;
}
}  // namespace

std::string VersionResourceString(const void* resource, size_t size, const char* key) {
    const unsigned char* base = static_cast<const unsigned char*>(resource);
    Node root;
    if (!base || !ReadNode(base, 0, size, &root)) return std::string();
    // Siblings with another key, such as VarFileInfo, are stepped over by their length.
    for (size_t at = root.childrenAt; at < root.length;) {
        Node info;
        if (!ReadNode(base, at, root.length, &info)) break;
        if (info.key == "StringFileInfo") {
            Node table;
            if (ReadNode(base, info.childrenAt, at + info.length, &table)) {
                size_t end = info.childrenAt + table.length;
                for (size_t s = table.childrenAt; s < end;) {
                    Node entry;
                    if (!ReadNode(base, s, end, &entry)) break;
                    if (entry.key == key) {
                        std::string value;
                        for (size_t p = entry.valueAt; p + 2 <= entry.valueAt + entry.valueLength; p += 2) {
                            uint16_t c = Word(base + p);
                            if (!c) break;
                            value += static_cast<char>(c < 256 ? c : '?');
                        }
                        return value;
                    }
                    // The stored length leaves out the padding: an entry at 100 with length 45
                    // ends at 145, and the next starts at 148.
                    s = (s + entry.length + 3) & ~static_cast<size_t>(3);
                }
            }
        }
        at = (at + info.length + 3) & ~static_cast<size_t>(3);
    }
    return std::string();
}

// Marks the record as looked up even when the key is null, built-in or unusable, so Look cannot
// bring the version resource's name back afterwards.
void SetSetupProduct(const char* key, const char* displayName) {
    product.looked = true;
    product.folder.clear();
    product.name.clear();
    if (!key || SameNoCase(key, KVOE_PRODUCT)) return;
    std::string folder = key;
    if (!UsableFolder(folder)) return;
    product.folder = folder;
    // The display name is only shown, so it skips the folder check; an empty one falls back to the
    // key.
    product.name = displayName && *displayName ? displayName : key;
}

// The pointer leads into the shared record and holds only until SetSetupProduct or
// ResetSetupProduct changes it.
const char* OtherProductName() {
    Look();
    return product.name.empty() ? nullptr : product.name.c_str();
}

const char* OtherProductFolder() {
    Look();
    return product.folder.empty() ? nullptr : product.folder.c_str();
}

std::string OtherProductText(uint32_t formatId) {
    const char* name = OtherProductName();
    if (!name) return std::string();
    char format[512];
    std::string t = LoadResourceString(formatId, format, sizeof format);
    size_t at = t.find("%s");
    // Replaces only the first %s, and by plain insertion, so a percent sign in the name stays as
    // it is. A text without %s comes back unchanged.
    return at == std::string::npos ? t : t.substr(0, at) + name + t.substr(at + 2);
}

void DefaultInstallDirectory(char* buffer, uint32_t size) {
    if (!buffer || !size) return;
    const char* folder = OtherProductFolder();
    char programs[260];
    if (folder && OsProgramFilesDir(programs, sizeof programs)) {
        size_t n = strlen(programs);
        // A drive root such as "D:\" already ends in a backslash.
        const char* sep = n && programs[n - 1] == '\\' ? "" : "\\";
        snprintf(buffer, size, "%s%s%s", programs, sep, folder);
        return;
    }
    if (folder) {
        snprintf(buffer, size, "C:\\Program Files\\%s", folder);
        return;
    }
    LoadResourceString(IDS_DEFAULT_INSTALL_DIR, buffer, size);
}

void ResetSetupProduct() { product = Product(); }
