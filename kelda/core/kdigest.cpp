// KDIGEST: CRC-32 by eight-byte slices (one table lookup per byte, eight
// independent lookups per step) and the digest record of a package.
#include "kelda/core/kdigest.h"

#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/kmem.h"
#include "kelda/core/kpe.h"
#include "kelda/core/os.h"
#include "kelda/core/zaf_format.h"

const char KDIGEST_NAME[] = "(digest)";

namespace {
const char kMagic[8] = {'K', 'V', 'O', 'E', 'D', 'G', 'S', 'T'};
const uint32_t kDamaged = 13;  // the system's "The data is invalid."
const uint32_t kChunk = 1u << 20;

uint32_t table[8][256];
bool tableReady = false;

void BuildTable() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        for (int s = 1; s < 8; ++s) table[s][i] = (table[s - 1][i] >> 8) ^ table[0][table[s - 1][i] & 0xFF];
    }
    tableReady = true;
}

uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void Store32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Where the digest record lies in the archive's file, and where the
// archive ends; false without a record.
bool RecordPosition(HKARCHIVE archive, uint64_t* position, uint64_t* end) {
    ZAFBLOCKENTRY entry;
    ZAFHEADER header;
    uint32_t offset = 0;
    if (!KFileBlockEntry(archive, KDIGEST_NAME, &entry)) return false;
    if (!KFileArchiveHeader(archive, &offset, &header)) return false;
    *end = static_cast<uint64_t>(offset) + header.archiveSize;
    if (entry.fileSize != KDIGEST_SIZE || entry.storedSize != KDIGEST_SIZE || (entry.flags & ~ZAF_FILE_EXISTS)) {
        KErrSetCode(kDamaged);
        *position = UINT64_MAX;
        return true;
    }
    *position = static_cast<uint64_t>(offset) + entry.offset;
    return true;
}

// The digest of the open file with the record at position read as zeros;
// the record's own bytes go to record.
// In a program file the checksum field and the security directory entry
// count as zeros too, and the digest ends with the archive (end), in front
// of a certificate table and its padding (kelda/core/kpe.h): signing the
// package after packing changes neither.
bool Compute(KOSFILE file, uint64_t end, uint64_t position, uint32_t* crc, uint64_t* size, uint8_t* record,
             KDIGESTPROGRESS progress, void* context) {
    KPELAYOUT layout;
    if (!KPeLayout(file, &layout)) return false;
    if (end > layout.fileSize) {
        KErrSetCode(kDamaged);
        return false;
    }
    *size = end;
    if (!KOsFileSeek(file, 0, KOS_SEEK_SET, nullptr)) return false;
    if (position > *size || *size - position < KDIGEST_SIZE) {
        KErrSetCode(kDamaged);
        return false;
    }
    uint8_t* buffer = static_cast<uint8_t*>(KMemAlloc(kChunk, "KDIGEST", __LINE__, 0));
    uint32_t sum = 0;
    uint64_t done = 0;
    bool ok = true;
    while (ok && done < *size) {
        uint32_t want = *size - done < kChunk ? static_cast<uint32_t>(*size - done) : kChunk;
        uint32_t got = 0;
        ok = KOsFileRead(file, buffer, want, &got) && got == want;
        if (!ok) {
            if (KOsGetLastError() == 0) KErrSetCode(38);  // the file ended early
            break;
        }
        // The record's bytes inside this chunk are taken out and counted as zeros.
        for (uint64_t p = position; p < position + KDIGEST_SIZE; ++p) {
            if (p >= done && p < done + got) {
                record[p - position] = buffer[p - done];
                buffer[p - done] = 0;
            }
        }
        KPeZeroSigningFields(layout, buffer, done, got);
        sum = KDigestCrc(sum, buffer, got);
        done += got;
        if (progress) progress(done, *size, context);
    }
    KMemFree(buffer, "KDIGEST", __LINE__, 0);
    *crc = sum;
    return ok;
}
}  // namespace

uint32_t KDigestCrc(uint32_t crc, const void* data, size_t size) {
    if (!tableReady) BuildTable();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~crc;
    while (size >= 8) {
        uint32_t a = Load32(p) ^ c, b = Load32(p + 4);
        c = table[7][a & 0xFF] ^ table[6][(a >> 8) & 0xFF] ^ table[5][(a >> 16) & 0xFF] ^ table[4][a >> 24] ^
            table[3][b & 0xFF] ^ table[2][(b >> 8) & 0xFF] ^ table[1][(b >> 16) & 0xFF] ^ table[0][b >> 24];
        p += 8;
        size -= 8;
    }
    while (size--) c = table[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

int KDigestCheck(HKARCHIVE archive, KDIGESTPROGRESS progress, void* context) {
    uint64_t position = 0, end = 0;
    if (!RecordPosition(archive, &position, &end)) return -1;
    if (position == UINT64_MAX) return 0;
    char path[1024];
    if (!KFileNameOf(archive, path, sizeof path)) return 0;
    KOSFILE file = KOsFileOpen(path, KOS_FILE_READ, KOS_OPEN_EXISTING, KOS_FILE_SEQUENTIAL);
    if (file == KOS_INVALID_FILE) return 0;
    uint8_t record[KDIGEST_SIZE] = {};
    uint32_t crc = 0;
    uint64_t size = 0;
    bool read = Compute(file, end, position, &crc, &size, record, progress, context);
    KOsFileClose(file);
    if (!read) return 0;
    if (memcmp(record, kMagic, 8) != 0 || Load32(record + 8) != crc ||
        Load32(record + 12) != static_cast<uint32_t>(size)) {
        KErrSetCode(kDamaged);
        return 0;
    }
    return 1;
}

bool KDigestWrite(const char* path) {
    if (!path) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    HKARCHIVE archive = nullptr;
    if (!KFileArchiveOpen(path, 0, &archive)) return false;
    uint64_t position = 0, end = 0;
    bool found = RecordPosition(archive, &position, &end);
    uint32_t code = KErrGetCode();
    KFileArchiveClose(archive);
    if (!found || position == UINT64_MAX) {
        KErrSetCode(found ? code : 2);
        return false;
    }
    KOSFILE file = KOsFileOpen(path, KOS_FILE_READWRITE, KOS_OPEN_EXISTING, KOS_FILE_SEQUENTIAL);
    if (file == KOS_INVALID_FILE) return false;
    uint8_t record[KDIGEST_SIZE];
    uint32_t crc = 0;
    uint64_t size = 0;
    bool ok = Compute(file, end, position, &crc, &size, record, nullptr, nullptr);
    if (ok) {
        memcpy(record, kMagic, 8);
        Store32(record + 8, crc);
        Store32(record + 12, static_cast<uint32_t>(size));
        uint32_t written = 0;
        ok = KOsFileSeek(file, static_cast<int64_t>(position), KOS_SEEK_SET, nullptr) &&
             KOsFileWrite(file, record, KDIGEST_SIZE, &written) && written == KDIGEST_SIZE;
    }
    uint32_t error = KOsGetLastError();
    bool closed = KOsFileClose(file);
    if (!ok) KOsSetLastError(error);
    return ok && closed;
}
