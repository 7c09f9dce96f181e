// KPE: the PE headers, the security directory, the resource directory and
// the checksum, read through the OS layer's file calls (or from memory).
#include "kelda/core/kpe.h"

#include <cstring>

namespace {
const uint32_t kChunk = 8192;
const uint32_t kMaxDepthEntries = 4096;  // entries of one resource directory looked at

uint32_t Load16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t Load32(const uint8_t* p) { return Load16(p) | Load16(p + 2) << 16; }

// Reads from a file or from memory; false when the bytes are not all there.
struct Source {
    KOSFILE file = KOS_INVALID_FILE;
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    bool failed = false;  // a read of the file failed (not: it ended)
    bool Read(uint64_t at, void* out, uint32_t length) {
        if (at > size || size - at < length) return false;
        if (data) {
            memcpy(out, data + at, length);
            return true;
        }
        uint32_t got = 0;
        if (!KOsFileSeek(file, static_cast<int64_t>(at), KOS_SEEK_SET, nullptr) ||
            !KOsFileRead(file, out, length, &got)) {
            failed = true;
            return false;
        }
        return got == length;
    }
};

bool Parse(Source& s, KPELAYOUT* l) {
    *l = KPELAYOUT();
    l->fileSize = s.size;
    l->end = s.size;
    uint8_t dos[64];
    if (!s.Read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return !s.failed;
    uint64_t pe = Load32(dos + 0x3C);
    uint8_t head[24];
    if (!s.Read(pe, head, sizeof head) || memcmp(head, "PE\0\0", 4) != 0) return !s.failed;
    uint32_t sections = Load16(head + 6), optionalSize = Load16(head + 20);
    uint64_t optional = pe + 24;
    uint8_t opt[240] = {};
    if (optionalSize < 96 || !s.Read(optional, opt, optionalSize < sizeof opt ? optionalSize : sizeof opt))
        return !s.failed;
    uint32_t magic = Load16(opt);
    uint32_t directoriesAt = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
    if (!directoriesAt || optionalSize < directoriesAt) return true;
    uint32_t directories = Load32(opt + directoriesAt - 4);
    uint32_t room = (optionalSize - directoriesAt) / 8;
    if (directories > room) directories = room;
    l->pe = true;
    l->timeStampAt = pe + 8;
    l->checksumAt = optional + 64;
    l->sectionCount = sections;
    l->sectionsAt = optional + optionalSize;
    if (directories > 4) {
        l->securityAt = optional + directoriesAt + 4 * 8;
        uint64_t at = Load32(opt + directoriesAt + 32), size = Load32(opt + directoriesAt + 36);
        // A certificate table as signing writes it: at a multiple of 8,
        // behind the headers, ending the file.
        if (size >= 8 && at % 8 == 0 && at >= l->sectionsAt && at + size == s.size) {
            l->end = at;
            l->certificateSize = static_cast<uint32_t>(size);
        }
    }
    if (directories > 2) {
        uint32_t rva = Load32(opt + directoriesAt + 16), size = Load32(opt + directoriesAt + 20);
        // The section that holds the resource directory gives its raw bytes.
        for (uint32_t i = 0; rva && size && i < sections && i < 96; ++i) {
            uint8_t section[40];
            if (!s.Read(l->sectionsAt + 40ull * i, section, sizeof section)) break;
            uint32_t va = Load32(section + 12), rawSize = Load32(section + 16), raw = Load32(section + 20);
            if (rva >= va && rva - va < rawSize) {
                uint32_t offset = rva - va;
                uint64_t available = rawSize - offset;
                if (raw + static_cast<uint64_t>(rawSize) > s.size) break;
                l->resourceRva = rva;
                l->resourceRaw = static_cast<uint64_t>(raw) + offset;
                l->resourceSize = static_cast<uint32_t>(available < size ? available : size);
                break;
            }
        }
    }
    return !s.failed;
}

uint64_t RvaToFile(Source& s, const KPELAYOUT& l, uint32_t rva, uint32_t length) {
    for (uint32_t i = 0; l.pe && i < l.sectionCount && i < 96; ++i) {
        uint8_t section[40];
        if (!s.Read(l.sectionsAt + 40ull * i, section, sizeof section)) return KPE_NONE;
        uint32_t va = Load32(section + 12), rawSize = Load32(section + 16), raw = Load32(section + 20);
        if (rva >= va && rva - va < rawSize && rawSize - (rva - va) >= length) {
            uint64_t at = static_cast<uint64_t>(raw) + (rva - va);
            return at + length <= s.size ? at : KPE_NONE;
        }
    }
    return KPE_NONE;
}

bool NameMatches(Source& s, const KPELAYOUT& l, uint32_t offset, const char* name) {
    uint8_t length[2];
    size_t want = strlen(name);
    if (offset > l.resourceSize || l.resourceSize - offset < 2 + 2 * want) return false;
    if (!s.Read(l.resourceRaw + offset, length, 2) || Load16(length) != want) return false;
    for (size_t i = 0; i < want; ++i) {
        uint8_t c[2];
        if (!s.Read(l.resourceRaw + offset + 2 + 2 * i, c, 2)) return false;
        uint32_t w = Load16(c);
        if (w >= 'a' && w <= 'z') w -= 32;
        uint32_t n = static_cast<unsigned char>(name[i]);
        if (n >= 'a' && n <= 'z') n -= 32;
        if (w != n) return false;
    }
    return true;
}

// The entry of directory (offset in the section) that matches; its
// OffsetToData word, or 0 without a match. name null: id; any: the first.
uint32_t FindEntry(Source& s, const KPELAYOUT& l, uint32_t directory, const char* name, uint32_t id, bool any) {
    uint8_t head[16];
    if (directory > l.resourceSize || l.resourceSize - directory < 16 || !s.Read(l.resourceRaw + directory, head, 16))
        return 0;
    uint32_t named = Load16(head + 12), ids = Load16(head + 14);
    uint32_t count = named + ids;
    if (count > kMaxDepthEntries) count = kMaxDepthEntries;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t at = static_cast<uint64_t>(directory) + 16 + 8ull * i;
        uint8_t entry[8];
        if (at + 8 > l.resourceSize || !s.Read(l.resourceRaw + at, entry, 8)) return 0;
        uint32_t key = Load32(entry), value = Load32(entry + 4);
        bool isName = (key & 0x80000000u) != 0;
        if (any || (name && isName && NameMatches(s, l, key & 0x7FFFFFFFu, name)) || (!name && !isName && key == id))
            return value ? value : 0;
    }
    return 0;
}
}  // namespace

bool KPeLayout(KOSFILE file, KPELAYOUT* layout) {
    Source s;
    s.file = file;
    if (!KOsFileSize(file, &s.size)) return false;
    return Parse(s, layout);
}

bool KPeLayoutOf(const uint8_t* data, uint64_t size, KPELAYOUT* layout) {
    Source s;
    s.data = data;
    s.size = size;
    return Parse(s, layout);
}

uint64_t KPeRvaToFile(KOSFILE file, const KPELAYOUT& layout, uint32_t rva, uint32_t length) {
    Source s;
    s.file = file;
    s.size = layout.fileSize;
    return RvaToFile(s, layout, rva, length);
}

int KPeFindResource(KOSFILE file, const KPELAYOUT& layout, uint32_t typeId, const char* name, uint32_t nameId,
                    uint64_t* at, uint32_t* size, uint64_t* entryAt) {
    if (!layout.pe || !layout.resourceSize) return 0;
    Source s;
    s.file = file;
    s.size = layout.fileSize;
    // Type, name, language: each level but the last is a subdirectory.
    uint32_t type = FindEntry(s, layout, 0, nullptr, typeId, false);
    uint32_t named = type & 0x80000000u ? FindEntry(s, layout, type & 0x7FFFFFFFu, name, nameId, false) : 0;
    uint32_t language = named & 0x80000000u ? FindEntry(s, layout, named & 0x7FFFFFFFu, nullptr, 0, true) : 0;
    uint8_t data[16];
    bool found = language && !(language & 0x80000000u) && language <= layout.resourceSize &&
                 layout.resourceSize - language >= 16 && s.Read(layout.resourceRaw + language, data, 16);
    uint64_t position = found ? RvaToFile(s, layout, Load32(data), Load32(data + 4)) : KPE_NONE;
    if (s.failed) return -1;
    if (position == KPE_NONE) return 0;
    *at = position;
    *size = Load32(data + 4);
    if (entryAt) *entryAt = layout.resourceRaw + language;
    return 1;
}

bool KPeChecksum(KOSFILE file, const KPELAYOUT& layout, uint32_t* checksum) {
    if (!KOsFileSeek(file, 0, KOS_SEEK_SET, nullptr)) return false;
    uint8_t buffer[kChunk];
    uint64_t sum = 0;
    for (uint64_t done = 0; done < layout.fileSize;) {
        uint32_t want = layout.fileSize - done < kChunk ? static_cast<uint32_t>(layout.fileSize - done) : kChunk;
        uint32_t got = 0;
        if (!KOsFileRead(file, buffer, want, &got) || got != want) return false;
        for (uint32_t i = 0; i < got; ++i) {
            if (layout.checksumAt != KPE_NONE && done + i >= layout.checksumAt && done + i < layout.checksumAt + 4)
                buffer[i] = 0;
        }
        // The chunk size is even, so words never straddle two chunks.
        uint32_t i = 0;
        for (; i + 1 < got; i += 2) {
            sum += Load16(buffer + i);
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
        if (i < got) {
            sum += buffer[i];
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
        done += got;
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    *checksum = static_cast<uint32_t>((sum & 0xFFFF) + layout.fileSize);
    return true;
}

void KPeZeroSigningFields(const KPELAYOUT& layout, uint8_t* buffer, uint64_t done, uint32_t got) {
    const uint64_t starts[2] = {layout.checksumAt, layout.securityAt};
    const uint32_t lengths[2] = {4, 8};
    for (int k = 0; k < 2; ++k) {
        if (starts[k] == KPE_NONE) continue;
        for (uint64_t p = starts[k]; p < starts[k] + lengths[k]; ++p)
            if (p >= done && p < done + got) buffer[p - done] = 0;
    }
}
