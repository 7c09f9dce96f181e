// KGDI: the fill target (size, depth, pitch and a table of row offsets) and
// rectangle fills through KBLT's pattern copy.
#include "kelda/graphics/kgdi.h"

#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/klock.h"
#include "kelda/core/kmem.h"
#include "kelda/core/os.h"
#include "kelda/graphics/kblt.h"
#include "kelda/graphics/kdraw.h"

static const char kModule[] = "KGDI";

static struct {
    bool set;
    int32_t width, height, pitch;
    uint32_t bitsPerPixel;
    int32_t* rowOffsets;  // row x pitch, one per row
    int32_t rows;         // entries in rowOffsets
} gdiTarget;

static KLAZYLOCK gdiLock;

static void GdiLockEnter() { KLazyLockEnter(&gdiLock); }
static void GdiLockLeave() { KLazyLockLeave(&gdiLock); }

bool KGdiSetTarget(int32_t width, int32_t height, uint32_t bitsPerPixel, int32_t pitch) {
    bool depthOk = bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 24 || bitsPerPixel == 32;
    if (width < 0 || height < 0 || !depthOk || pitch < 1 ||
        static_cast<int64_t>(width) * (bitsPerPixel / 8) > pitch) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    GdiLockEnter();
    if (!gdiTarget.set || gdiTarget.height != height || gdiTarget.bitsPerPixel != bitsPerPixel ||
        gdiTarget.pitch != pitch) {
        if (gdiTarget.rowOffsets) KMemFree(gdiTarget.rowOffsets, kModule, __LINE__, 0);
        gdiTarget.rowOffsets = static_cast<int32_t*>(
            KMemAlloc(static_cast<uint32_t>(height ? height : 1) * sizeof(int32_t), kModule, __LINE__, 0));
        for (int32_t y = 0; y < height; ++y) gdiTarget.rowOffsets[y] = y * pitch;
        gdiTarget.rows = height;
    }
    gdiTarget.set = true;
    gdiTarget.width = width;
    gdiTarget.height = height;
    gdiTarget.bitsPerPixel = bitsPerPixel;
    gdiTarget.pitch = pitch;
    GdiLockLeave();
    return true;
}

bool KGdiSetTargetFromDisplay(int32_t pitch) {
    if (pitch < 1) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    uint32_t width = 0, height = 0, depth = 0;
    KDrawGetMode(&width, &height, &depth);
    return KGdiSetTarget(static_cast<int32_t>(width), static_cast<int32_t>(height), depth, pitch);
}

// The target's value for a color, repeated over 32 bits.
static uint32_t TargetColor(uint32_t bitsPerPixel, uint32_t color) {
    bool index = (color & KGDI_PALETTE_INDEX) != 0;
    if (bitsPerPixel == 8) return index ? (color & 0xFF) * 0x01010101u : 0;
    if (bitsPerPixel == 16 && !index) {
        uint32_t r = (color & 0xFF) >> 3, g = ((color >> 8) & 0xFF) >> 3, b = ((color >> 16) & 0xFF) >> 3;
        uint32_t v = b * 1024 + g * 32 + r;
        return v | (v << 16);
    }
    return 0;
}

int KGdiFillRect(void* surface, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t color) {
    GdiLockEnter();
    bool set = gdiTarget.set;
    int32_t width = gdiTarget.width, height = gdiTarget.height, pitch = gdiTarget.pitch;
    uint32_t bpp = gdiTarget.bitsPerPixel;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right > width) right = width;
    if (bottom > height) bottom = height;
    int32_t offset = set && top < bottom ? gdiTarget.rowOffsets[top] : 0;
    GdiLockLeave();
    if (!surface || !set) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return 0;
    }
    if (left >= right || top >= bottom) return 1;

    uint32_t value = TargetColor(bpp, color);
    int32_t bytesPerPixel = static_cast<int32_t>(bpp / 8);
    uint8_t* first = static_cast<uint8_t*>(surface) + offset + left * bytesPerPixel;
    int32_t bytes = (right - left) * bytesPerPixel;
    int32_t rows = bottom - top;
    if (bpp != 16 || (value & 0xFF) == ((value >> 8) & 0xFF))
        return KBltBlit(first, nullptr, bytes, rows, pitch, 0, value, KBLT_PATCOPY);

    // A 16-bit color whose two bytes differ: the raster operations carry the
    // pattern as one byte, so pixels off the 4-byte grid are stored here and
    // the aligned middle of each row goes through the pattern copy, which
    // stores the 32-bit value as it is.
    uint16_t pixel = static_cast<uint16_t>(value);
    int result = 1;
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t* p = first + y * pitch;
        int32_t n = bytes;
        uintptr_t a = reinterpret_cast<uintptr_t>(p);
        if (a & 1) {
            for (int32_t i = 0; i < n; i += 2) memcpy(p + i, &pixel, 2);
            continue;
        }
        if (a & 2) {
            memcpy(p, &pixel, 2);
            p += 2;
            n -= 2;
        }
        if (n & 2) {
            memcpy(p + n - 2, &pixel, 2);
            n -= 2;
        }
        if (n > 0 && !KBltBlit(p, nullptr, n, 1, pitch, 0, value, KBLT_PATCOPY)) result = 0;
    }
    return result;
}
