// The runtime's memory manager.
//
// Blocks come from private heaps built straight on reserved and committed
// virtual memory. Every caller names its source module; the address of that
// name string is the heap key, so a module's blocks stay together and the
// lookup is one of 256 buckets, usually one heap long. Each bucket has its
// own lock (kelda/core/kspin.h).
//
// A heap is one reservation that starts on a 64 KB boundary with a header;
// its committed part grows from the start. Blocks have an 8-byte header
// (size, slack, flags, the heap's signature) and follow each other up to the
// heap's top. Free blocks form a list in address order, linked through their
// first payload word. Up to four releases between two allocations are
// inserted into the list in order and merged with their neighbours; after
// more, releases only mark the block free and the next allocation rebuilds
// the list in one pass over the heap.
//
// Requests above 65191 bytes (or every request with "Protect Memory") get a
// region of their own from the operating system; the heap keeps a 4-byte
// stub block that points at the data, and a 12-byte header before the data
// points back at the stub. Its last eight bytes look like a block header, so
// a release validates both kinds alike.
//
// No operation walks the free list or the heap: a side index per heap (see
// "The side index" below) finds the block the best-fit walk would take, a
// block's listed neighbours and what the rebuild has to merge, with the
// same results as the walks.
//
// The layouts hold 32-bit addresses: the heap's signature carries the high
// half of its address, and the region header the stub's address. Both build
// trees are 32-bit (see docs/architecture.md, "Pointer width").
#include "kelda/core/kmem.h"

#include <cstddef>
#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/kmem_peek.h"
#include "kelda/core/kopt.h"
#include "kelda/core/kspin.h"
#include "kelda/core/os.h"

static_assert(sizeof(void*) == 4, "heap signatures and region headers hold 32-bit addresses");

// Under AddressSanitizer (host tests and fuzz targets), with "Debug Memory"
// off, the bytes of a heap that belong to no live request (slack and guard
// behind each request, released payloads past the list link) are marked
// unaddressable, so that the sanitizer catches overruns and uses after
// release in these blocks as it does for malloc's. Block headers and list
// links stay addressable: the manager reads them, and a second release must
// still find its block's header.
#if defined(__SANITIZE_ADDRESS__)
#define KMEM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KMEM_ASAN 1
#endif
#endif
#ifdef KMEM_ASAN
#include <sanitizer/asan_interface.h>
#define KMEM_POISON(p, n) (debugMemory ? (void)0 : ASAN_POISON_MEMORY_REGION((p), (n)))
#define KMEM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define KMEM_POISON(p, n) ((void)(p), (void)(n))
#define KMEM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// The bitset and index steps of the allocation and release paths are forced
// inline: as calls they cost about a tenth of an allocation's instructions.
#define KMEM_INLINE inline __attribute__((always_inline))

namespace {

const uint32_t kSignatureHigh = 0x6F6D;
const uint32_t kHeapAlignment = 0x10000;    // heaps and regions start on 64 KB boundaries
const uint32_t kFirstReserve = 0x10000;
const uint32_t kFirstCommit = 0x1000;
const uint32_t kLastDoubling = 0x10000000;  // reserves of 256 MB are not doubled again
const uint32_t kLargeRequest = 65191;       // larger requests get a region of their own
const uint32_t kMaxRequest = 0x7FFFFFFF;
const uint32_t kMaxBlock = 0xFFFF;
const uint32_t kMinSplit = 16;              // smaller remainders stay with the block as slack
// A free block keeps its list link in its first payload word, so no block is
// smaller than a header plus that word, rounded to 8.
const uint32_t kMinBlock = 16;
const int32_t kSortedInserts = 4;
const uint16_t kGuardWord = 0x12B1;
const uint32_t kMaxNameLength = 255;        // longer source names are cut in the heap header

enum : uint8_t {
    BLOCK_GUARD = 0x01,
    BLOCK_FREE = 0x02,
    BLOCK_LARGE = 0x04,
    BLOCK_INDIRECT = 0x08,  // only in a region header
};

struct BLOCK {
    uint16_t size;  // whole block with header, a multiple of 8
    uint8_t slack;  // bytes not covered by header, request and guard
    uint8_t flags;
    uint32_t signature;
};
static_assert(sizeof(BLOCK) == 8, "block header");

// The 12 bytes directly before the data of a large block. Under "Protect
// Memory" the data ends at a page end whatever its size, so the header may
// sit on any address and is read and written bytewise.
struct REGION {
    BLOCK* stub;
    uint16_t units;  // 64 KB units reserved
    uint8_t zero;
    uint8_t flags;   // BLOCK_LARGE | BLOCK_INDIRECT
    uint32_t signature;
};
static_assert(sizeof(REGION) == 12, "region header");
static_assert(offsetof(REGION, flags) == 12 - 5 && offsetof(BLOCK, flags) == 8 - 5, "flags in the same place");

struct HEAP {
    HEAP* next;           // next heap in the same bucket
    uint32_t key;
    uint32_t bucket;
    uint32_t signature;
    uint32_t liveCount;
    uint8_t* first;       // first block
    uint8_t* top;         // end of the area handed out so far
    BLOCK* freeList;
    int32_t sortedInserts;
    uint32_t granularity;
    uint32_t committed;
    uint32_t reserved;
    int32_t line;
    char name[4];         // NUL-terminated, as long as it is; blocks follow at a 4-byte boundary
};

static_assert(offsetof(HEAP, signature) == 12 && offsetof(HEAP, freeList) == 28 &&
              offsetof(HEAP, reserved) == 44 && offsetof(HEAP, name) == 52, "heap header");

struct BUCKET {
    KSPINLOCK lock;  // held for one carving or release
    HEAP* heaps;
    volatile int32_t mayHoldEmpty;
};

BUCKET heapBuckets[256];
volatile int32_t initState;  // 0 not yet, 1 running, 2 done
bool debugMemory;
bool protectMemory;
uint32_t pageSize;
HEAP* volatile lastEmptied;
volatile int32_t sweepDue;  // some bucket is marked

inline bool Initialised() { return __atomic_load_n(&initState, __ATOMIC_ACQUIRE) == 2; }

inline uint32_t RoundUp(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit * unit; }

inline BLOCK*& NextFree(BLOCK* block) { return *reinterpret_cast<BLOCK**>(block + 1); }

inline uint8_t* HeapBase(HEAP* heap) { return reinterpret_cast<uint8_t*>(heap); }

inline HEAP* HeapOfSignature(uint32_t signature) {
    return reinterpret_cast<HEAP*>(static_cast<uintptr_t>(signature & 0xFFFF) << 16);
}

inline uint32_t GuardBytes(const BLOCK* block) { return (block->flags & BLOCK_GUARD) ? 2 : 0; }

// The bytes the caller asked for.
inline uint32_t RequestOf(const BLOCK* block) {
    return block->size - static_cast<uint32_t>(sizeof(BLOCK)) - block->slack - GuardBytes(block);
}

uint32_t HeapKey(const char* name) {
    uint32_t key = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name)) & 0x7FFFFFFF;
    return key ? key : 1;
}

REGION ReadRegion(const uint8_t* user) {
    REGION region;
    memcpy(&region, user - sizeof(REGION), sizeof region);
    return region;
}

// ---------------------------------------------------------------------------
// The side index of a heap's free list.
//
// The list itself stays as described above (address order, linked through
// the first payload word); the index answers the questions about the listed
// blocks that would otherwise take a walk: which one the best-fit walk would
// take, and which listed blocks lie next to a given address. It lives in
// memory of its own from the operating system, so that heap bytes are left
// as they are. No question walks further than a bounded number of steps.
//
// A block is named by its slot, (address - first block) / 8; entries hold
// slot + 1, 0 = none.
//  - `listed`: one bit per slot, set at the start of every listed block,
//    with summary levels (a bit per nonzero word below): the listed block
//    below an address, whose link points at it, in a few word operations.
//    (Back links per block would save these queries but cost a write to the
//    successor's record, a cache miss, on every change of the list.)
//  - One class per block size (size / 8, 8192 classes). `classHead[c]` is the
//    lowest listed block of size 8c. The members of a class are kept as a
//    set, not a list: for sizes from 2^p to 2^(p+1) - 1 the heap is cut into
//    positions of 2^p bytes, and a block of such a size leaves no room for
//    another of them to start in its position, so a position names at most
//    one member, and the member is the highest listed block starting in the
//    position. 32 positions make a chunk (2^(p+5) bytes), and per class and
//    chunk one word (`masks`) has a bit per position holding a member; per
//    class a bitset with summary levels marks the chunks whose word is not
//    0 (none when one chunk covers the heap). Entering or leaving a class
//    sets or clears one bit; when the head leaves, the next head is the
//    lowest set position of its chunk or of the next marked chunk.
//  - `classes`: one bit per nonempty class, with summary levels.
//  - `dirty`: the free blocks the next rebuild must merge (RebuildFreeList).
// The walk takes the first listed block with a remainder below 16, which is
// the lower of the heads of classes needed/8 and needed/8 + 1; without one,
// the smallest remainder, lowest address first: the head of the next
// nonempty class.

const uint32_t kClasses = 8192;  // block sizes are multiples of 8 below 0x10000
const uint32_t kMaxLevels = 6;   // 32^6 bits are more than a 256 MB heap has slots
const uint32_t kGroups = 12;     // size groups 2^4 .. 2^15, by the highest bit
const uint32_t kChunkPositions = 5;  // a chunk is 2^5 positions, one word of a class's mask
const uint32_t kChunkPositionCount = 1u << kChunkPositions;

// Where the levels of a bitset lie among its words, and how many bits each
// has; level 0 holds the bits.
struct BITSHAPE {
    uint32_t offset[kMaxLevels];
    uint32_t bits[kMaxLevels];
    uint32_t levels;
    uint32_t words;
};

struct BITSET {
    BITSHAPE shape;
    uint32_t* words;
    const uint32_t* topWord;  // the top level's only word
};

BITSET MakeBitset(const BITSHAPE& shape, uint32_t* words) { return {shape, words, words + shape.offset[shape.levels - 1]}; }

BITSHAPE ShapeOf(uint32_t n) {
    BITSHAPE s = {};
    uint32_t total = 0, l = 0;
    for (;;) {
        uint32_t w = (n + 31) / 32;
        s.offset[l] = total;
        s.bits[l] = n;
        total += w;
        ++l;
        if (w <= 1) break;
        n = w;
    }
    s.levels = l;
    s.words = total;
    return s;
}

// Level 0 starts at words[0]; the levels above are asked only when a word
// of the level below turns nonzero or zero.
KMEM_INLINE void BitSet(const BITSHAPE& s, uint32_t* words, uint32_t i) {
    uint32_t old = words[i >> 5];
    words[i >> 5] = old | 1u << (i & 31);
    if (old) return;
    i >>= 5;
    for (uint32_t l = 1; l < s.levels; ++l, i >>= 5) {
        uint32_t& word = words[s.offset[l] + (i >> 5)];
        bool summarised = word != 0;  // the levels above have their bit already
        word |= 1u << (i & 31);
        if (summarised) break;
    }
}

KMEM_INLINE void BitClear(const BITSHAPE& s, uint32_t* words, uint32_t i) {
    uint32_t old = words[i >> 5], first = 1u << (i & 31);
    if (!(old & first) || (words[i >> 5] = old & ~first) != 0) return;
    i >>= 5;
    for (uint32_t l = 1; l < s.levels; ++l, i >>= 5) {
        uint32_t& word = words[s.offset[l] + (i >> 5)];
        uint32_t bit = 1u << (i & 31);
        if (!(word & bit)) break;  // not set: nothing above changes either
        word &= ~bit;
        if (word) break;
    }
}

// The lowest set bit at i or above, -1 when there is none.
KMEM_INLINE int32_t BitNext(const BITSHAPE& s, const uint32_t* words, uint32_t i) {
    uint32_t l = 0;
    for (;;) {
        if (i >= s.bits[l]) return -1;
        uint32_t w = i >> 5;
        uint32_t m = words[s.offset[l] + w] & (~0u << (i & 31));
        if (m) {
            i = w << 5 | static_cast<uint32_t>(__builtin_ctz(m));
            break;
        }
        if (++l == s.levels) return -1;
        i = w + 1;
    }
    while (l-- > 0) i = i << 5 | static_cast<uint32_t>(__builtin_ctz(words[s.offset[l] + i]));
    return static_cast<int32_t>(i);
}

// The highest set bit at i or below, -1 when there is none.
KMEM_INLINE int32_t BitPrevious(const BITSHAPE& s, const uint32_t* words, int32_t index) {
    if (index < 0) return -1;
    uint32_t i = static_cast<uint32_t>(index), l = 0;
    // Most answers lie in the first word.
    uint32_t m0 = words[i >> 5] & (0xFFFFFFFFu >> (31 - (i & 31)));
    if (m0) return static_cast<int32_t>((i & ~31u) | (31 - static_cast<uint32_t>(__builtin_clz(m0))));
    if ((i >> 5) == 0) return -1;
    // Most of the others in the word before: the summary levels are asked
    // only when it is empty too.
    i = (i >> 5) - 1;
    if (uint32_t m1 = words[i]) return static_cast<int32_t>(i << 5 | (31 - static_cast<uint32_t>(__builtin_clz(m1))));
    if (i == 0 || s.levels == 1) return -1;
    --i;
    l = 1;
    for (;;) {
        uint32_t w = i >> 5;
        uint32_t m = words[s.offset[l] + w] & (0xFFFFFFFFu >> (31 - (i & 31)));
        if (m) {
            i = w << 5 | (31 - static_cast<uint32_t>(__builtin_clz(m)));
            break;
        }
        if (w == 0 || ++l == s.levels) return -1;
        i = w - 1;
    }
    while (l-- > 0) i = i << 5 | (31 - static_cast<uint32_t>(__builtin_clz(words[s.offset[l] + i])));
    return static_cast<int32_t>(i);
}

inline void BitSet(BITSET& s, uint32_t i) { BitSet(s.shape, s.words, i); }
inline void BitClear(BITSET& s, uint32_t i) { BitClear(s.shape, s.words, i); }
inline int32_t BitNext(const BITSET& s, uint32_t i) { return BitNext(s.shape, s.words, i); }
inline int32_t BitPrevious(const BITSET& s, int32_t i) { return BitPrevious(s.shape, s.words, i); }
// True when no bit is set: the top level's only word is 0.
inline bool BitsetEmpty(const BITSET& s) { return *s.topWord == 0; }
inline bool BitIsSet(const BITSET& s, uint32_t i) { return (s.words[i >> 5] >> (i & 31)) & 1; }

// The chunks of one size group (sizes 2^p to 2^(p+1) - 1, classes 2^(p-3)
// to 2^(p-2) - 1). A chunk is 32 positions of 2^p bytes; a block of the
// group's sizes starts in a position of its own, so a class's blocks in a
// chunk are the set bits of one word.
struct GROUP {
    uint32_t firstClass;  // 2^(p-3)
    uint32_t classBits;   // classes in the group, as a power of two (p - 3)
    uint32_t shift;       // slots per chunk, as a power of two (p + 2)
    uint32_t place;       // slots per position, as a power of two (p - 3)
    BITSHAPE chunks;      // of one class's nonempty-chunk bitset
    uint32_t* chunkBits;  // the bitsets of the group's classes, one after another; null with one chunk
    uint32_t* masks;      // [chunk][class - first class of the group]: the positions holding the class's blocks
    uint32_t committed;   // words of masks committed
};

struct INDEX {
    uint32_t span;   // bytes reserved for the index
    uint8_t* first;  // the heap's first block: slot 0
    BITSET listed;
    BITSET dirty;    // free blocks the next rebuild must look at (see RebuildFreeList)
    BITSET classes;
    uint32_t* classHead;
    GROUP groups[kGroups];
};

// The index of every heap, by the heap's base / 64 KB.
INDEX* heapIndexes[0x10000];

inline INDEX* IndexOf(HEAP* heap) { return heapIndexes[reinterpret_cast<uintptr_t>(heap) >> 16]; }

inline uint32_t SlotOf(const INDEX* ix, const void* block) {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(block) - ix->first) >> 3;
}

inline BLOCK* BlockOfSlot(const INDEX* ix, uint32_t slot) { return reinterpret_cast<BLOCK*>(ix->first + slot * 8); }

inline BLOCK* BlockOfEntry(const INDEX* ix, uint32_t entry) {
    return entry ? BlockOfSlot(ix, entry - 1) : nullptr;
}

// The size group of class c (c >= 2): its highest bit - 1.
inline uint32_t GroupOf(uint32_t c) { return 31 - static_cast<uint32_t>(__builtin_clz(c)) - 1; }

// The index's arrays start on pages of their own, each committed as it grows.
inline uint32_t PageUp(uint32_t bytes) { return RoundUp(bytes, 0x1000); }

// Commits the parts of the chunk masks that cover the heap's committed bytes.
bool CommitIndex(HEAP* heap, INDEX* ix) {
    uint32_t slots = static_cast<uint32_t>(HeapBase(heap) + heap->committed - heap->first) / 8 + 1;
    for (uint32_t g = 0; g < kGroups; ++g) {
        GROUP& group = ix->groups[g];
        uint32_t words = (((slots - 1) >> group.shift) + 1) << (g + 1);
        if (words <= group.committed) continue;
        if (!KOsCommit(group.masks + group.committed, (words - group.committed) * 4)) return false;
        group.committed = words;
    }
    return true;
}

// The index of a new heap. Its bitsets and class heads are committed at
// once, the chunk masks (in proportion to the heap's size) as the heap
// grows.
INDEX* CreateIndex(HEAP* heap) {
    uint32_t slots = static_cast<uint32_t>(HeapBase(heap) + heap->reserved - heap->first) / 8 + 1;
    BITSHAPE slotShape = ShapeOf(slots), classShape = ShapeOf(kClasses);
    uint32_t fixedWords = 2 * slotShape.words + classShape.words + kClasses;
    GROUP groups[kGroups] = {};
    uint32_t maskBytes = 0;
    for (uint32_t g = 0; g < kGroups; ++g) {
        groups[g].shift = g + 4 + kChunkPositions - 3;  // 2^(p+5) bytes in slots of 8
        groups[g].place = g + 1;                        // 2^p bytes in slots of 8
        groups[g].firstClass = 2u << g;
        groups[g].classBits = g + 1;
        uint32_t chunks = ((slots - 1) >> groups[g].shift) + 1;
        groups[g].chunks = ShapeOf(chunks);
        if (chunks > 1) fixedWords += groups[g].chunks.words << (g + 1);
        maskBytes += PageUp((chunks << (g + 1)) * 4);
    }
    uint32_t fixed = PageUp(static_cast<uint32_t>(RoundUp(sizeof(INDEX), 4)) + fixedWords * 4);
    uint32_t span = fixed + maskBytes;
    uint8_t* base = static_cast<uint8_t*>(KOsReserve(span));
    if (!base) return nullptr;
    if (!KOsCommit(base, fixed)) {
        KOsRelease(base, span);
        return nullptr;
    }
    INDEX* ix = reinterpret_cast<INDEX*>(base);
    uint32_t* p = reinterpret_cast<uint32_t*>(base + RoundUp(sizeof(INDEX), 4));
    ix->span = span;
    ix->first = heap->first;
    ix->listed = MakeBitset(slotShape, p);
    p += slotShape.words;
    ix->dirty = MakeBitset(slotShape, p);
    p += slotShape.words;
    ix->classes = MakeBitset(classShape, p);
    p += classShape.words;
    ix->classHead = p;
    p += kClasses;
    uint8_t* masks = base + fixed;
    for (uint32_t g = 0; g < kGroups; ++g) {
        ix->groups[g] = groups[g];
        if (groups[g].chunks.bits[0] > 1) {
            ix->groups[g].chunkBits = p;
            p += groups[g].chunks.words << (g + 1);
        }
        ix->groups[g].masks = reinterpret_cast<uint32_t*>(masks);
        masks += PageUp((groups[g].chunks.bits[0] << (g + 1)) * 4);
    }
    if (!CommitIndex(heap, ix)) {
        KOsRelease(base, span);
        return nullptr;
    }
    heapIndexes[reinterpret_cast<uintptr_t>(heap) >> 16] = ix;
    return ix;
}

void ReleaseIndex(HEAP* heap) {
    INDEX*& ix = heapIndexes[reinterpret_cast<uintptr_t>(heap) >> 16];
    KOsRelease(ix, ix->span);
    ix = nullptr;
}

// A class's positions in a chunk, and its bitset of nonempty chunks.
inline uint32_t& MaskOf(const GROUP& group, uint32_t c, uint32_t chunk) {
    return group.masks[(chunk << group.classBits) + (c - group.firstClass)];
}

inline uint32_t* ChunkBits(const GROUP& group, uint32_t c) {
    return group.chunkBits + (c - group.firstClass) * group.chunks.words;
}

// The entry of the class's block in a position: the highest listed block
// that starts in it (one of 2^p bytes or more starting there leaves no room
// for another to start behind it in the position).
KMEM_INLINE uint32_t EntryAt(const INDEX* ix, const GROUP& group, uint32_t chunk, uint32_t position) {
    uint32_t end = ((chunk << kChunkPositions) + position + 1) << group.place;  // first slot past it
    return static_cast<uint32_t>(BitPrevious(ix->listed, static_cast<int32_t>(end - 1)) + 1);
}

// Puts a listed block into its class.
KMEM_INLINE void ClassAdd(INDEX* ix, uint32_t slot, uint32_t c) {
    const GROUP& group = ix->groups[GroupOf(c)];
    uint32_t chunk = slot >> group.shift;
    uint32_t& mask = MaskOf(group, c, chunk);
    if (!mask && group.chunkBits) BitSet(group.chunks, ChunkBits(group, c), chunk);
    mask |= 1u << ((slot >> group.place) & (kChunkPositionCount - 1));
    uint32_t head = ix->classHead[c];
    if (!head) BitSet(ix->classes, c);
    if (head - 1 > slot) ix->classHead[c] = slot + 1;  // 0 - 1 is the largest
}

// Takes a listed block out of class c. When it was the class's head, the
// next one is found through the masks and the listed bits of the other
// blocks.
KMEM_INLINE void ClassRemove(INDEX* ix, uint32_t slot, uint32_t c) {
    const GROUP& group = ix->groups[GroupOf(c)];
    uint32_t chunk = slot >> group.shift;
    uint32_t& mask = MaskOf(group, c, chunk);
    mask &= ~(1u << ((slot >> group.place) & (kChunkPositionCount - 1)));
    if (!mask && group.chunkBits) BitClear(group.chunks, ChunkBits(group, c), chunk);
    if (ix->classHead[c] != slot + 1) return;
    uint32_t next = 0;
    if (mask) {
        next = EntryAt(ix, group, chunk, static_cast<uint32_t>(__builtin_ctz(mask)));
    } else if (group.chunkBits) {
        int32_t k = BitNext(group.chunks, ChunkBits(group, c), chunk + 1);
        if (k >= 0)
            next = EntryAt(ix, group, static_cast<uint32_t>(k),
                           static_cast<uint32_t>(__builtin_ctz(MaskOf(group, c, static_cast<uint32_t>(k)))));
    }
    ix->classHead[c] = next;
    if (!next) BitClear(ix->classes, c);
}

// The listed block closest below an address, or null: the list link that
// points (or would point) at a block there is that block's.
KMEM_INLINE BLOCK* ListedBelow(const INDEX* ix, const void* address) {
    int32_t below = BitPrevious(ix->listed, static_cast<int32_t>(SlotOf(ix, address)) - 1);
    return below < 0 ? nullptr : BlockOfSlot(ix, static_cast<uint32_t>(below));
}

// Lists a free block in address order behind `below` (the listed block
// below it, null when there is none) and enters it in its class.
void ListAdd(HEAP* heap, INDEX* ix, BLOCK* block, BLOCK* below) {
    uint32_t slot = SlotOf(ix, block);
    BLOCK** link = below ? &NextFree(below) : &heap->freeList;
    BLOCK* next = *link;
    NextFree(block) = next;
    *link = block;
    BitSet(ix->listed, slot);
    ClassAdd(ix, slot, block->size >> 3);
}

// Takes a listed block out of the list and the index. `size`: the block's
// size when it was listed.
KMEM_INLINE void ListRemove(HEAP* heap, INDEX* ix, BLOCK* block, uint32_t size) {
    uint32_t slot = SlotOf(ix, block);
    BLOCK* below = ListedBelow(ix, block);
    *(below ? &NextFree(below) : &heap->freeList) = NextFree(block);
    BitClear(ix->listed, slot);
    if (!BitsetEmpty(ix->dirty)) BitClear(ix->dirty, slot);
    ClassRemove(ix, slot, size >> 3);
}

// Lists `rest`, a free block inside the bytes of the listed `block`, in the
// place of `block` (which leaves the list and the index). `size`: the size
// `block` was listed with.
KMEM_INLINE void ListReplace(HEAP* heap, INDEX* ix, BLOCK* block, uint32_t size, BLOCK* rest) {
    uint32_t slot = SlotOf(ix, block), restSlot = SlotOf(ix, rest);
    BLOCK* below = ListedBelow(ix, block);
    NextFree(rest) = NextFree(block);
    *(below ? &NextFree(below) : &heap->freeList) = rest;
    BitSet(ix->listed, restSlot);  // first, so that a shared word stays nonzero
    BitClear(ix->listed, slot);
    if (!BitsetEmpty(ix->dirty)) BitClear(ix->dirty, slot);
    ClassRemove(ix, slot, size >> 3);
    ClassAdd(ix, restSlot, rest->size >> 3);
}

// The block the best-fit walk over the list would take, or null.
BLOCK* IndexBestFit(const INDEX* ix, uint32_t needed) {
    uint32_t c = needed >> 3;
    uint32_t a = c < kClasses ? ix->classHead[c] : 0;
    uint32_t b = c + 1 < kClasses ? ix->classHead[c + 1] : 0;
    uint32_t slot = (a - 1 < b - 1 ? a - 1 : b - 1) + 1;  // the lower entry that is not 0 (0 - 1 is the largest)
    if (!slot) {
        int32_t k = BitNext(ix->classes, c + 2);
        if (k < 0) return nullptr;
        slot = ix->classHead[k];
    }
    return BlockOfSlot(ix, slot - 1);
}
// ---------------------------------------------------------------------------
// Cross-check for tests: with it on, every choice the index makes is compared
// with the plain walk over the list, and after every operation the index is
// compared with the list.

void RebuildFreeList(HEAP* heap);

bool crossCheckOn;
uint32_t crossChecks;
uint32_t crossCheckFailures;

void CrossCheck(bool same) {
    ++crossChecks;
    if (!same) ++crossCheckFailures;
}

// The block the walk over the list takes: the smallest remainder, stopping at
// the first below 16.
BLOCK* WalkBestFit(HEAP* heap, uint32_t needed) {
    BLOCK* best = nullptr;
    uint32_t bestRemainder = 0xFFFFFFFF;
    for (BLOCK* block = heap->freeList; block; block = NextFree(block)) {
        if (block->size < needed) continue;
        uint32_t remainder = block->size - needed;
        if (remainder < bestRemainder) {
            best = block;
            bestRemainder = remainder;
            if (remainder < kMinSplit) break;
        }
    }
    return best;
}

BLOCK** WalkLinkTo(HEAP* heap, const void* address) {
    BLOCK** link = &heap->freeList;
    while (*link && static_cast<const void*>(*link) < address) link = &NextFree(*link);
    return link;
}

// Rebuilds the list and compares the result with the plain rebuild's: a walk
// over every block from the first to the top that merges free neighbours
// while the merged size fits.
void CrossCheckRebuild(HEAP* heap) {
    uint32_t capacity = static_cast<uint32_t>(heap->top - heap->first) / 16 + 1;
    uint32_t* runs = static_cast<uint32_t*>(KOsReserveCommit(capacity * 8));  // start, size
    uint32_t count = 0;
    uint8_t* top = heap->top;
    uint8_t* run = nullptr;
    uint32_t runSize = 0;
    for (uint8_t* p = heap->first; p < heap->top;) {
        BLOCK* block = reinterpret_cast<BLOCK*>(p);
        uint32_t size = block->size;
        if (size < kMinBlock || (size & 7) || size > static_cast<uint32_t>(heap->top - p)) break;
        if ((block->flags & BLOCK_FREE) && run && runSize + size <= kMaxBlock) {
            runSize += size;
        } else {
            if (run) {
                runs[2 * count] = static_cast<uint32_t>(run - heap->first);
                runs[2 * count++ + 1] = runSize;
            }
            run = (block->flags & BLOCK_FREE) ? p : nullptr;
            runSize = size;
        }
        p += size;
    }
    if (run && run + runSize == heap->top)
        top = run;
    else if (run) {
        runs[2 * count] = static_cast<uint32_t>(run - heap->first);
        runs[2 * count++ + 1] = runSize;
    }
    RebuildFreeList(heap);
    bool same = heap->top == top;
    uint32_t i = 0;
    for (BLOCK* block = heap->freeList; block && same; block = NextFree(block), ++i)
        same = i < count && runs[2 * i] == static_cast<uint32_t>(reinterpret_cast<uint8_t*>(block) - heap->first) &&
               runs[2 * i + 1] == block->size;
    CrossCheck(same && i == count);
    KOsRelease(runs, capacity * 8);
}

void CrossCheckIndex(HEAP* heap) {
    INDEX* ix = IndexOf(heap);
    uint32_t listed = 0;
    bool same = true;
    for (BLOCK* block = heap->freeList; block; block = NextFree(block)) {
        ++listed;
        uint32_t slot = SlotOf(ix, block);
        same = same && (block->flags & BLOCK_FREE) && BitNext(ix->listed, slot) == static_cast<int32_t>(slot) &&
               (!NextFree(block) || NextFree(block) > block);
    }
    // Every free block is listed or dirty, every dirty one is a free block, and
    // of two free neighbours that fit together one is dirty.
    uint32_t dirty = 0, freeDirty = 0;
    for (int32_t s = BitNext(ix->dirty, 0); s >= 0; s = BitNext(ix->dirty, static_cast<uint32_t>(s) + 1)) ++dirty;
    BLOCK* previous = nullptr;
    for (uint8_t* p = heap->first; p < heap->top; p += reinterpret_cast<BLOCK*>(p)->size) {
        BLOCK* block = reinterpret_cast<BLOCK*>(p);
        bool isFree = block->flags & BLOCK_FREE;
        bool isDirty = BitIsSet(ix->dirty, SlotOf(ix, block));
        same = same && block->size >= kMinBlock && (isFree || !isDirty) &&
               (!isFree || isDirty || BitIsSet(ix->listed, SlotOf(ix, block)));
        if (isFree && isDirty) ++freeDirty;
        if (isFree && previous && previous->size + block->size <= kMaxBlock)
            same = same && (isDirty || BitIsSet(ix->dirty, SlotOf(ix, previous)));
        previous = isFree ? block : nullptr;
        if (block->size < kMinBlock) break;
    }
    same = same && dirty == freeDirty;
    // A listed block that ends at the top is dirty: the next rebuild lowers
    // the top to it.
    if (previous && reinterpret_cast<uint8_t*>(previous) + previous->size == heap->top)
        same = same && BitIsSet(ix->dirty, SlotOf(ix, previous));
    uint32_t bits = 0;
    for (int32_t s = BitNext(ix->listed, 0); s >= 0; s = BitNext(ix->listed, static_cast<uint32_t>(s) + 1)) ++bits;
    // Every listed block has its position set in its class's chunk mask,
    // and no other position is set; a class's head is its lowest listed
    // block (the list runs in address order, so the first one met), and its
    // chunks are marked exactly where its mask is not 0.
    static uint32_t lowest[kClasses];
    memset(lowest, 0, sizeof lowest);
    uint32_t positions = 0;
    for (BLOCK* block = heap->freeList; block && same; block = NextFree(block)) {
        uint32_t slot = SlotOf(ix, block), c = block->size >> 3;
        const GROUP& group = ix->groups[GroupOf(c)];
        same = (MaskOf(group, c, slot >> group.shift) >> ((slot >> group.place) & (kChunkPositionCount - 1))) & 1;
        if (!lowest[c]) lowest[c] = slot + 1;
    }
    for (uint32_t c = 2; c < kClasses && same; ++c) {
        same = ix->classHead[c] == lowest[c] &&
               (ix->classHead[c] != 0) == (BitNext(ix->classes, c) == static_cast<int32_t>(c));
        uint32_t g = GroupOf(c);
        const GROUP& group = ix->groups[g];
        uint32_t nonempty = 0;
        for (uint32_t chunk = 0; chunk < group.committed >> (g + 1); ++chunk) {
            uint32_t mask = MaskOf(group, c, chunk);
            positions += static_cast<uint32_t>(__builtin_popcount(mask));
            if (!mask) continue;
            ++nonempty;
            if (group.chunkBits) same = same && ((ChunkBits(group, c)[chunk >> 5] >> (chunk & 31)) & 1);
        }
        if (group.chunkBits) {
            uint32_t marked = 0;
            for (int32_t k = BitNext(group.chunks, ChunkBits(group, c), 0); k >= 0;
                 k = BitNext(group.chunks, ChunkBits(group, c), static_cast<uint32_t>(k) + 1))
                ++marked;
            same = same && marked == nonempty;
        }
    }
    CrossCheck(same && bits == listed && positions == listed);
}

// Running out of memory is not returned to the caller: it is reported and
// ends the process. Called with no bucket lock held.
[[noreturn]] void OutOfMemory(const char* name, int line) {
    if (name && *name)
        KErrFatalBox(KERR_NOT_ENOUGH_MEMORY, name, line, nullptr, false, 1);
    else
        KErrFatalBox(KERR_NOT_ENOUGH_MEMORY, "KMemHeapAlloc()", KERR_WHERE_FUNCTION, nullptr, false, 1);
    KOsTerminate(1);
}

// A refused release: the last error, and with "Debug Memory" the report box
// with the caller's place. Called with no bucket lock held.
void ReportRelease(uint32_t code, const char* name, int line) {
    KErrSetCode(code);
    if (debugMemory) {
        KErrFatalBox(code, name, line, nullptr, true, 1);
        KErrSetCode(code);  // the box's own system calls may have changed it
    }
}

HEAP* CreateHeap(BUCKET* bucket, uint32_t key, uint32_t reserve, uint32_t commit, const char* name, int line) {
    uint8_t* base = static_cast<uint8_t*>(KOsReserve(reserve));
    if (!base) return nullptr;
    if ((reinterpret_cast<uintptr_t>(base) & (kHeapAlignment - 1)) != 0 || !KOsCommit(base, commit)) {
        KOsRelease(base, reserve);
        return nullptr;
    }
    HEAP* heap = reinterpret_cast<HEAP*>(base);
    size_t length = name ? strlen(name) : 0;
    if (length > kMaxNameLength) length = kMaxNameLength;
    char* copy = reinterpret_cast<char*>(base + offsetof(HEAP, name));
    if (length) memcpy(copy, name, length);
    copy[length] = 0;
    heap->key = key;
    heap->bucket = static_cast<uint32_t>(bucket - heapBuckets);
    heap->signature = kSignatureHigh << 16 | static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base) >> 16);
    heap->liveCount = 0;
    heap->first = base + RoundUp(static_cast<uint32_t>(offsetof(HEAP, name) + length + 1), 4);
    heap->top = heap->first;
    heap->freeList = nullptr;
    heap->sortedInserts = kSortedInserts;
    heap->granularity = commit;
    heap->committed = commit;
    heap->reserved = reserve;
    heap->line = line;
    if (!CreateIndex(heap)) {
        KOsRelease(base, reserve);
        return nullptr;
    }
    heap->next = bucket->heaps;
    bucket->heaps = heap;
    return heap;
}

// The free block (listed or dirty) that ends at `block`, or null.
// `listedBelow`: the listed block closest below `block` (null when none).
BLOCK* FreeBefore(const INDEX* ix, const BLOCK* block, BLOCK* listedBelow) {
    BLOCK* below = listedBelow;
    if (!BitsetEmpty(ix->dirty)) {
        int32_t d = BitPrevious(ix->dirty, static_cast<int32_t>(SlotOf(ix, block)) - 1);
        if (d >= 0 && (!below || BlockOfSlot(ix, static_cast<uint32_t>(d)) > below))
            below = BlockOfSlot(ix, static_cast<uint32_t>(d));
    }
    if (!below) return nullptr;
    return reinterpret_cast<uint8_t*>(below) + below->size == reinterpret_cast<const uint8_t*>(block) ? below : nullptr;
}

// Marks a block that was just listed dirty when it could merge with a free
// neighbour, or when it ends at the top (the next rebuild lowers the top to
// it). `before`: the free block that ends at it, or null.
void MarkIfMergeable(HEAP* heap, INDEX* ix, BLOCK* block, const BLOCK* before) {
    uint8_t* end = reinterpret_cast<uint8_t*>(block) + block->size;
    BLOCK* after = reinterpret_cast<BLOCK*>(end);
    if (end == heap->top || ((after->flags & BLOCK_FREE) && block->size + after->size <= kMaxBlock) ||
        (before && before->size + block->size <= kMaxBlock))
        BitSet(ix->dirty, SlotOf(ix, block));
}

// Merges the free blocks from `start` to the end of their stretch of
// neighbouring free blocks into runs as long as the merged size fits a block
// header, and lists the runs; a run that ends at the top lowers the top
// instead; then the free block that ends at the new top is returned (null
// when there is none or the top stayed).
BLOCK* MergeStretch(HEAP* heap, INDEX* ix, BLOCK* start) {
    BLOCK* run = nullptr;
    BLOCK* before = FreeBefore(ix, start, ListedBelow(ix, start));  // ends at the first run
    uint32_t runSize = 0;
    bool runListed = false;
    auto closeRun = [&]() {
        if (!runListed) {
            run->size = static_cast<uint16_t>(runSize);
            run->flags = BLOCK_FREE;
            ListAdd(heap, ix, run, ListedBelow(ix, run));
        } else if (run->size != runSize) {
            ClassRemove(ix, SlotOf(ix, run), run->size >> 3);
            run->size = static_cast<uint16_t>(runSize);
            ClassAdd(ix, SlotOf(ix, run), run->size >> 3);
        }
        before = run;
    };
    uint8_t* p = reinterpret_cast<uint8_t*>(start);
    while (p < heap->top && (reinterpret_cast<BLOCK*>(p)->flags & BLOCK_FREE)) {
        BLOCK* block = reinterpret_cast<BLOCK*>(p);
        uint32_t size = block->size, slot = SlotOf(ix, block);
        bool listed = BitIsSet(ix->listed, slot);
        BitClear(ix->dirty, slot);
        if (run && runSize + size <= kMaxBlock) {
            if (listed) ListRemove(heap, ix, block, size);
            runSize += size;
        } else {
            if (run) closeRun();
            run = block;
            runSize = size;
            runListed = listed;
        }
        p += size;
    }
    if (reinterpret_cast<uint8_t*>(run) + runSize != heap->top) {
        closeRun();
        return nullptr;
    }
    if (runListed) ListRemove(heap, ix, run, run->size);
    run->size = static_cast<uint16_t>(runSize);
    heap->top = reinterpret_cast<uint8_t*>(run);
    return before;
}

// Collects the free blocks in address order, merging neighbours while the
// merged size fits a block header; a free run at the very end lowers the top.
// Done as the walk over every block would, but only where that changes
// something: from the free block before each dirty block to the end of its
// stretch of neighbouring free blocks. A block is dirty when it was released
// while the sorted-insert counter was 0 (marked free, not listed), or when
// it was listed next to a free block it could merge with. Every other free
// block is listed, and no two of them that lie side by side fit together,
// so the walk would leave them as they are: below the lowest dirty block of
// a stretch it reaches the block before it as a run of its own.
//
// The walk lowers the top once: a free block that ends at the new top stays
// listed until the next rebuild, so it is marked dirty for that one.
void RebuildFreeList(HEAP* heap) {
    INDEX* ix = IndexOf(heap);
    BLOCK* endsAtTop = nullptr;
    for (int32_t d = BitNext(ix->dirty, 0); d >= 0; d = BitNext(ix->dirty, static_cast<uint32_t>(d))) {
        BLOCK* start = BlockOfSlot(ix, static_cast<uint32_t>(d));
        if (BLOCK* before = FreeBefore(ix, start, ListedBelow(ix, start))) start = before;
        if (BLOCK* below = MergeStretch(heap, ix, start)) endsAtTop = below;
    }
    if (endsAtTop) BitSet(ix->dirty, SlotOf(ix, endsAtTop));
}

// Best fit: the free block with the smallest remainder, stopping at once at a
// remainder below 16 (found through the index). A remainder of 16 or more is
// split off the block's end and takes its place in the list.
BLOCK* TakeBestFit(HEAP* heap, uint32_t needed) {
    INDEX* ix = IndexOf(heap);
    BLOCK* block = IndexBestFit(ix, needed);
    if (crossCheckOn) CrossCheck(block == WalkBestFit(heap, needed));
    if (!block) return nullptr;
    uint32_t remainder = block->size - needed;
    if (remainder >= kMinSplit) {
        BLOCK* rest = reinterpret_cast<BLOCK*>(reinterpret_cast<uint8_t*>(block) + needed);
        KMEM_UNPOISON(rest, sizeof(BLOCK) + sizeof(BLOCK*));
        rest->size = static_cast<uint16_t>(remainder);
        rest->slack = 0;
        rest->flags = BLOCK_FREE;
        rest->signature = heap->signature;
        ListReplace(heap, ix, block, block->size, rest);
        MarkIfMergeable(heap, ix, rest, nullptr);  // the block before it is the one being taken
        block->size = static_cast<uint16_t>(needed);
    } else {
        ListRemove(heap, ix, block, block->size);
    }
    return block;
}

// The bytes at the top, committing more or moving on to a new heap with
// twice the reserve. *heap becomes the heap that served. Null when memory
// could not be had.
BLOCK* TakeFromTop(HEAP** heapInOut, uint32_t needed, const char* name, int line) {
    HEAP* heap = *heapInOut;
    uint32_t used = static_cast<uint32_t>(heap->top - HeapBase(heap));
    if (needed > heap->reserved - used) {
        uint32_t reserve = heap->reserved < kLastDoubling ? heap->reserved * 2 : heap->reserved;
        heap = CreateHeap(&heapBuckets[heap->bucket], heap->key, reserve, reserve / 8, name, line);
        if (!heap) return nullptr;
        *heapInOut = heap;
        used = static_cast<uint32_t>(heap->top - HeapBase(heap));
    }
    if (used + needed > heap->committed) {
        uint32_t more = RoundUp(used + needed - heap->committed, heap->granularity);
        if (more > heap->reserved - heap->committed) more = heap->reserved - heap->committed;
        if (!KOsCommit(HeapBase(heap) + heap->committed, more)) return nullptr;
        heap->committed += more;
        if (!CommitIndex(heap, IndexOf(heap))) return nullptr;
    }
    BLOCK* block = reinterpret_cast<BLOCK*>(heap->top);
    KMEM_UNPOISON(block, needed);  // may hold released payloads from before the top was lowered
    block->size = static_cast<uint16_t>(needed);
    heap->top += needed;
    return block;
}

// Takes a listed block out of the index; the caller unlinks it from the
// list. `size`: the size it was listed with.
KMEM_INLINE void IndexDrop(INDEX* ix, BLOCK* block, uint32_t size) {
    uint32_t slot = SlotOf(ix, block);
    BitClear(ix->listed, slot);
    if (!BitsetEmpty(ix->dirty)) BitClear(ix->dirty, slot);
    ClassRemove(ix, slot, size >> 3);
}

// Puts a block that was just marked free into the list in address order,
// merged with the listed blocks directly behind and before it. A block that
// then ends at the top lowers the top instead, and so does every listed
// block that then ends at the new top (one that the size limit kept apart).
// The listed block below is asked for once: a merge with the block behind
// unlinks it through the link that would point at the released block, and
// a merge into the block before grows that block where it is listed.
void InsertFree(HEAP* heap, BLOCK* block) {
    INDEX* ix = IndexOf(heap);
    // With no block dirty before, every free block was listed and no two
    // listed neighbours fitted together: a neighbour that fitted merges, and
    // one that did not fit the parts does not fit the whole, so the result
    // needs no merge mark.
    bool clean = BitsetEmpty(ix->dirty);
    BLOCK* previous = ListedBelow(ix, block);
    BLOCK** link = previous ? &NextFree(previous) : &heap->freeList;
    if (crossCheckOn) CrossCheck(link == WalkLinkTo(heap, block));
    BLOCK* next = *link;
    uint32_t size = block->size;
    if (next && reinterpret_cast<uint8_t*>(block) + size == reinterpret_cast<uint8_t*>(next) &&
        size + next->size <= kMaxBlock) {
        size += next->size;
        *link = NextFree(next);
        IndexDrop(ix, next, next->size);
        next = *link;
    }
    BLOCK* last = previous;  // the listed block below the top, when the top is lowered
    if (previous && reinterpret_cast<uint8_t*>(previous) + previous->size == reinterpret_cast<uint8_t*>(block) &&
        previous->size + size <= kMaxBlock) {
        size += previous->size;
        if (reinterpret_cast<uint8_t*>(previous) + size != heap->top) {
            ClassRemove(ix, SlotOf(ix, previous), previous->size >> 3);
            previous->size = static_cast<uint16_t>(size);
            ClassAdd(ix, SlotOf(ix, previous), size >> 3);
            if (!clean) MarkIfMergeable(heap, ix, previous, FreeBefore(ix, previous, ListedBelow(ix, previous)));
            return;
        }
        last = ListedBelow(ix, previous);
        *(last ? &NextFree(last) : &heap->freeList) = next;  // null: nothing is listed above the top
        IndexDrop(ix, previous, previous->size);
        previous->size = static_cast<uint16_t>(size);
        block = previous;
    } else {
        block->size = static_cast<uint16_t>(size);
        if (reinterpret_cast<uint8_t*>(block) + size != heap->top) {
            block->flags = BLOCK_FREE;
            NextFree(block) = next;
            *link = block;
            BitSet(ix->listed, SlotOf(ix, block));
            ClassAdd(ix, SlotOf(ix, block), size >> 3);
            if (!clean) MarkIfMergeable(heap, ix, block, FreeBefore(ix, block, previous));
            return;
        }
    }
    heap->top = reinterpret_cast<uint8_t*>(block);
    while (last && reinterpret_cast<uint8_t*>(last) + last->size == heap->top) {
        BLOCK* lower = ListedBelow(ix, last);
        *(lower ? &NextFree(lower) : &heap->freeList) = nullptr;
        IndexDrop(ix, last, last->size);
        heap->top = reinterpret_cast<uint8_t*>(last);
        last = lower;
    }
}

// Marks a block free and uncounted, under its bucket's lock.
void ReleaseBlock(HEAP* heap, BLOCK* block) {
    uint8_t* payload = reinterpret_cast<uint8_t*>(block + 1);
    KMEM_UNPOISON(payload, sizeof(BLOCK*));
    KMEM_POISON(payload + sizeof(BLOCK*), block->size - sizeof(BLOCK) - sizeof(BLOCK*));
    block->flags = BLOCK_FREE;
    block->slack = 0;
    --heap->liveCount;
    if (heap->sortedInserts > 0) {
        --heap->sortedInserts;
        InsertFree(heap, block);
    } else {
        INDEX* ix = IndexOf(heap);
        BitSet(ix->dirty, SlotOf(ix, block));
    }
    if (heap->liveCount == 0) {
        heapBuckets[heap->bucket].mayHoldEmpty = 1;
        lastEmptied = heap;
        KOsInterlockedExchange(&sweepDue, 1);
    }
}

// Gives empty heaps back to the operating system: every marked bucket under
// its own lock.
void SweepEmptyHeaps() {
    if (!KOsInterlockedExchange(&sweepDue, 0)) return;
    for (BUCKET& bucket : heapBuckets) {
        if (!bucket.mayHoldEmpty) continue;
        KSpinLockEnter(&bucket.lock);
        bucket.mayHoldEmpty = 0;
        for (HEAP** link = &bucket.heaps; *link;) {
            HEAP* heap = *link;
            if (heap->liveCount == 0) {
                *link = heap->next;
                if (lastEmptied == heap) lastEmptied = nullptr;
                KMEM_UNPOISON(heap, heap->committed);  // the next mapping here starts clean
                ReleaseIndex(heap);
                KOsRelease(heap, heap->reserved);
            } else {
                link = &heap->next;
            }
        }
        KSpinLockLeave(&bucket.lock);
    }
}

// The data of a large request in a region of its own, behind its 12-byte
// header. With "Protect Memory" the data ends exactly at a page end followed
// by uncommitted memory; with only "Debug Memory" it ends within 3 bytes of a
// page end. Null when the region cannot be had.
uint8_t* CreateRegion(HEAP* heap, BLOCK* stub, uint32_t size) {
    uint32_t page = pageSize;
    uint32_t padding = (page - (size + sizeof(REGION)) % page) % page;
    uint8_t* base;
    uint32_t span;
    if (protectMemory) {
        span = padding + size + 16;
        base = static_cast<uint8_t*>(KOsReserve(span));
        if (base && !KOsCommit(base, padding + size + sizeof(REGION))) {
            KOsRelease(base, span);
            base = nullptr;
        }
    } else {
        padding = debugMemory ? padding & ~3u : 0;
        span = padding + size + sizeof(REGION);
        base = static_cast<uint8_t*>(KOsReserveCommit(span));
    }
    if (!base) return nullptr;
    uint8_t* user = base + padding + sizeof(REGION);
    REGION region;
    region.stub = stub;
    region.units = static_cast<uint16_t>(RoundUp(span, kHeapAlignment) / kHeapAlignment);
    region.zero = 0;
    region.flags = BLOCK_LARGE | BLOCK_INDIRECT;
    region.signature = heap->signature;
    memcpy(user - sizeof(REGION), &region, sizeof region);
    memcpy(stub + 1, &user, sizeof user);
    return user;
}

// Carves a block for `size` bytes from the newest heap of its key, under the
// bucket's lock. *heapInOut becomes the heap that served. Returns the user
// data, or null when memory could not be had (nothing is changed then).
void* KMemHeapAlloc(HEAP** heapInOut, uint32_t size, const char* name, int line) {
    HEAP* heap = *heapInOut;
    bool large = size > kLargeRequest || protectMemory;
    uint32_t request = large ? 4 : size;
    bool guard = debugMemory && !large;
    uint32_t needed = RoundUp(request + sizeof(BLOCK) + (guard ? 2 : 0), 8);
    if (needed < kMinBlock) needed = kMinBlock;

    if (heap->freeList && heap->sortedInserts == 0) {
        if (crossCheckOn)
            CrossCheckRebuild(heap);
        else
            RebuildFreeList(heap);
    }
    heap->sortedInserts = kSortedInserts;

    BLOCK* block = TakeBestFit(heap, needed);
    if (!block) {
        block = TakeFromTop(&heap, needed, name, line);
        if (!block) return nullptr;
        heap->sortedInserts = kSortedInserts;
    }
    block->slack = static_cast<uint8_t>(block->size - sizeof(BLOCK) - request - (guard ? 2 : 0));
    block->flags = static_cast<uint8_t>((guard ? BLOCK_GUARD : 0) | (large ? BLOCK_LARGE : 0));
    block->signature = heap->signature;
    ++heap->liveCount;
    *heapInOut = heap;
    uint8_t* user = reinterpret_cast<uint8_t*>(block + 1);
    KMEM_UNPOISON(block, block->size);
    if (guard) memcpy(user + size, &kGuardWord, 2);
    KMEM_POISON(user + request, block->size - sizeof(BLOCK) - request);
    if (!large) return user;

    uint8_t* data = CreateRegion(heap, block, size);
    if (!data) ReleaseBlock(heap, block);
    return data;
}

}  // namespace

void KMemInit() {
    if (Initialised()) return;
    for (;;) {
        int32_t state = KOsInterlockedCompareExchange(&initState, 1, 0);
        if (state == 0) break;
        if (state == 2) return;
        KOsYield();
    }
    // Reading the options must not change what a caller finds as last error.
    uint32_t runtimeError = KErrGetCode(), systemError = KOsGetLastError();
    uint32_t value = 0, error = 0;
    debugMemory = KOptQueryNumber("Internal", "Debug Memory", 0, &value, &error) && value != 0;
    value = 0;
    protectMemory = KOptQueryNumber("Internal", "Protect Memory", 0, &value, &error) && value != 0;
    KErrSetCode(runtimeError);
    KOsSetLastError(systemError);

    uint32_t page = 1;
    while (page < KOsPageSize()) page <<= 1;
    pageSize = page;
    __atomic_store_n(&initState, 2, __ATOMIC_RELEASE);
}

void* KMemAlloc(uint32_t size, const char* sourceName, int line, uint32_t flags) {
    if (!Initialised()) KMemInit();
    if (size > kMaxRequest) OutOfMemory(sourceName, line);
    uint32_t key = HeapKey(sourceName);
    BUCKET* bucket = &heapBuckets[key & 0xFF];

    KSpinLockEnter(&bucket->lock);
    HEAP* heap = bucket->heaps;
    while (heap && heap->key != key) heap = heap->next;
    if (!heap) heap = CreateHeap(bucket, key, kFirstReserve, kFirstCommit, sourceName, line);
    void* user = heap ? KMemHeapAlloc(&heap, size, sourceName, line) : nullptr;
    if (crossCheckOn && user) CrossCheckIndex(heap);
    KSpinLockLeave(&bucket->lock);
    if (!user) OutOfMemory(sourceName, line);

    // A fresh region reads as zero already.
    bool region = size > kLargeRequest || protectMemory;
    if (flags & KMEM_ZERO) {
        if (!region) memset(user, 0, size);
    } else if (debugMemory) {
        memset(user, 0xEE, size);
    }

    if (sweepDue && heap != lastEmptied) SweepEmptyHeaps();
    return user;
}

bool KMemFree(void* pointer, const char* sourceName, int line, uint32_t flags) {
    if (!Initialised()) KMemInit();
    if (!pointer) {
        ReportRelease(KERR_NULL_POINTER, sourceName, line);
        return false;
    }
    uint8_t* user = static_cast<uint8_t*>(pointer);
    uint16_t high;
    memcpy(&high, user - 2, 2);
    if (high != kSignatureHigh) {
        ReportRelease(KERR_NOT_A_BLOCK, sourceName, line);
        return false;
    }
    uint8_t blockFlags = user[-5];
    if (blockFlags & BLOCK_FREE) {
        ReportRelease(KERR_ALREADY_FREE, sourceName, line);
        return false;
    }
    uint32_t signature;
    memcpy(&signature, user - 4, 4);
    HEAP* heap = HeapOfSignature(signature);
    BLOCK* block;
    uint8_t* regionBase = nullptr;
    uint32_t regionSize = 0;
    if (blockFlags & BLOCK_LARGE) {
        REGION region = ReadRegion(user);
        block = region.stub;
        regionBase = reinterpret_cast<uint8_t*>(
            reinterpret_cast<uintptr_t>(user - sizeof(REGION)) & ~static_cast<uintptr_t>(pageSize - 1));
        regionSize = static_cast<uint32_t>(region.units) * kHeapAlignment;
    } else {
        block = reinterpret_cast<BLOCK*>(user) - 1;
    }
    bool guardDamaged = false;
    if (block->flags & BLOCK_GUARD) {
        uint16_t guard;
        KMEM_UNPOISON(user + RequestOf(block), 2);
        memcpy(&guard, user + RequestOf(block), 2);
        guardDamaged = guard != kGuardWord;
    }

    BUCKET* bucket = &heapBuckets[heap->bucket & 0xFF];
    KSpinLockEnter(&bucket->lock);
    if (block->flags & BLOCK_FREE) {  // released meanwhile by another thread
        KSpinLockLeave(&bucket->lock);
        ReportRelease(KERR_ALREADY_FREE, sourceName, line);
        return false;
    }
    if (regionBase)
        KOsRelease(regionBase, regionSize);
    else if (debugMemory)
        memset(user, 0xDD, RequestOf(block));
    ReleaseBlock(heap, block);
    if (crossCheckOn) CrossCheckIndex(heap);
    KSpinLockLeave(&bucket->lock);

    // A damaged guard is reported, but the block is released all the same.
    if (guardDamaged) ReportRelease(KERR_GUARD_DAMAGED, sourceName, line);
    return true;
}

// Read-only views for tests.

bool KMemOptionDebug() {
    KMemInit();
    return debugMemory;
}

bool KMemOptionProtect() {
    KMemInit();
    return protectMemory;
}

uint32_t KMemInspectHeaps(const char* sourceName, KMEMHEAPINFO* out, uint32_t max) {
    KMemInit();
    uint32_t key = HeapKey(sourceName);
    BUCKET* bucket = &heapBuckets[key & 0xFF];
    uint32_t count = 0;
    KSpinLockEnter(&bucket->lock);
    for (HEAP* heap = bucket->heaps; heap; heap = heap->next) {
        if (heap->key != key) continue;
        if (count < max) {
            KMEMHEAPINFO& info = out[count];
            info.base = heap;
            info.signature = heap->signature;
            info.bucket = heap->bucket;
            info.liveCount = heap->liveCount;
            info.first = static_cast<uint32_t>(heap->first - HeapBase(heap));
            info.top = static_cast<uint32_t>(heap->top - HeapBase(heap));
            info.sortedInserts = heap->sortedInserts;
            info.granularity = heap->granularity;
            info.committed = heap->committed;
            info.reserved = heap->reserved;
            info.line = heap->line;
            info.name = heap->name;
        }
        ++count;
    }
    KSpinLockLeave(&bucket->lock);
    return count;
}

uint32_t KMemLiveBlocks() {
    KMemInit();
    uint32_t count = 0;
    for (BUCKET& bucket : heapBuckets) {
        KSpinLockEnter(&bucket.lock);
        for (HEAP* heap = bucket.heaps; heap; heap = heap->next) count += heap->liveCount;
        KSpinLockLeave(&bucket.lock);
    }
    return count;
}

uint32_t KMemInspectBlocks(const void* heapBase, KMEMBLOCKINFO* out, uint32_t max) {
    HEAP* heap = static_cast<HEAP*>(const_cast<void*>(heapBase));
    BUCKET* bucket = &heapBuckets[heap->bucket & 0xFF];
    uint32_t count = 0;
    KSpinLockEnter(&bucket->lock);
    // The list runs in address order when all is well; a block found out of
    // order is shown as not listed.
    BLOCK* listed = heap->freeList;
    int32_t index = 0;
    for (uint8_t* p = heap->first; p < heap->top && count < max;) {
        BLOCK* block = reinterpret_cast<BLOCK*>(p);
        KMEMBLOCKINFO& info = out[count++];
        info.offset = static_cast<uint32_t>(p - HeapBase(heap));
        info.size = block->size;
        info.slack = block->slack;
        info.flags = block->flags;
        info.listIndex = -1;
        while (listed && listed < block) {
            listed = NextFree(listed);
            ++index;
        }
        if (listed == block) info.listIndex = index;
        if (block->size < kMinBlock) break;
        p += block->size;
    }
    KSpinLockLeave(&bucket->lock);
    return count;
}

void KMemCrossCheck(bool on) {
    KMemInit();
    crossCheckOn = on;
    crossChecks = 0;
    crossCheckFailures = 0;
}

uint32_t KMemCrossChecks(uint32_t* failures) {
    *failures = crossCheckFailures;
    return crossChecks;
}
