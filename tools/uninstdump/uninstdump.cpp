// uninstdump: prints an uninstall data file record by record, for tests,
// the demo and people looking at an installation.
//
//   uninstdump FILE
//
// One line per record: its kind number and name, then its fields (registry
// roots by name, key flags by name, values by type). A file that does not
// begin with the 31-byte header is refused (exit 2); a record cut short or
// of an unknown kind stops the listing with an error (exit 3).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "setup/install/undo.h"
#include "setup/install/uninst_data.h"

static std::string Text(const UninstBytes& b) {
    return b.size ? std::string(reinterpret_cast<const char*>(b.data), b.size) : std::string();
}

static std::string RootName(uint32_t root) {
    switch (root) {
    case 0x80000000u: return "HKEY_CLASSES_ROOT";
    case 0x80000001u: return "HKEY_CURRENT_USER";
    case 0x80000002u: return "HKEY_LOCAL_MACHINE";
    case 0x80000003u: return "HKEY_USERS";
    case 0x80000005u: return "HKEY_CURRENT_CONFIG";
    }
    char b[16];
    snprintf(b, sizeof b, "0x%08x", root);
    return b;
}

static std::string KeyFlags(uint32_t flags) {
    std::string s;
    if (flags & 1) s += " persistent";
    if (flags & 2) s += " created";
    if (flags & 4) s += " killsub";
    if (flags & ~7u) s += " other";
    return s.empty() ? " none" : s;
}

static std::string Quoted(const std::string& s) {
    std::string q = "\"";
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

static std::string ValueText(uint32_t type, const std::string& data) {
    char b[64];
    switch (type) {
    case 1:
        return "string " + Quoted(data.size() && data.back() == '\0' ? data.substr(0, data.size() - 1) : data);
    case 4:
        if (data.size() == 4) {
            uint32_t v = static_cast<unsigned char>(data[0]) | static_cast<unsigned char>(data[1]) << 8 |
                         static_cast<unsigned char>(data[2]) << 16 |
                         static_cast<uint32_t>(static_cast<unsigned char>(data[3])) << 24;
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

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: uninstdump FILE\n");
        return 1;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        fprintf(stderr, "uninstdump: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> data;
    unsigned char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
    fclose(f);
    UninstReader reader;
    if (!UninstOpen(&reader, data.data(), static_cast<uint32_t>(data.size()))) {
        fprintf(stderr, "uninstdump: %s is not an uninstall data file\n", argv[1]);
        return 2;
    }
    int count = 0;
    UninstRecord r;
    UninstStatus status;
    while ((status = UninstNext(&reader, &r)) == UNINST_RECORD) {
        std::string path = Text(r.path);
        switch (r.kind) {
        case UNDO_KIND_FILE:
        case UNDO_KIND_DIR:
        case UNDO_KIND_LINK:
            printf("%u %s %s\n", r.kind, r.kind == UNDO_KIND_FILE ? "file" : r.kind == UNDO_KIND_DIR ? "dir" : "link",
                   path.c_str());
            break;
        case UNDO_KIND_REGKEY:
            printf("16 key %s\\%s flags%s\n", RootName(r.root).c_str(), path.c_str(), KeyFlags(r.flags).c_str());
            break;
        default: {
            std::string name = Text(r.name);
            printf("32 value %s\\%s:%s %s\n", RootName(r.root).c_str(), path.c_str(),
                   name.empty() ? "(default)" : name.c_str(), ValueText(r.type, Text(r.data)).c_str());
        }
        }
        ++count;
    }
    if (status == UNINST_UNKNOWN_KIND) {
        uint32_t kind = data[reader.at] | data[reader.at + 1] << 8 | data[reader.at + 2] << 16 |
                        static_cast<uint32_t>(data[reader.at + 3]) << 24;
        fprintf(stderr, "uninstdump: unknown record kind %u at offset %u\n", kind, reader.at);
        return 3;
    }
    if (status == UNINST_CUT_SHORT) {
        fprintf(stderr, "uninstdump: record cut short at offset %u\n", reader.at);
        return 3;
    }
    printf("%d records\n", count);
    return 0;
}
