// PalWork on the display: the logical palette of the main window.
#include <windows.h>

#include <cstring>

#include "kelda/core/kerr.h"
#include "setup/base/errors.h"
#include "setup/base/winstate.h"
#include "setup/screens/media_ex.h"
#include "setup/screens/pal_work.h"

extern uint8_t paletteEntries[4 * PAL_ENTRIES];
static HPALETTE systemPalette = nullptr;

bool pal_exists() { return systemPalette != nullptr; }

int pal_create() {
    if (!mainWindow || systemPalette) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return 0;
    }
    HDC dc = GetDC(mainWindow);
    if (!dc) FatalError("pal_create:GetDC");
    struct {
        WORD version, count;
        PALETTEENTRY entries[PAL_ENTRIES];
    } logical = {};
    logical.version = 0x300;
    logical.count = PAL_ENTRIES;
    systemPalette = CreatePalette(reinterpret_cast<LOGPALETTE*>(&logical));
    ReleaseDC(mainWindow, dc);
    if (!systemPalette) FatalError("CreatePalette");
    memset(paletteEntries, 0, sizeof paletteEntries);
    return 1;
}

int pal_set_entries(const uint8_t* entries) {
    if (!mainWindow || !systemPalette || !entries) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return 0;
    }
    HDC dc = GetDC(mainWindow);
    if (!dc) FatalError("pal_set_entries:GetDC");
    uint8_t merged[4 * PAL_ENTRIES];
    memcpy(merged, entries, sizeof merged);
    int reserved = GetDeviceCaps(dc, NUMCOLORS);
    if (!(GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE)) reserved = -1;  // a display without palette
    if (reserved >= 0) {
        PALETTEENTRY system[PAL_ENTRIES] = {};
        int size = GetDeviceCaps(dc, SIZEPALETTE);
        if (size > PAL_ENTRIES || size <= 0) size = PAL_ENTRIES;
        GetSystemPaletteEntries(dc, 0, size, system);
        pal_merge_reserved(merged, reinterpret_cast<const uint8_t*>(system), reserved);
    }
    SetPaletteEntries(systemPalette, 0, PAL_ENTRIES, reinterpret_cast<const PALETTEENTRY*>(merged));
    memcpy(paletteEntries, merged, sizeof merged);
    if (backBuffer.context) {
        RGBQUAD table[PAL_ENTRIES];
        for (int i = 0; i < PAL_ENTRIES; ++i) {
            table[i].rgbRed = merged[4 * i];
            table[i].rgbGreen = merged[4 * i + 1];
            table[i].rgbBlue = merged[4 * i + 2];
            table[i].rgbReserved = 0;
        }
        SetDIBColorTable(static_cast<HDC>(backBuffer.context), 0, PAL_ENTRIES, table);
    }
    ReleaseDC(mainWindow, dc);
    return 1;
}

void* pal_select(void* dc) {
    if (!systemPalette || !dc) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return nullptr;
    }
    HPALETTE previous = SelectPalette(static_cast<HDC>(dc), systemPalette, FALSE);
    RealizePalette(static_cast<HDC>(dc));
    return previous;
}

int pal_restore(void* dc, void* previous) {
    if (!dc || !previous) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return 0;
    }
    SelectPalette(static_cast<HDC>(dc), static_cast<HPALETTE>(previous), FALSE);
    return 1;
}

void pal_realize_window(void* window) {
    HDC dc = GetDC(static_cast<HWND>(window));
    if (!dc) return;
    void* previous = pal_select(dc);
    if (previous) pal_restore(dc, previous);
    ReleaseDC(static_cast<HWND>(window), dc);
}

void pal_destroy() {
    if (systemPalette) DeleteObject(systemPalette);
    systemPalette = nullptr;
}
