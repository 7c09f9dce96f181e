// Fuzz target: a mutated Windows program file, read as the package checks
// read their own setup program (kelda/core/kpe.h): the layout (the
// checksum field, the security directory, a certificate table, the
// resource section), the key resource, the version resource and the
// checksum. Nothing may crash or read outside the file; the layout read
// from the file equals the one read from memory, and every area it names
// lies inside the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "kelda/core/kpe.h"
#include "kelda/core/os.h"

namespace {
std::string g_path;

void Require(bool condition) {
    if (!condition) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    if (g_path.empty()) g_path = "/tmp/kvoe_fuzz_pe_" + std::to_string(getpid()) + ".exe";
    KOSFILE f = KOsFileOpen(g_path.c_str(), KOS_FILE_READWRITE, KOS_CREATE_ALWAYS, 0);
    if (f == KOS_INVALID_FILE) return 0;
    uint32_t done = 0;
    if (size) KOsFileWrite(f, data, static_cast<uint32_t>(size), &done);
    KPELAYOUT fromFile, fromMemory;
    Require(KPeLayout(f, &fromFile));
    Require(KPeLayoutOf(data, size, &fromMemory));
    Require(fromFile.pe == fromMemory.pe && fromFile.end == fromMemory.end &&
            fromFile.checksumAt == fromMemory.checksumAt && fromFile.securityAt == fromMemory.securityAt &&
            fromFile.certificateSize == fromMemory.certificateSize && fromFile.resourceRaw == fromMemory.resourceRaw &&
            fromFile.resourceSize == fromMemory.resourceSize);
    const KPELAYOUT& l = fromFile;
    Require(l.end <= size && l.fileSize == size);
    if (l.certificateSize) Require(l.end + l.certificateSize == size && l.end % 8 == 0);
    if (l.checksumAt != KPE_NONE) Require(l.checksumAt + 4 <= size);
    if (l.securityAt != KPE_NONE) Require(l.securityAt + 8 <= size);
    if (l.resourceSize) Require(l.resourceRaw + l.resourceSize <= size);
    uint64_t at = 0, entry = 0;
    uint32_t length = 0;
    if (KPeFindResource(f, l, 10, "KVOEKEY", 0, &at, &length, &entry) == 1)
        Require(at + length <= size && entry + 16 <= size);
    if (KPeFindResource(f, l, 16, nullptr, 1, &at, &length, &entry) == 1)
        Require(at + length <= size && entry + 16 <= size);
    uint32_t checksum = 0;
    Require(KPeChecksum(f, l, &checksum));
    uint8_t buffer[64];
    for (uint64_t p = 0; p + sizeof buffer <= size && p < 1024; p += sizeof buffer) {
        memcpy(buffer, data + p, sizeof buffer);
        KPeZeroSigningFields(l, buffer, p, sizeof buffer);
    }
    KOsFileClose(f);
    return 0;
}
