// The memory manager: heaps per source name, block headers, best fit, the
// free list with its sorted inserts and rebuild, the top, new heaps, large
// regions, releases and their refusals, and the two debugging options (each
// in a child process, since the options are read once per process).
#include <doctest/doctest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kelda/core/kmem_peek.h"
#include "kelda/core/os.h"
#include "kelda/kelda.h"
#include "tests/support/child_support.h"
#include "tests/support/report_support.h"

namespace {

struct Header {
    uint16_t size;
    uint8_t slack;
    uint8_t flags;
    uint32_t signature;
};

Header HeaderOf(const void* user) {
    Header h;
    memcpy(&h, static_cast<const uint8_t*>(user) - 8, sizeof h);
    return h;
}

struct RegionHeader {
    uint32_t stub;
    uint16_t units;
    uint8_t zero;
    uint8_t flags;
    uint32_t signature;
};

RegionHeader RegionOf(const void* user) {
    RegionHeader r;
    memcpy(&r, static_cast<const uint8_t*>(user) - 12, sizeof r);
    return r;
}

// The newest heap of a name; the test fails when there is none.
KMEMHEAPINFO NewestHeap(const char* name) {
    KMEMHEAPINFO info[8] = {};
    uint32_t n = KMemInspectHeaps(name, info, 8);
    REQUIRE(n >= 1);
    return info[0];
}

std::vector<KMEMHEAPINFO> Heaps(const char* name) {
    std::vector<KMEMHEAPINFO> heaps(64);
    uint32_t n = KMemInspectHeaps(name, heaps.data(), 64);
    heaps.resize(n < 64 ? n : 64);
    return heaps;
}

std::vector<KMEMBLOCKINFO> Blocks(const KMEMHEAPINFO& heap) {
    std::vector<KMEMBLOCKINFO> blocks(20000);
    uint32_t n = KMemInspectBlocks(heap.base, blocks.data(), 20000);
    blocks.resize(n);
    return blocks;
}

uint32_t OffsetOf(const KMEMHEAPINFO& heap, const void* user) {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(user) - 8 - static_cast<const uint8_t*>(heap.base));
}

const KMEMBLOCKINFO* BlockAt(const std::vector<KMEMBLOCKINFO>& blocks, uint32_t offset) {
    for (const KMEMBLOCKINFO& b : blocks)
        if (b.offset == offset) return &b;
    return nullptr;
}

// The facts that hold for every heap between operations.
void CheckHeapShape(const KMEMHEAPINFO& heap) {
    std::vector<KMEMBLOCKINFO> blocks = Blocks(heap);
    uint32_t end = heap.first;
    int32_t lastListed = -1;
    uint32_t lastListedOffset = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const KMEMBLOCKINFO& b = blocks[i];
        CHECK(b.offset == end);
        CHECK(b.size % 8 == 0);
        CHECK(b.size >= 16);
        end += b.size;
        if (b.listIndex >= 0) {
            CHECK((b.flags & 0x02) != 0);
            CHECK(b.listIndex == lastListed + 1);  // the list runs in address order
            CHECK((lastListed < 0 || b.offset > lastListedOffset));
            lastListed = b.listIndex;
            lastListedOffset = b.offset;
        }
    }
    CHECK(end == heap.top);
}

}  // namespace

TEST_CASE("the test process runs with both options off") {
    CHECK_FALSE(KMemOptionDebug());
    CHECK_FALSE(KMemOptionProtect());
}

TEST_CASE("KMemFree refuses what it did not hand out") {
    static const char name[] = "kmem refusals";
    CaptureReports reports;  // without "Debug Memory" no refusal shows a box
    uint32_t notABlock[4] = {0, 0, 0, 0};
    void* twice = KMemAlloc(24, name, __LINE__, 0);
    REQUIRE(KMemFree(twice, name, __LINE__, 0));

    struct Case { const char* what; void* pointer; uint32_t code; };
    const Case cases[] = {
        {"a null pointer", nullptr, 0x85100081u},
        {"memory of another allocator", &notABlock[2], 0x8510007Cu},
        {"a block released before", twice, 0x8510007Au},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        KErrSetCode(0);
        CHECK_FALSE(KMemFree(c.pointer, name, __LINE__, 0));
        CHECK(KErrGetCode() == c.code);
        CHECK(KOsGetLastError() == c.code);
    }
    CHECK(reports.count() == 0);
}

TEST_CASE("blocks have an 8-byte header with size, slack, flags and the heap's signature") {
    static const char name[] = "kmem headers";
    struct Case { uint32_t request; uint16_t size; uint8_t slack; };
    const Case cases[] = {
        {0, 16, 8},      // never smaller than a header and a list link
        {1, 16, 7},
        {8, 16, 0},
        {9, 24, 7},
        {100, 112, 4},
        {65191, 65200, 1},  // the largest request carved in a heap
    };
    void* anchor = KMemAlloc(4, name, __LINE__, 0);
    KMEMHEAPINFO heap = NewestHeap(name);
    for (const Case& c : cases) {
        CAPTURE(c.request);
        void* p = KMemAlloc(c.request, name, __LINE__, 0);
        Header h = HeaderOf(p);
        CHECK(reinterpret_cast<uintptr_t>(p) % 4 == 0);
        CHECK(h.size == c.size);
        CHECK(h.slack == c.slack);
        CHECK(h.flags == 0);
        CHECK(h.signature == heap.signature);
        CHECK(KMemFree(p, name, __LINE__, 0));
    }
    CHECK((heap.signature >> 16) == 0x6F6D);
    CHECK((heap.signature & 0xFFFF) == reinterpret_cast<uintptr_t>(heap.base) >> 16);
    CHECK(reinterpret_cast<uintptr_t>(heap.base) % 0x10000 == 0);
    CHECK(KMemFree(anchor, name, __LINE__, 0));
}

TEST_CASE("heaps are keyed by the address of the source name, not its text or the line") {
    static const char first[] = "kmem same text";
    static const char second[] = "kmem same text";
    REQUIRE(static_cast<const void*>(first) != static_cast<const void*>(second));
    void* a = KMemAlloc(16, first, 11, 0);
    void* b = KMemAlloc(16, first, 22, 0);
    void* c = KMemAlloc(16, second, 33, 0);
    CHECK(HeaderOf(a).signature == HeaderOf(b).signature);
    CHECK(HeaderOf(a).signature != HeaderOf(c).signature);

    KMEMHEAPINFO heap = NewestHeap(first);
    uint32_t key = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(first)) & 0x7FFFFFFF;
    CHECK(heap.bucket == (key & 0xFF));
    CHECK(std::string(heap.name) == "kmem same text");
    CHECK(heap.line == 11);  // the allocation that created the heap
    CHECK(heap.reserved == 0x10000);
    CHECK(heap.granularity == 0x1000);
    CHECK(heap.committed == 0x1000);
    CHECK(heap.first % 4 == 0);
    CHECK(heap.liveCount == 2);
    for (void* p : {a, b, c}) CHECK(KMemFree(p, first, __LINE__, 0));
}

TEST_CASE("zero-filled blocks read as zero, also where memory is used again") {
    static const char name[] = "kmem zero";
    void* anchor = KMemAlloc(8, name, __LINE__, 0);
    for (uint32_t size : {1u, 40u, 3000u, 65191u, 65192u, 300000u}) {
        CAPTURE(size);
        unsigned char* dirty = static_cast<unsigned char*>(KMemAlloc(size, name, __LINE__, 0));
        memset(dirty, 0x5A, size);
        REQUIRE(KMemFree(dirty, name, __LINE__, 0));
        unsigned char* p = static_cast<unsigned char*>(KMemAlloc(size, name, __LINE__, KMEM_ZERO));
        bool allZero = true;
        for (uint32_t i = 0; i < size; ++i) allZero = allZero && p[i] == 0;
        CHECK(allZero);
        CHECK(KMemFree(p, name, __LINE__, 0));
    }
    CHECK(KMemFree(anchor, name, __LINE__, 0));
}

TEST_CASE("65191 bytes are carved in a heap, 65192 get a region with a 12-byte header") {
    static const char name[] = "kmem large";
    unsigned char* inHeap = static_cast<unsigned char*>(KMemAlloc(65191, name, __LINE__, 0));
    unsigned char* region = static_cast<unsigned char*>(KMemAlloc(65192, name, __LINE__, 0));
    KMEMHEAPINFO heap = NewestHeap(name);
    REQUIRE(Heaps(name).size() == 1);

    Header h = HeaderOf(inHeap);
    CHECK((h.flags & 0x04) == 0);
    CHECK(h.size == 65200);
    CHECK(heap.committed == heap.reserved);  // growth stops at the reserve

    RegionHeader r = RegionOf(region);
    CHECK(r.flags == 0x0C);
    CHECK(r.zero == 0);
    CHECK(r.units == 1);
    CHECK(r.signature == heap.signature);
    CHECK(reinterpret_cast<uintptr_t>(region - 12) % 0x10000 == 0);  // no padding without options
    // The stub block in the heap points at the data.
    const unsigned char* stub = reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(r.stub));
    Header s;
    memcpy(&s, stub, sizeof s);
    CHECK(s.flags == 0x04);
    CHECK(s.size == 16);
    CHECK(s.signature == heap.signature);
    uint32_t payload;
    memcpy(&payload, stub + 8, 4);
    CHECK(payload == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(region)));
    CHECK(heap.liveCount == 2);

    memset(region, 1, 65192);  // the whole request is usable
    unsigned char* big = static_cast<unsigned char*>(KMemAlloc(5000000, name, __LINE__, 0));
    CHECK(RegionOf(big).units == (5000000 + 12 + 0xFFFF) / 0x10000);
    memset(big, 2, 5000000);

    CHECK(KMemFree(region, name, __LINE__, 0));
    CHECK(KMemFree(big, name, __LINE__, 0));
    CHECK(NewestHeap(name).liveCount == 1);
    CHECK(KMemFree(inHeap, name, __LINE__, 0));
}

TEST_CASE("a full 64 KB heap is followed by a 128 KB heap for the same name, and both serve releases") {
    static const char name[] = "kmem growth";
    std::vector<void*> blocks;
    while (Heaps(name).size() < 2) blocks.push_back(KMemAlloc(1000, name, __LINE__, 0));
    std::vector<KMEMHEAPINFO> heaps = Heaps(name);
    const KMEMHEAPINFO& newer = heaps[0];
    const KMEMHEAPINFO& older = heaps[1];
    CHECK(older.reserved == 0x10000);
    CHECK(newer.reserved == 0x20000);
    CHECK(newer.granularity == 0x20000 / 8);
    CHECK(newer.committed == 0x20000 / 8);
    CHECK(newer.liveCount == 1);
    CHECK(older.liveCount == blocks.size() - 1);
    CHECK(older.reserved - older.top < 1008);  // full: the next block did not fit

    // Later allocations come from the newer heap; releases go to their own.
    void* later = KMemAlloc(1000, name, __LINE__, 0);
    CHECK(HeaderOf(later).signature == newer.signature);
    CHECK(KMemFree(blocks[0], name, __LINE__, 0));
    CHECK(KMemFree(blocks.back(), name, __LINE__, 0));
    heaps = Heaps(name);
    CHECK(heaps[1].liveCount == blocks.size() - 2);
    CHECK(heaps[0].liveCount == 1);
    CheckHeapShape(heaps[0]);
    CheckHeapShape(heaps[1]);

    // Both become empty; the next allocation by another module sweeps them.
    for (size_t i = 1; i + 1 < blocks.size(); ++i) REQUIRE(KMemFree(blocks[i], name, __LINE__, 0));
    CHECK(KMemFree(later, name, __LINE__, 0));
    CHECK(Heaps(name).size() == 2);
    static const char other[] = "kmem growth other";
    void* elsewhere = KMemAlloc(10, other, __LINE__, 0);
    CHECK(Heaps(name).empty());
    CHECK(KMemFree(elsewhere, other, __LINE__, 0));
}

TEST_CASE("an empty heap is kept while its own module allocates again") {
    static const char name[] = "kmem kept";
    void* p = KMemAlloc(100, name, __LINE__, 0);
    const void* base = NewestHeap(name).base;
    CHECK(KMemFree(p, name, __LINE__, 0));
    p = KMemAlloc(100, name, __LINE__, 0);  // served by the last emptied heap: no sweep
    CHECK(NewestHeap(name).base == base);
    CHECK(KMemFree(p, name, __LINE__, 0));
}

TEST_CASE("releasing the topmost block lowers the top") {
    static const char name[] = "kmem top";
    void* a = KMemAlloc(100, name, __LINE__, 0);
    void* b = KMemAlloc(200, name, __LINE__, 0);
    void* c = KMemAlloc(300, name, __LINE__, 0);
    KMEMHEAPINFO heap = NewestHeap(name);
    uint32_t offsetB = OffsetOf(heap, b), offsetC = OffsetOf(heap, c);
    CHECK(heap.top == offsetC + 312);

    CHECK(KMemFree(c, name, __LINE__, 0));
    CHECK(NewestHeap(name).top == offsetC);
    // A free block below the top merges with the released top block and the
    // top drops below both.
    void* d = KMemAlloc(300, name, __LINE__, 0);
    CHECK(OffsetOf(heap, d) == offsetC);  // the bytes at the top are used again
    CHECK(KMemFree(b, name, __LINE__, 0));
    CHECK(NewestHeap(name).top == offsetC + 312);
    CHECK(KMemFree(d, name, __LINE__, 0));
    heap = NewestHeap(name);
    CHECK(heap.top == offsetB);
    std::vector<KMEMBLOCKINFO> blocks = Blocks(heap);
    REQUIRE(blocks.size() == 1);  // only a is left below the top
    CHECK(blocks[0].listIndex == -1);
    CHECK(KMemFree(a, name, __LINE__, 0));
}

TEST_CASE("up to four releases are merged into the list at once; later ones wait for the rebuild") {
    static const char name[] = "kmem sorted inserts";
    void* p[12];
    for (void*& q : p) q = KMemAlloc(56, name, __LINE__, 0);  // 64-byte blocks
    KMEMHEAPINFO heap = NewestHeap(name);
    uint32_t offset[12];
    for (int i = 0; i < 12; ++i) offset[i] = OffsetOf(heap, p[i]);

    // Four releases: 1 and 3 alone, then 2 joins them, then 5 alone.
    for (int i : {1, 3, 2, 5}) REQUIRE(KMemFree(p[i], name, __LINE__, 0));
    std::vector<KMEMBLOCKINFO> blocks = Blocks(NewestHeap(name));
    const KMEMBLOCKINFO* merged = BlockAt(blocks, offset[1]);
    REQUIRE(merged);
    CHECK(merged->size == 3 * 64);
    CHECK(merged->listIndex == 0);
    CHECK(BlockAt(blocks, offset[5])->listIndex == 1);
    CHECK(NewestHeap(name).sortedInserts == 0);

    // The fifth and sixth release only mark their blocks.
    REQUIRE(KMemFree(p[7], name, __LINE__, 0));
    REQUIRE(KMemFree(p[8], name, __LINE__, 0));
    blocks = Blocks(NewestHeap(name));
    CHECK((BlockAt(blocks, offset[7])->flags & 0x02) != 0);
    CHECK(BlockAt(blocks, offset[7])->listIndex == -1);
    CHECK(BlockAt(blocks, offset[8])->listIndex == -1);

    // The next allocation rebuilds the list, merging 7 and 8, then carves
    // best fit: the 128 bytes of 7+8 fit a 120-byte block exactly.
    void* q = KMemAlloc(112, name, __LINE__, 0);
    CHECK(OffsetOf(heap, q) == offset[7]);
    CHECK(HeaderOf(q).size == 128);
    CHECK(HeaderOf(q).slack == 8);  // 128 - 8 - 112, a remainder below 16 stays
    heap = NewestHeap(name);
    CHECK(heap.sortedInserts == 4);
    CheckHeapShape(heap);

    for (int i : {0, 4, 6, 9, 10, 11}) REQUIRE(KMemFree(p[i], name, __LINE__, 0));
    CHECK(KMemFree(q, name, __LINE__, 0));
}

TEST_CASE("best fit takes the smallest block that fits and splits off remainders of 16 or more") {
    static const char name[] = "kmem best fit";
    // Free blocks of 64, 40 and 200 bytes, kept apart by live blocks.
    void* a = KMemAlloc(56, name, __LINE__, 0);
    void* sep1 = KMemAlloc(8, name, __LINE__, 0);
    void* b = KMemAlloc(32, name, __LINE__, 0);
    void* sep2 = KMemAlloc(8, name, __LINE__, 0);
    void* c = KMemAlloc(192, name, __LINE__, 0);
    void* sep3 = KMemAlloc(8, name, __LINE__, 0);
    KMEMHEAPINFO heap = NewestHeap(name);
    uint32_t offA = OffsetOf(heap, a), offB = OffsetOf(heap, b), offC = OffsetOf(heap, c);
    for (void* q : {a, b, c}) REQUIRE(KMemFree(q, name, __LINE__, 0));

    void* exact = KMemAlloc(30, name, __LINE__, 0);  // needs 40
    CHECK(OffsetOf(heap, exact) == offB);
    CHECK(HeaderOf(exact).slack == 2);

    void* split = KMemAlloc(40, name, __LINE__, 0);  // needs 48: the 64 leaves 16
    CHECK(OffsetOf(heap, split) == offA);
    CHECK(HeaderOf(split).size == 48);
    std::vector<KMEMBLOCKINFO> blocks = Blocks(NewestHeap(name));
    const KMEMBLOCKINFO* rest = BlockAt(blocks, offA + 48);
    REQUIRE(rest);
    CHECK(rest->size == 16);
    CHECK(rest->listIndex == 0);  // the remainder took the block's place in the list

    void* slack = KMemAlloc(180, name, __LINE__, 0);  // needs 192: the 200 leaves 8
    CHECK(OffsetOf(heap, slack) == offC);
    CHECK(HeaderOf(slack).size == 200);
    CHECK(HeaderOf(slack).slack == 12);
    CheckHeapShape(NewestHeap(name));
    for (void* q : {exact, split, slack, sep1, sep2, sep3}) CHECK(KMemFree(q, name, __LINE__, 0));
}

TEST_CASE("mixed sizes leave no two adjacent free blocks after the next allocation's rebuild") {
    static const char name[] = "kmem mixed";
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    std::vector<void*> live;
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 300; ++i) live.push_back(KMemAlloc(1 + next() % 700, name, __LINE__, 0));
        for (size_t i = 0; i < live.size();) {  // release about half, in address-scattered order
            if (next() % 2) {
                REQUIRE(KMemFree(live[i], name, __LINE__, 0));
                live[i] = live.back();
                live.pop_back();
            } else {
                ++i;
            }
        }
        void* probe = KMemAlloc(1 + next() % 700, name, __LINE__, 0);  // rebuilds the list
        live.push_back(probe);
        for (const KMEMHEAPINFO& heap : Heaps(name)) {
            CAPTURE(round);
            CheckHeapShape(heap);
            if (heap.base != NewestHeap(name).base) continue;
            std::vector<KMEMBLOCKINFO> blocks = Blocks(heap);
            for (size_t i = 0; i < blocks.size(); ++i) {
                if (!(blocks[i].flags & 0x02)) continue;
                CHECK(blocks[i].listIndex >= 0);  // every free block is listed
                if (i + 1 < blocks.size() && (blocks[i + 1].flags & 0x02))
                    CHECK(blocks[i].size + blocks[i + 1].size > 0xFFFF);
            }
        }
    }
    for (void* p : live) REQUIRE(KMemFree(p, name, __LINE__, 0));
}

TEST_CASE("running out of memory is reported with the allocating place and ends the process") {
    struct Case { const char* name; int line; const char* where; int kind; const char* shown; };
    static const char module[] = "kmem fatal";
    static const char record[] = ".?AUTESTREC@@";
    static const char unnamed[] = "";
    const Case cases[] = {
        {module, 77, module, 77, "File:\tkmem fatal\nLine:\t77\n"},
        {record, KERR_WHERE_OBJECT, record, KERR_WHERE_OBJECT, "Object:\tTESTREC\n"},
        {unnamed, 5, "KMemHeapAlloc()", KERR_WHERE_FUNCTION, "Function:\tKMemHeapAlloc()\n"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.where);
        CaptureReports reports;
        bool reported = false;
        try {
            KMemAlloc(0x80000000u, c.name, c.line, 0);
        } catch (const ReportUnwind& u) {
            reported = true;
            CHECK(u.report.code == 8);
            CHECK(u.report.where == c.where);
            CHECK(u.report.lineOrKind == c.kind);
            CHECK_FALSE(u.report.askToContinue);
            CHECK(u.report.exitCode == 1);
            CHECK(u.report.text.find(c.shown) != std::string::npos);
        }
        CHECK(reported);
    }
    // No bucket lock was left behind.
    void* p = KMemAlloc(10, module, __LINE__, 0);
    CHECK(KMemFree(p, module, __LINE__, 0));
}

// "Debug Memory": fills, guard words and release reports.

CHILD_BODY(DebugMemoryFillsAndGuards) {
    static const char name[] = "kmem debug";
    REQUIRE(KMemOptionDebug());
    REQUIRE_FALSE(KMemOptionProtect());
    CaptureReports reports(CaptureReports::Continue);

    for (uint32_t size : {1u, 10u, 100u, 70000u}) {
        CAPTURE(size);
        unsigned char* p = static_cast<unsigned char*>(KMemAlloc(size, name, __LINE__, 0));
        bool filled = true;
        for (uint32_t i = 0; i < size; ++i) filled = filled && p[i] == 0xEE;
        CHECK(filled);
        unsigned char* z = static_cast<unsigned char*>(KMemAlloc(size, name, __LINE__, KMEM_ZERO));
        bool zero = true;
        for (uint32_t i = 0; i < size; ++i) zero = zero && z[i] == 0;
        CHECK(zero);
        CHECK(KMemFree(z, name, __LINE__, 0));
        CHECK(KMemFree(p, name, __LINE__, 0));
    }

    // Ordinary blocks carry the guard word 0x12B1 behind the request.
    unsigned char* g = static_cast<unsigned char*>(KMemAlloc(10, name, __LINE__, 0));
    Header h = HeaderOf(g);
    CHECK(h.flags == 0x01);
    CHECK(h.size == 24);
    CHECK(h.slack == 4);  // 24 - 8 - 10 - 2
    CHECK(g[10] == 0xB1);
    CHECK(g[11] == 0x12);

    // A large block has no guard; its data ends within 3 bytes of a page end.
    unsigned char* large = static_cast<unsigned char*>(KMemAlloc(70001, name, __LINE__, 0));
    uintptr_t end = reinterpret_cast<uintptr_t>(large) + 70001;
    CHECK(reinterpret_cast<uintptr_t>(large) % 4 == 0);
    CHECK((0x1000 - end % 0x1000) % 0x1000 < 4);
    CHECK(KMemFree(large, name, __LINE__, 0));

    // Released blocks read as 0xDD (past the list link in the first word).
    unsigned char* before = static_cast<unsigned char*>(KMemAlloc(16, name, __LINE__, 0));
    unsigned char* freed = static_cast<unsigned char*>(KMemAlloc(64, name, __LINE__, 0));
    unsigned char* after = static_cast<unsigned char*>(KMemAlloc(16, name, __LINE__, 0));
    memset(freed, 0x11, 64);
    CHECK(KMemFree(freed, name, __LINE__, 0));
    bool released = true;
    for (int i = 4; i < 64; ++i) released = released && freed[i] == 0xDD;
    CHECK(released);
    CHECK(reports.count() == 0);
    for (unsigned char* q : {before, after, g}) CHECK(KMemFree(q, name, __LINE__, 0));
}

CHILD_BODY(DebugMemoryReports) {
    static const char name[] = "kmem debug reports";
    REQUIRE(KMemOptionDebug());
    CaptureReports reports(CaptureReports::Continue);

    // One byte past the request damages the guard: reported, still released.
    unsigned char* p = static_cast<unsigned char*>(KMemAlloc(10, name, __LINE__, 0));
    unsigned char* keep = static_cast<unsigned char*>(KMemAlloc(10, name, __LINE__, 0));
    p[10] = 0;
    KErrSetCode(0);
    CHECK(KMemFree(p, "caller.cpp", 321, 0));
    CHECK(KErrGetCode() == 0x8510007Bu);
    REQUIRE(reports.count() == 1);
    CHECK(reports.last().code == 0x8510007Bu);
    CHECK(reports.last().where == "caller.cpp");
    CHECK(reports.last().lineOrKind == 321);
    CHECK(reports.last().askToContinue);
    CHECK(reports.last().exitCode == 1);
    CHECK(NewestHeap(name).liveCount == 1);
    CHECK((HeaderOf(p).flags & 0x02) != 0);

    // Refusals: each reported with the caller's place, each returns false.
    uint32_t foreign[4] = {};
    struct Case { const char* what; void* pointer; uint32_t code; };
    const Case cases[] = {
        {"null", nullptr, 0x85100081u},
        {"twice", p, 0x8510007Au},
        {"foreign", &foreign[2], 0x8510007Cu},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        int before = reports.count();
        CHECK_FALSE(KMemFree(c.pointer, "caller.cpp", 400, 0));
        CHECK(KErrGetCode() == c.code);
        REQUIRE(reports.count() == before + 1);
        CHECK(reports.last().code == c.code);
        CHECK(reports.last().lineOrKind == 400);
        CHECK(reports.last().askToContinue);
    }
    CHECK(KMemFree(keep, name, __LINE__, 0));
}

TEST_CASE("\"Debug Memory\" fills new blocks with 0xEE and released ones with 0xDD and guards them") {
    ChildResult r = RunChild("DebugMemoryFillsAndGuards", CHILD_DEBUG_MEMORY);
    INFO(r.output);
    CHECK(r.status == 0);
}

TEST_CASE("\"Debug Memory\" reports refused releases and damaged guards") {
    ChildResult r = RunChild("DebugMemoryReports", CHILD_DEBUG_MEMORY);
    INFO(r.output);
    CHECK(r.status == 0);
}

// "Protect Memory": every block ends at a page end before uncommitted memory.

CHILD_BODY(ProtectMemoryFault) {
    static const char name[] = "kmem protect";
    REQUIRE(KMemOptionProtect());
    uint32_t size = static_cast<uint32_t>(strtoul(ChildArgument(), nullptr, 10));
    volatile unsigned char* p = static_cast<unsigned char*>(KMemAlloc(size, name, __LINE__, 0));
    CHECK((reinterpret_cast<uintptr_t>(p) + size) % KOsPageSize() == 0);
    p[0] = 1;
    p[size - 1] = 2;
    CHECK(p[size - 1] == 2);
    ExitOnFaultAt(const_cast<unsigned char*>(p + size), 77);
    unsigned char behind = p[size];
    FAIL("reading behind the block did not fault, read ", static_cast<int>(behind));
}

CHILD_BODY(ProtectMemoryReleases) {
    static const char name[] = "kmem protect releases";
    REQUIRE(KMemOptionProtect());
    std::vector<void*> blocks;
    for (uint32_t size = 1; size < 20000; size = size * 3 + 1) {
        unsigned char* p = static_cast<unsigned char*>(KMemAlloc(size, name, __LINE__, KMEM_ZERO));
        CHECK(RegionOf(p).flags == 0x0C);
        CHECK(p[size - 1] == 0);
        blocks.push_back(p);
    }
    CHECK(NewestHeap(name).liveCount == blocks.size());
    for (void* p : blocks) CHECK(KMemFree(p, name, __LINE__, 0));
    CHECK(Heaps(name).size() == 1);
    CHECK(NewestHeap(name).liveCount == 0);
}

TEST_CASE("with \"Protect Memory\" reading the first byte behind any block faults") {
    for (const char* size : {"1", "13", "4096", "65191", "100000"}) {
        CAPTURE(size);
        ChildResult r = RunChild("ProtectMemoryFault", CHILD_PROTECT_MEMORY, size);
        INFO(r.output);
        CHECK(r.status == 77);
    }
}

TEST_CASE("with \"Protect Memory\" the regions of all sizes are released") {
    ChildResult r = RunChild("ProtectMemoryReleases", CHILD_PROTECT_MEMORY);
    INFO(r.output);
    CHECK(r.status == 0);
}

// The free-list index must make exactly the choices of the plain walk over
// the list. A long random run with the cross-check on: mixed sizes up to the
// largest heap block (so merges reach the 0xFFFF limit), bursts of up to
// eight releases (so the sorted-insert counter reaches 0 and the list is
// rebuilt) and enough live bytes that the heap is followed by larger ones.
TEST_CASE("the free-list index takes the same blocks and places as the walk over the list") {
    static const char name[] = "kmem index cross-check";
    uint32_t seed = 2026;
    auto next = [&seed]() {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    auto randomSize = [&]() -> uint32_t {
        uint32_t kind = next() % 100;
        if (kind < 70) return 1 + next() % 300;
        if (kind < 90) return 300 + next() % 3700;
        if (kind < 98) return 4000 + next() % 26000;
        return 30000 + next() % (65191 - 30000 + 1);
    };
    struct Live {
        void* p;
        uint32_t size;
    };
    std::vector<Live> live;
    uint32_t liveBytes = 0, rebuilds = 0, atLimit = 0, mostHeaps = 0;
    KMemCrossCheck(true);
    for (int op = 0; op < 12000; ++op) {
        CAPTURE(op);
        bool allocate = live.empty() || (liveBytes < 1500000 && next() % 8 != 0);
        if (allocate) {
            if (op > 0 && NewestHeap(name).sortedInserts == 0) ++rebuilds;
            uint32_t size = randomSize();
            live.push_back({KMemAlloc(size, name, __LINE__, 0), size});
            liveBytes += size;
        } else {
            for (uint32_t burst = 1 + next() % 8; burst && !live.empty(); --burst) {
                size_t i = next() % live.size();
                REQUIRE(KMemFree(live[i].p, name, __LINE__, 0));
                liveBytes -= live[i].size;
                live[i] = live.back();
                live.pop_back();
            }
        }
        uint32_t failures = 0;
        uint32_t checks = KMemCrossChecks(&failures);
        REQUIRE(checks > 0);
        REQUIRE(failures == 0);
        if (op % 50 == 0) {
            std::vector<KMEMHEAPINFO> heaps = Heaps(name);
            if (heaps.size() > mostHeaps) mostHeaps = static_cast<uint32_t>(heaps.size());
            for (const KMEMHEAPINFO& heap : heaps) {
                CheckHeapShape(heap);
                std::vector<KMEMBLOCKINFO> blocks = Blocks(heap);
                for (size_t i = 0; i + 1 < blocks.size(); ++i)
                    if (blocks[i].listIndex >= 0 && blocks[i + 1].listIndex >= 0 &&
                        blocks[i].size + blocks[i + 1].size > 0xFFFF)
                        ++atLimit;
            }
        }
    }
    for (const Live& l : live) REQUIRE(KMemFree(l.p, name, __LINE__, 0));
    uint32_t failures = 0;
    KMemCrossChecks(&failures);
    KMemCrossCheck(false);
    CHECK(failures == 0);
    // The run went through the cases that matter.
    CHECK(rebuilds > 0);
    CHECK(atLimit > 0);  // neighbouring listed blocks kept apart by the size limit
    CHECK(mostHeaps >= 3);
}

// Thousands of blocks of one size released in random order, with an
// allocation of another size between releases, then the rest in bursts: the
// size class grows to thousands of blocks over about a hundred chunks and
// shrinks back, while the cross-check compares every choice and the whole
// index after every step.
TEST_CASE("a size class of thousands of blocks is entered in place through its chunks") {
    static const char name[] = "kmem large class";
    const uint32_t n = 3000;
    std::vector<void*> blocks(n), extra;
    for (void*& p : blocks) p = KMemAlloc(24, name, __LINE__, 0);  // blocks of 32
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    uint32_t seed = 31337;
    for (uint32_t i = n - 1; i > 0; --i) {
        seed = seed * 1103515245u + 12345u;
        std::swap(order[i], order[(seed >> 8) % (i + 1)]);
    }
    KMemCrossCheck(true);
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t i = order[k];
        CAPTURE(k);
        REQUIRE(KMemFree(blocks[i], name, __LINE__, 0));
        blocks[i] = nullptr;
        if (k < n / 2) {
            extra.push_back(KMemAlloc(40, name, __LINE__, 0));
        } else if (k % 7 == 0) {  // then bursts of seven releases between allocations
            extra.push_back(KMemAlloc(8 + k % 3 * 16, name, __LINE__, 0));
        }
        uint32_t failures = 0;
        REQUIRE(KMemCrossChecks(&failures) > 0);
        REQUIRE(failures == 0);
    }
    for (void* p : extra) REQUIRE(KMemFree(p, name, __LINE__, 0));
    uint32_t failures = 0;
    KMemCrossChecks(&failures);
    KMemCrossCheck(false);
    CHECK(failures == 0);
}

// A class's members are found through a mask per chunk and the chunk marks
// above it: when the head leaves, the next head may lie in the same chunk,
// the next one, or chunks whose marks share no word (or no summary word)
// with the head's. For 24-byte blocks (requests of 16) chunks are 512 bytes,
// a word of chunk marks covers 16 KB, a summary word 512 KB. A position
// (256 bytes for blocks of 256 to 511) may also hold the start of a smaller
// listed block before the class's member; the member is the one that starts
// last in it.
TEST_CASE("the next block of a class is found wherever it lies after the head") {
    struct Case {
        const char* name;
        uint32_t request;
        uint32_t gap;       // live bytes between the two free blocks
        bool sharePosition; // a free 16-byte block and a live one start the second's position
    };
    const Case cases[] = {
        {"kmem heads same chunk", 16, 64, false},          {"kmem heads next chunk", 16, 1000, false},
        {"kmem heads far chunk", 16, 40000, false},        {"kmem heads far summary", 16, 700000, false},
        {"kmem heads shared position", 300, 1000, true},
    };
    for (const Case& c : cases) {
        INFO(c.name);
        // Live fillers until the newest heap has room for the whole case.
        std::vector<void*> live;
        do {
            live.push_back(KMemAlloc(60000, c.name, __LINE__, 0));
        } while (NewestHeap(c.name).reserved < 0x200000 || NewestHeap(c.name).top > 0x20000);
        KMemCrossCheck(true);
        void* first = KMemAlloc(c.request, c.name, __LINE__, 0);
        for (uint32_t left = c.gap; left >= 8;) {
            uint32_t size = left > 60000 ? 60000 : left;
            live.push_back(KMemAlloc(size, c.name, __LINE__, 0));
            left -= size;
        }
        void* small = nullptr;
        if (c.sharePosition) {
            // Up to a 256-byte boundary from the first block, in blocks of 16 and 24.
            for (;;) {
                KMEMHEAPINFO h = NewestHeap(c.name);
                uint32_t mod = (h.top - h.first) % 256;
                if (mod == 0) break;
                live.push_back(KMemAlloc(mod % 16 == 8 ? 16 : 8, c.name, __LINE__, 0));
            }
            small = KMemAlloc(8, c.name, __LINE__, 0);
            live.push_back(KMemAlloc(8, c.name, __LINE__, 0));
        }
        void* second = KMemAlloc(c.request, c.name, __LINE__, 0);
        live.push_back(KMemAlloc(16, c.name, __LINE__, 0));  // keeps the second from the top
        KMEMHEAPINFO heap = NewestHeap(c.name);
        REQUIRE(OffsetOf(heap, first) < OffsetOf(heap, second));
        REQUIRE(OffsetOf(heap, second) < heap.top);
        if (small) {
            REQUIRE((OffsetOf(heap, small) - heap.first) / 256 == (OffsetOf(heap, second) - heap.first) / 256);
            REQUIRE(KMemFree(small, c.name, __LINE__, 0));
        }
        REQUIRE(KMemFree(first, c.name, __LINE__, 0));
        REQUIRE(KMemFree(second, c.name, __LINE__, 0));
        CHECK(KMemAlloc(c.request, c.name, __LINE__, 0) == first);
        CHECK(KMemAlloc(c.request, c.name, __LINE__, 0) == second);
        uint32_t failures = 0;
        CHECK(KMemCrossChecks(&failures) > 0);
        KMemCrossCheck(false);
        CHECK(failures == 0);
        for (void* p : live) REQUIRE(KMemFree(p, c.name, __LINE__, 0));
        REQUIRE(KMemFree(first, c.name, __LINE__, 0));
        REQUIRE(KMemFree(second, c.name, __LINE__, 0));
    }
}

// A plain model of the placement rules, step by step as they are stated:
// heaps of one name newest first, the free list as a sorted set walked in
// address order, sorted inserts merging with their listed neighbours while
// the counter lasts, the rebuild as a walk over every block, best fit by a
// walk, the top, new heaps with twice the reserve, and the sweep of empty
// heaps. It knows nothing of the index. A random run compares every address
// the memory manager hands out, and regularly every block of every heap,
// with the model.
namespace {

struct ModelBlock {
    uint32_t size;
    bool free;
};

struct ModelHeap {
    const uint8_t* base;
    uint32_t reserved, first, top, live;
    int32_t sortedInserts;
    std::map<uint32_t, ModelBlock> blocks;  // by offset from the base, below the top
    std::set<uint32_t> list;                // offsets of the listed blocks
};

class Model {
public:
    explicit Model(const char* name) : name_(name) {}

    // The address the allocation of `size` must have returned. Creates model
    // heaps where the memory manager must have created heaps, asking
    // newestBase for their address (the operating system picks it).
    template <class F>
    const uint8_t* Allocate(uint32_t size, bool* newHeap, F newestBase) {
        *newHeap = false;
        bool large = size > 65191;
        uint32_t needed = ((large ? 4 : size) + 8 + 7) / 8 * 8;
        if (needed < 16) needed = 16;
        if (heaps_.empty()) {
            NewHeap(0x10000, newestBase());
            *newHeap = true;
        }
        ModelHeap* heap = &heaps_.front();
        if (!heap->list.empty() && heap->sortedInserts == 0) Rebuild(*heap);
        heap->sortedInserts = 4;
        uint32_t offset = 0;
        bool found = false;
        uint32_t bestRemainder = 0xFFFFFFFF;
        for (uint32_t o : heap->list) {
            uint32_t s = heap->blocks[o].size;
            if (s < needed || s - needed >= bestRemainder) continue;
            offset = o;
            found = true;
            bestRemainder = s - needed;
            if (bestRemainder < 16) break;
        }
        if (found) {
            heap->list.erase(offset);
            if (bestRemainder >= 16) {
                heap->blocks[offset + needed] = {bestRemainder, true};
                heap->list.insert(offset + needed);
                heap->blocks[offset].size = needed;
            }
        } else {
            if (needed > heap->reserved - heap->top) {
                uint32_t reserve = heap->reserved < 0x10000000 ? heap->reserved * 2 : heap->reserved;
                NewHeap(reserve, newestBase());
                *newHeap = true;
                heap = &heaps_.front();
            }
            offset = heap->top;
            heap->blocks[offset] = {needed, false};
            heap->top += needed;
        }
        heap->blocks[offset].free = false;
        ++heap->live;
        if (sweepDue_ && heap->base != lastEmptied_) Sweep();
        return heap->base + offset + 8;
    }

    void Release(const void* user) {
        const uint8_t* p = static_cast<const uint8_t*>(user);
        ModelHeap* heap = nullptr;
        for (ModelHeap& h : heaps_)
            if (p > h.base && p < h.base + h.reserved) heap = &h;
        REQUIRE(heap);
        uint32_t offset = static_cast<uint32_t>(p - 8 - heap->base);
        REQUIRE(heap->blocks.count(offset));
        heap->blocks[offset].free = true;
        --heap->live;
        if (heap->sortedInserts > 0) {
            --heap->sortedInserts;
            Insert(*heap, offset);
        }
        if (heap->live == 0) {
            lastEmptied_ = heap->base;
            sweepDue_ = true;
        }
    }

    const std::deque<ModelHeap>& Heaps() const { return heaps_; }

private:
    void NewHeap(uint32_t reserve, const void* base) {
        ModelHeap h;
        h.base = static_cast<const uint8_t*>(base);
        h.reserved = reserve;
        h.first = static_cast<uint32_t>((52 + strlen(name_) + 1 + 3) / 4 * 4);
        h.top = h.first;
        h.live = 0;
        h.sortedInserts = 4;
        heaps_.push_front(h);
    }

    // The listed neighbours merge while the merged size fits; a block that
    // ends at the top lowers it, and so does every listed block that then
    // ends at the new top.
    void Insert(ModelHeap& heap, uint32_t offset) {
        uint32_t size = heap.blocks[offset].size;
        auto after = heap.list.lower_bound(offset);
        if (after != heap.list.end() && *after == offset + size && size + heap.blocks[*after].size <= 0xFFFF) {
            size += heap.blocks[*after].size;
            heap.blocks.erase(*after);
            heap.list.erase(after);
        }
        auto below = heap.list.lower_bound(offset);
        if (below != heap.list.begin()) {
            --below;
            uint32_t b = *below;
            if (b + heap.blocks[b].size == offset && heap.blocks[b].size + size <= 0xFFFF) {
                heap.blocks.erase(offset);
                heap.list.erase(b);
                offset = b;
                size += heap.blocks[b].size;
            }
        }
        heap.blocks[offset] = {size, true};
        if (offset + size != heap.top) {
            heap.list.insert(offset);
            return;
        }
        heap.blocks.erase(offset);
        heap.top = offset;
        while (!heap.list.empty()) {
            uint32_t last = *heap.list.rbegin();
            if (last + heap.blocks[last].size != heap.top) break;
            heap.list.erase(last);
            heap.blocks.erase(last);
            heap.top = last;
        }
    }

    // Every block from the first to the top: free neighbours merge while the
    // merged size fits; a run at the very end lowers the top.
    void Rebuild(ModelHeap& heap) {
        std::map<uint32_t, ModelBlock> blocks;
        std::set<uint32_t> list;
        uint32_t run = 0, runSize = 0;
        bool inRun = false;
        for (const auto& b : heap.blocks) {
            if (b.second.free && inRun && runSize + b.second.size <= 0xFFFF) {
                runSize += b.second.size;
                continue;
            }
            if (inRun) {
                blocks[run] = {runSize, true};
                list.insert(run);
            }
            inRun = b.second.free;
            if (inRun) {
                run = b.first;
                runSize = b.second.size;
            } else {
                blocks[b.first] = b.second;
            }
        }
        if (inRun && run + runSize == heap.top) {
            heap.top = run;
        } else if (inRun) {
            blocks[run] = {runSize, true};
            list.insert(run);
        }
        heap.blocks.swap(blocks);
        heap.list.swap(list);
    }

    void Sweep() {
        sweepDue_ = false;
        for (auto h = heaps_.begin(); h != heaps_.end();) {
            if (h->live == 0) {
                if (h->base == lastEmptied_) lastEmptied_ = nullptr;
                h = heaps_.erase(h);
            } else {
                ++h;
            }
        }
    }

    const char* name_;
    std::deque<ModelHeap> heaps_;  // newest first
    bool sweepDue_ = false;
    const uint8_t* lastEmptied_ = nullptr;
};

// Every heap of the name, block by block, against the model.
void CompareWithModel(const char* name, const Model& model) {
    std::vector<KMEMHEAPINFO> heaps = Heaps(name);
    REQUIRE(heaps.size() == model.Heaps().size());
    for (size_t h = 0; h < heaps.size(); ++h) {
        const ModelHeap& m = model.Heaps()[h];
        CAPTURE(h);
        REQUIRE(heaps[h].base == m.base);
        REQUIRE(heaps[h].top == m.top);
        REQUIRE(heaps[h].first == m.first);
        REQUIRE(heaps[h].liveCount == m.live);
        REQUIRE(heaps[h].sortedInserts == m.sortedInserts);
        REQUIRE(heaps[h].reserved == m.reserved);
        std::vector<KMEMBLOCKINFO> blocks = Blocks(heaps[h]);
        REQUIRE(blocks.size() == m.blocks.size());
        // The first block that differs, if any (one check per heap: there
        // are thousands of blocks).
        size_t i = 0;
        int32_t index = 0;
        for (const auto& b : m.blocks) {
            const KMEMBLOCKINFO& real = blocks[i];
            bool listed = m.list.count(b.first) != 0;
            if (real.offset != b.first || real.size != b.second.size || ((real.flags & 0x02) != 0) != b.second.free ||
                real.listIndex != (listed ? index : -1))
                break;
            index += listed;
            ++i;
        }
        CAPTURE(i);
        CHECK(i == blocks.size());
    }
}

}  // namespace

// Random runs of allocations and releases against the model: live bytes
// swing between nothing and about 1.5 MB, so that heaps are followed by
// larger ones and swept again; sizes reach the largest heap block (merges
// meet the 0xFFFF limit) and beyond (stubs of large regions); releases come
// in bursts of up to eight, so the counter runs out and the list is rebuilt.
TEST_CASE("every block goes where the plain rules put it") {
    // A name per run: the heaps a run leaves empty are swept later. The last
    // run asks for a few small sizes only, so that size classes of hundreds
    // of blocks form.
    static const char names[4][16] = {"kmem model 1", "kmem model 2", "kmem model 3", "kmem model 4"};
    const uint32_t seeds[4] = {7u, 2027u, 99991u, 4242u};
    for (int run = 0; run < 4; ++run) {
        const char* name = names[run];
        uint32_t seed = seeds[run];
        CAPTURE(run);
        Model model(name);
        auto next = [&seed]() {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            return seed;
        };
        auto randomSize = [&]() -> uint32_t {
            if (run == 3) return 24 + next() % 3 * 16;
            uint32_t kind = next() % 1000;
            if (kind < 600) return 1 + next() % 120;
            if (kind < 850) return 120 + next() % 900;
            if (kind < 950) return 1000 + next() % 9000;
            if (kind < 995) return 10000 + next() % (65191 - 10000 + 1);
            return 65192 + next() % 100000;
        };
        struct Live {
            void* p;
            uint32_t size;
        };
        std::vector<Live> live;
        // And in one run the index, with its own comparisons after every step
        // (they walk every block and class, so not in all).
        KMemCrossCheck(run == 2);
        uint32_t liveBytes = 0, target = 0, newHeaps = 0, rebuilds = 0, sweeps = 0, liveMost = 0;
        for (int op = 0; op < (run == 3 ? 24000 : 8000); ++op) {
            CAPTURE(op);
            // Every third phase releases down to nothing, so that heaps empty.
            uint32_t phase = run == 3 ? 4000 : 1000;
            if (op % phase == 0) target = (op / phase) % 3 == 2 ? 0 : next() % (run == 3 ? 400000 : 1500000);
            bool allocate = live.empty() || (liveBytes < target ? next() % (run == 3 ? 32 : 8) != 0 : next() % 4 == 0);
            if (allocate) {
                uint32_t size = randomSize();
                liveMost = liveBytes > liveMost ? liveBytes : liveMost;
                if (!model.Heaps().empty() && !model.Heaps().front().list.empty() &&
                    model.Heaps().front().sortedInserts == 0)
                    ++rebuilds;
                size_t heapsBefore = model.Heaps().size();
                bool newHeap = false;
                void* p = KMemAlloc(size, name, __LINE__, 0);
                const uint8_t* expected = model.Allocate(size, &newHeap, [&]() { return NewestHeap(name).base; });
                if (newHeap) ++newHeaps;
                if (model.Heaps().size() < heapsBefore + (newHeap ? 1 : 0)) ++sweeps;
                if (size <= 65191) {
                    REQUIRE(static_cast<const void*>(expected) == p);
                } else {  // the stub is where the model puts the block
                    RegionHeader r = RegionOf(p);
                    REQUIRE(r.stub + 8 == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(expected)));
                }
                live.push_back({p, size});
                liveBytes += size;
            } else {
                for (uint32_t burst = 1 + next() % 8; burst && !live.empty(); --burst) {
                    size_t i = next() % live.size();
                    const void* block = live[i].p;
                    if (live[i].size > 65191)
                        block = reinterpret_cast<const void*>(static_cast<uintptr_t>(RegionOf(live[i].p).stub + 8));
                    model.Release(block);
                    REQUIRE(KMemFree(live[i].p, name, __LINE__, 0));
                    liveBytes -= live[i].size;
                    live[i] = live.back();
                    live.pop_back();
                }
            }
            uint32_t failures = 0;
            KMemCrossChecks(&failures);
            REQUIRE(failures == 0);
            if (op % (run == 3 ? 32 : 4) == 0) CompareWithModel(name, model);
        }
        CompareWithModel(name, model);
        for (const Live& l : live) REQUIRE(KMemFree(l.p, name, __LINE__, 0));
        KMemCrossCheck(false);
        // The runs went through the cases that matter.
        CAPTURE(liveMost);
        CHECK(newHeaps >= 3);
        CHECK(rebuilds > 0);
        CHECK(sweeps > 0);
    }
}

// Blocks of one size enter their size class before its lowest, after its
// highest and between, and leave it from the
// front, the middle and the end (taken by best fit, merged away by a
// neighbour's release); best fit always takes the class's lowest block.
// With the cross-check on, the index is compared with the list after every
// step.
TEST_CASE("a size class keeps its blocks in address order wherever they enter and leave") {
    static const char name[] = "kmem class order";
    const int n = 12;
    void* a[n];
    void* sep[n];
    for (int i = 0; i < n; ++i) {
        a[i] = KMemAlloc(40, name, __LINE__, 0);   // blocks of 48
        sep[i] = KMemAlloc(8, name, __LINE__, 0);  // live blocks of 16 between them
    }
    void* guard = KMemAlloc(8, name, __LINE__, 0);  // keeps the last pair off the top
    std::vector<void*> fillers;
    KMemCrossCheck(true);
    // First alone, then after the highest, before the lowest, after the
    // highest, near the lowest end, near the highest end, and so on.
    for (int i : {5, 6, 0, 11, 3, 8, 2, 9, 1, 10, 4, 7}) {
        CAPTURE(i);
        REQUIRE(KMemFree(a[i], name, __LINE__, 0));
        // An allocation no free block fits comes from the top and starts the
        // next release's sorted insert afresh.
        fillers.push_back(KMemAlloc(1000, name, __LINE__, 0));
    }
    // Merged away from the middle and from the end of the class: each
    // separator joins the blocks on either side into one of 112 bytes.
    REQUIRE(KMemFree(sep[3], name, __LINE__, 0));
    REQUIRE(KMemFree(sep[10], name, __LINE__, 0));
    std::vector<void*> taken;
    for (int i : {0, 1, 2, 5, 6, 7, 8, 9}) {
        CAPTURE(i);
        void* p = KMemAlloc(40, name, __LINE__, 0);
        CHECK(p == a[i]);
        taken.push_back(p);
    }
    // Class 48 is empty now: the lowest of the two merged blocks is split.
    void* p = KMemAlloc(40, name, __LINE__, 0);
    CHECK(p == a[3]);
    taken.push_back(p);
    p = KMemAlloc(56, name, __LINE__, 0);  // 64: the remainder of that split
    CHECK(p == static_cast<uint8_t*>(a[3]) + 48);
    taken.push_back(p);
    uint32_t failures = 0;
    CHECK(KMemCrossChecks(&failures) > 0);
    CHECK(failures == 0);
    CheckHeapShape(NewestHeap(name));
    KMemCrossCheck(false);
    for (void* q : taken) CHECK(KMemFree(q, name, __LINE__, 0));
    for (void* q : fillers) CHECK(KMemFree(q, name, __LINE__, 0));
    for (int i : {0, 1, 2, 4, 5, 6, 7, 8, 9, 11}) CHECK(KMemFree(sep[i], name, __LINE__, 0));
    CHECK(KMemFree(guard, name, __LINE__, 0));  // a[10] with a[11] is still the one free block
}
