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
// (uninst/uninst_data.h) and each line is its kind's printer in the table of
// kinds (uninst/uninst_kinds.h), so what this lists is what the uninstaller
// acts on.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "uninst/uninst_data.h"
#include "uninst/uninst_kinds.h"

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
        const UninstKind* kind = UninstKindOf(r.kind);
        printf("%u %s %s\n", r.kind, kind->name, kind->print(r).c_str());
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
