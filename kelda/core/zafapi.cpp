// ZAFAPI: writing ZAF archives.
//
// The writer keeps the whole hash table and block table in memory. Until
// the header is written at the end of ZafApiFinish nothing the archive on
// disk still refers to is overwritten: new data goes into holes of the old
// archive, into space this session took and gave back, or behind the old
// archive's end; space that a removed old file or the old tables held is
// only given back (as holes) in the tables that finishing writes. So a
// failing call leaves the tables as they were, and a failing finish cuts the
// file back to the old archive. Every call keeps its cost independent of the
// archive's size: holes are indexed by size and by both ends, unused block
// entries by index, listfile lines by name. The existing archive's tables
// are checked in full when they are loaded, so that a damaged archive is
// refused instead of updated.
#include "kelda/core/zafapi.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelda/core/kerr.h"
#include "kelda/core/klist.h"
#include "kelda/core/klzma.h"
#include "kelda/core/kmem.h"
#include "kelda/core/kstr.h"
#include "kelda/core/klock.h"
#include "kelda/core/os.h"
#include "kelda/core/kpe.h"
#include "kelda/core/sign.h"
#include "kelda/core/zaf_codec.h"
#include "kelda/core/zaf_format.h"

namespace {
const char kModule[] = "ZAFAPI";
const char kRecordType[] = ".?AU_ARCHIVE@@";
const char kListfile[] = "(listfile)";
const char kSignature[] = "(signature)";
const uint32_t kPathMax = 261;
const uint32_t kSpareBlocks = 100;
const uint32_t kListfileMax = 16u << 20;
const uint32_t kMaxHashEntries = 1u << 24;
const uint32_t kSectorSize = ZAF_SECTOR_SIZE;
const uint32_t kPutFlags = ZAFAPI_IMPLODE | ZAFAPI_PACK | ZAFAPI_ENCIPHER | ZAFAPI_ADJUST_KEY | ZAFAPI_USER;
const uint32_t kNone = 0xFFFFFFFFu;

// The indexes of a writing record (kept beside the plain tables).
struct Index {
    std::vector<uint8_t> fresh;                       // per block entry: written in this session
    std::set<uint32_t> unused;                        // unused entries below `cursor`
    uint32_t cursor = 0;                              // every entry from here on is unused
    std::set<std::pair<uint32_t, uint32_t>> holes;    // (size, offset) of every hole
    std::unordered_map<uint32_t, uint32_t> holeStart; // offset -> block entry
    std::unordered_map<uint32_t, uint32_t> holeEnd;   // offset + size -> block entry
    std::vector<std::pair<uint32_t, uint32_t>> pending;  // old space given back at finishing
    uint32_t live = 0;                                // block entries of existing files
    std::vector<std::string> lines;                   // the listfile, "" for a removed line
    std::unordered_map<std::string, uint32_t> lineOf; // lower-cased name -> line
};
}  // namespace

struct _ARCHIVE {
    KLINK link;
    char path[kPathMax];
    KOSFILE handle;
    uint32_t flags;
    uint32_t offset;            // archive start in the file
    uint32_t dataEnd;           // archive-relative end of the data area
    uint32_t floor;             // the old archive's end: the data end never falls below it
    uint64_t hostEnd;           // with ZAFAPI_BEHIND: where the host file's contents end
    uint64_t oldFileSize;       // the file's size when the archive was begun
    ZAFHEADER oldHeader;        // the existing archive's header, for a failed finish
    bool existing;
    ZAFBLOCKENTRY* blocks;
    uint32_t blockCapacity;
    ZAFHASHENTRY* hash;
    uint32_t hashEntries;
    bool listLoaded;
    Index* index;
    ZAFAPICELL* cell;           // the handle given out for this record
};

struct ZAFAPICELL {
    _ARCHIVE* record;
};

namespace {
KLAZYLOCK recordLock;
KLIST openRecords;
uint32_t cipherTable[ZAF_CIPHER_TABLE_SIZE];
bool cipherReady;

void InitRecords() { KListInit(&openRecords); }

// Held for the length of every public call.
struct Guard : KLazyLockScope {
    Guard() : KLazyLockScope(&recordLock, InitRecords) {}
};

bool Fail(uint32_t code) {
    KErrSetCode(code);
    return false;
}

void* Alloc(uint32_t size, int line) { return KMemAlloc(size ? size : 1, kModule, line, KMEM_ZERO); }
void Free(void* p, int line) {
    if (p) KMemFree(p, kModule, line, 0);
}

// The record of a handle, or null when the handle is not one of ours. The
// handle is compared, not followed, so that a stale one is harmless.
_ARCHIVE* RecordOf(HZAFAPI handle) {
    if (!handle || handle == ZAFAPI_FAILED) return nullptr;
    for (KLINK* l = KListFirst(&openRecords); l; l = KListNext(&openRecords, l)) {
        _ARCHIVE* a = KLIST_RECORD(l, _ARCHIVE, link);
        if (a->cell == handle && handle->record == a) return a;
    }
    return nullptr;
}

bool IsUnused(const ZAFBLOCKENTRY& b) { return !b.flags && !b.storedSize && !b.fileSize; }
bool IsHole(const ZAFBLOCKENTRY& b) { return b.offset && b.storedSize && !b.fileSize && !b.flags; }

bool ReadAt(_ARCHIVE* a, uint64_t position, void* buffer, uint32_t count) {
    uint32_t done = 0;
    return KOsFileSeek(a->handle, static_cast<int64_t>(position), KOS_SEEK_SET, nullptr) &&
           KOsFileRead(a->handle, buffer, count, &done) && done == count;
}

bool WriteAt(_ARCHIVE* a, uint64_t position, const void* buffer, uint32_t count) {
    uint32_t done = 0;
    return KOsFileSeek(a->handle, static_cast<int64_t>(position), KOS_SEEK_SET, nullptr) &&
           KOsFileWrite(a->handle, buffer, count, &done) && done == count;
}

bool CutAt(_ARCHIVE* a, uint64_t position) {
    return KOsFileSeek(a->handle, static_cast<int64_t>(position), KOS_SEEK_SET, nullptr) && KOsFileSetEnd(a->handle);
}

uint32_t RoundUpPowerOfTwo(uint32_t n) {
    uint32_t p = 1;
    while (p < n && p < 0x80000000u) p <<= 1;
    return p;
}

// ---- block entries and holes ---------------------------------------------

// The first unused block entry, or kNone.
uint32_t PeekUnused(const _ARCHIVE* a) {
    const Index& x = *a->index;
    if (!x.unused.empty()) return *x.unused.begin();
    return x.cursor < a->blockCapacity ? x.cursor : kNone;
}

void TakeEntry(_ARCHIVE* a, uint32_t e) {
    Index& x = *a->index;
    if (e >= x.cursor) {
        for (uint32_t i = x.cursor; i < e; ++i) x.unused.insert(i);
        x.cursor = e + 1;
    } else {
        x.unused.erase(e);
    }
}

void ClearEntry(_ARCHIVE* a, uint32_t e) {
    memset(&a->blocks[e], 0, sizeof a->blocks[e]);
    a->index->fresh[e] = 0;
    if (e + 1 == a->index->cursor) --a->index->cursor;
    else a->index->unused.insert(e);
}

void IndexHole(_ARCHIVE* a, uint32_t e) {
    const ZAFBLOCKENTRY& h = a->blocks[e];
    Index& x = *a->index;
    x.holes.insert(std::make_pair(h.storedSize, h.offset));
    x.holeStart[h.offset] = e;
    x.holeEnd[h.offset + h.storedSize] = e;
}

void UnindexHole(_ARCHIVE* a, uint32_t e) {
    const ZAFBLOCKENTRY& h = a->blocks[e];
    Index& x = *a->index;
    x.holes.erase(std::make_pair(h.storedSize, h.offset));
    x.holeStart.erase(h.offset);
    x.holeEnd.erase(h.offset + h.storedSize);
}

// Returns [offset, offset + size), which the old archive does not refer
// to, to the free space: merged with the holes at both ends; space that
// reaches the data end lowers it (never below the floor); otherwise the
// first unused entry becomes a hole (with none left the space is lost).
void ReleaseSpace(_ARCHIVE* a, uint32_t offset, uint32_t size) {
    Index& x = *a->index;
    auto before = x.holeEnd.find(offset);
    if (before != x.holeEnd.end()) {
        uint32_t e = before->second;
        UnindexHole(a, e);
        offset = a->blocks[e].offset;
        size += a->blocks[e].storedSize;
        ClearEntry(a, e);
    }
    auto behind = x.holeStart.find(offset + size);
    if (behind != x.holeStart.end()) {
        uint32_t e = behind->second;
        UnindexHole(a, e);
        size += a->blocks[e].storedSize;
        ClearEntry(a, e);
    }
    if (offset + size == a->dataEnd) {
        uint32_t end = std::max(offset, a->floor);
        a->dataEnd = end;
        size = end - offset;
        if (!size) return;
    }
    uint32_t e = PeekUnused(a);
    if (e == kNone) return;
    TakeEntry(a, e);
    ZAFBLOCKENTRY& h = a->blocks[e];
    h.offset = offset;
    h.storedSize = size;
    h.fileSize = 0;
    h.flags = 0;
    IndexHole(a, e);
}

// Space of size bytes: the smallest hole that holds it (the lowest of equal
// ones), else kNone (the data end). Nothing is taken yet.
uint32_t FindHole(const _ARCHIVE* a, uint32_t size) {
    const Index& x = *a->index;
    auto it = x.holes.lower_bound(std::make_pair(size, 0u));
    return it == x.holes.end() ? kNone : x.holeStart.at(it->second);
}

void TakeFromHole(_ARCHIVE* a, uint32_t e, uint32_t size) {
    UnindexHole(a, e);
    ZAFBLOCKENTRY& h = a->blocks[e];
    h.offset += size;
    h.storedSize -= size;
    if (h.storedSize) IndexHole(a, e);
    else ClearEntry(a, e);
}

// ---- locating or preparing the archive ----------------------------------

bool FindArchive(_ARCHIVE* a, uint64_t fileSize, ZAFHEADER* header, bool* existing) {
    *existing = false;
    memset(header, 0, sizeof *header);
    uint32_t f = a->flags;
    if (f & ZAFAPI_BEHIND) {
        // Behind everything the file holds, so that none of it is overwritten.
        uint64_t at = (fileSize + ZAF_ALIGN - 1) / ZAF_ALIGN * ZAF_ALIGN;
        if (at > 0xFFFFFFFFu - 0x10000000u) return Fail(ZAFERR_WRITE);
        a->offset = static_cast<uint32_t>(at);
        a->hostEnd = fileSize;
        return true;
    }
    bool search = (f & ZAFAPI_EXISTING) || ((f & ZAFAPI_OPEN_ALWAYS) && fileSize > 0);
    if (!search) return true;
    // A program signed after packing (kelda/core/kpe.h): read-only access
    // finds the archive in front of the certificate table; a change would
    // break the signature, so it is refused.
    KPELAYOUT layout;
    if (!KPeLayout(a->handle, &layout)) return Fail(KOsGetLastError());
    if (layout.certificateSize && !(f & ZAFAPI_READ_ONLY)) return Fail(ZAFERR_SIGNED_FILE);
    uint64_t end = layout.end;
    for (uint64_t at = 0; at + sizeof(ZAFHEADER) <= end; at += ZAF_ALIGN) {
        ZAFHEADER h;
        if (!ReadAt(a, at, &h, sizeof h)) break;
        // The same acceptance as the reader's: a header whose size does not
        // reach the file's end (or the certificate table) is a stale one.
        bool ends = h.archiveSize == end - at ||
                    (layout.certificateSize && h.archiveSize < end - at && end - at - h.archiveSize < 8);
        if (h.magic == ZAF_MAGIC && h.headerSize >= ZAF_HEADER_SIZE && ends) {
            if (h.version != 0 || h.sectorShift != ZAF_SECTOR_SHIFT) return Fail(ZAFERR_VERSION);
            a->offset = static_cast<uint32_t>(at);
            *header = h;
            *existing = true;
            return true;
        }
    }
    return Fail(ZAFERR_NO_ARCHIVE);
}

// Checks the deciphered tables of an existing archive: every file and hole
// inside the data area in front of the tables, no two of them overlapping,
// every entry one of the three kinds, every used slot naming a distinct
// existing file.
bool TablesSound(const _ARCHIVE* a, uint32_t blockEntries, uint32_t dataLimit) {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    ranges.reserve(blockEntries);
    for (uint32_t i = 0; i < blockEntries; ++i) {
        const ZAFBLOCKENTRY& b = a->blocks[i];
        if (IsUnused(b)) continue;
        if (b.flags & ZAF_FILE_EXISTS) {
            uint64_t sectors = (static_cast<uint64_t>(b.fileSize) + kSectorSize - 1) / kSectorSize;
            uint64_t least = (b.flags & ZAF_FILE_LZMA)         ? uint64_t{KLZMA_HEADER_SIZE}
                             : !b.fileSize                      ? 0
                             : (b.flags & ZAF_FILE_COMPRESSED) ? (sectors + 1) * 4
                                                               : b.fileSize;
            if (b.storedSize < least) return false;
        } else if (!IsHole(b)) {
            return false;
        }
        if (!b.storedSize) continue;
        if (b.offset < ZAF_HEADER_SIZE || static_cast<uint64_t>(b.offset) + b.storedSize > dataLimit) return false;
        ranges.push_back(std::make_pair(b.offset, b.storedSize));
    }
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i - 1].first + ranges[i - 1].second > ranges[i].first) return false;
    }
    std::vector<uint8_t> named(blockEntries);
    for (uint32_t i = 0; i < a->hashEntries; ++i) {
        uint32_t block = a->hash[i].block;
        if (block == ZAF_HASH_EMPTY || block == ZAF_HASH_DELETED) continue;
        if (block >= blockEntries || !(a->blocks[block].flags & ZAF_FILE_EXISTS) || named[block]) return false;
        named[block] = 1;
    }
    return true;
}

void BuildIndex(_ARCHIVE* a, uint32_t blockEntries) {
    Index& x = *a->index;
    x.fresh.assign(a->blockCapacity, 0);
    uint32_t top = 0;
    for (uint32_t i = 0; i < blockEntries; ++i) {
        if (!IsUnused(a->blocks[i])) top = i + 1;
    }
    x.cursor = top;
    for (uint32_t i = 0; i < top; ++i) {
        ZAFBLOCKENTRY& b = a->blocks[i];
        if (IsUnused(b)) {
            memset(&b, 0, sizeof b);
            x.unused.insert(i);
        } else if (b.flags & ZAF_FILE_EXISTS) {
            ++x.live;
        } else {
            IndexHole(a, i);
        }
    }
    for (uint32_t i = top; i < blockEntries; ++i) memset(&a->blocks[i], 0, sizeof a->blocks[i]);
}

bool LoadTables(_ARCHIVE* a, const ZAFHEADER& h, bool existing, uint32_t hashTableSize) {
    uint32_t hashEntries = existing ? h.hashTableEntries : hashTableSize;
    uint32_t blockEntries = existing ? h.blockTableEntries : 0;
    uint64_t size = h.archiveSize;
    if (existing) {
        uint64_t hashEnd = h.hashTableOffset + static_cast<uint64_t>(hashEntries) * 16;
        uint64_t blockEnd = h.blockTableOffset + static_cast<uint64_t>(blockEntries) * 16;
        bool apart = hashEnd <= h.blockTableOffset || blockEnd <= h.hashTableOffset || !blockEntries;
        bool sound = hashEntries && (hashEntries & (hashEntries - 1)) == 0 && hashEntries <= kMaxHashEntries &&
                     h.hashTableOffset >= ZAF_HEADER_SIZE && hashEnd <= size && blockEnd <= size &&
                     (!blockEntries || h.blockTableOffset >= ZAF_HEADER_SIZE) && apart;
        if (!sound) return Fail(ZAFERR_DAMAGED);
    }
    uint64_t largest = hashTableSize;
    if (hashEntries > largest) largest = hashEntries;
    if (blockEntries > largest) largest = blockEntries;
    // Tables stay addressable with 32-bit offsets (blockEntries is bounded
    // by the archive's size, so this only refuses damage).
    if ((largest + kSpareBlocks) * 16 > 0x7FFFFFFFu) return Fail(ZAFERR_DAMAGED);
    a->blockCapacity = static_cast<uint32_t>(largest + kSpareBlocks);
    a->blocks = static_cast<ZAFBLOCKENTRY*>(Alloc(a->blockCapacity * 16, __LINE__));
    a->hashEntries = hashEntries;
    a->hash = static_cast<ZAFHASHENTRY*>(Alloc(hashEntries * 16, __LINE__));
    memset(a->hash, 0xFF, hashEntries * 16);
    a->dataEnd = a->floor = ZAF_HEADER_SIZE;
    if (!existing) {
        BuildIndex(a, 0);
        return true;
    }

    if (!ReadAt(a, static_cast<uint64_t>(a->offset) + h.blockTableOffset, a->blocks, blockEntries * 16) ||
        !ReadAt(a, static_cast<uint64_t>(a->offset) + h.hashTableOffset, a->hash, hashEntries * 16))
        return Fail(ZAFERR_DAMAGED);
    ZafDecipher(cipherTable, a->blocks, blockEntries * 16,
                ZafNameHash(cipherTable, ZAF_BLOCK_TABLE_TEXT, ZAF_HASH_KEY));
    ZafDecipher(cipherTable, a->hash, hashEntries * 16, ZafNameHash(cipherTable, ZAF_HASH_TABLE_TEXT, ZAF_HASH_KEY));
    uint32_t tables = blockEntries && h.blockTableOffset < h.hashTableOffset ? h.blockTableOffset : h.hashTableOffset;
    if (!TablesSound(a, blockEntries, tables)) return Fail(ZAFERR_DAMAGED);
    BuildIndex(a, blockEntries);
    // New data goes behind the old archive; the space of the old tables is
    // given back when the new ones are written.
    a->dataEnd = a->floor = h.archiveSize;
    a->index->pending.push_back(std::make_pair(tables, h.archiveSize - tables));
    return true;
}

// ---- decoding an archived file (for the listfile) -------------------------

// Decodes a stored image of fileSize bytes as the reader would; false for
// damaged data.
bool DecodeImage(uint8_t* image, const ZAFBLOCKENTRY& b, uint32_t key, uint8_t* out) {
    uint32_t sectors = static_cast<uint32_t>((static_cast<uint64_t>(b.fileSize) + kSectorSize - 1) / kSectorSize);
    bool enciphered = (b.flags & ZAF_FILE_ENCIPHERED) != 0;
    if (!(b.flags & ZAF_FILE_COMPRESSED)) {
        if (b.storedSize < b.fileSize) return false;
        for (uint32_t i = 0; i < sectors; ++i) {
            uint32_t len = b.fileSize - i * kSectorSize < kSectorSize ? b.fileSize - i * kSectorSize : kSectorSize;
            if (enciphered) ZafDecipher(cipherTable, image + i * kSectorSize, len, key + i);
        }
        memcpy(out, image, b.fileSize);
        return true;
    }
    uint64_t tableBytes = (static_cast<uint64_t>(sectors) + 1) * 4;
    if (tableBytes > b.storedSize) return false;
    uint32_t* t = reinterpret_cast<uint32_t*>(Alloc(static_cast<uint32_t>(tableBytes), __LINE__));
    memcpy(t, image, static_cast<size_t>(tableBytes));
    if (enciphered) ZafDecipher(cipherTable, t, static_cast<uint32_t>(tableBytes), key - 1);
    bool ok = t[0] >= tableBytes && t[sectors] <= b.storedSize;
    void* work = nullptr;
    for (uint32_t i = 0; ok && i < sectors; ++i) {
        uint32_t full = b.fileSize - i * kSectorSize < kSectorSize ? b.fileSize - i * kSectorSize : kSectorSize;
        // Each sector must lie inside the stored bytes, not only after its
        // neighbour.
        if (t[i + 1] < t[i] || t[i + 1] > b.storedSize || t[i + 1] - t[i] > full) {
            ok = false;
            break;
        }
        uint32_t len = t[i + 1] - t[i];
        uint8_t* stored = image + t[i];
        if (enciphered) ZafDecipher(cipherTable, stored, len, key + i);
        uint32_t size = full;
        if (len == full) {
            memcpy(out + i * kSectorSize, stored, len);
        } else if (b.flags & ZAF_FILE_IMPLODE) {
            if (!work) work = Alloc(ZAF_EXPLODE_WORK_SIZE, __LINE__);
            ok = ZafExplode(work, stored, len, out + i * kSectorSize, &size) && size == full;
        } else if (b.flags & ZAF_FILE_PACK) {
            ok = ZafUnpack(stored, len, out + i * kSectorSize, &size) && size == full;
        } else {
            ok = false;
        }
    }
    Free(work, __LINE__);
    Free(t, __LINE__);
    return ok;
}

// ---- the listfile text ---------------------------------------------------

std::string Lower(const char* name, uint32_t n) {
    std::string s(name, n);
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return s;
}

bool IsListfile(const char* name) { return Lower(name, KStrMeasure(name)) == kListfile; }

void ListDiscard(_ARCHIVE* a) {
    a->index->lines.clear();
    a->index->lineOf.clear();
    a->listLoaded = false;
}

// Appends a line unless one equal to it (ignoring case) is there.
void ListAppend(_ARCHIVE* a, const char* text, uint32_t n, bool lower) {
    std::string key = Lower(text, n);
    Index& x = *a->index;
    if (!n || x.lineOf.count(key)) return;
    x.lineOf[key] = static_cast<uint32_t>(x.lines.size());
    x.lines.push_back(lower ? key : std::string(text, n));
}

void ListAdd(_ARCHIVE* a, const char* name) {
    if (a->listLoaded && !IsListfile(name)) ListAppend(a, name, KStrMeasure(name), true);
}

void ListRemove(_ARCHIVE* a, const char* name) {
    if (!a->listLoaded) return;
    Index& x = *a->index;
    auto it = x.lineOf.find(Lower(name, KStrMeasure(name)));
    if (it == x.lineOf.end()) return;
    x.lines[it->second].clear();
    x.lineOf.erase(it);
}

std::string ListText(const _ARCHIVE* a) {
    std::string text;
    for (const std::string& line : a->index->lines) {
        if (line.empty()) continue;
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

// Loads the listfile text: from the archive's "(listfile)", or empty when
// there is none and the archive keeps one. A listfile that cannot be decoded
// is only informative damage: it is dropped, and the new one names what
// this session adds. False only when reading fails.
bool ListLoad(_ARCHIVE* a) {
    int32_t slot = ZafLookup(cipherTable, a->hash, a->hashEntries, kListfile, 0);
    const ZAFBLOCKENTRY* b = slot >= 0 ? &a->blocks[a->hash[slot].block] : nullptr;
    if (!b) {
        if (a->flags & ZAFAPI_LISTFILE) a->listLoaded = true;
        return true;
    }
    a->listLoaded = true;
    // A list of names: anything beyond 16 MiB is damage, not text.
    if (b->fileSize > kListfileMax || b->storedSize > kListfileMax + kListfileMax / 4) return true;
    uint8_t* image = static_cast<uint8_t*>(Alloc(b->storedSize, __LINE__));
    uint8_t* text = static_cast<uint8_t*>(Alloc(b->fileSize + 1, __LINE__));
    uint32_t key = ZafFileKey(cipherTable, kListfile, b->offset, b->fileSize, b->flags);
    bool read = ReadAt(a, static_cast<uint64_t>(a->offset) + b->offset, image, b->storedSize);
    if (read && DecodeImage(image, *b, key, text)) {
        const char* p = reinterpret_cast<const char*>(text);
        uint32_t start = 0;
        for (uint32_t i = 0; i <= b->fileSize; ++i) {
            if (i == b->fileSize || p[i] == '\n') {
                ListAppend(a, p + start, i - start, false);
                start = i + 1;
            }
        }
    }
    Free(text, __LINE__);
    Free(image, __LINE__);
    return read ? true : Fail(ZAFERR_DAMAGED);
}

// ---- slots and removal -------------------------------------------------

// Frees the slot and the block entry of the existing file in slot; its
// space goes back at once when this session wrote it, else at finishing.
void GiveBack(_ARCHIVE* a, const ZAFBLOCKENTRY& b, bool fresh) {
    if (!b.storedSize) return;
    if (fresh) ReleaseSpace(a, b.offset, b.storedSize);
    else a->index->pending.push_back(std::make_pair(b.offset, b.storedSize));
}

void RemoveAt(_ARCHIVE* a, int32_t slot) {
    uint32_t e = a->hash[slot].block;
    ZAFBLOCKENTRY b = a->blocks[e];
    bool fresh = a->index->fresh[e] != 0;
    a->hash[slot].block = ZAF_HASH_DELETED;
    ClearEntry(a, e);
    --a->index->live;
    GiveBack(a, b, fresh);
    uint32_t mask = a->hashEntries - 1;
    if (a->hash[(slot + 1) & mask].block == ZAF_HASH_EMPTY) {
        uint32_t s = static_cast<uint32_t>(slot);
        for (uint32_t n = 0; n < a->hashEntries && a->hash[s].block == ZAF_HASH_DELETED; ++n) {
            memset(&a->hash[s], 0xFF, sizeof a->hash[s]);
            s = (s - 1) & mask;
        }
    }
}

bool RemoveFile(_ARCHIVE* a, const char* name) {
    int32_t slot = ZafLookup(cipherTable, a->hash, a->hashEntries, name, 0);
    if (slot < 0 || !(a->blocks[a->hash[slot].block].flags & ZAF_FILE_EXISTS)) return Fail(ZAFERR_NOT_FOUND);
    RemoveAt(a, slot);
    return true;
}

// The slot for a new name: the first deleted slot before the probe's empty
// slot, or the empty slot itself; in a table without empty slots the first
// deleted one. -1 with the error set when every slot is live.
int32_t SlotForNew(_ARCHIVE* a, const char* name) {
    uint32_t mask = a->hashEntries - 1;
    uint32_t start = ZafNameHash(cipherTable, name, ZAF_HASH_SLOT) & mask, s = start;
    int32_t deleted = -1;
    do {
        uint32_t block = a->hash[s].block;
        if (block == ZAF_HASH_EMPTY) return deleted >= 0 ? deleted : static_cast<int32_t>(s);
        if (block == ZAF_HASH_DELETED && deleted < 0) deleted = static_cast<int32_t>(s);
        s = (s + 1) & mask;
    } while (s != start);
    if (deleted >= 0) return deleted;
    KErrSetCode(ZAFERR_HASH_FULL);
    return -1;
}

// ---- building the stored image ----------------------------------------

// Returns the image (allocated) and its size; compressed images start with
// the sector offset table. *flags loses the compression bits for files too
// short to compress, and with smallest for files that compression does not
// shrink.
uint8_t* BuildImage(const uint8_t* data, uint32_t size, uint32_t* flags, uint32_t* imageSize, bool smallest) {
    uint32_t sectors = (size + kSectorSize - 1) / kSectorSize;
    if (size < 4) *flags &= ~ZAF_FILE_COMPRESSED;
    if (!(*flags & ZAF_FILE_COMPRESSED)) {
        uint8_t* image = static_cast<uint8_t*>(Alloc(size, __LINE__));
        memcpy(image, data, size);
        *imageSize = size;
        return image;
    }
    uint32_t tableBytes = (sectors + 1) * 4;
    uint8_t* image = static_cast<uint8_t*>(Alloc(tableBytes + size, __LINE__));
    uint32_t* table = reinterpret_cast<uint32_t*>(image);
    void* work = (*flags & ZAFAPI_IMPLODE) ? Alloc(ZAF_IMPLODE_WORK_SIZE, __LINE__) : nullptr;
    uint32_t at = tableBytes;
    for (uint32_t i = 0; i < sectors; ++i) {
        const uint8_t* sector = data + i * kSectorSize;
        uint32_t full = size - i * kSectorSize < kSectorSize ? size - i * kSectorSize : kSectorSize;
        uint32_t packed = full;
        bool shorter = work ? ZafImplode(work, sector, full, image + at, &packed)
                            : ZafPack(sector, full, image + at, &packed);
        // A sector that compression does not shorten (or cannot handle) is
        // stored as it is, which every reader takes as it stands.
        if (!shorter || packed >= full) {
            memcpy(image + at, sector, full);
            packed = full;
        }
        table[i] = at;
        at += packed;
    }
    table[sectors] = at;
    Free(work, __LINE__);
    if (smallest && at >= size) {
        Free(image, __LINE__);
        *flags &= ~ZAF_FILE_COMPRESSED;
        return BuildImage(data, size, flags, imageSize, false);
    }
    *imageSize = at;
    return image;
}

// size: the file's size, or for an LZMA file the stream's (enciphered in
// sector-size pieces like an uncompressed file).
void EncipherImage(uint8_t* image, uint32_t size, uint32_t flags, uint32_t key) {
    uint32_t sectors = (size + kSectorSize - 1) / kSectorSize;
    if ((flags & ZAF_FILE_COMPRESSED) && !(flags & ZAF_FILE_LZMA)) {
        uint32_t* table = reinterpret_cast<uint32_t*>(image);
        for (uint32_t i = 0; i < sectors; ++i)
            ZafEncipher(cipherTable, image + table[i], table[i + 1] - table[i], key + i);
        ZafEncipher(cipherTable, image, (sectors + 1) * 4, key - 1);
    } else {
        for (uint32_t i = 0; i < sectors; ++i) {
            uint32_t len = size - i * kSectorSize < kSectorSize ? size - i * kSectorSize : kSectorSize;
            ZafEncipher(cipherTable, image + i * kSectorSize, len, key + i);
        }
    }
}

// The stored image of a file, not yet enciphered: the caller's LZMA stream
// copied, or the data built in sectors (compressed where the flags ask);
// null for an empty file. The flags are updated to what the image holds.
uint8_t* MakeImage(const void* data, uint32_t size, const void* stream, uint32_t streamSize, bool smallest,
                   uint32_t* flags, uint32_t* imageSize) {
    *imageSize = 0;
    if (stream) {
        *flags = (*flags & ~ZAF_FILE_COMPRESSED) | ZAF_FILE_LZMA;
        uint8_t* image = static_cast<uint8_t*>(Alloc(streamSize, __LINE__));
        memcpy(image, stream, streamSize);
        *imageSize = streamSize;
        return image;
    }
    if (size) return BuildImage(static_cast<const uint8_t*>(data), size, flags, imageSize, smallest);
    *flags &= ~ZAF_FILE_COMPRESSED;
    return nullptr;
}

// Enters a written file into the tables: its block entry taken (a replaced
// file's entry cleared and its space given back only now) and filled, its
// hash slot and its name in the list.
void EnterFile(_ARCHIVE* a, const char* name, int32_t old, int32_t slot, uint32_t entry,
               const ZAFBLOCKENTRY& stored) {
    uint32_t oldEntry = old >= 0 ? a->hash[old].block : kNone;
    if (entry != oldEntry) TakeEntry(a, entry);
    if (old >= 0) {
        // The new file keeps the slot.
        ZAFBLOCKENTRY gone = a->blocks[oldEntry];
        bool fresh = a->index->fresh[oldEntry] != 0;
        if (entry != oldEntry) ClearEntry(a, oldEntry);
        --a->index->live;
        GiveBack(a, gone, fresh);
    }
    a->blocks[entry] = stored;
    a->index->fresh[entry] = 1;
    ++a->index->live;
    ZAFHASHENTRY& h = a->hash[slot];
    h.hashA = ZafNameHash(cipherTable, name, ZAF_HASH_CHECK_A);
    h.hashB = ZafNameHash(cipherTable, name, ZAF_HASH_CHECK_B);
    h.language = 0;
    h.block = entry;
    ListAdd(a, name);
}

// stream: the file as one LZMA stream (streamSize bytes) made by the
// caller, stored in place of the sectors; null for the sector methods.
bool PutFile(_ARCHIVE* a, const char* name, uint32_t flags, const void* data, uint32_t size,
             const void* stream = nullptr, uint32_t streamSize = 0) {
    // Everything that can fail comes before the first change.
    int32_t old = -1;
    if (flags & ZAFAPI_REPLACE) {
        old = ZafLookup(cipherTable, a->hash, a->hashEntries, name, 0);
    } else if (ZafLookup(cipherTable, a->hash, a->hashEntries, name, 0) >= 0) {
        return Fail(ZAFERR_EXISTS);
    }
    int32_t slot = old >= 0 ? old : SlotForNew(a, name);
    if (slot < 0) return false;
    // A replaced file's entry serves the new one when no other is left.
    uint32_t entry = PeekUnused(a);
    if (entry == kNone && old >= 0) entry = a->hash[old].block;
    if (entry == kNone) return Fail(ZAFERR_BLOCK_FULL);
    bool smallest = (flags & ZAFAPI_SMALLEST) != 0;
    uint32_t preset = stream ? flags & ZAF_FILE_LZMA_PRESET : 0;
    flags = (flags & kPutFlags) | ZAF_FILE_EXISTS;

    uint32_t imageSize = 0;
    uint8_t* image = MakeImage(data, size, stream, streamSize, smallest, &flags, &imageSize);
    flags |= preset;  // a stream that starts from the archive's dictionary
    // Space: the smallest hole large enough, else the data end. An empty
    // file takes none.
    uint32_t hole = imageSize ? FindHole(a, imageSize) : kNone;
    uint32_t offset = 0;
    if (hole != kNone) {
        offset = a->blocks[hole].offset;
    } else if (imageSize) {
        // The archive's end must stay addressable with 32-bit offsets,
        // tables included.
        uint64_t end = static_cast<uint64_t>(a->offset) + a->dataEnd + imageSize +
                       (static_cast<uint64_t>(a->hashEntries) + a->blockCapacity) * 16;
        if (end > 0xFFFFFFFFu) {
            Free(image, __LINE__);
            return Fail(ZAFERR_WRITE);
        }
        offset = a->dataEnd;
    }
    uint32_t key = ZafFileKey(cipherTable, name, offset, size, flags);
    if (image && (flags & ZAF_FILE_ENCIPHERED)) EncipherImage(image, stream ? imageSize : size, flags, key);
    bool written = !imageSize || WriteAt(a, static_cast<uint64_t>(a->offset) + offset, image, imageSize);
    Free(image, __LINE__);
    if (!written) return Fail(ZAFERR_WRITE);

    if (hole != kNone) TakeFromHole(a, hole, imageSize);
    else if (imageSize) a->dataEnd += imageSize;
    ZAFBLOCKENTRY stored = {};
    stored.offset = offset;
    stored.storedSize = imageSize;
    stored.fileSize = size;
    stored.flags = flags;
    EnterFile(a, name, old, slot, entry, stored);
    return true;
}

void DestroyRecord(_ARCHIVE* a) {
    KListRemove(&a->link);
    if (a->handle != KOS_INVALID_FILE) KOsFileClose(a->handle);
    Free(a->blocks, __LINE__);
    Free(a->hash, __LINE__);
    delete a->index;
    KMemFree(a, kRecordType, KERR_WHERE_OBJECT, 0);
}

// Gives back the old archive's space and drops the unused entries, moving
// the later ones down; one pass over each table.
uint32_t CompactBlocks(_ARCHIVE* a) {
    std::vector<std::pair<uint32_t, uint32_t>> pending;
    pending.swap(a->index->pending);
    for (const auto& p : pending) {
        // Holes need entries: the table may grow beyond the capacity here.
        if (PeekUnused(a) == kNone) {
            uint32_t capacity = a->blockCapacity + static_cast<uint32_t>(pending.size()) + 1;
            ZAFBLOCKENTRY* grown = static_cast<ZAFBLOCKENTRY*>(Alloc(capacity * 16, __LINE__));
            memcpy(grown, a->blocks, a->blockCapacity * 16);
            Free(a->blocks, __LINE__);
            a->blocks = grown;
            a->blockCapacity = capacity;
            a->index->fresh.resize(capacity);
        }
        ReleaseSpace(a, p.first, p.second);
    }
    std::vector<uint32_t> moved(a->blockCapacity, kNone);
    uint32_t count = 0;
    for (uint32_t i = 0; i < a->blockCapacity; ++i) {
        if (IsUnused(a->blocks[i])) continue;
        moved[i] = count;
        a->blocks[count++] = a->blocks[i];
    }
    memset(a->blocks + count, 0, (a->blockCapacity - count) * 16);
    for (uint32_t s = 0; s < a->hashEntries; ++s) {
        uint32_t& block = a->hash[s].block;
        if (block != ZAF_HASH_EMPTY && block != ZAF_HASH_DELETED) block = moved[block];
    }
    return count;
}

// The header for tables at the data end, and the enciphered tables
// (allocated) in *buffer.
ZAFHEADER EncodeTables(const _ARCHIVE* a, uint32_t blockCount, uint8_t** buffer) {
    uint32_t hashBytes = a->hashEntries * 16, blockBytes = blockCount * 16;
    *buffer = static_cast<uint8_t*>(Alloc(hashBytes + blockBytes, __LINE__));
    memcpy(*buffer, a->hash, hashBytes);
    ZafEncipher(cipherTable, *buffer, hashBytes, ZafNameHash(cipherTable, ZAF_HASH_TABLE_TEXT, ZAF_HASH_KEY));
    memcpy(*buffer + hashBytes, a->blocks, blockBytes);
    ZafEncipher(cipherTable, *buffer + hashBytes, blockBytes,
                ZafNameHash(cipherTable, ZAF_BLOCK_TABLE_TEXT, ZAF_HASH_KEY));
    ZAFHEADER h;
    h.magic = ZAF_MAGIC;
    h.headerSize = ZAF_HEADER_SIZE;
    h.archiveSize = a->dataEnd + hashBytes + blockBytes;
    h.version = 0;
    h.sectorShift = ZAF_SECTOR_SHIFT;
    h.hashTableOffset = a->dataEnd;
    h.blockTableOffset = a->dataEnd + hashBytes;
    h.hashTableEntries = a->hashEntries;
    h.blockTableEntries = blockCount;
    return h;
}

// Writes the tables behind the data, cuts the file behind them and writes
// the header, which puts them in force.
bool WriteTables(_ARCHIVE* a, uint32_t blockCount, ZAFHEADER* header) {
    uint8_t* buffer = nullptr;
    *header = EncodeTables(a, blockCount, &buffer);
    uint64_t at = static_cast<uint64_t>(a->offset) + a->dataEnd;
    uint32_t bytes = header->archiveSize - a->dataEnd;
    bool ok = WriteAt(a, at, buffer, bytes) && CutAt(a, at + bytes) && WriteAt(a, a->offset, header, sizeof *header);
    Free(buffer, __LINE__);
    return ok;
}

// Once the new tables are in force, the old ones are free space. When free
// space ends the data area and the tables fit into it without touching the
// ones in force, they move down into it (a second header write), so that an
// update does not leave the old tables' space behind as a hole at the end.
// Any failure here goes back to the tables in force.
void MoveTablesDown(_ARCHIVE* a, uint32_t blockCount, const ZAFHEADER& inForce) {
    uint32_t tail = kNone;
    for (uint32_t i = 0; i < blockCount && tail == kNone; ++i) {
        if (IsHole(a->blocks[i]) && a->blocks[i].offset + a->blocks[i].storedSize == a->dataEnd) tail = i;
    }
    if (tail == kNone) return;
    uint32_t start = a->blocks[tail].offset;
    if (static_cast<uint64_t>(start) + a->hashEntries * 16 + (blockCount - 1) * 16 > a->dataEnd) return;
    memmove(&a->blocks[tail], &a->blocks[tail + 1], (blockCount - tail - 1) * 16);
    --blockCount;
    for (uint32_t s = 0; s < a->hashEntries; ++s) {
        uint32_t& block = a->hash[s].block;
        if (block != ZAF_HASH_EMPTY && block != ZAF_HASH_DELETED && block > tail) --block;
    }
    a->dataEnd = start;
    uint8_t* buffer = nullptr;
    ZAFHEADER h = EncodeTables(a, blockCount, &buffer);
    uint64_t at = static_cast<uint64_t>(a->offset) + start;
    bool written = WriteAt(a, at, buffer, h.archiveSize - start);
    Free(buffer, __LINE__);
    if (!written) return;
    if (!WriteAt(a, a->offset, &h, sizeof h) || !CutAt(a, at + (h.archiveSize - start)))
        WriteAt(a, a->offset, &inForce, sizeof inForce);
}

// After a failed finish: the file as it was when the archive was begun. An
// existing archive gets its header back (nothing else of it was written)
// and loses what was written behind it; a new one goes again.
bool RollBack(_ARCHIVE* a) {
    if (a->handle == KOS_INVALID_FILE) return a->existing || KOsFileDelete(a->path);  // a deletion failed
    if (a->existing) {
        return WriteAt(a, a->offset, &a->oldHeader, sizeof a->oldHeader) && CutAt(a, a->oldFileSize);
    }
    if (a->offset == 0) {
        KOsFileClose(a->handle);
        a->handle = KOS_INVALID_FILE;
        return KOsFileDelete(a->path);
    }
    return CutAt(a, (a->flags & ZAFAPI_BEHIND) ? a->hostEnd : a->oldFileSize);
}

// Removes the archive from the file: the whole file when the archive was
// all of it, else cut off at its start (never lengthening the file). An
// archive begun behind a file's contents in this session gives back the
// padding in front of it too.
bool RemoveArchive(_ARCHIVE* a) {
    if (a->offset == 0) {
        // Cut back first, so that a failed deletion leaves the old archive.
        if (a->existing && !CutAt(a, a->oldFileSize)) return Fail(ZAFERR_WRITE);
        KOsFileClose(a->handle);
        a->handle = KOS_INVALID_FILE;
        return KOsFileDelete(a->path) || Fail(KOsGetLastError());
    }
    uint64_t size = 0, at = (a->flags & ZAFAPI_BEHIND) ? a->hostEnd : a->offset;
    bool cut = KOsFileSize(a->handle, &size);
    if (cut && size > at) cut = CutAt(a, at);
    return cut || Fail(ZAFERR_WRITE);
}

// Finishing after the file data: signature and listfile, then the tables
// and the header. False at the first failure, with its code set.
bool FinishArchive(_ARCHIVE* a, const char* signingKeyPath) {
    bool signing = signingKeyPath && *signingKeyPath;
    // 1. The signature file: removed, and added again as 72 zero bytes.
    int32_t slot = ZafLookup(cipherTable, a->hash, a->hashEntries, kSignature, 0);
    if (slot >= 0) {
        RemoveAt(a, slot);
        ListRemove(a, kSignature);
    }
    uint32_t signatureOffset = 0;
    if (signing) {
        static const uint8_t zeros[SIGN_FILE_SIZE] = {};
        if (!PutFile(a, kSignature, 0, zeros, sizeof zeros)) return Fail(ZAFERR_SIGN);
        slot = ZafLookup(cipherTable, a->hash, a->hashEntries, kSignature, 0);
        signatureOffset = a->blocks[a->hash[slot].block].offset;
    }
    // 2. The listfile, written anew from the text.
    if (a->listLoaded) {
        slot = ZafLookup(cipherTable, a->hash, a->hashEntries, kListfile, 0);
        if (slot >= 0) RemoveAt(a, slot);
        std::string text = ListText(a);
        if (!text.empty() &&
            !PutFile(a, kListfile, ZAFAPI_PACK | ZAFAPI_ENCIPHER | ZAFAPI_ADJUST_KEY, text.data(),
                     static_cast<uint32_t>(text.size())))
            return false;
    }
    // 3. An archive without files is removed from the file.
    if (!a->index->live) return RemoveArchive(a);
    // 4. to 6. Tables behind the data, then the header.
    uint32_t blockCount = CompactBlocks(a);
    ZAFHEADER header;
    if (!WriteTables(a, blockCount, &header)) return Fail(ZAFERR_WRITE);
    // A failed signing goes back to the old archive, so the old tables must
    // stay where they are until then.
    if (!signing) MoveTablesDown(a, blockCount, header);
    // 7. The signature over the finished archive.
    if (signing) {
        uint32_t signatureSize = SIGN_FILE_SIZE;
        if (!SignArchiveFile(a->handle, a->offset, signatureOffset, &signatureSize, SIGN_VERSION_FILE,
                             signingKeyPath))
            return Fail(ZAFERR_SIGN);
    }
    return true;
}
}  // namespace

HZAFAPI ZafApiBegin(const char* path, uint32_t flags, uint32_t hashTableSize) {
    if (!path || !*path) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return ZAFAPI_FAILED;
    }
    // Tables must stay addressable with 32-bit offsets: 2^24 slots (256 MiB
    // of hash table) is far beyond any real archive.
    if (hashTableSize > kMaxHashEntries) {
        KErrSetCode(KERR_NOT_ENOUGH_MEMORY);
        return ZAFAPI_FAILED;
    }
    if ((flags & ZAFAPI_READ_ONLY) && !(flags & ZAFAPI_EXISTING)) {
        KErrSetCode(ZAFERR_READ_ONLY);
        return nullptr;
    }
    Guard guard;
    int creation = (flags & (ZAFAPI_EXISTING | ZAFAPI_BEHIND)) ? KOS_OPEN_EXISTING
                   : (flags & ZAFAPI_OPEN_ALWAYS)              ? KOS_OPEN_ALWAYS
                   : (flags & ZAFAPI_CREATE)                   ? KOS_CREATE_ALWAYS
                                                               : KOS_CREATE_NEW;
    int access = (flags & ZAFAPI_READ_ONLY) ? KOS_FILE_READ : KOS_FILE_READWRITE;
    KOSFILE handle = KOsFileOpen(path, access, creation, 0);
    if (handle == KOS_INVALID_FILE) {
        KErrSetCode(KOsGetLastError());
        return ZAFAPI_FAILED;
    }
    if (!cipherReady) {
        ZafBuildCipherTable(cipherTable);
        cipherReady = true;
    }
    _ARCHIVE* a = static_cast<_ARCHIVE*>(KMemAlloc(sizeof(_ARCHIVE), kRecordType, KERR_WHERE_OBJECT, KMEM_ZERO));
    KStrPut(a->path, path, sizeof a->path);
    a->handle = handle;
    a->flags = flags;
    a->index = new Index;
    KListPrepend(&openRecords, &a->link);

    uint64_t fileSize = 0;
    ZAFHEADER header;
    bool existing = false;
    bool ok = KOsFileSize(handle, &fileSize) || Fail(KOsGetLastError());
    ok = ok && FindArchive(a, fileSize, &header, &existing) &&
         LoadTables(a, header, existing, RoundUpPowerOfTwo(hashTableSize));
    a->existing = existing;
    a->oldHeader = header;
    a->oldFileSize = fileSize;
    if (ok && !(flags & ZAFAPI_READ_ONLY)) ok = ListLoad(a);
    if (!ok) {
        uint32_t code = KErrGetCode();
        DestroyRecord(a);
        KErrSetCode(code);
        return ZAFAPI_FAILED;
    }
    ZAFAPICELL* cell = static_cast<ZAFAPICELL*>(Alloc(sizeof(ZAFAPICELL), __LINE__));
    cell->record = a;
    a->cell = cell;
    return cell;
}

bool ZafApiPut(HZAFAPI handle, const char* archivedName, uint32_t flags, const void* data, uint32_t size) {
    Guard guard;
    _ARCHIVE* a = RecordOf(handle);
    if (!a || !archivedName || !*archivedName || (!data && size)) return false;
    if (a->flags & ZAFAPI_READ_ONLY) return Fail(5);
    if (size > 0x7F000000u) return Fail(KERR_NOT_ENOUGH_MEMORY);  // image and offsets stay 32-bit
    return PutFile(a, archivedName, flags, data, size);
}

bool ZafApiPutLzma(HZAFAPI handle, const char* archivedName, uint32_t flags, const void* stream,
                   uint32_t streamSize, uint32_t fileSize) {
    Guard guard;
    _ARCHIVE* a = RecordOf(handle);
    if (!a || !archivedName || !*archivedName || !stream) return false;
    // A stream must shorten the file: a reader that knows no LZMA takes the
    // entry for a stored file and refuses it only because it is short.
    if (streamSize < KLZMA_HEADER_SIZE || streamSize >= fileSize) return Fail(KERR_INVALID_PARAMETER);
    if (a->flags & ZAFAPI_READ_ONLY) return Fail(5);
    if (streamSize > 0x7F000000u) return Fail(KERR_NOT_ENOUGH_MEMORY);
    return PutFile(a, archivedName, flags, nullptr, fileSize, stream, streamSize);
}

bool ZafApiRemove(HZAFAPI handle, const char* archivedName) {
    Guard guard;
    _ARCHIVE* a = RecordOf(handle);
    if (!a || !archivedName || !*archivedName) return false;
    if (a->flags & ZAFAPI_READ_ONLY) return Fail(5);
    if (!RemoveFile(a, archivedName)) return false;
    if (IsListfile(archivedName)) ListDiscard(a);
    ListRemove(a, archivedName);
    return true;
}

bool ZafApiFinish(HZAFAPI handle, const char* signingKeyPath) {
    Guard guard;
    _ARCHIVE* a = RecordOf(handle);
    if (!a) return false;
    Free(handle, __LINE__);
    bool ok = (a->flags & ZAFAPI_READ_ONLY) || FinishArchive(a, signingKeyPath);
    if (!ok) {
        uint32_t code = KErrGetCode();
        RollBack(a);
        KErrSetCode(code);
    }
    DestroyRecord(a);
    return ok;
}
