// Read-only views of the memory manager's heaps, for tests. Not part of the
// runtime's interface: nothing outside tests calls these.
#pragma once
#include <cstdint>

struct KMEMHEAPINFO {
    const void* base;
    uint32_t signature;
    uint32_t bucket;
    uint32_t liveCount;
    uint32_t first;  // offsets from the base
    uint32_t top;
    int32_t sortedInserts;
    uint32_t granularity;
    uint32_t committed;
    uint32_t reserved;
    int32_t line;
    const char* name;
};

struct KMEMBLOCKINFO {
    uint32_t offset;    // of the header, from the heap's base
    uint32_t size;
    uint8_t slack;
    uint8_t flags;
    int32_t listIndex;  // position in the free list, -1 when not listed
};

// The options as the memory manager read them.
bool KMemOptionDebug();
bool KMemOptionProtect();

// The heaps that hold blocks of sourceName (the same string, by address),
// newest first. Returns how many there are; fills at most max.
uint32_t KMemInspectHeaps(const char* sourceName, KMEMHEAPINFO* out, uint32_t max);

// The blocks not yet released, over every heap (a leak check for tests).
uint32_t KMemLiveBlocks();

// The blocks of one heap from its first block to its top, in address order.
uint32_t KMemInspectBlocks(const void* heapBase, KMEMBLOCKINFO* out, uint32_t max);

// Switches the cross-check on or off and resets its counts. While it is on,
// every choice the free-list index makes (the block an allocation takes, the
// place a release goes in the list) is compared with the plain walk over the
// list, and after every allocation and release the index is compared with
// the list. Single-threaded tests only.
void KMemCrossCheck(bool on);
// The comparisons made since the switch, and how many of them differed.
uint32_t KMemCrossChecks(uint32_t* failures);
