// KDRAW's back end on Windows (kdraw_os.h): the display through the
// platform's DirectDraw, loaded at run time (Windows 95 may have no
// DirectX). One display at a time: its window, the DirectDraw object, four
// surface slots, a DirectDraw palette and a GDI palette with the entries of
// the module's copy (kdraw.cpp keeps it and makes the argument checks).
//
// Slot 3 is a system-memory surface of the display's size that stands in for
// a primary surface which cannot be locked directly: a lock of slot 0 then
// goes to slot 3 and the unlock copies the locked rectangle to the primary.
// A window on a desktop whose pixels are not those of the display (a 32-bit
// desktop under an 8-bit display, or one smaller than the display) gets slot
// 3 as an 8-bit surface too: every lock of slot 0 goes there, and its unlock
// shows slot 3 in the window through GDI with the palette's colours.
#include <windows.h>
#include <commdlg.h>
#include <ddraw.h>

#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/kmem.h"
#include "kelda/core/kmsg.h"
#include "kelda/core/kreg.h"
#include "kelda/graphics/kblt.h"
#include "kelda/graphics/kbmp.h"
#include "kelda/graphics/kdraw.h"
#include "kelda/graphics/kdraw_os.h"
#include "kelda/graphics/kdraw_peek.h"
#include "kelda/graphics/kgdi.h"
#include "syslib/syslib_win.h"

static const char kModule[] = "KDRAW";

static const char kNoDirectDraw[] =
    "DirectDraw services are not available.  You must install Microsoft DirectX version 2.0 or higher.  "
    "If you have difficulty installing or using Microsoft DirectX on your computer, please contact "
    "Microsoft Product Support Services.";

// Retries of a lock or flip that keeps reporting a lost or busy surface;
// after that the operation fails instead of hanging.
static const int kMaxRetries = 1000;

typedef HRESULT(WINAPI* DIRECTDRAWCREATE)(GUID*, IDirectDraw**, IUnknown*);

namespace {
struct Display {
    HWND window;
    HCURSOR blankCursor;
    IDirectDraw* dd;
    IDirectDrawSurface* slots[KDRAW_SLOTS];
    IDirectDrawPalette* ddPalette;
    HPALETTE gdiPalette;
    uint32_t width, height, depth;
    bool fullScreen;
    bool captureDialogOpen;
    bool redirected;  // slot 3 holds the primary's lock
    bool shadowOnly;  // the primary's pixels are not the display's: slot 3 is the picture
    RECT redirectRect;
    bool abandoning;  // KDrawCreate destroys its window after a failure
};

Display g = {nullptr, nullptr, nullptr, {}, nullptr, nullptr, 640, 480, 8, false, false, false, false, {}, false};

static_assert(sizeof(PALETTEENTRY) == 4, "the palette copy's entries are PALETTEENTRYs");
PALETTEENTRY* Entries() { return reinterpret_cast<PALETTEENTRY*>(KDrawPaletteCopy()); }

HMODULE ddrawLibrary;
DIRECTDRAWCREATE directDrawCreate;
bool ddrawLoadTried;

bool Fail(uint32_t code) {
    KErrSetCode(code);
    return false;
}

LRESULT CALLBACK DefaultProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    int32_t handled = 0;
    intptr_t result = 0;
    KMsgDispatch(window, message, wParam, lParam, &handled, &result);
    if (handled) return result;
    return DefWindowProcA(window, message, wParam, lParam);
}

void CreateBlankCursor(HINSTANCE instance) {
    if (g.blankCursor) return;
    int cx = GetSystemMetrics(SM_CXCURSOR), cy = GetSystemMetrics(SM_CYCURSOR);
    size_t planeBytes = static_cast<size_t>((cx + 15) / 16 * 2) * cy;  // rows are whole words
    uint8_t* andPlane = static_cast<uint8_t*>(KMemAlloc(static_cast<uint32_t>(planeBytes) * 2, kModule, __LINE__, 0));
    uint8_t* xorPlane = andPlane + planeBytes;
    memset(andPlane, 0xFF, planeBytes);
    memset(xorPlane, 0, planeBytes);
    g.blankCursor = CreateCursor(instance, 0, 0, cx, cy, andPlane, xorPlane);
    KMemFree(andPlane, kModule, __LINE__, 0);
}

bool LoadDirectDraw() {
    if (!ddrawLoadTried) {
        ddrawLoadTried = true;
        ddrawLibrary = SysLibLoad("ddraw.dll");  // by its full path in the system directory
        if (ddrawLibrary)
            directDrawCreate = reinterpret_cast<DIRECTDRAWCREATE>(GetProcAddress(ddrawLibrary, "DirectDrawCreate"));
    }
    return directDrawCreate != nullptr;
}

bool PresentShadow();

bool CoversScreenTopmost(HWND window) {
    if (!(GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST)) return false;
    RECT r;
    if (!GetWindowRect(window, &r)) return false;
    return r.left <= 0 && r.top <= 0 && r.right >= GetSystemMetrics(SM_CXSCREEN) &&
           r.bottom >= GetSystemMetrics(SM_CYSCREEN);
}

// Sets entries [first, first + count) of the module's copy into both
// palettes; GDI gets the flags its static colours need.
void PushPalette(uint32_t first, uint32_t count) {
    if (!count) return;
    if (g.ddPalette) g.ddPalette->SetEntries(0, first, count, &Entries()[first]);
    if (!g.gdiPalette) return;
    PALETTEENTRY gdi[256];
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t index = first + i;
        gdi[i] = Entries()[index];
        gdi[i].peFlags = index < 10 || index > 245 ? 0 : PC_RESERVED | PC_NOCOLLAPSE;
    }
    SetPaletteEntries(g.gdiPalette, first, count, gdi);
    if (g.shadowOnly && !g.redirected) PresentShadow();
    if (g.window && !IsZoomed(g.window) && !CoversScreenTopmost(g.window)) {
        HDC dc = GetDC(g.window);
        if (dc) {
            SelectPalette(dc, g.gdiPalette, FALSE);
            RealizePalette(dc);
            ReleaseDC(g.window, dc);
        }
    }
}

int OnDestroy(KMSGREC*) {
    KDrawRelease();
    if (!g.abandoning) PostQuitMessage(0);
    return 0;
}

int OnNcDestroy(KMSGREC* record) {
    if (static_cast<HWND>(record->window) == g.window) {
        g.window = nullptr;
        KMsgSetDisplayWindow(nullptr);
    }
    return 0;
}

int OnPaletteChanged(KMSGREC* record) {
    HWND changer = reinterpret_cast<HWND>(record->wParam);
    if (changer != g.window && GetForegroundWindow() == g.window) PushPalette(0, 256);
    return 0;
}

int OnQueryNewPalette(KMSGREC* record) {
    PushPalette(0, 256);
    record->handled = 1;
    record->result = TRUE;
    return 0;
}

int OnPrintScreen(KMSGREC*) {
    KDrawSaveCapture(nullptr);
    return 0;
}

// A system-memory surface; with a depth, in that many bits per pixel (8:
// palette indexes), else in the primary's format.
IDirectDrawSurface* CreatePlainSurface(uint32_t width, uint32_t height, uint32_t depth = 0) {
    DDSURFACEDESC sd = {};
    sd.dwSize = sizeof sd;
    sd.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    sd.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    sd.dwWidth = width;
    sd.dwHeight = height;
    if (depth) {
        sd.dwFlags |= DDSD_PIXELFORMAT;
        sd.ddpfPixelFormat.dwSize = sizeof sd.ddpfPixelFormat;
        sd.ddpfPixelFormat.dwFlags = DDPF_RGB | (depth == 8 ? DDPF_PALETTEINDEXED8 : 0);
        sd.ddpfPixelFormat.dwRGBBitCount = depth;
    }
    IDirectDrawSurface* s = nullptr;
    if (g.dd->CreateSurface(&sd, &s, nullptr) != DD_OK) return nullptr;
    return s;
}

bool CreateSurfaces(uint32_t mode) {
    DDSURFACEDESC sd = {};
    sd.dwSize = sizeof sd;
    sd.dwFlags = DDSD_CAPS;
    sd.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (mode == KDRAW_MODE_FLIP) {
        sd.dwFlags |= DDSD_BACKBUFFERCOUNT;
        sd.ddsCaps.dwCaps |= DDSCAPS_FLIP | DDSCAPS_COMPLEX;
        sd.dwBackBufferCount = 1;
    }
    HRESULT hr = g.dd->CreateSurface(&sd, &g.slots[KDRAW_SLOT_PRIMARY], nullptr);
    if (hr != DD_OK) {
        g.slots[KDRAW_SLOT_PRIMARY] = nullptr;
        return Fail(static_cast<uint32_t>(hr));
    }
    if (mode == KDRAW_MODE_FLIP) {
        DDSCAPS caps = {DDSCAPS_BACKBUFFER};
        hr = g.slots[KDRAW_SLOT_PRIMARY]->GetAttachedSurface(&caps, &g.slots[KDRAW_SLOT_BACK]);
        if (hr != DD_OK) {
            g.slots[KDRAW_SLOT_BACK] = nullptr;
            return Fail(static_cast<uint32_t>(hr));
        }
    }
    // A primary that cannot be locked directly gets a stand-in.
    sd = {};
    sd.dwSize = sizeof sd;
    hr = g.slots[KDRAW_SLOT_PRIMARY]->Lock(nullptr, &sd, DDLOCK_WAIT, nullptr);
    if (hr == DD_OK) {
        g.slots[KDRAW_SLOT_PRIMARY]->Unlock(sd.lpSurface);
        bool fits = sd.dwWidth >= g.width && sd.dwHeight >= g.height && sd.ddpfPixelFormat.dwRGBBitCount == g.depth;
        if (!g.fullScreen && !fits) {
            g.slots[KDRAW_SLOT_SHADOW] = CreatePlainSurface(g.width, g.height, g.depth);
            if (!g.slots[KDRAW_SLOT_SHADOW]) return Fail(KERR_NOT_ENOUGH_MEMORY);
            g.shadowOnly = true;
        }
    } else if (hr != DDERR_SURFACELOST && hr != DDERR_WASSTILLDRAWING) {
        g.slots[KDRAW_SLOT_SHADOW] = CreatePlainSurface(g.width, g.height);
    }
    // The work surface has the display's pixels, also where the primary has
    // the desktop's.
    if (mode == KDRAW_MODE_WORKSURFACE) {
        g.slots[KDRAW_SLOT_WORK] = CreatePlainSurface(g.width, g.height, g.shadowOnly ? g.depth : 0);
        if (!g.slots[KDRAW_SLOT_WORK]) return Fail(KERR_NOT_ENOUGH_MEMORY);
    }
    return true;
}

bool CreatePalettes() {
    HDC screen = GetDC(nullptr);
    if (screen) {
        GetSystemPaletteEntries(screen, 0, 256, Entries());  // leaves the copy on displays without palette
        ReleaseDC(nullptr, screen);
    }
    for (int i = 10; i <= 245; ++i) Entries()[i].peFlags = PC_RESERVED | PC_NOCOLLAPSE;
    HRESULT hr = g.dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_INITIALIZE | DDPCAPS_ALLOW256, Entries(),
                                     &g.ddPalette, nullptr);
    if (hr != DD_OK) {
        g.ddPalette = nullptr;
        return Fail(static_cast<uint32_t>(hr));
    }
    struct {
        WORD version, count;
        PALETTEENTRY entries[256];
    } logical;
    logical.version = 0x300;
    logical.count = 256;
    memcpy(logical.entries, Entries(), sizeof logical.entries);
    g.gdiPalette = CreatePalette(reinterpret_cast<LOGPALETTE*>(&logical));
    if (!g.gdiPalette) return Fail(GetLastError());
    HDC dc = GetDC(g.window);
    if (dc) {
        SelectPalette(dc, g.gdiPalette, FALSE);
        RealizePalette(dc);
        ReleaseDC(g.window, dc);
    }
    return true;
}

// Shows slot 3 in the window through GDI (8-bit displays: the palette's
// colours as the picture's colour table).
bool PresentShadow() {
    DDSURFACEDESC sd = {};
    sd.dwSize = sizeof sd;
    HRESULT hr = g.slots[KDRAW_SLOT_SHADOW]->Lock(nullptr, &sd, DDLOCK_WAIT | DDLOCK_READONLY, nullptr);
    if (hr != DD_OK) return Fail(static_cast<uint32_t>(hr));
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colors[256];
    } info = {};
    info.header.biSize = sizeof info.header;
    info.header.biWidth = sd.lPitch / static_cast<LONG>(g.depth / 8);
    info.header.biHeight = -static_cast<LONG>(g.height);  // top row first
    info.header.biPlanes = 1;
    info.header.biBitCount = static_cast<WORD>(g.depth);
    info.header.biClrUsed = g.depth == 8 ? 256 : 0;
    for (int i = 0; i < 256; ++i) {
        info.colors[i].rgbRed = Entries()[i].peRed;
        info.colors[i].rgbGreen = Entries()[i].peGreen;
        info.colors[i].rgbBlue = Entries()[i].peBlue;
    }
    HDC dc = g.window ? GetDC(g.window) : nullptr;
    if (dc) {
        SetDIBitsToDevice(dc, 0, 0, g.width, g.height, 0, 0, 0, g.height, sd.lpSurface,
                          reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
        ReleaseDC(g.window, dc);
    }
    g.slots[KDRAW_SLOT_SHADOW]->Unlock(sd.lpSurface);
    return true;
}

// Restores the lost primary (with its back buffer) and has the window
// repainted.
bool RestorePrimary() {
    HRESULT hr = g.slots[KDRAW_SLOT_PRIMARY]->Restore();
    if (hr != DD_OK) return Fail(static_cast<uint32_t>(hr));
    if (g.window) InvalidateRect(g.window, nullptr, FALSE);
    return true;
}

bool FlipNow() {
    for (int tries = 0; tries < kMaxRetries; ++tries) {
        HRESULT hr = g.slots[KDRAW_SLOT_PRIMARY]->Flip(nullptr, DDFLIP_WAIT);
        if (hr == DD_OK) return true;
        if (hr == DDERR_SURFACELOST) {
            if (!RestorePrimary()) return false;
        } else if (hr != DDERR_WASSTILLDRAWING) {
            return Fail(static_cast<uint32_t>(hr));
        }
    }
    return Fail(static_cast<uint32_t>(DDERR_WASSTILLDRAWING));
}

bool PrimaryIsGdiSurface() {
    IDirectDrawSurface* gdi = nullptr;
    if (g.dd->GetGDISurface(&gdi) != DD_OK || !gdi) return true;
    bool same = gdi == g.slots[KDRAW_SLOT_PRIMARY];
    gdi->Release();
    return same;
}

// The file name for a capture from the "Save Screen Capture" dialog.
bool AskCaptureName(char* name, DWORD size) {
    static const char kFilter[] =
        "PC Paintbrush (*.pcx)\0*.pcx\0Windows Bitmap (*.bmp)\0*.bmp\0All Files (*.*)\0*.*\0";
    name[0] = 0;
    OPENFILENAMEA ofn = {};
    ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400A;  // the size Windows 95 and NT 4 know
    ofn.hwndOwner = g.window;
    ofn.lpstrFilter = kFilter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name;
    ofn.nMaxFile = size;
    ofn.lpstrTitle = "Save Screen Capture";
    ofn.lpstrDefExt = "pcx";
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST;
    g.captureDialogOpen = true;
    BOOL chosen = GetSaveFileNameA(&ofn);
    g.captureDialogOpen = false;
    if (!chosen) return Fail(ERROR_CANCELLED);
    return true;
}

bool SlotOk(uint32_t slot) { return slot < KDRAW_SLOTS && g.slots[slot]; }
}  // namespace

void* KDrawPeekDirectDrawPalette() { return g.ddPalette; }
void* KDrawPeekSurface(uint32_t slot) { return slot < KDRAW_SLOTS ? g.slots[slot] : nullptr; }
void* KDrawPeekGdiPalette() { return g.gdiPalette; }
bool KDrawPeekFullScreen() { return g.fullScreen; }

bool KDrawOsOpen() { return g.dd != nullptr; }

bool KDrawOsHasSlot(uint32_t slot) { return g.slots[slot] != nullptr; }

// Registers the window class and makes the display's window: full screen
// and topmost unless the window mode asks for one of the mode's size. Null
// with the error in GetLastError on failure.
static HWND CreateDisplayWindow(HINSTANCE hinstance, const char* className, const char* title,
                                KDRAWPROC windowProc, uint32_t width, uint32_t height, bool* fullScreen) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = windowProc ? reinterpret_cast<WNDPROC>(windowProc) : DefaultProc;
    wc.hInstance = hinstance;
    wc.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    wc.hCursor = g.blankCursor;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = className;
    // A class left registered by an earlier display of this program serves again.
    if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;

    uint32_t windowMode = 0;
    KRegQueryNumber("Internal", "Window Mode", 0, &windowMode);
    *fullScreen = windowMode == 0;
    int w = *fullScreen ? GetSystemMetrics(SM_CXSCREEN) : static_cast<int>(width);
    int h = *fullScreen ? GetSystemMetrics(SM_CYSCREEN) : static_cast<int>(height);
    return CreateWindowExA(*fullScreen ? WS_EX_TOPMOST : 0, className, title, WS_POPUP | WS_VISIBLE, 0, 0, w, h,
                           nullptr, nullptr, hinstance, nullptr);
}

// DirectDraw on the window: the object (a box tells when there is none),
// the cooperative level and, full screen, the display mode, the surfaces
// and the palettes of 8 bits. False with the error in *code.
static bool OpenDirectDraw(HWND window, const char* title, uint32_t mode, uint32_t width, uint32_t height,
                           uint32_t bitDepth, uint32_t* code) {
    HRESULT hr = E_FAIL;
    if (LoadDirectDraw()) hr = directDrawCreate(nullptr, &g.dd, nullptr);
    if (hr != DD_OK) {
        g.dd = nullptr;
        MessageBoxA(window, kNoDirectDraw, title, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
        *code = static_cast<uint32_t>(hr);
        return false;
    }
    if (g.fullScreen) {
        hr = g.dd->SetCooperativeLevel(window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN);
        if (hr == DD_OK) hr = g.dd->SetDisplayMode(width, height, bitDepth);
    } else {
        hr = g.dd->SetCooperativeLevel(window, DDSCL_NORMAL);
    }
    if (hr != DD_OK) {
        *code = static_cast<uint32_t>(hr);
        return false;
    }
    g.width = width;
    g.height = height;
    g.depth = bitDepth;
    if (!CreateSurfaces(mode) || (bitDepth == 8 && !CreatePalettes())) {
        *code = KErrGetCode();
        return false;
    }
    return true;
}

bool KDrawOsCreate(void* instance, const char* className, const char* title, KDRAWPROC windowProc,
                   uint32_t mode, uint32_t width, uint32_t height, uint32_t bitDepth) {
    HINSTANCE hinstance = static_cast<HINSTANCE>(instance);
    CreateBlankCursor(hinstance);
    bool fullScreen = false;
    HWND window = CreateDisplayWindow(hinstance, className, title, windowProc, width, height, &fullScreen);
    if (!window) return Fail(GetLastError());
    g.window = window;
    g.fullScreen = fullScreen;
    KMsgSetDisplayWindow(window);

    KMsgOnMessage(window, WM_DESTROY, OnDestroy);
    KMsgOnMessage(window, WM_NCDESTROY, OnNcDestroy);
    KMsgOnMessage(window, WM_PALETTECHANGED, OnPaletteChanged);
    KMsgOnMessage(window, WM_QUERYNEWPALETTE, OnQueryNewPalette);
    KMsgOnKeyUp(window, VK_SNAPSHOT, OnPrintScreen);
    KMsgPushAll(window);

    // From here a failure releases what was made and destroys the window, so
    // that no empty (possibly full-screen topmost) window stays behind.
    uint32_t code = 0;
    if (!OpenDirectDraw(window, title, mode, width, height, bitDepth, &code)) {
        KDrawRelease();
        g.abandoning = true;
        DestroyWindow(window);
        g.abandoning = false;
        g.window = nullptr;
        KMsgSetDisplayWindow(nullptr);
        return Fail(code);
    }

    for (uint32_t slot = 0; slot < KDRAW_SLOTS; ++slot) {
        if (!g.slots[slot]) continue;
        KDrawClear(slot);
        if (g.ddPalette) g.slots[slot]->SetPalette(g.ddPalette);
    }
    return true;
}

void KDrawOsRelease() {
    for (int slot = KDRAW_SLOTS - 1; slot >= 0; --slot) {
        if (g.slots[slot]) g.slots[slot]->Release();
        g.slots[slot] = nullptr;
    }
    if (g.ddPalette) g.ddPalette->Release();
    g.ddPalette = nullptr;
    if (g.gdiPalette) {
        if (g.window) {
            HDC dc = GetDC(g.window);
            if (dc) {
                SelectPalette(dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
                ReleaseDC(g.window, dc);
            }
        }
        DeleteObject(g.gdiPalette);
        g.gdiPalette = nullptr;
    }
    if (g.dd) {
        if (g.fullScreen) {
            g.dd->RestoreDisplayMode();
            if (g.window) g.dd->SetCooperativeLevel(g.window, DDSCL_NORMAL);
        }
        g.dd->Release();
        g.dd = nullptr;
    }
    g.width = 640;
    g.height = 480;
    g.depth = 8;
    g.redirected = false;
    g.shadowOnly = false;
    g.captureDialogOpen = false;
}

void* KDrawOsWindow() { return g.window; }

void KDrawOsMode(uint32_t* width, uint32_t* height, uint32_t* bitDepth) {
    if (g.dd) {
        if (width) *width = g.width;
        if (height) *height = g.height;
        if (bitDepth) *bitDepth = g.depth;
    } else {
        if (width) *width = static_cast<uint32_t>(GetSystemMetrics(SM_CXSCREEN));
        if (height) *height = static_cast<uint32_t>(GetSystemMetrics(SM_CYSCREEN));
        if (bitDepth) {
            HDC screen = GetDC(nullptr);
            *bitDepth = screen ? static_cast<uint32_t>(GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES))
                               : 8;
            if (screen) ReleaseDC(nullptr, screen);
        }
    }
}

bool KDrawOsLock(uint32_t slot, const KDRAWRECT* rect, void** pixels, int32_t* pitch, uint32_t flags) {
    RECT* r = rect ? reinterpret_cast<RECT*>(const_cast<KDRAWRECT*>(rect)) : nullptr;
    if (slot == KDRAW_SLOT_PRIMARY && g.shadowOnly) {
        if (g.redirected) return Fail(static_cast<uint32_t>(DDERR_SURFACEBUSY));
        if (!KDrawLock(KDRAW_SLOT_SHADOW, rect, pixels, pitch, flags)) return false;
        g.redirected = true;
        return true;
    }
    for (int tries = 0; tries < kMaxRetries; ++tries) {
        DDSURFACEDESC sd = {};
        sd.dwSize = sizeof sd;
        HRESULT hr = g.slots[slot]->Lock(r, &sd, flags | DDLOCK_WAIT, nullptr);
        if (hr == DD_OK) {
            *pixels = sd.lpSurface;
            *pitch = sd.lPitch;
            return true;
        }
        if (hr == DDERR_SURFACELOST) {
            if (!RestorePrimary()) return false;
        } else if (hr == DDERR_WASSTILLDRAWING) {
            continue;
        } else if (slot == KDRAW_SLOT_PRIMARY && g.slots[KDRAW_SLOT_SHADOW] && !g.redirected) {
            if (rect) {
                g.redirectRect = *r;
            } else {
                SetRect(&g.redirectRect, 0, 0, static_cast<int>(g.width), static_cast<int>(g.height));
            }
            if (!KDrawLock(KDRAW_SLOT_SHADOW, rect, pixels, pitch, flags)) return false;
            g.redirected = true;
            return true;
        } else {
            return Fail(static_cast<uint32_t>(hr));
        }
    }
    return Fail(static_cast<uint32_t>(DDERR_WASSTILLDRAWING));
}

bool KDrawOsUnlock(uint32_t slot, void* pixels, uint32_t rectCount, const KDRAWRECT* rects) {
    bool toPrimary = slot == KDRAW_SLOT_PRIMARY && g.redirected;
    if (toPrimary) slot = KDRAW_SLOT_SHADOW;
    if (!SlotOk(slot) || (rectCount && !rects)) return Fail(KERR_INVALID_PARAMETER);
    HRESULT hr = g.slots[slot]->Unlock(pixels);
    if (hr != DD_OK) return Fail(static_cast<uint32_t>(hr));
    if (!toPrimary) return true;
    g.redirected = false;
    if (g.shadowOnly) return PresentShadow();
    bool ok = true;
    IDirectDrawSurface* primary = g.slots[KDRAW_SLOT_PRIMARY];
    IDirectDrawSurface* shadow = g.slots[KDRAW_SLOT_SHADOW];
    for (uint32_t i = 0; i < (rectCount ? rectCount : 1); ++i) {
        RECT r = rectCount ? *reinterpret_cast<const RECT*>(&rects[i]) : g.redirectRect;
        hr = primary->Blt(&r, shadow, &r, DDBLT_WAIT, nullptr);
        if (hr == DDERR_SURFACELOST && RestorePrimary()) hr = primary->Blt(&r, shadow, &r, DDBLT_WAIT, nullptr);
        if (hr != DD_OK) ok = Fail(static_cast<uint32_t>(hr));
    }
    return ok;
}

bool KDrawOsFlip() {
    if (g.captureDialogOpen) return Fail(KERR_INVALID_PARAMETER);
    return FlipNow();
}

int KDrawOsHideCursor() {
    int hidden = 0;
    do {
        ++hidden;
    } while (ShowCursor(FALSE) >= 0);
    return hidden;
}

void KDrawOsShowCursor(int hidden) {
    while (hidden-- > 0) ShowCursor(TRUE);
}

void KDrawOsPushPalette(uint32_t first, uint32_t count) { PushPalette(first, count); }

bool KDrawOsShowGdiSurface(bool toGdi, bool keepPicture) {
    if (PrimaryIsGdiSurface() == toGdi) return true;
    if (keepPicture) {
        HRESULT hr = g.slots[KDRAW_SLOT_BACK]->BltFast(0, 0, g.slots[KDRAW_SLOT_PRIMARY], nullptr, DDBLTFAST_WAIT);
        if (hr != DD_OK) return Fail(static_cast<uint32_t>(hr));
    }
    return FlipNow();
}

bool KDrawOsSaveCapture(const char* fileName) {
    if (g.captureDialogOpen) return Fail(ERROR_BUSY);  // a second Print Screen while the dialog shows
    KDrawShowGdiSurface(true, true);
    if (g.ddPalette) g.ddPalette->GetEntries(0, 0, 256, Entries());

    uint32_t size = g.width * g.height;
    uint8_t* picture = static_cast<uint8_t*>(KMemAlloc(size ? size : 1, kModule, __LINE__, 0));
    void* pixels = nullptr;
    int32_t pitch = 0;
    if (!KDrawLock(KDRAW_SLOT_PRIMARY, nullptr, &pixels, &pitch, KDRAW_LOCK_READONLY)) {
        KMemFree(picture, kModule, __LINE__, 0);
        return false;
    }
    KBltBlit(picture, pixels, static_cast<int32_t>(g.width), static_cast<int32_t>(g.height),
             static_cast<int32_t>(g.width), pitch, 0, KBLT_SRCCOPY);
    KDrawUnlock(KDRAW_SLOT_PRIMARY, pixels, 0, nullptr);

    char chosen[MAX_PATH];
    bool ok = true;
    if (!fileName || !*fileName) {
        ok = AskCaptureName(chosen, sizeof chosen);
        fileName = chosen;
    }
    if (ok) {
        uint8_t palette[1024];
        memcpy(palette, Entries(), sizeof palette);
        ok = KBmpWriteFile(fileName, palette, picture, static_cast<int32_t>(g.width),
                           static_cast<int32_t>(g.height), 8);
    }
    KMemFree(picture, kModule, __LINE__, 0);
    return ok;
}
