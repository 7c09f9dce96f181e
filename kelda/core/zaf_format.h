// The ZAF archive format shared by the reader (KFILE) and the writer
// (ZAFAPI): on-disk records, the cipher table, the four name hashes, the
// word cipher and the hash-table lookup. docs/zaf-format.md describes the
// format completely, with every constant used here.
#pragma once
#include <cstdint>

enum : uint32_t {
    ZAF_MAGIC = 0x1A46415Au,          // 'Z' 'A' 'F' 0x1A read as a little-endian word
    ZAF_HEADER_SIZE = 32,
    ZAF_ALIGN = 512,                  // archives start at multiples of this
    ZAF_SECTOR_SHIFT = 3,             // written archives: 512 << 3 = 4096-byte sectors
    ZAF_SECTOR_SIZE = 4096,

    ZAF_HASH_EMPTY = 0xFFFFFFFFu,     // slot never used: ends a probe
    ZAF_HASH_DELETED = 0xFFFFFFFEu,   // slot of a removed file: a probe goes on

    ZAF_FILE_EXISTS = 0x80000000u,
    ZAF_FILE_IMPLODE = 0x00000100u,   // short sectors DCL-imploded
    ZAF_FILE_PACK = 0x00000200u,      // short sectors packed by KCompPack
    ZAF_FILE_COMPRESSED = 0x0000FF00u,
    ZAF_FILE_ENCIPHERED = 0x00010000u,
    ZAF_FILE_ADJUSTED_KEY = 0x00020000u,
    ZAF_FILE_USER = 0x40000000u,      // kept as given, no meaning to readers
    ZAF_FILE_LZMA = 0x01000000u,      // the stored bytes are one LZMA stream of the whole file
    ZAF_FILE_LZMA_PRESET = 0x02000000u,  // with ZAF_FILE_LZMA: the stream starts from "(lzma dictionary)"
    ZAF_LZMA_PRESET_MAX = 8u << 20,   // the largest "(lzma dictionary)"

    ZAF_CIPHER_TABLE_SIZE = 1280,     // five rows of 256
};

// Name hash types.
enum { ZAF_HASH_SLOT = 0, ZAF_HASH_CHECK_A = 1, ZAF_HASH_CHECK_B = 2, ZAF_HASH_KEY = 3 };

#pragma pack(push, 1)
struct ZAFHEADER {
    uint32_t magic;
    uint32_t headerSize;
    uint32_t archiveSize;
    uint16_t version;
    uint16_t sectorShift;
    uint32_t hashTableOffset;
    uint32_t blockTableOffset;
    uint32_t hashTableEntries;
    uint32_t blockTableEntries;
};
struct ZAFHASHENTRY {
    uint32_t hashA;
    uint32_t hashB;
    uint32_t language;
    uint32_t block;
};
struct ZAFBLOCKENTRY {
    uint32_t offset;
    uint32_t storedSize;
    uint32_t fileSize;
    uint32_t flags;
};
#pragma pack(pop)
static_assert(sizeof(ZAFHEADER) == 32 && sizeof(ZAFHASHENTRY) == 16 && sizeof(ZAFBLOCKENTRY) == 16,
              "on-disk record sizes");

// The archive's preset dictionary of LZMA streams that carry
// ZAF_FILE_LZMA_PRESET: 1 byte to ZAF_LZMA_PRESET_MAX, stored or LZMA
// without a preset.
const char ZAF_LZMA_PRESET_NAME[] = "(lzma dictionary)";

// The fixed texts whose key hashes encipher the two tables.
extern const char* const ZAF_HASH_TABLE_TEXT;
extern const char* const ZAF_BLOCK_TABLE_TEXT;

// Fills table (ZAF_CIPHER_TABLE_SIZE words) with the format's fixed values.
void ZafBuildCipherTable(uint32_t* table);

// Name hash of type 0 to 3. Only a to z are folded to upper case.
uint32_t ZafNameHash(const uint32_t* table, const char* name, int type);

// Encipher or decipher the whole 32-bit words of bytes bytes at data in
// place (a trailing 1 to 3 bytes stay as they are). The data need not be
// aligned.
void ZafEncipher(const uint32_t* table, void* data, uint32_t bytes, uint32_t key);
void ZafDecipher(const uint32_t* table, void* data, uint32_t bytes, uint32_t key);

// The key of an archived file: the key hash of the name's last component
// (after the last ':' and '\'), adjusted by offset and size when the flags
// carry ZAF_FILE_ADJUSTED_KEY.
uint32_t ZafFileKey(const uint32_t* table, const char* name, uint32_t archiveOffset,
                    uint32_t fileSize, uint32_t flags);
const char* ZafLastComponent(const char* name);

// Finds the slot of name (language 0 is the only one stored) in a hash
// table of entries slots (a power of two); -1 when absent.
int32_t ZafLookup(const uint32_t* table, const ZAFHASHENTRY* hashTable, uint32_t entries,
                  const char* name, uint32_t language);
