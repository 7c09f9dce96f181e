// KFILE: reading files from ZAF archives and from disk.
//
// Open archives sit in a list ordered by priority (highest first); each
// keeps its deciphered tables with absolute offsets, a one-sector cache and
// the last file position its reads reached, so that sequential reads issue
// no seeks. An open archived file has a 4096-byte read-ahead buffer for small
// reads; whole sectors are decoded straight into the caller's buffer. Every
// bound that comes from the archive (table sizes, block indexes, offsets,
// sizes, sector offset tables) is checked before it is used: a damaged
// archive makes the open or the read fail, and nothing outside the tables,
// the file or a buffer is touched. One lock covers the module.
#include "kelda/core/kfile.h"

#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/klist.h"
#include "kelda/core/klock.h"
#include "kelda/core/klzma.h"
#include "kelda/core/kmem.h"
#include "kelda/core/kpe.h"
#include "kelda/core/kstr.h"
#include "kelda/core/zaf_codec.h"
#include "kelda/core/zaf_format.h"

namespace {
const char kModule[] = "KFILE";
const char kArchiveType[] = ".?AUARCHIVEREC@@";
const char kFileType[] = ".?AUFILEREC@@";
const uint32_t kPathMax = 261;
const uint32_t kReadAhead = 4096;
const uint32_t kRunBytes = 256 * 1024;    // stored bytes of compressed sectors read at once
// 128 KiB sectors (archives are written with 4 KiB ones): a larger shift is
// damage, which must not make the sector cache or the scratch space huge.
const uint32_t kMaxSectorShift = 8;
const uint64_t kNoPosition = ~0ull;
const uint32_t kErrorEndOfFile = 38;
const uint32_t kErrorNotFound = 2;
const uint32_t kErrorBadEntry = 1006;
}  // namespace

struct ARCHIVEREC {
    KLINK link;                 // in openArchives while open
    char path[kPathMax];
    KOSFILE handle;
    int32_t priority;
    uint32_t offset;            // where the header was found
    ZAFHEADER header;
    uint32_t sectorSize;
    uint8_t* sector;            // the one-sector cache
    FILEREC* sectorFile;
    uint32_t sectorIndex;
    uint32_t sectorValid;
    uint8_t* scratch;           // stored bytes of compressed runs
    ZAFHASHENTRY* hashTable;
    ZAFBLOCKENTRY* blockTable;  // nonzero offsets absolute
    uint64_t lastPosition;
    int32_t refs;
    bool listed;
    uint8_t* lzmaPreset;        // "(lzma dictionary)" once a file needed it, with room
    uint32_t lzmaPresetSize;    // behind it: the window of one stream at a time
    FILEREC* lzmaWindowUser;
};

struct FILEREC {
    KLINK link;                 // in openFiles while open
    char name[kPathMax];
    KOSFILE disk;               // KOS_INVALID_FILE for an archived file
    ARCHIVEREC* archive;
    ZAFBLOCKENTRY block;
    uint32_t relativeOffset;
    uint32_t key;
    uint32_t sectors;
    uint32_t* sectorTable;
    bool tableLoaded;
    bool tableDamaged;
    uint32_t position;
    uint8_t* ahead;
    uint32_t aheadCount;
    uint32_t aheadUsed;
    int32_t refs;
    // An LZMA file: the decoder, the stored bytes it has taken and the file
    // position it has reached; busy while it runs (set at entry means a
    // report handler unwound out of it, and the stream starts over).
    KLZMADEC* lzma;
    uint32_t lzmaStored;
    uint32_t lzmaPosition;
    bool lzmaBusy;
};

namespace {
KLAZYLOCK listLock;
KLIST openArchives;
KLIST openFiles;
uint32_t* cipherTable;
void* explodeWork;
uint32_t errorMode;
KFILEERRORCALLBACK errorCallback;
char programDir[kPathMax];

void InitLists() {
    KListInit(&openArchives);
    KListInit(&openFiles);
}

// Held for the length of every public call.
struct Guard : KLazyLockScope {
    Guard() : KLazyLockScope(&listLock, InitLists) {}
};

bool Fail(uint32_t code) {
    KErrSetCode(code);
    return false;
}

void* Alloc(uint32_t size, const char* type, int line) {
    return KMemAlloc(size, type ? type : kModule, type ? KERR_WHERE_OBJECT : line, KMEM_ZERO);
}
void Free(void* p, int line) {
    if (p) KMemFree(p, kModule, line, 0);
}

void CipherReady() {
    if (cipherTable) return;
    cipherTable = static_cast<uint32_t*>(Alloc(ZAF_CIPHER_TABLE_SIZE * 4, nullptr, __LINE__));
    ZafBuildCipherTable(cipherTable);
}

const char* ProgramDir() {
    if (!programDir[0]) {
        char path[kPathMax];
        if (KOsModulePath(path, sizeof path)) {
            char* a = KStrSeek(path, '\\', true);
            char* b = KStrSeek(path, '/', true);
            char* cut = a > b ? a : b;
            if (cut) cut[1] = 0;
            KStrPut(programDir, path, sizeof programDir);
        }
    }
    return programDir;
}

bool IsAbsolute(const char* path) {
    return path[0] == '\\' || path[0] == '/' || strstr(path, ":\\") || strstr(path, "\\\\");
}

// An absolute name as it is, a relative one under the program directory.
void ResolveName(const char* name, char* out) {
    if (IsAbsolute(name)) {
        KStrPut(out, name, kPathMax);
        return;
    }
    char joined[kPathMax];
    KStrPut(joined, ProgramDir(), sizeof joined);
    KStrAppendTo(joined, name, sizeof joined);
    if (!KOsFullPath(joined, out, kPathMax)) KStrPut(out, joined, kPathMax);
}

// Applies the read-error policy to a failed operating-system read; true
// when the read is to be tried again.
bool RetryAfterError(const char* name, uint32_t error, uint32_t retries) {
    switch (errorMode) {
    case KFILE_ERRORS_ASK:
        return errorCallback && errorCallback(name, error, retries);
    case KFILE_ERRORS_FATAL:
        KErrFatalBox(error, name, KERR_WHERE_FILE, nullptr, false, 1);
        return false;
    default:
        return false;
    }
}

// The one routine through which every read goes: seeks only when position
// differs from the last one reached (kNoPosition: read where the handle is).
bool ReadAt(KOSFILE handle, const char* name, uint64_t* last, uint64_t position, void* buffer, uint32_t count,
            uint32_t* done) {
    *done = 0;
    for (uint32_t retries = 0;; ++retries) {
        bool ok = true;
        if (position != kNoPosition && (!last || *last != position))
            ok = KOsFileSeek(handle, static_cast<int64_t>(position), KOS_SEEK_SET, nullptr);
        uint32_t n = 0;
        if (ok) ok = KOsFileRead(handle, buffer, count, &n);
        if (ok) {
            *done = n;
            if (last) *last = position == kNoPosition ? kNoPosition : position + n;
            return true;
        }
        uint32_t error = KOsGetLastError();
        if (last) *last = kNoPosition;
        if (!RetryAfterError(name, error, retries)) {
            KErrSetCode(error);
            return false;
        }
    }
}

bool ArchiveRead(ARCHIVEREC* a, uint64_t position, void* buffer, uint32_t count, uint32_t* done) {
    return ReadAt(a->handle, a->path, &a->lastPosition, position, buffer, count, done);
}

void DestroyArchive(ARCHIVEREC* a) {
    if (a->handle != KOS_INVALID_FILE) KOsFileClose(a->handle);
    Free(a->sector, __LINE__);
    Free(a->scratch, __LINE__);
    Free(a->hashTable, __LINE__);
    Free(a->blockTable, __LINE__);
    Free(a->lzmaPreset, __LINE__);
    KMemFree(a, kArchiveType, KERR_WHERE_OBJECT, 0);
}

void ReleaseArchive(ARCHIVEREC* a) {
    if (--a->refs == 0) DestroyArchive(a);
}

void DestroyFile(FILEREC* f) {
    KListRemove(&f->link);
    if (f->disk != KOS_INVALID_FILE) KOsFileClose(f->disk);
    Free(f->sectorTable, __LINE__);
    Free(f->ahead, __LINE__);
    KLzmaEnd(f->lzma);
    if (f->archive && f->archive->lzmaWindowUser == f) f->archive->lzmaWindowUser = nullptr;
    if (ARCHIVEREC* a = f->archive) {
        if (a->sectorFile == f) a->sectorFile = nullptr;
        ReleaseArchive(a);
    }
    KMemFree(f, kFileType, KERR_WHERE_OBJECT, 0);
}

// Reads and deciphers one table; false when it lies outside the archive or
// cannot be read in full.
bool LoadTable(ARCHIVEREC* a, uint32_t tableOffset, uint32_t entries, const char* keyText, void** out) {
    uint64_t bytes = static_cast<uint64_t>(entries) * 16;
    if (static_cast<uint64_t>(tableOffset) + bytes > a->header.archiveSize) return Fail(KERR_ARCHIVE_DAMAGED);
    void* table = Alloc(static_cast<uint32_t>(bytes ? bytes : 16), nullptr, __LINE__);
    *out = table;
    uint32_t done = 0;
    if (!ArchiveRead(a, static_cast<uint64_t>(a->offset) + tableOffset, table, static_cast<uint32_t>(bytes), &done))
        return false;
    if (done != bytes) return Fail(KERR_ARCHIVE_DAMAGED);
    ZafDecipher(cipherTable, table, static_cast<uint32_t>(bytes), ZafNameHash(cipherTable, keyText, ZAF_HASH_KEY));
    return true;
}

// Finds the first acceptable header at a multiple of 512. The archive ends
// at the end of the file or, in a program signed after packing, where its
// certificate table starts (up to 7 bytes of padding before it).
bool FindHeader(ARCHIVEREC* a) {
    KPELAYOUT layout;
    if (!KPeLayout(a->handle, &layout)) return false;
    a->lastPosition = kNoPosition;
    uint64_t fileSize = layout.end;
    for (uint64_t at = 0;; at += ZAF_ALIGN) {
        ZAFHEADER h;
        uint32_t done = 0;
        if (!ArchiveRead(a, at, &h, sizeof h, &done)) return false;
        if (done < sizeof h) return Fail(KERR_NO_ARCHIVE);
        if (at >= fileSize) return Fail(KERR_NO_ARCHIVE);
        uint64_t gap = fileSize - at - h.archiveSize;  // wraps (large) when the archive would pass the end
        bool ends = h.archiveSize <= fileSize - at && (gap == 0 || (layout.certificateSize && gap < 8));
        if (ends && gap) {
            // Signing pads with zeros; anything else there is no padding.
            uint8_t padding[8] = {}, zeros[8] = {};
            ends = ArchiveRead(a, at + h.archiveSize, padding, static_cast<uint32_t>(gap), &done) && done == gap &&
                   memcmp(padding, zeros, static_cast<size_t>(gap)) == 0;
        }
        if (h.magic == ZAF_MAGIC && h.headerSize >= ZAF_HEADER_SIZE && ends && at + h.archiveSize <= 0xFFFFFFFFu) {
            a->offset = static_cast<uint32_t>(at);
            a->header = h;
            return true;
        }
    }
}

bool LoadArchive(ARCHIVEREC* a) {
    if (!FindHeader(a)) return false;
    const ZAFHEADER& h = a->header;
    uint32_t entries = h.hashTableEntries;
    if (h.sectorShift > kMaxSectorShift || (entries & (entries - 1)) != 0) return Fail(KERR_ARCHIVE_DAMAGED);
    a->sectorSize = 512u << h.sectorShift;
    a->sector = static_cast<uint8_t*>(Alloc(a->sectorSize, nullptr, __LINE__));
    void* table = nullptr;
    bool ok = LoadTable(a, h.hashTableOffset, h.hashTableEntries, ZAF_HASH_TABLE_TEXT, &table);
    a->hashTable = static_cast<ZAFHASHENTRY*>(table);
    if (!ok) return false;
    table = nullptr;
    ok = LoadTable(a, h.blockTableOffset, h.blockTableEntries, ZAF_BLOCK_TABLE_TEXT, &table);
    a->blockTable = static_cast<ZAFBLOCKENTRY*>(table);
    if (!ok) return false;
    for (uint32_t i = 0; i < h.blockTableEntries; ++i) {
        if (a->blockTable[i].offset) a->blockTable[i].offset += a->offset;
    }
    return true;
}

uint32_t FullLength(const FILEREC* f, uint32_t sector) {
    uint32_t ss = f->archive->sectorSize;
    uint32_t rest = f->block.fileSize - sector * ss;
    return rest < ss ? rest : ss;
}

// Loads and checks the sector offset table of a compressed file: entries
// never decrease, the first lies behind the table, the last within the
// stored size, and no sector is stored longer than its full length.
bool LoadSectorTable(FILEREC* f) {
    if (f->tableLoaded) return true;
    if (f->tableDamaged) return false;
    uint32_t bytes = (f->sectors + 1) * 4;
    uint32_t done = 0;
    bool ok = ArchiveRead(f->archive, f->block.offset, f->sectorTable, bytes, &done);
    if (!ok) return false;
    if (done != bytes) return false;
    if (f->block.flags & ZAF_FILE_ENCIPHERED) ZafDecipher(cipherTable, f->sectorTable, bytes, f->key - 1);
    const uint32_t* t = f->sectorTable;
    bool sound = t[0] >= bytes && t[f->sectors] <= f->block.storedSize;
    for (uint32_t i = 0; sound && i < f->sectors; ++i) {
        sound = t[i + 1] >= t[i] && t[i + 1] - t[i] <= FullLength(f, i);
    }
    if (!sound) {
        f->tableDamaged = true;
        KErrSetCode(KERR_ARCHIVE_DAMAGED);
        return false;
    }
    f->tableLoaded = true;
    return true;
}

[[noreturn]] void SectorUnpackFailed(ARCHIVEREC* a) {
    KErrFatalBox(KERR_BAD_SECTOR, a->path, KERR_WHERE_FILE, nullptr, false, 1);
    KOsTerminate(1);
}

// Decodes count whole sectors from first on into destination; returns the
// bytes of the sectors that were decoded completely.
uint32_t DecodeUncompressed(FILEREC* f, uint32_t first, uint32_t count, uint8_t* destination) {
    ARCHIVEREC* a = f->archive;
    uint32_t ss = a->sectorSize;
    uint32_t start = first * ss;
    uint64_t endWanted = static_cast<uint64_t>(first + count) * ss;
    uint32_t end = endWanted > f->block.fileSize ? f->block.fileSize : static_cast<uint32_t>(endWanted);
    uint32_t done = 0;
    ArchiveRead(a, static_cast<uint64_t>(f->block.offset) + start, destination, end - start, &done);
    if (done < end - start) done -= done % ss;
    if (f->block.flags & ZAF_FILE_ENCIPHERED) {
        for (uint32_t at = 0, i = first; at < done; at += ss, ++i) {
            uint32_t len = done - at < ss ? done - at : ss;
            ZafDecipher(cipherTable, destination + at, len, f->key + i);
        }
    }
    return done;
}

uint32_t DecodeCompressed(FILEREC* f, uint32_t first, uint32_t count, uint8_t* destination) {
    ARCHIVEREC* a = f->archive;
    if (!LoadSectorTable(f)) return 0;
    // A stored sector is never longer than the sector: the scratch space
    // holds runSectors of them, at least one.
    uint32_t runSectors = a->sectorSize < kRunBytes ? kRunBytes / a->sectorSize : 1;
    if (!a->scratch) a->scratch = static_cast<uint8_t*>(Alloc(runSectors * a->sectorSize, nullptr, __LINE__));
    const uint32_t* t = f->sectorTable;
    uint32_t produced = 0;
    while (count) {
        uint32_t n = count < runSectors ? count : runSectors;
        uint32_t storedStart = t[first], storedLen = t[first + n] - storedStart;
        uint32_t done = 0;
        ArchiveRead(a, static_cast<uint64_t>(f->block.offset) + storedStart, a->scratch, storedLen, &done);
        for (uint32_t i = first; i < first + n; ++i) {
            uint32_t len = t[i + 1] - t[i], full = FullLength(f, i);
            if (t[i + 1] - storedStart > done) return produced;  // did not arrive
            uint8_t* stored = a->scratch + (t[i] - storedStart);
            if (f->block.flags & ZAF_FILE_ENCIPHERED) ZafDecipher(cipherTable, stored, len, f->key + i);
            uint8_t* out = destination + produced;
            if (len == full) {
                memcpy(out, stored, len);
            } else if (f->block.flags & ZAF_FILE_IMPLODE) {
                if (!explodeWork) explodeWork = Alloc(ZAF_EXPLODE_WORK_SIZE, nullptr, __LINE__);
                uint32_t size = full;
                if (!ZafExplode(explodeWork, stored, len, out, &size) || size != full) {
                    KErrSetCode(KERR_ARCHIVE_DAMAGED);
                    return produced;
                }
            } else if (f->block.flags & ZAF_FILE_PACK) {
                uint32_t size = full;
                if (!ZafUnpack(stored, len, out, &size) || size != full) SectorUnpackFailed(a);
            } else {
                KErrSetCode(KERR_ARCHIVE_DAMAGED);  // a compression this reader does not know
                return produced;
            }
            produced += full;
        }
        first += n;
        count -= n;
    }
    return produced;
}

uint32_t DecodeSectors(FILEREC* f, uint32_t first, uint32_t count, uint8_t* destination) {
    if (f->block.flags & ZAF_FILE_COMPRESSED) return DecodeCompressed(f, first, count, destination);
    return DecodeUncompressed(f, first, count, destination);
}

// The valid bytes of a sector, through the archive's one-sector cache.
uint32_t CachedSector(FILEREC* f, uint32_t sector) {
    ARCHIVEREC* a = f->archive;
    if (a->sectorFile == f && a->sectorIndex == sector) return a->sectorValid;
    a->sectorFile = nullptr;
    uint32_t valid = DecodeSectors(f, sector, 1, a->sector);
    if (valid == FullLength(f, sector)) {
        a->sectorFile = f;
        a->sectorIndex = sector;
        a->sectorValid = valid;
    }
    return valid;
}

// The stored bytes of an LZMA file for its decoder, in sector-size pieces
// (piece i enciphered with key + i), front to back.
bool ReadLzmaStored(void* param, uint8_t* buffer, uint32_t capacity, uint32_t* got) {
    FILEREC* f = static_cast<FILEREC*>(param);
    ARCHIVEREC* a = f->archive;
    uint32_t n = f->block.storedSize - f->lzmaStored;
    if (n > capacity) n = capacity;
    *got = 0;
    if (!n) return true;
    uint32_t done = 0;
    if (!ArchiveRead(a, static_cast<uint64_t>(f->block.offset) + f->lzmaStored, buffer, n, &done)) return false;
    if (done != n) {
        KErrSetCode(KERR_ARCHIVE_DAMAGED);
        return false;
    }
    if (f->block.flags & ZAF_FILE_ENCIPHERED) {
        uint32_t ss = a->sectorSize;
        for (uint32_t at = 0; at < n; at += ss) {
            ZafDecipher(cipherTable, buffer + at, n - at < ss ? n - at : ss, f->key + (f->lzmaStored + at) / ss);
        }
    }
    f->lzmaStored += n;
    *got = n;
    return true;
}

// Room behind the preset dictionary: files from it up to this size (less
// one byte) decode in the archive's window without a copy of the preset.
const uint32_t kLzmaWindowRoom = 4u << 20;

bool OpenArchived(ARCHIVEREC* given, const char* name, uint32_t flags, HKFILE* out);
uint32_t ReadSpan(FILEREC* f, uint32_t position, uint8_t* destination, uint32_t count);

// The archive's preset dictionary for LZMA streams, read whole on first use
// and kept with the archive; false (the error code set) when it is missing,
// too large or cannot be read. It is no preset stream itself.
bool LzmaPresetReady(ARCHIVEREC* a) {
    if (a->lzmaPreset) return true;
    HKFILE h = nullptr;
    if (!OpenArchived(a, ZAF_LZMA_PRESET_NAME, 0, &h)) {
        if (KErrGetCode() == kErrorNotFound) KErrSetCode(KERR_ARCHIVE_DAMAGED);
        return false;
    }
    FILEREC* d = h;
    uint32_t size = d->block.fileSize;
    bool sound = size && size <= ZAF_LZMA_PRESET_MAX && !(d->block.flags & ZAF_FILE_LZMA_PRESET);
    uint8_t* preset = sound ? static_cast<uint8_t*>(Alloc(size + kLzmaWindowRoom, nullptr, __LINE__)) : nullptr;
    uint32_t got = preset ? ReadSpan(d, 0, preset, size) : 0;
    DestroyFile(d);
    if (!sound || got != size) {
        Free(preset, __LINE__);
        if (!sound) KErrSetCode(KERR_ARCHIVE_DAMAGED);
        return false;
    }
    a->lzmaPreset = preset;
    a->lzmaPresetSize = size;
    return true;
}

void LzmaRestart(FILEREC* f) {
    KLzmaEnd(f->lzma);
    if (f->archive->lzmaWindowUser == f) f->archive->lzmaWindowUser = nullptr;
    f->lzma = nullptr;
    f->lzmaStored = 0;
    f->lzmaPosition = 0;
}

// Reads [position, position + count) of an LZMA file (the caller clipped the
// span at the file's end). Reads go front to back; one that starts before
// the decoder's position starts the stream over, one behind it decodes the
// bytes between into the sector buffer.
uint32_t ReadLzma(FILEREC* f, uint32_t position, uint8_t* destination, uint32_t count) {
    ARCHIVEREC* a = f->archive;
    if (f->lzmaBusy || position < f->lzmaPosition) LzmaRestart(f);
    f->lzmaBusy = true;
    uint32_t r = KLZMA_OK;
    if (!f->lzma) {
        uint64_t size = 0;
        if (!(f->block.flags & ZAF_FILE_LZMA_PRESET)) {
            r = KLzmaBegin(ReadLzmaStored, f, &f->lzma, &size);
        } else if (LzmaPresetReady(a)) {
            // The archive's window when no other file decodes in it (then
            // the stream needs no copy of the preset), else a copy.
            uint8_t* window = a->lzmaWindowUser ? nullptr : a->lzmaPreset;
            r = KLzmaBeginInWindow(ReadLzmaStored, f, window, a->lzmaPresetSize + kLzmaWindowRoom, a->lzmaPreset,
                                   a->lzmaPresetSize, &f->lzma, &size);
            if (r == KLZMA_OK && window) a->lzmaWindowUser = f;
        } else {
            f->lzmaBusy = false;
            return 0;
        }
        if (r == KLZMA_OK && size != f->block.fileSize) r = KLZMA_DAMAGED;
    }
    while (r == KLZMA_OK && f->lzmaPosition < position) {
        if (a->sectorFile) a->sectorFile = nullptr;  // the sector buffer serves as scratch
        uint32_t skip = position - f->lzmaPosition < a->sectorSize ? position - f->lzmaPosition : a->sectorSize;
        uint32_t got = 0;
        r = KLzmaRead(f->lzma, a->sector, skip, &got);
        if (r == KLZMA_OK && got != skip) r = KLZMA_DAMAGED;
        f->lzmaPosition += got;
    }
    uint32_t got = 0;
    if (r == KLZMA_OK) r = KLzmaRead(f->lzma, destination, count, &got);
    if (r == KLZMA_OK && got != count) r = KLZMA_DAMAGED;
    f->lzmaBusy = false;
    if (r != KLZMA_OK) {
        // The read error's code stays as the read left it.
        if (r == KLZMA_DAMAGED) KErrSetCode(KERR_ARCHIVE_DAMAGED);
        LzmaRestart(f);
        return 0;
    }
    f->lzmaPosition += got;
    return got;
}

// Reads the span [position, position + count) of an archived file, clipped
// at its end, into destination; returns the bytes delivered.
uint32_t ReadSpan(FILEREC* f, uint32_t position, uint8_t* destination, uint32_t count) {
    uint32_t size = f->block.fileSize;
    if (position >= size) return 0;
    if (count > size - position) count = size - position;
    if (f->block.flags & ZAF_FILE_LZMA) return ReadLzma(f, position, destination, count);
    uint32_t ss = f->archive->sectorSize;
    uint32_t done = 0;
    uint32_t sector = position / ss, inner = position % ss;
    if (inner) {
        uint32_t valid = CachedSector(f, sector);
        uint32_t take = valid > inner ? valid - inner : 0;
        if (take > count) take = count;
        memcpy(destination, f->archive->sector + inner, take);
        done = take;
        if (valid < FullLength(f, sector) || done == count) return done;
        ++sector;
    }
    // Whole sectors: the span's end is a sector end or the end of the file.
    uint32_t end = position + count;
    uint32_t whole = (end == size ? (end - sector * ss + ss - 1) : (end - sector * ss)) / ss;
    if (whole) {
        uint32_t expected = end == size && sector + whole == f->sectors
                                ? size - sector * ss
                                : whole * ss;
        uint32_t got = DecodeSectors(f, sector, whole, destination + done);
        done += got;
        if (got < expected) return done;
        sector += whole;
    }
    if (done < count) {
        uint32_t valid = CachedSector(f, sector);
        uint32_t take = count - done < valid ? count - done : valid;
        memcpy(destination + done, f->archive->sector, take);
        done += take;
    }
    return done;
}

uint32_t ReadArchived(FILEREC* f, uint8_t* buffer, uint32_t count, KOSOVERLAPPED* overlapped) {
    if (overlapped) {
        if (overlapped->offsetHigh) return 0;
        return ReadSpan(f, overlapped->offset, buffer, count);
    }
    uint32_t got = 0;
    if (f->aheadUsed < f->aheadCount) {
        uint32_t take = f->aheadCount - f->aheadUsed;
        if (take > count) take = count;
        memcpy(buffer, f->ahead + f->aheadUsed, take);
        f->aheadUsed += take;
        f->position += take;
        got = take;
    }
    if (got == count) return got;
    uint32_t rest = count - got;
    uint32_t ss = f->archive->sectorSize;
    uint32_t span = ss - f->position % ss;
    if (span > kReadAhead) span = kReadAhead;
    if (rest < span) {
        uint32_t n = ReadSpan(f, f->position, f->ahead, span);
        f->aheadCount = n;
        uint32_t take = rest < n ? rest : n;
        memcpy(buffer + got, f->ahead, take);
        f->aheadUsed = take;
        f->position += take;
        return got + take;
    }
    uint32_t n = ReadSpan(f, f->position, buffer + got, rest);
    f->aheadCount = f->aheadUsed = 0;
    f->position += n;
    return got + n;
}

bool ReadDisk(FILEREC* f, void* buffer, uint32_t count, uint32_t* done, KOSOVERLAPPED* overlapped) {
    uint64_t saved = 0;
    if (overlapped) {
        if (!KOsFileSeek(f->disk, 0, KOS_SEEK_CUR, &saved)) return false;
        uint64_t at = (static_cast<uint64_t>(overlapped->offsetHigh) << 32) | overlapped->offset;
        bool ok = ReadAt(f->disk, f->name, nullptr, at, buffer, count, done);
        uint32_t error = KOsGetLastError();
        KOsFileSeek(f->disk, static_cast<int64_t>(saved), KOS_SEEK_SET, nullptr);
        KOsSetLastError(error);
        return ok;
    }
    return ReadAt(f->disk, f->name, nullptr, kNoPosition, buffer, count, done);
}

void FinishOverlapped(KOSOVERLAPPED* overlapped, uint32_t status, uint32_t bytes) {
    if (!overlapped) return;
    overlapped->internal = status;
    overlapped->internalHigh = bytes;
    if (overlapped->event) KOsEventSet(overlapped->event);
}

bool OpenDisk(const char* name, uint32_t flags, HKFILE* out) {
    char path[kPathMax];
    ResolveName(name, path);
    KOSFILE h = KOsFileOpen(path, KOS_FILE_READ, KOS_OPEN_EXISTING, KOS_FILE_SEQUENTIAL);
    if (h == KOS_INVALID_FILE) return false;
    if (flags & KFILE_RAW_HANDLE) {
        *out = reinterpret_cast<HKFILE>(h);
        return true;
    }
    FILEREC* f = static_cast<FILEREC*>(Alloc(sizeof(FILEREC), kFileType, 0));
    KStrPut(f->name, name, sizeof f->name);
    f->disk = h;
    f->refs = 1;
    KListPrepend(&openFiles, &f->link);
    *out = f;
    return true;
}

ARCHIVEREC* FirstArchive() {
    KLINK* l = KListFirst(&openArchives);
    return l ? KLIST_RECORD(l, ARCHIVEREC, link) : nullptr;
}
ARCHIVEREC* NextArchive(ARCHIVEREC* a) {
    KLINK* l = KListNext(&openArchives, &a->link);
    return l ? KLIST_RECORD(l, ARCHIVEREC, link) : nullptr;
}

// Checks an existing file's block entry against the archive's bounds.
bool BlockSound(const ARCHIVEREC* a, const ZAFBLOCKENTRY& b, uint32_t relative, uint32_t sectors) {
    if (static_cast<uint64_t>(relative) + b.storedSize > a->header.archiveSize) return false;
    // LZMA: no sector bits beside it, and pieces that fit the decoder's
    // input buffer whole (so each is deciphered in one run).
    if ((b.flags & ZAF_FILE_LZMA_PRESET) && !(b.flags & ZAF_FILE_LZMA)) return false;
    if (b.flags & ZAF_FILE_LZMA)
        return !(b.flags & ZAF_FILE_COMPRESSED) && b.storedSize >= KLZMA_HEADER_SIZE && a->sectorSize <= 65536;
    if (b.flags & ZAF_FILE_COMPRESSED) return b.storedSize >= (static_cast<uint64_t>(sectors) + 1) * 4;
    return b.storedSize >= b.fileSize;
}

bool OpenArchived(ARCHIVEREC* given, const char* name, uint32_t flags, HKFILE* out) {
    if (!cipherTable) return Fail(kErrorNotFound);
    ARCHIVEREC* a = given;
    int32_t slot = -1;
    if (a) {
        slot = ZafLookup(cipherTable, a->hashTable, a->header.hashTableEntries, name, 0);
    } else {
        for (a = FirstArchive(); a; a = NextArchive(a)) {
            slot = ZafLookup(cipherTable, a->hashTable, a->header.hashTableEntries, name, 0);
            if (slot >= 0) break;
        }
    }
    if (!a || slot < 0) return Fail(kErrorNotFound);
    uint32_t index = a->hashTable[slot].block;
    if (index >= a->header.blockTableEntries) return Fail(KERR_ARCHIVE_DAMAGED);
    const ZAFBLOCKENTRY& b = a->blockTable[index];
    if (!(b.flags & ZAF_FILE_EXISTS)) return Fail(kErrorBadEntry);
    uint32_t relative = b.offset ? b.offset - a->offset : 0;
    uint32_t sectors = static_cast<uint32_t>((static_cast<uint64_t>(b.fileSize) + a->sectorSize - 1) / a->sectorSize);
    if (!BlockSound(a, b, relative, sectors)) return Fail(KERR_ARCHIVE_DAMAGED);

    if (flags & KFILE_RAW_HANDLE) {
        if (b.flags & (ZAF_FILE_COMPRESSED | ZAF_FILE_ENCIPHERED | ZAF_FILE_LZMA | ZAF_FILE_LZMA_PRESET))
            return Fail(kErrorBadEntry);
        KOSFILE h = KOsFileOpen(a->path, KOS_FILE_READ, KOS_OPEN_EXISTING, KOS_FILE_SEQUENTIAL);
        if (h == KOS_INVALID_FILE) return Fail(kErrorNotFound);
        if (!KOsFileSeek(h, b.offset, KOS_SEEK_SET, nullptr)) {
            KOsFileClose(h);
            return Fail(kErrorNotFound);
        }
        *out = reinterpret_cast<HKFILE>(h);
        return true;
    }

    FILEREC* f = static_cast<FILEREC*>(Alloc(sizeof(FILEREC), kFileType, 0));
    KStrPut(f->name, name, sizeof f->name);
    f->disk = KOS_INVALID_FILE;
    f->archive = a;
    f->block = b;
    f->relativeOffset = relative;
    f->key = ZafFileKey(cipherTable, name, relative, b.fileSize, b.flags);
    f->sectors = sectors;
    if (b.flags & ZAF_FILE_COMPRESSED)
        f->sectorTable = static_cast<uint32_t*>(Alloc((sectors + 1) * 4, nullptr, __LINE__));
    f->ahead = static_cast<uint8_t*>(Alloc(kReadAhead, nullptr, __LINE__));
    f->refs = 1;
    ++a->refs;
    KListPrepend(&openFiles, &f->link);
    *out = f;
    return true;
}
}  // namespace

bool KFileArchiveOpen(const char* path, int32_t priority, HKARCHIVE* archive) {
    if (!path || !*path || !archive) return Fail(KERR_INVALID_PARAMETER);
    Guard guard;
    *archive = nullptr;
    char resolved[kPathMax];
    if (KOsPathKind(path) == 1) KStrPut(resolved, path, sizeof resolved);
    else ResolveName(path, resolved);
    CipherReady();
    KOSFILE h = KOsFileOpen(resolved, KOS_FILE_READ, KOS_OPEN_EXISTING, 0);
    if (h == KOS_INVALID_FILE) return false;
    ARCHIVEREC* a = static_cast<ARCHIVEREC*>(Alloc(sizeof(ARCHIVEREC), kArchiveType, 0));
    KStrPut(a->path, resolved, sizeof a->path);
    a->handle = h;
    a->priority = priority;
    a->lastPosition = kNoPosition;
    a->refs = 1;
    // A report handler may unwind out of a failing read (read-error mode 2);
    // the half-made record goes with it.
    struct Holder {
        ARCHIVEREC* a;
        ~Holder() {
            if (a) DestroyArchive(a);
        }
    } holder{a};
    if (!LoadArchive(a)) {
        uint32_t code = KErrGetCode();
        holder.a = nullptr;
        DestroyArchive(a);
        KErrSetCode(code);
        return false;
    }
    holder.a = nullptr;
    ARCHIVEREC* before = FirstArchive();
    while (before && before->priority > priority) before = NextArchive(before);
    if (before) {
        // insert in front of `before`
        a->link.next = &before->link;
        a->link.prev = before->link.prev;
        before->link.prev->next = &a->link;
        before->link.prev = &a->link;
    } else {
        KListAppend(&openArchives, &a->link);
    }
    a->listed = true;
    *archive = a;
    return true;
}

bool KFileArchiveClose(HKARCHIVE archive) {
    if (!archive) return Fail(KERR_INVALID_PARAMETER);
    Guard guard;
    if (!archive->listed) return Fail(KERR_INVALID_PARAMETER);
    KListRemove(&archive->link);
    archive->listed = false;
    ReleaseArchive(archive);
    return true;
}

bool KFileOpen(const char* name, HKFILE* file) {
    if (!name || !*name || !file) return Fail(KERR_INVALID_PARAMETER);
    Guard guard;
    return KFileOpenFrom(nullptr, name, KListIsEmpty(&openArchives) ? static_cast<uint32_t>(KFILE_DISK_FIRST) : 0u,
                         file);
}

bool KFileOpenFrom(HKARCHIVE archive, const char* name, uint32_t flags, HKFILE* file) {
    if (!name || !*name || !file) return Fail(KERR_INVALID_PARAMETER);
    Guard guard;
    *file = nullptr;
    if ((flags & KFILE_DISK_FIRST) && OpenDisk(name, flags, file)) return true;
    return OpenArchived(archive, name, flags, file);
}

bool KFileClose(HKFILE file) {
    if (!file) return Fail(KERR_INVALID_PARAMETER);
    Guard guard;
    KListRemove(&file->link);
    if (--file->refs == 0) DestroyFile(file);
    return true;
}

bool KFileRead(HKFILE file, void* buffer, uint32_t count, uint32_t* bytesRead, KOSOVERLAPPED* overlapped) {
    if (bytesRead) *bytesRead = 0;
    if (!file || !buffer) return Fail(KERR_INVALID_PARAMETER);
    Guard guard;
    uint32_t done = 0;
    if (file->disk != KOS_INVALID_FILE) {
        bool ok = ReadDisk(file, buffer, count, &done, overlapped);
        uint32_t error = ok ? (done < count ? kErrorEndOfFile : 0) : KOsGetLastError();
        FinishOverlapped(overlapped, error, done);
        if (bytesRead) *bytesRead = done;
        if (!ok) return false;
        if (done < count) return Fail(kErrorEndOfFile);
        return true;
    }
    done = ReadArchived(file, static_cast<uint8_t*>(buffer), count, overlapped);
    FinishOverlapped(overlapped, done < count ? kErrorEndOfFile : 0, done);
    if (bytesRead) *bytesRead = done;
    if (done < count) return Fail(kErrorEndOfFile);
    return true;
}

uint32_t KFileSeek(HKFILE file, int32_t distance, int32_t* highPart, uint32_t method) {
    if (!file || method > 2 || (highPart && *highPart != 0)) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return 0xFFFFFFFFu;
    }
    Guard guard;
    if (file->disk != KOS_INVALID_FILE) {
        uint64_t at = 0;
        if (!KOsFileSeek(file->disk, distance, static_cast<int>(method), &at)) return 0xFFFFFFFFu;
        if (highPart) *highPart = static_cast<int32_t>(at >> 32);
        return static_cast<uint32_t>(at);
    }
    uint32_t size = file->block.fileSize;
    int64_t base = method == 0 ? 0 : method == 1 ? file->position : size;
    int64_t at = method == 0 ? static_cast<int64_t>(static_cast<uint32_t>(distance)) : base + distance;
    if (at < 0) at = 0;
    if (at > size) at = size;
    file->position = static_cast<uint32_t>(at);
    file->aheadCount = file->aheadUsed = 0;
    return file->position;
}

uint32_t KFileSize(HKFILE file, uint32_t* highPart) {
    if (!file) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return 0xFFFFFFFFu;
    }
    Guard guard;
    if (highPart) *highPart = 0;
    if (file->disk != KOS_INVALID_FILE) {
        uint64_t size = 0;
        if (!KOsFileSize(file->disk, &size)) return 0xFFFFFFFFu;
        if (highPart) *highPart = static_cast<uint32_t>(size >> 32);
        return static_cast<uint32_t>(size);
    }
    return file->block.fileSize;
}

bool KFileNameOf(HKFILE file, char* buffer, uint32_t size) {
    if (!file || !buffer || !size) return Fail(KERR_INVALID_PARAMETER);
    Guard guard;
    KStrPut(buffer, file->name, size);
    return true;
}

bool KFileNameOf(HKARCHIVE archive, char* buffer, uint32_t size) {
    if (!archive || !buffer || !size) return Fail(KERR_INVALID_PARAMETER);
    Guard guard;
    KStrPut(buffer, archive->path, size);
    return true;
}

bool KFileSetErrorMode(uint32_t mode, KFILEERRORCALLBACK callback) {
    if (mode > KFILE_ERRORS_FATAL || (mode == KFILE_ERRORS_ASK && !callback)) return Fail(KERR_INVALID_PARAMETER);
    Guard guard;
    errorMode = mode;
    errorCallback = callback;
    return true;
}

void KFileShutdown() {
    Guard guard;
    while (KLINK* l = KListFirst(&openFiles)) {
        FILEREC* f = KLIST_RECORD(l, FILEREC, link);
        KErrLeak("HKFILE");
        DestroyFile(f);
    }
    while (ARCHIVEREC* a = FirstArchive()) {
        KErrLeak("HKARCHIVE");
        KListRemove(&a->link);
        a->listed = false;
        ReleaseArchive(a);
    }
    Free(cipherTable, __LINE__);
    cipherTable = nullptr;
    Free(explodeWork, __LINE__);
    explodeWork = nullptr;
}

int32_t KFileLookup(HKARCHIVE archive, const char* name, uint32_t language) {
    if (!archive || !name || !*name) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return -1;
    }
    Guard guard;
    if (!cipherTable) return -1;
    return ZafLookup(cipherTable, archive->hashTable, archive->header.hashTableEntries, name, language);
}

uint32_t KFileNameHash(const char* name, int type) {
    if (!name) return 0;
    Guard guard;
    CipherReady();
    return ZafNameHash(cipherTable, name, type);
}

bool KFileArchiveHeader(HKARCHIVE archive, uint32_t* offset, ZAFHEADER* header) {
    if (!archive || !offset || !header) return Fail(KERR_INVALID_PARAMETER);
    Guard guard;
    *offset = archive->offset;
    *header = archive->header;
    return true;
}

bool KFileBlockEntry(HKARCHIVE archive, const char* name, ZAFBLOCKENTRY* entry) {
    if (!archive || !name || !*name || !entry) return Fail(KERR_INVALID_PARAMETER);
    Guard guard;
    if (!cipherTable) return Fail(kErrorNotFound);
    int32_t slot = ZafLookup(cipherTable, archive->hashTable, archive->header.hashTableEntries, name, 0);
    if (slot < 0) return Fail(kErrorNotFound);
    uint32_t index = archive->hashTable[slot].block;
    if (index >= archive->header.blockTableEntries) return Fail(KERR_ARCHIVE_DAMAGED);
    *entry = archive->blockTable[index];
    if (entry->offset) entry->offset -= archive->offset;
    return true;
}
