// KDRAW's back end on the host (kdraw_os.h): a stand-in display over plain
// memory, so that portable callers link and their tests run. kdraw.cpp
// makes the argument checks and keeps the palette's copy; this keeps the
// closed display's answers (the host has no desktop: 640 x 480 x 8), and the
// slots, locking and flipping rules of the Windows back end; there is no
// window, no cursor and no capture dialog. The primary can always be locked
// directly, so slot 3 stays empty.
#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/kmem.h"
#include "kelda/graphics/kblt.h"
#include "kelda/graphics/kbmp.h"
#include "kelda/graphics/kdraw.h"
#include "kelda/graphics/kdraw_os.h"
#include "kelda/graphics/kgdi.h"

static const char kModule[] = "KDRAW";

enum : uint32_t {
    kErrBusy = KDRAW_ERR_BUSY,
    kErrNotLocked = 158,  // "The segment is already unlocked."
    kErrNotSupported = 50,
};

namespace {
struct Surface {
    uint8_t* memory;  // null: the slot is empty
    bool locked;
};

struct Display {
    bool open;
    Surface slots[KDRAW_SLOTS];
    uint32_t width, height, depth;
    int32_t pitch;
    bool backIsGdi;  // after an odd number of flips the surface GDI draws on is at the back
};

Display g = {false, {}, 640, 480, 8, 0, false};

bool Fail(uint32_t code) { return KDrawFail(code); }
}  // namespace

bool KDrawOsOpen() { return g.open; }

bool KDrawOsHasSlot(uint32_t slot) { return g.slots[slot].memory != nullptr; }

bool KDrawOsCreate(void* instance, const char* className, const char* title, KDRAWPROC windowProc,
                   uint32_t mode, uint32_t width, uint32_t height, uint32_t bitDepth) {
    bool depthOk = bitDepth == 8 || bitDepth == 16 || bitDepth == 24 || bitDepth == 32;
    if (!width || !height || !depthOk || width > 4096 || height > 4096) return Fail(kErrNotSupported);
    g.width = width;
    g.height = height;
    g.depth = bitDepth;
    g.pitch = static_cast<int32_t>((width * (bitDepth / 8) + 3) & ~3u);
    uint32_t bytes = static_cast<uint32_t>(g.pitch) * height;
    g.slots[KDRAW_SLOT_PRIMARY].memory = static_cast<uint8_t*>(KMemAlloc(bytes, kModule, __LINE__, 0));
    if (mode == KDRAW_MODE_FLIP)
        g.slots[KDRAW_SLOT_BACK].memory = static_cast<uint8_t*>(KMemAlloc(bytes, kModule, __LINE__, 0));
    if (mode == KDRAW_MODE_WORKSURFACE)
        g.slots[KDRAW_SLOT_WORK].memory = static_cast<uint8_t*>(KMemAlloc(bytes, kModule, __LINE__, 0));
    // No system palette here: the copy keeps its entries, with the flags the
    // Windows module gives the entries between the static colours.
    for (int i = 10; i <= 245; ++i) KDrawPaletteCopy()[i * 4 + 3] = 5;
    g.backIsGdi = false;
    g.open = true;
    for (uint32_t slot = 0; slot < KDRAW_SLOTS; ++slot)
        if (g.slots[slot].memory) KDrawClear(slot);
    return true;
}

void KDrawOsRelease() {
    for (int slot = KDRAW_SLOTS - 1; slot >= 0; --slot) {
        if (g.slots[slot].memory) KMemFree(g.slots[slot].memory, kModule, __LINE__, 0);
        g.slots[slot] = Surface{};
    }
    g.open = false;
    g.width = 640;
    g.height = 480;
    g.depth = 8;
}

void* KDrawOsWindow() { return nullptr; }

void KDrawOsMode(uint32_t* width, uint32_t* height, uint32_t* bitDepth) {
    if (width) *width = g.width;
    if (height) *height = g.height;
    if (bitDepth) *bitDepth = g.depth;
}

bool KDrawOsLock(uint32_t slot, const KDRAWRECT* rect, void** pixels, int32_t* pitch, uint32_t flags) {
    int32_t x = 0, y = 0;
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
            rect->right > static_cast<int32_t>(g.width) || rect->bottom > static_cast<int32_t>(g.height))
            return Fail(KERR_INVALID_PARAMETER);
        x = rect->left;
        y = rect->top;
    }
    Surface& s = g.slots[slot];
    if (s.locked) return Fail(kErrBusy);
    s.locked = true;
    *pixels = s.memory + y * g.pitch + x * static_cast<int32_t>(g.depth / 8);
    *pitch = g.pitch;
    return true;
}

bool KDrawOsUnlock(uint32_t slot, void* pixels, uint32_t rectCount, const KDRAWRECT* rects) {
    Surface& s = g.slots[slot];
    if (!s.locked) return Fail(kErrNotLocked);
    s.locked = false;
    return true;
}

bool KDrawOsFlip() {
    Surface& front = g.slots[KDRAW_SLOT_PRIMARY];
    Surface& back = g.slots[KDRAW_SLOT_BACK];
    if (front.locked || back.locked) return Fail(kErrBusy);
    uint8_t* t = front.memory;
    front.memory = back.memory;
    back.memory = t;
    g.backIsGdi = !g.backIsGdi;
    return true;
}

int KDrawOsHideCursor() { return 0; }  // no cursor

void KDrawOsShowCursor(int) {}

void KDrawOsPushPalette(uint32_t, uint32_t) {}  // no display palette besides the copy

bool KDrawOsShowGdiSurface(bool toGdi, bool keepPicture) {
    bool primaryIsGdi = !g.backIsGdi;
    if (primaryIsGdi == toGdi) return true;
    if (keepPicture)
        memcpy(g.slots[KDRAW_SLOT_BACK].memory, g.slots[KDRAW_SLOT_PRIMARY].memory,
               static_cast<size_t>(g.pitch) * g.height);
    return KDrawFlip();
}

bool KDrawOsSaveCapture(const char* fileName) {
    if (!fileName || !*fileName) return Fail(kErrNotSupported);  // no dialog to ask with
    if (!KDrawShowGdiSurface(true, true)) return false;
    void* pixels = nullptr;
    int32_t pitch = 0;
    if (!KDrawLock(KDRAW_SLOT_PRIMARY, nullptr, &pixels, &pitch, KDRAW_LOCK_READONLY)) return false;
    uint32_t size = g.width * g.height;
    uint8_t* picture = static_cast<uint8_t*>(KMemAlloc(size, kModule, __LINE__, 0));
    KBltBlit(picture, pixels, static_cast<int32_t>(g.width), static_cast<int32_t>(g.height),
             static_cast<int32_t>(g.width), pitch, 0, KBLT_SRCCOPY);
    KDrawUnlock(KDRAW_SLOT_PRIMARY, pixels, 0, nullptr);
    bool ok = KBmpWriteFile(fileName, KDrawPaletteCopy(), picture, static_cast<int32_t>(g.width),
                            static_cast<int32_t>(g.height), 8);
    KMemFree(picture, kModule, __LINE__, 0);
    return ok;
}
