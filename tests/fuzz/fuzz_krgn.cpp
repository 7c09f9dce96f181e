// Fuzz target: region operations against a rasterised reference. Every five
// input bytes are one operation (operation, left, top, width, height on a
// 32 x 32 grid); after each, the derived list must cover exactly the area,
// once, and the box must bound it. The reference holds one 32-bit mask per
// row, so that it costs a few word operations per row, not one per cell.
#include <cstdint>
#include <cstring>

#include "kelda/kelda.h"

namespace {
const int kSize = 32;

// The columns [left, right) of a row.
uint32_t Columns(int32_t left, int32_t right) {
    if (right <= left) return 0;
    uint32_t width = static_cast<uint32_t>(right - left);
    return (width >= 32 ? ~0u : (1u << width) - 1) << left;
}

void Check(HKRGN h, const uint32_t visible[kSize]) {
    static KRECT rects[4096];
    uint32_t n = 4096;
    if (!KRgnListRects(h, &n, rects)) __builtin_trap();
    uint32_t cover[kSize] = {};
    for (uint32_t i = 0; i < n; ++i) {
        const KRECT& r = rects[i];
        if (r.left >= r.right || r.top >= r.bottom || r.left < 0 || r.top < 0 || r.right > kSize || r.bottom > kSize)
            __builtin_trap();
        uint32_t columns = Columns(r.left, r.right);
        for (int y = r.top; y < r.bottom; ++y) {
            if (cover[y] & columns) __builtin_trap();  // covered twice
            cover[y] |= columns;
        }
    }
    uint32_t any = 0;
    for (int y = 0; y < kSize; ++y) {
        if (cover[y] != visible[y]) __builtin_trap();
        any |= visible[y];
    }
    KRECT box;
    if (KRgnGetBox(h, &box) != (any != 0)) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HKRGN h;
    if (!KRgnNew(&h, 0)) __builtin_trap();
    uint32_t visible[kSize] = {}, hidden[kSize] = {};
    for (size_t at = 0; at + 5 <= size && at < 5 * 64; at += 5) {
        uint32_t op = 1 + data[at] % 6;
        KRECT r;
        r.left = data[at + 1] % kSize;
        r.top = data[at + 2] % kSize;
        r.right = r.left + data[at + 3] % 17 - 1;  // -1: empty, right below left
        r.bottom = r.top + data[at + 4] % 17;
        if (r.right > kSize) r.right = kSize;
        if (r.bottom > kSize) r.bottom = kSize;
        if (KRgnMergeRect(h, &r, static_cast<uint32_t>(at), op) != 1) __builtin_trap();
        uint32_t columns = Columns(r.left, r.right);
        for (int y = 0; y < kSize; ++y) {
            uint32_t in = y >= r.top && y < r.bottom ? columns : 0;
            uint32_t& v = visible[y];
            uint32_t& hd = hidden[y];
            if (op == KRGN_OR) {
                v |= in;
            } else if (op == KRGN_HIDDEN) {
                hd |= in;
            } else {
                uint32_t area = v | hd;
                hd = 0;
                v = op == KRGN_AND ? area & in : op == KRGN_XOR ? area ^ in : op == KRGN_DIFF ? area & ~in : area;
            }
        }
        Check(h, visible);
    }
    KRgnFree(h);
    return 0;
}
