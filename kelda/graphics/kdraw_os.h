// The platform back end under KDRAW's portable part (kdraw.cpp): the
// display itself. kdraw.cpp makes every argument check and keeps the
// palette's copy; kdraw_win.cpp implements the back end with DirectDraw,
// kdraw_posix.cpp with plain memory. The functions are called only with
// arguments kdraw.cpp has checked. Internal to the graphics library.
#pragma once
#include <cstdint>

#include "kelda/graphics/kdraw.h"

// The module's copy of the palette: 256 entries of 4 bytes (red, green,
// blue, flags), the layout of the Windows PALETTEENTRY.
uint8_t* KDrawPaletteCopy();

// The system's "The requested resource is in use.": a second display, a
// slot locked twice.
enum : uint32_t { KDRAW_ERR_BUSY = 170 };

// Sets the runtime's error code and gives false.
bool KDrawFail(uint32_t code);

// Whether a display is open.
bool KDrawOsOpen();
// Opens the display (no display is open; mode, instance, class name and
// title checked). Failures as KDrawCreate.
bool KDrawOsCreate(void* instance, const char* className, const char* title, KDRAWPROC windowProc,
                   uint32_t mode, uint32_t width, uint32_t height, uint32_t bitDepth);
void KDrawOsRelease();
void* KDrawOsWindow();
// The open display's mode, or the closed display's answer.
void KDrawOsMode(uint32_t* width, uint32_t* height, uint32_t* bitDepth);
// Whether a slot (below KDRAW_SLOTS) holds a surface.
bool KDrawOsHasSlot(uint32_t slot);
// Lock and unlock of a slot that holds a surface, with pixels and pitch
// given; rects given when rectCount is not 0.
bool KDrawOsLock(uint32_t slot, const KDRAWRECT* rect, void** pixels, int32_t* pitch, uint32_t flags);
bool KDrawOsUnlock(uint32_t slot, void* pixels, uint32_t rectCount, const KDRAWRECT* rects);
// The flip, with a back buffer present.
bool KDrawOsFlip();
// Hides the mouse cursor while a slot is cleared; gives what
// KDrawOsShowCursor needs to show it again.
int KDrawOsHideCursor();
void KDrawOsShowCursor(int hidden);
// Entries [first, first + count) of the copy changed: into the display's
// palettes (count is not 0).
void KDrawOsPushPalette(uint32_t first, uint32_t count);
// With a back buffer present: makes GDI's surface the visible one (toGdi)
// or the other one, keepPicture as for KDrawShowGdiSurface.
bool KDrawOsShowGdiSurface(bool toGdi, bool keepPicture);
// The capture of an open 8-bit display (fileName may be null or empty).
bool KDrawOsSaveCapture(const char* fileName);
