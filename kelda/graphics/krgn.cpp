// Regions: the handle table and the rectangle algebra.
//
// A region is a list of entries (rectangle, caller value, sequence number,
// mark word). Unions only append; the other operations cut the rectangle and
// the entries it meets into bands around their overlap and drop pieces by
// their combine marks. The derived list of non-overlapping rectangles is
// built on demand: entries are cut against the rectangles already listed,
// neighbours are joined, and the list is sorted by top, then left.
#include "kelda/graphics/krgn.h"

#include <algorithm>
#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/klock.h"
#include "kelda/core/klist.h"
#include "kelda/core/kmem.h"
#include "kelda/core/os.h"

static const char kRgnType[] = ".?AURGN@@";
static const char kHandleType[] = ".?AUHKRGN__@@";
static const char kModule[] = "KRGN";

static const uint32_t kHiddenMark = 0x10000;
// Combine marks while an operation runs.
enum { M_REGION = 0, M_RECT = 1, M_REGION_IN = 2, M_RECT_IN = 3 };

struct RGNENTRY {
    KRECT r;
    uint32_t value;
    uint32_t seq;
    uint32_t mark;
};

struct RGN {
    KLINK link;
    uint32_t handle;
    RGNENTRY* entries;
    uint32_t count, capacity;
    KRECT* list;  // the derived list
    uint32_t listCount, listCapacity;
    bool listStale;
    bool boxKnown;
    KRECT box;
    uint32_t seq;
};

// ---------------------------------------------------------------- helpers

template <class T>
static void Reserve(T*& items, uint32_t& capacity, uint32_t count, uint32_t need) {
    if (need <= capacity) return;
    uint32_t grown = capacity ? capacity * 2 : 16;
    if (grown < need) grown = need;
    T* fresh = static_cast<T*>(KMemAlloc(grown * static_cast<uint32_t>(sizeof(T)), kModule, __LINE__, 0));
    if (items) {
        memcpy(static_cast<void*>(fresh), items, count * sizeof(T));
        KMemFree(items, kModule, __LINE__, 0);
    }
    items = fresh;
    capacity = grown;
}

template <class T>
struct BUFFER {
    T* items = nullptr;
    uint32_t count = 0, capacity = 0;
    void Push(const T& v) {
        Reserve(items, capacity, count, count + 1);
        items[count++] = v;
    }
    ~BUFFER() {
        if (items) KMemFree(items, kModule, __LINE__, 0);
    }
};

static inline bool IsEmpty(const KRECT& r) { return r.left >= r.right || r.top >= r.bottom; }
static inline bool Overlap(const KRECT& a, const KRECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
static inline bool Equal(const KRECT& a, const KRECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
static const KRECT kEmptied = {0, 0, 0, 0};

// The parts of x outside its overlap i with another rectangle: the band
// above, the parts left and right of the overlap, the band below.
static int OutsidePieces(const KRECT& x, const KRECT& i, KRECT out[4]) {
    int n = 0;
    if (x.top < i.top) out[n++] = {x.left, x.top, x.right, i.top};
    if (x.left < i.left) out[n++] = {x.left, i.top, i.left, i.bottom};
    if (x.right > i.right) out[n++] = {i.right, i.top, x.right, i.bottom};
    if (x.bottom > i.bottom) out[n++] = {x.left, i.bottom, x.right, x.bottom};
    return n;
}

static KRECT Intersection(const KRECT& a, const KRECT& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

static void AddEntry(RGN* rg, const KRECT& r, uint32_t value, uint32_t seq, uint32_t mark) {
    Reserve(rg->entries, rg->capacity, rg->count, rg->count + 1);
    rg->entries[rg->count++] = {r, value, seq, mark};
}

static void AddListRect(RGN* rg, const KRECT& r) {
    Reserve(rg->list, rg->listCapacity, rg->listCount, rg->listCount + 1);
    rg->list[rg->listCount++] = r;
}

// ---------------------------------------------------------------- table

static KLIST regionBuckets[4];  // by the handle's two low bits
static KLIST unusedRegions;      // released records kept for reuse
static uint32_t nextHandle;
static KLAZYLOCK tableLock;

static void InitTable() {
    for (KLIST& b : regionBuckets) KListInit(&b);
    KListInit(&unusedRegions);
}
static void TableEnter() { KLazyLockEnter(&tableLock, InitTable); }
static void TableLeave() { KLazyLockLeave(&tableLock); }

static uint32_t HandleNumber(HKRGN h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

// Under the lock.
static RGN* Find(uint32_t number) {
    if (!number) return nullptr;
    KLIST* bucket = &regionBuckets[number & 3];
    for (KLINK* l = KListFirst(bucket); l; l = KListNext(bucket, l)) {
        RGN* rg = KLIST_RECORD(l, RGN, link);
        if (rg->handle == number) return rg;
    }
    return nullptr;
}

// A fresh record with a handle number not in use, linked into its bucket.
static RGN* NewRecord() {
    RGN* rg;
    if (KLINK* l = KListFirst(&unusedRegions)) {
        KListRemove(l);
        rg = KLIST_RECORD(l, RGN, link);
    } else {
        rg = static_cast<RGN*>(KMemAlloc(sizeof(RGN), kRgnType, KERR_WHERE_OBJECT, KMEM_ZERO));
    }
    uint32_t number;
    do {
        number = ++nextHandle;
    } while (number == 0 || Find(number));
    rg->handle = number;
    rg->listStale = true;
    KListAppend(&regionBuckets[number & 3], &rg->link);
    return rg;
}

static void ClearContents(RGN* rg) {
    if (rg->entries) KMemFree(rg->entries, kModule, __LINE__, 0);
    if (rg->list) KMemFree(rg->list, kModule, __LINE__, 0);
    KLINK link = rg->link;
    memset(rg, 0, sizeof *rg);
    rg->link = link;
}

bool KRgnNew(HKRGN* handle, uint32_t flags) {
    if (!handle || flags) {
        if (handle) *handle = nullptr;
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    *handle = nullptr;
    TableEnter();
    RGN* rg = NewRecord();
    *handle = reinterpret_cast<HKRGN>(static_cast<uintptr_t>(rg->handle));
    TableLeave();
    return true;
}

bool KRgnFree(HKRGN handle) {
    TableEnter();
    RGN* rg = Find(HandleNumber(handle));
    if (rg) {
        KListRemove(&rg->link);
        ClearContents(rg);
        KListAppend(&unusedRegions, &rg->link);
    }
    TableLeave();
    return rg != nullptr;
}

bool KRgnEmpty(HKRGN handle) {
    TableEnter();
    RGN* rg = Find(HandleNumber(handle));
    if (rg) {
        rg->count = 0;
        rg->listCount = 0;
        rg->listStale = true;
        rg->boxKnown = false;
    }
    TableLeave();
    return rg != nullptr;
}

bool KRgnCopy(HKRGN handle, HKRGN* newHandle, uint32_t flags) {
    if (!newHandle || flags) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    *newHandle = nullptr;
    TableEnter();
    RGN* from = Find(HandleNumber(handle));
    if (from) {
        RGN* to = NewRecord();
        Reserve(to->entries, to->capacity, 0, from->count);
        if (from->count) memcpy(to->entries, from->entries, from->count * sizeof(RGNENTRY));
        to->count = from->count;
        Reserve(to->list, to->listCapacity, 0, from->listCount);
        if (from->listCount) memcpy(to->list, from->list, from->listCount * sizeof(KRECT));
        to->listCount = from->listCount;
        to->listStale = from->listStale;
        to->boxKnown = from->boxKnown;
        to->box = from->box;
        to->seq = from->seq;
        *newHandle = reinterpret_cast<HKRGN>(static_cast<uintptr_t>(to->handle));
    }
    TableLeave();
    return from != nullptr;
}

void KRgnShutdown() {
    if (!KLazyLockMade(&tableLock)) return;
    TableEnter();
    for (KLIST& bucket : regionBuckets) {
        while (KLINK* l = KListFirst(&bucket)) {
            KListRemove(l);
            KErrLeak(kHandleType);
            RGN* rg = KLIST_RECORD(l, RGN, link);
            ClearContents(rg);
            KMemFree(rg, kRgnType, KERR_WHERE_OBJECT, 0);
        }
    }
    while (KLINK* l = KListFirst(&unusedRegions)) {
        KListRemove(l);
        KMemFree(KLIST_RECORD(l, RGN, link), kRgnType, KERR_WHERE_OBJECT, 0);
    }
    TableLeave();
}

// ---------------------------------------------------------------- combining

// Cuts the rectangle and the entries it meets (operations 1, 3, 4, 5) and
// leaves combine marks: 0 only in the region, 1 only in the rectangle,
// 2 region piece also in the rectangle, 3 rectangle piece also in the region.
static void Cut(RGN* rg, const KRECT& rect, uint32_t value, uint32_t seq) {
    struct PIECE {
        KRECT r;
        uint32_t start;
        bool covered;
    };
    BUFFER<PIECE> work;
    work.Push({rect, 0, false});
    while (work.count) {
        PIECE p = work.items[--work.count];
        bool split = false;
        for (uint32_t j = p.start; j < rg->count; ++j) {
            RGNENTRY e = rg->entries[j];
            uint32_t combine = e.mark & 3;
            if (IsEmpty(e.r) || combine == M_RECT || combine == M_RECT_IN) continue;
            if (Equal(e.r, p.r)) {
                rg->entries[j].mark = (e.mark & kHiddenMark) | M_REGION_IN;
                p.covered = true;
                continue;
            }
            if (!Overlap(e.r, p.r)) continue;
            KRECT in = Intersection(e.r, p.r);
            KRECT pieces[4];
            int n = OutsidePieces(e.r, in, pieces);
            for (int k = 0; k < n; ++k) AddEntry(rg, pieces[k], e.value, e.seq, e.mark);
            AddEntry(rg, in, e.value, e.seq, (e.mark & kHiddenMark) | M_REGION_IN);
            rg->entries[j].r = kEmptied;
            n = OutsidePieces(p.r, in, pieces);
            for (int k = 0; k < n; ++k) work.Push({pieces[k], j + 1, p.covered});
            work.Push({in, j + 1, true});
            split = true;
            break;
        }
        if (!split) AddEntry(rg, p.r, value, seq, p.covered ? M_RECT_IN : M_RECT);
    }
}

static bool Dropped(uint32_t operation, uint32_t combine) {
    switch (operation) {
    case KRGN_AND: return combine == M_REGION || combine == M_RECT;
    case KRGN_XOR: return combine == M_REGION_IN || combine == M_RECT_IN;
    case KRGN_DIFF: return combine != M_REGION;
    case KRGN_SPLIT: return combine == M_RECT || combine == M_RECT_IN;
    }
    return false;
}

int KRgnMergeRect(HKRGN handle, const KRECT* rect, uint32_t value, uint32_t operation) {
    if (!rect || operation < 1 || operation > 6) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return 0;
    }
    TableEnter();
    RGN* rg = Find(HandleNumber(handle));
    if (!rg) {
        TableLeave();
        return 0;
    }
    uint32_t seq = ++rg->seq;
    bool empty = IsEmpty(*rect);
    if (operation == KRGN_OR || operation == KRGN_HIDDEN) {
        if (!empty) AddEntry(rg, *rect, value, seq, operation == KRGN_HIDDEN ? kHiddenMark : 0);
    } else {
        if (!empty) Cut(rg, *rect, value, seq);
        for (uint32_t i = 0; i < rg->count; ++i) {
            RGNENTRY& e = rg->entries[i];
            if (operation == KRGN_AND && empty) e.r = kEmptied;
            else if (Dropped(operation, e.mark & 3)) e.r = kEmptied;
            e.mark = 0;
        }
        // Empty entries go, each replaced by the last one.
        for (uint32_t i = 0; i < rg->count;) {
            if (IsEmpty(rg->entries[i].r)) rg->entries[i] = rg->entries[--rg->count];
            else ++i;
        }
    }
    rg->listStale = true;
    rg->boxKnown = false;
    TableLeave();
    return 1;
}

// ---------------------------------------------------------------- derived list

// The join pass compares each rectangle with the earlier ones and takes the
// first that joins. Every rectangle that can join shares an edge coordinate
// with it (its bottom is the other's top, its right the other's left, or
// the reverse), so earlier rectangles are found through an index of their
// edges instead of a scan of the whole list.
enum { EDGE_TOP, EDGE_BOTTOM, EDGE_LEFT, EDGE_RIGHT };

struct EDGEINDEX {
    int32_t* heads;  // per bucket: 1 + the latest entry, 0 none
    int32_t* next;   // per entry (index x 4 + edge kind): 1 + the entry before it
    uint32_t mask;
};

static uint32_t EdgeBucket(int kind, int32_t v, uint32_t mask) {
    uint32_t h = static_cast<uint32_t>(v) * 0x9E3779B1u ^ static_cast<uint32_t>(kind + 1) * 0x85EBCA77u;
    h ^= h >> 15;
    return h & mask;
}

static int32_t EdgeOf(const KRECT& r, int kind) {
    return kind == EDGE_TOP ? r.top : kind == EDGE_BOTTOM ? r.bottom : kind == EDGE_LEFT ? r.left : r.right;
}

static void IndexRect(EDGEINDEX& ix, const KRECT& r, uint32_t index) {
    for (int kind = 0; kind < 4; ++kind) {
        uint32_t b = EdgeBucket(kind, EdgeOf(r, kind), ix.mask);
        int32_t entry = static_cast<int32_t>(index * 4 + kind);
        ix.next[entry] = ix.heads[b];
        ix.heads[b] = entry + 1;
    }
}

// What joining a with b (a earlier) does: 0 nothing, 1 vertical, 2
// horizontal, 3 re-cut into bands.
static int JoinKind(const KRECT& a, const KRECT& b, bool mayRecut) {
    bool touchX = a.right == b.left || b.right == a.left;
    if (a.left == b.left && a.right == b.right && (a.bottom == b.top || b.bottom == a.top)) return 1;
    if (touchX && a.top == b.top && a.bottom == b.bottom) return 2;
    if (touchX && mayRecut && std::max(a.top, b.top) < std::min(a.bottom, b.bottom)) return 3;
    return 0;
}

static void JoinList(RGN* rg) {
    // Re-cutting appends rectangles; the bound keeps a pathological chain of
    // re-cuts finite (the area is the same whenever it stops).
    uint32_t recutsLeft = 4 * rg->listCount + 64;
    uint32_t most = rg->listCount + 3 * recutsLeft;
    uint32_t buckets = 64;
    while (buckets < 2 * most) buckets *= 2;
    EDGEINDEX ix;
    ix.mask = buckets - 1;
    ix.heads = static_cast<int32_t*>(KMemAlloc(buckets * sizeof(int32_t), kModule, __LINE__, KMEM_ZERO));
    ix.next = static_cast<int32_t*>(KMemAlloc(4 * most * sizeof(int32_t), kModule, __LINE__, 0));
    if (rg->listCount) IndexRect(ix, rg->list[0], 0);
    for (uint32_t i = 1; i < rg->listCount; ++i) {
        KRECT b = rg->list[i];
        if (IsEmpty(b)) continue;
        // The earliest rectangle that joins, among those sharing an edge.
        uint32_t best = i;
        int bestKind = 0;
        static const int kLookups[4][2] = {
            {EDGE_BOTTOM, EDGE_TOP}, {EDGE_TOP, EDGE_BOTTOM}, {EDGE_RIGHT, EDGE_LEFT}, {EDGE_LEFT, EDGE_RIGHT}};
        for (const auto& look : kLookups) {
            int32_t v = EdgeOf(b, look[1]);
            for (int32_t e = ix.heads[EdgeBucket(look[0], v, ix.mask)]; e; e = ix.next[e - 1]) {
                uint32_t j = static_cast<uint32_t>(e - 1) / 4;
                if (j >= best || IsEmpty(rg->list[j])) continue;
                int kind = JoinKind(rg->list[j], b, recutsLeft > 0);
                if (kind) best = j, bestKind = kind;
            }
        }
        if (best < i) {
            KRECT a = rg->list[best];
            if (bestKind == 1) {
                rg->list[i] = {a.left, std::min(a.top, b.top), a.right, std::max(a.bottom, b.bottom)};
                rg->list[best] = kEmptied;
            } else if (bestKind == 2) {
                rg->list[i] = {std::min(a.left, b.left), a.top, std::max(a.right, b.right), a.bottom};
                rg->list[best] = kEmptied;
            } else {
                --recutsLeft;
                int32_t top = std::max(a.top, b.top), bottom = std::min(a.bottom, b.bottom);
                const KRECT& upper = a.top < b.top ? a : b;
                const KRECT& lower = a.bottom > b.bottom ? a : b;
                KRECT pieces[3];
                int n = 0;
                if (upper.top < top) pieces[n++] = {upper.left, upper.top, upper.right, top};
                pieces[n++] = {std::min(a.left, b.left), top, std::max(a.right, b.right), bottom};
                if (lower.bottom > bottom) pieces[n++] = {lower.left, bottom, lower.right, lower.bottom};
                rg->list[i] = kEmptied;
                rg->list[best] = kEmptied;
                for (int k = 0; k < n; ++k) AddListRect(rg, pieces[k]);
            }
        }
        if (!IsEmpty(rg->list[i])) IndexRect(ix, rg->list[i], i);
    }
    KMemFree(ix.heads, kModule, __LINE__, 0);
    KMemFree(ix.next, kModule, __LINE__, 0);
}

static void BuildList(RGN* rg) {
    rg->listCount = 0;
    struct PIECE {
        KRECT r;
        uint32_t start;
    };
    BUFFER<PIECE> work;
    for (uint32_t e = 0; e < rg->count; ++e) {
        if (rg->entries[e].mark & kHiddenMark || IsEmpty(rg->entries[e].r)) continue;
        work.Push({rg->entries[e].r, 0});
        while (work.count) {
            PIECE p = work.items[--work.count];
            bool split = false;
            for (uint32_t k = p.start; k < rg->listCount; ++k) {
                const KRECT l = rg->list[k];
                if (!Overlap(p.r, l)) continue;
                KRECT pieces[4];
                int n = OutsidePieces(p.r, Intersection(p.r, l), pieces);
                for (int q = 0; q < n; ++q) work.Push({pieces[q], k + 1});
                split = true;
                break;
            }
            if (!split) AddListRect(rg, p.r);
        }
    }
    JoinList(rg);
    std::sort(rg->list, rg->list + rg->listCount, [](const KRECT& a, const KRECT& b) {
        bool ea = IsEmpty(a), eb = IsEmpty(b);
        if (ea != eb) return eb;
        if (ea) return false;
        return a.top != b.top ? a.top < b.top : a.left < b.left;
    });
    while (rg->listCount && IsEmpty(rg->list[rg->listCount - 1])) --rg->listCount;
    rg->listStale = false;
}

bool KRgnListRects(HKRGN handle, uint32_t* count, KRECT* rects) {
    if (!count) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    TableEnter();
    RGN* rg = Find(HandleNumber(handle));
    if (!rg) {
        TableLeave();
        *count = 0;
        return false;
    }
    if (rg->listStale) BuildList(rg);
    if (rects) {
        uint32_t n = std::min(*count, rg->listCount);
        if (n) memcpy(rects, rg->list, n * sizeof(KRECT));
        *count = n;
    } else {
        *count = rg->listCount;
    }
    TableLeave();
    return true;
}

bool KRgnGetBox(HKRGN handle, KRECT* box) {
    if (!box) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    TableEnter();
    RGN* rg = Find(HandleNumber(handle));
    if (!rg) {
        TableLeave();
        *box = kEmptied;
        return false;
    }
    if (!rg->boxKnown) {
        KRECT b = kEmptied;
        bool any = false;
        for (uint32_t i = 0; i < rg->count; ++i) {
            const RGNENTRY& e = rg->entries[i];
            if (e.mark & kHiddenMark || IsEmpty(e.r)) continue;
            if (!any) b = e.r;
            else b = {std::min(b.left, e.r.left), std::min(b.top, e.r.top), std::max(b.right, e.r.right),
                      std::max(b.bottom, e.r.bottom)};
            any = true;
        }
        rg->box = b;
        rg->boxKnown = true;
    }
    *box = rg->box;
    bool any = !IsEmpty(rg->box);
    TableLeave();
    return any;
}
