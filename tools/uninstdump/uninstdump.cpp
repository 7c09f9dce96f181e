// uninstdump: prints an uninstall data file record by record, for tests,
// the demo and people looking at an installation.
//
//   uninstdump FILE
//
// One line per record: its kind number and name, then its fields (registry
// roots by name, key flags by name, values by type). A file that does not
// begin with the 31-byte header is refused (exit 2); a record cut short, of
// an unknown kind or otherwise not what an installation writes stops the
// listing with an error (exit 3). The decoder is the uninstaller's own
// (uninst/uninst_data.h), so what this lists is what the uninstaller acts on.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "uninst/uninst_data.h"

static std::string RootName(uint32_t root) {
    if (const char* name = UninstRootName(root)) return name;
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
    UninstDecoder decoder(data.data(), data.size());
    UninstRecord r;
    int count = 0, result;
    while ((result = decoder.Next(&r)) == UNINST_RECORD) {
        switch (r.kind) {
        case UNINST_FILE:
        case UNINST_DIR:
        case UNINST_LINK:
            printf("%u %s %s\n", r.kind, r.kind == UNINST_FILE ? "file" : r.kind == UNINST_DIR ? "dir" : "link",
                   r.path.c_str());
            break;
        case UNINST_KEY:
            printf("16 key %s\\%s flags%s\n", RootName(r.root).c_str(), r.path.c_str(), KeyFlags(r.flags).c_str());
            break;
        case UNINST_VALUE:
            printf("32 value %s\\%s:%s %s\n", RootName(r.root).c_str(), r.path.c_str(),
                   r.name.empty() ? "(default)" : r.name.c_str(), ValueText(r.type, r.data).c_str());
            break;
        }
        ++count;
    }
    if (result == UNINST_E_HEADER) {
        fprintf(stderr, "uninstdump: %s is not an uninstall data file\n", argv[1]);
        return 2;
    }
    if (result < 0) {
        fprintf(stderr, "uninstdump: %s at offset %u\n", UninstErrorText(result), static_cast<unsigned>(r.offset));
        return 3;
    }
    printf("%d records\n", count);
    return 0;
}
