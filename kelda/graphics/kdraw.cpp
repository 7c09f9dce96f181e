// KDRAW's portable part: the argument checks of every display function and
// the palette's copy, over the platform back end of kdraw_os.h.
#include "kelda/graphics/kdraw.h"

#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/graphics/kdraw_os.h"
#include "kelda/graphics/kgdi.h"

namespace {
uint8_t paletteCopy[256 * 4];

bool SlotOk(uint32_t slot) { return slot < KDRAW_SLOTS && KDrawOsHasSlot(slot); }

bool PaletteRangeOk(uint32_t start, uint32_t count, const uint8_t* entries) {
    return entries && start <= 256 && count <= 256 - start;
}
}  // namespace

uint8_t* KDrawPaletteCopy() { return paletteCopy; }

bool KDrawFail(uint32_t code) {
    KErrSetCode(code);
    return false;
}

bool KDrawCreate(void* instance, const char* className, const char* title, KDRAWPROC windowProc,
                 uint32_t mode, uint32_t width, uint32_t height, uint32_t bitDepth) {
    if (!instance || !className || !*className || !title || mode < KDRAW_MODE_PRIMARY ||
        mode > KDRAW_MODE_WORKSURFACE)
        return KDrawFail(KERR_INVALID_PARAMETER);
    if (KDrawOsOpen()) return KDrawFail(KDRAW_ERR_BUSY);  // one display at a time
    return KDrawOsCreate(instance, className, title, windowProc, mode, width, height, bitDepth);
}

void KDrawRelease() { KDrawOsRelease(); }

void* KDrawGetWindow(void** out) {
    void* window = KDrawOsWindow();
    if (out) *out = window;
    return window;
}

bool KDrawGetMode(uint32_t* width, uint32_t* height, uint32_t* bitDepth) {
    uint32_t w = 0, h = 0, d = 0;
    if (width || height || bitDepth) KDrawOsMode(&w, &h, bitDepth ? &d : nullptr);
    if (width) *width = w;
    if (height) *height = h;
    if (bitDepth) *bitDepth = d;
    return width || height || bitDepth;
}

bool KDrawLock(uint32_t slot, const KDRAWRECT* rect, void** pixels, int32_t* pitch, uint32_t flags) {
    if (!SlotOk(slot) || !pixels || !pitch) return KDrawFail(KERR_INVALID_PARAMETER);
    return KDrawOsLock(slot, rect, pixels, pitch, flags);
}

bool KDrawUnlock(uint32_t slot, void* pixels, uint32_t rectCount, const KDRAWRECT* rects) {
    if (!SlotOk(slot) || (rectCount && !rects)) return KDrawFail(KERR_INVALID_PARAMETER);
    return KDrawOsUnlock(slot, pixels, rectCount, rects);
}

bool KDrawFlip() {
    if (!KDrawOsHasSlot(KDRAW_SLOT_BACK)) return KDrawFail(KERR_INVALID_PARAMETER);
    return KDrawOsFlip();
}

bool KDrawClear(uint32_t slot) {
    if (!SlotOk(slot)) return KDrawFail(KERR_INVALID_PARAMETER);
    uint32_t width = 0, height = 0;
    KDrawOsMode(&width, &height, nullptr);
    int hidden = KDrawOsHideCursor();
    void* pixels = nullptr;
    int32_t pitch = 0;
    bool ok = KDrawLock(slot, nullptr, &pixels, &pitch, KDRAW_LOCK_WRITEONLY);
    if (ok) {
        ok = KGdiSetTargetFromDisplay(pitch) &&
             KGdiFillRect(pixels, 0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height),
                          KGDI_PALETTE_INDEX | 0) != 0;
        if (!KDrawUnlock(slot, pixels, 0, nullptr)) ok = false;
    }
    KDrawOsShowCursor(hidden);
    return ok;
}

bool KDrawSetPalette(uint32_t start, uint32_t count, const uint8_t* entries, bool allowEnds) {
    if (!PaletteRangeOk(start, count, entries)) return KDrawFail(KERR_INVALID_PARAMETER);
    uint32_t first = start, end = start + count;
    if (!allowEnds) {
        if (first == 0) first = 1;
        if (end == 256) end = 255;
    }
    if (first >= end) return true;
    memcpy(&paletteCopy[first * 4], entries + (first - start) * 4, (end - first) * 4);
    KDrawOsPushPalette(first, end - first);
    return true;
}

bool KDrawGetPalette(uint32_t start, uint32_t count, uint8_t* entries) {
    if (!PaletteRangeOk(start, count, entries)) return KDrawFail(KERR_INVALID_PARAMETER);
    memcpy(entries, &paletteCopy[start * 4], count * 4);
    return true;
}

bool KDrawShowGdiSurface(bool toGdi, bool keepPicture) {
    if (!KDrawOsOpen() || !KDrawOsHasSlot(KDRAW_SLOT_PRIMARY)) return KDrawFail(KDRAW_ERR_NO_DISPLAY);
    if (!KDrawOsHasSlot(KDRAW_SLOT_BACK)) return true;  // a single surface is always GDI's
    return KDrawOsShowGdiSurface(toGdi, keepPicture);
}

bool KDrawSaveCapture(const char* fileName) {
    uint32_t depth = 0;
    if (KDrawOsOpen()) KDrawOsMode(nullptr, nullptr, &depth);
    if (!KDrawOsOpen() || !KDrawOsHasSlot(KDRAW_SLOT_PRIMARY) || depth != 8)
        return KDrawFail(KDRAW_ERR_NO_DISPLAY);
    return KDrawOsSaveCapture(fileName);
}
