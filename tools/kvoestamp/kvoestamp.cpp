// kvoestamp: the packer's changes to a program it packs, made in place on
// the build machine (docs/authoring.md, "What the packer writes into the
// programs"):
//
//   kvoestamp [--time SECONDS] [--product FILE --role setup|uninstaller]
//             [--key KEYFILE] PROGRAM.exe
//       the PE time stamp; a version resource naming the distribution's
//       product, written into the program's KVOEVERSION reserve and made the
//       program's version resource; the public half of a signing key into
//       the KVOEKEY reserve (without --key the reserve is cleared);
//   kvoestamp --checksum FILE.exe
//       the PE checksum of the finished file.
//
// The reserves are fixed-size RCDATA resources the build puts into the
// programs (the top CMakeLists.txt), so nothing moves: the version resource's
// data entry is pointed at the reserve and the old version data is zeroed.
// FILE for --product: the lines key=, name=, publisher=, version= of the
// install script's uninstaller statement (kvoecheck --product writes it),
// Windows-1252 text; an empty file when the script has no such statement.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kelda/core/kpe.h"
#include "kelda/core/sign.h"
#include "tools/zaf/cp1252.h"

namespace {
const uint32_t kRtVersion = 16, kRtRcdata = 10;

[[noreturn]] void Die(const std::string& text) {
    fprintf(stderr, "kvoestamp: %s\n", text.c_str());
    exit(1);
}

struct File {
    std::string path;
    KOSFILE handle = KOS_INVALID_FILE;
    KPELAYOUT layout;
    explicit File(const std::string& p) : path(p) {
        handle = KOsFileOpen(p.c_str(), KOS_FILE_READWRITE, KOS_OPEN_EXISTING, 0);
        if (handle == KOS_INVALID_FILE) Die(p + ": cannot be opened");
        if (!KPeLayout(handle, &layout)) Die(p + ": cannot be read");
        if (!layout.pe) Die(p + ": not a Windows program");
        if (layout.certificateSize) Die(p + ": already Authenticode-signed; stamp the unsigned program");
    }
    ~File() {
        if (handle != KOS_INVALID_FILE && !KOsFileClose(handle)) Die(path + ": cannot be written");
    }
    void Read(uint64_t at, void* out, uint32_t size) {
        uint32_t got = 0;
        if (!KOsFileSeek(handle, static_cast<int64_t>(at), KOS_SEEK_SET, nullptr) ||
            !KOsFileRead(handle, out, size, &got) || got != size)
            Die(path + ": cannot be read");
    }
    void Write(uint64_t at, const void* data, uint32_t size) {
        uint32_t done = 0;
        if (!KOsFileSeek(handle, static_cast<int64_t>(at), KOS_SEEK_SET, nullptr) ||
            !KOsFileWrite(handle, data, size, &done) || done != size)
            Die(path + ": cannot be written");
    }
    void Put32(uint64_t at, uint32_t v) {
        uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
        Write(at, b, 4);
    }
    uint32_t Get32(uint64_t at) {
        uint8_t b[4];
        Read(at, b, 4);
        return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    }
    // A reserve: where its bytes lie, its size and its RVA.
    void Reserve(const char* name, uint64_t* at, uint32_t* size, uint32_t* rva) {
        uint64_t entry = 0;
        if (KPeFindResource(handle, layout, kRtRcdata, name, 0, at, size, &entry) != 1)
            Die(path + ": no " + name + " reserve (a program of this build?)");
        *rva = Get32(entry);
    }
};

// ---- the version resource --------------------------------------------------

void Add16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}
void Add32(std::vector<uint8_t>* out, uint32_t v) {
    Add16(out, v & 0xFFFF);
    Add16(out, v >> 16);
}
void Pad(std::vector<uint8_t>* out) {
    while (out->size() % 4) out->push_back(0);
}

// Windows-1252 text as UTF-16 words.
std::vector<uint16_t> Wide(const std::string& text) {
    std::vector<uint16_t> w;
    for (unsigned char c : text) {
        uint16_t u = c;
        if (c >= 0x80 && c < 0xA0) u = cp1252::HighTable()[c - 0x80] ? cp1252::HighTable()[c - 0x80] : '?';
        w.push_back(u);
    }
    return w;
}

// One node of a version resource: wLength, wValueLength, wType, the key,
// the value and the children, each aligned to 32 bits. valueLength is in
// words for text values (type 1), in bytes for binary ones (type 0).
struct Node {
    std::string key;
    std::vector<uint8_t> value;
    uint32_t valueLength = 0;
    uint32_t type = 1;
    std::vector<Node> children;
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out(6, 0);
        for (uint16_t c : Wide(key)) Add16(&out, c);
        Add16(&out, 0);
        Pad(&out);
        out.insert(out.end(), value.begin(), value.end());
        for (const Node& child : children) {
            Pad(&out);
            std::vector<uint8_t> b = child.Bytes();
            out.insert(out.end(), b.begin(), b.end());
        }
        out[0] = static_cast<uint8_t>(out.size());
        out[1] = static_cast<uint8_t>(out.size() >> 8);
        out[2] = static_cast<uint8_t>(valueLength);
        out[3] = static_cast<uint8_t>(valueLength >> 8);
        out[4] = static_cast<uint8_t>(type);
        return out;
    }
};

Node Text(const std::string& key, const std::string& text) {
    Node n;
    n.key = key;
    std::vector<uint16_t> w = Wide(text);
    w.push_back(0);
    for (uint16_t c : w) Add16(&n.value, c);
    n.valueLength = static_cast<uint32_t>(w.size());
    return n;
}

// "2.6.3.1" as the two 32-bit halves of a fixed version; parts beyond the
// fourth, or that are no number up to 65535, count as 0 from there on.
void FixedVersion(const std::string& text, uint32_t* high, uint32_t* low) {
    uint32_t parts[4] = {};
    size_t i = 0;
    for (int k = 0; k < 4 && i < text.size(); ++k) {
        uint32_t v = 0;
        size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && v <= 65535) v = v * 10 + (text[i++] - '0');
        if (i == start || v > 65535) break;
        parts[k] = v;
        if (i < text.size() && text[i] != '.') break;
        ++i;
    }
    *high = parts[0] << 16 | parts[1];
    *low = parts[2] << 16 | parts[3];
}

std::map<std::string, std::string> ReadProduct(const std::string& path) {
    std::map<std::string, std::string> fields;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) Die(path + ": " + strerror(errno));
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        size_t eq = l.find('=');
        if (eq != std::string::npos) fields[l.substr(0, eq)] = l.substr(eq + 1);
    }
    fclose(f);
    return fields;
}

std::vector<uint8_t> VersionResource(const std::map<std::string, std::string>& product, const std::string& role) {
    auto field = [&](const char* name) {
        auto it = product.find(name);
        return it == product.end() ? std::string() : it->second;
    };
    std::string productName = field("key"), publisher = field("publisher"), version = field("version");
    bool setup = role == "setup";
    std::string what = setup ? "Setup" : "Uninstaller";
    std::string internal = setup ? "KVOE26Setup" : "KVOEUninst";
    if (version.empty()) version = "0.0.0.0";
    Node table;
    table.key = "040904E4";
    table.type = 1;
    if (!publisher.empty()) table.children.push_back(Text("CompanyName", publisher));
    table.children.push_back(Text("FileDescription", productName.empty() ? what : productName + " " + what));
    table.children.push_back(Text("FileVersion", version));
    table.children.push_back(Text("InternalName", internal));
    table.children.push_back(Text("OriginalFilename", internal + ".exe"));
    if (!productName.empty()) table.children.push_back(Text("ProductName", productName));
    table.children.push_back(Text("ProductVersion", version));
    Node strings;
    strings.key = "StringFileInfo";
    strings.children.push_back(table);
    Node translation;
    translation.key = "Translation";
    translation.type = 0;
    Add16(&translation.value, 0x0409);
    Add16(&translation.value, 1252);
    translation.valueLength = 4;
    Node vars;
    vars.key = "VarFileInfo";
    vars.children.push_back(translation);
    Node root;
    root.key = "VS_VERSION_INFO";
    root.type = 0;
    uint32_t high = 0, low = 0;
    FixedVersion(version, &high, &low);
    const uint32_t fixed[13] = {0xFEEF04BDu, 0x00010000u, high, low, high, low, 0x3F, 0, 4 /* VOS__WINDOWS32 */,
                                1 /* VFT_APP */, 0, 0, 0};
    for (uint32_t v : fixed) Add32(&root.value, v);
    root.valueLength = 52;
    root.children.push_back(strings);
    root.children.push_back(vars);
    return root.Bytes();
}

void StampVersion(File& f, const std::map<std::string, std::string>& product, const std::string& role) {
    uint64_t reserveAt = 0;
    uint32_t reserveSize = 0, reserveRva = 0;
    f.Reserve("KVOEVERSION", &reserveAt, &reserveSize, &reserveRva);
    uint64_t oldAt = 0, entry = 0;
    uint32_t oldSize = 0;
    if (KPeFindResource(f.handle, f.layout, kRtVersion, nullptr, 1, &oldAt, &oldSize, &entry) != 1)
        Die(f.path + ": no version resource");
    std::vector<uint8_t> blob = VersionResource(product, role);
    if (blob.size() > reserveSize) Die(f.path + ": the product's texts do not fit the version reserve (shorten them)");
    std::vector<uint8_t> zeros(oldSize > reserveSize ? oldSize : reserveSize, 0);
    f.Write(oldAt, zeros.data(), oldSize);
    f.Write(reserveAt, zeros.data(), reserveSize);
    f.Write(reserveAt, blob.data(), static_cast<uint32_t>(blob.size()));
    f.Put32(entry, reserveRva);
    f.Put32(entry + 4, static_cast<uint32_t>(blob.size()));
}

void StampKey(File& f, const std::string& keyFile) {
    uint64_t at = 0;
    uint32_t size = 0, rva = 0;
    f.Reserve(SIGN_KEY_RESOURCE, &at, &size, &rva);
    std::vector<uint8_t> record(size, 0);
    if (!keyFile.empty()) {
        FILE* k = fopen(keyFile.c_str(), "rb");
        if (!k) Die(keyFile + ": " + strerror(errno));
        std::vector<uint8_t> blob(0x10000);
        size_t n = fread(blob.data(), 1, blob.size(), k);
        fclose(k);
        uint8_t pub[SIGN_MAX_PUBLIC_KEY];
        uint32_t length = SignPublicKeyOf(blob.data(), static_cast<uint32_t>(n), pub, sizeof pub);
        std::fill(blob.begin(), blob.end(), 0);
        if (!length) Die(keyFile + ": not an RSA private-key blob of up to 512 bits");
        if (12 + length > size) Die(f.path + ": the key reserve is too small");
        memcpy(record.data(), "KVOEKEY1", 8);
        for (int i = 0; i < 4; ++i) record[8 + i] = static_cast<uint8_t>(length >> (8 * i));
        memcpy(record.data() + 12, pub, length);
    }
    f.Write(at, record.data(), size);
}

int Usage() {
    fprintf(stderr,
            "usage: kvoestamp [--time SECONDS] [--product FILE --role setup|uninstaller] [--key KEYFILE]"
            " PROGRAM.exe\n       kvoestamp --checksum FILE.exe\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    std::string time, product, role, key, path;
    bool checksum = false, keyGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) exit(Usage());
            return argv[++i];
        };
        if (a == "--time") time = value();
        else if (a == "--product") product = value();
        else if (a == "--role") role = value();
        else if (a == "--key") key = value(), keyGiven = true;
        else if (a == "--checksum") checksum = true;
        else if (!a.empty() && a[0] == '-') return Usage();
        else if (path.empty()) path = a;
        else return Usage();
    }
    if (path.empty() || (product.empty() != role.empty()) || (!role.empty() && role != "setup" && role != "uninstaller"))
        return Usage();
    if (checksum) {
        if (!time.empty() || !product.empty() || keyGiven) return Usage();
        File f(path);
        uint32_t sum = 0;
        if (!KPeChecksum(f.handle, f.layout, &sum)) Die(path + ": cannot be read");
        f.Put32(f.layout.checksumAt, sum);
        return 0;
    }
    File f(path);
    if (!time.empty()) {
        char* end = nullptr;
        unsigned long long t = strtoull(time.c_str(), &end, 10);
        if (!*time.c_str() || *end || t > 0xFFFFFFFFull) Die("--time " + time + ": not a time (seconds since 1970)");
        f.Put32(f.layout.timeStampAt, static_cast<uint32_t>(t));
    }
    if (!product.empty()) StampVersion(f, ReadProduct(product), role);
    if (role == "setup" || keyGiven) StampKey(f, key);
    return 0;
}
