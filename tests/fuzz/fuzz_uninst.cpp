// Fuzz target: the uninstall data file's reader on arbitrary files. The
// input (behind the header, which the target puts in front of every second
// input so that the records are reached) is read record by record from a
// buffer of exactly its size; the sanitizers catch a read outside it.
// Every record must lie inside the file, after the one before it, and its
// fields inside the record; a reading that fails stays at the failing
// record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "setup/install/undo.h"
#include "setup/install/uninst_data.h"

namespace {
void Inside(const UninstBytes& b, const UninstRecord& r, uint32_t end, const std::vector<uint8_t>& file) {
    if (!b.size) {
        if (b.data) abort();
        return;
    }
    if (b.data < file.data() + r.offset || b.data + b.size > file.data() + end) abort();
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < b.size; ++i) sum = static_cast<uint8_t>(sum + b.data[i]);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file;
    if (size && (data[0] & 1)) file.assign(uninstallHeader, uninstallHeader + UNINSTALL_HEADER_SIZE);
    file.insert(file.end(), data + (size ? 1 : 0), data + size);
    UninstReader reader;
    if (!UninstOpen(&reader, file.data(), static_cast<uint32_t>(file.size()))) return 0;
    UninstRecord r;
    UninstStatus status;
    uint32_t last = 0;
    while ((status = UninstNext(&reader, &r)) == UNINST_RECORD) {
        if (r.offset < last || r.offset < UNINSTALL_HEADER_SIZE || reader.at <= r.offset || reader.at > file.size())
            abort();
        last = reader.at;
        Inside(r.path, r, reader.at, file);
        Inside(r.name, r, reader.at, file);
        Inside(r.data, r, reader.at, file);
        bool value = r.kind == UNDO_KIND_REGVALUE;
        if (!value && (r.name.size || r.data.size)) abort();
    }
    if (reader.at != last && last != 0) abort();
    if (status == UNINST_END && reader.at != file.size()) abort();
    if (status != UNINST_END && reader.at >= file.size()) abort();
    return 0;
}
