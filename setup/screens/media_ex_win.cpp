// MediaEx, the Windows half: images as 8-bit DIB sections with a memory
// context, copies with BitBlt, and the sound device (winmm PlaySound from
// memory).
#include <windows.h>
#include <mmsystem.h>

#include <cstring>

#include "setup/base/errors.h"
#include "setup/base/winstate.h"
#include "setup/screens/media_ex.h"
#include "setup/screens/pal_work.h"
#include "syslib/syslib_win.h"

void image_create(TImage* img, int32_t w, int32_t h) {
    SetImageRelease(image_free);
    struct {
        BITMAPINFOHEADER header;
        WORD indexes[256];
    } info = {};
    info.header.biSize = sizeof info.header;
    info.header.biWidth = w;
    info.header.biHeight = -h;  // top row first
    info.header.biPlanes = 1;
    info.header.biBitCount = 8;
    info.header.biCompression = BI_RGB;
    info.header.biClrUsed = 256;
    for (int i = 0; i < 256; ++i) info.indexes[i] = static_cast<WORD>(i);

    HDC windowDc = GetDC(mainWindow);
    if (!windowDc) FatalError("GetDC");
    // The color table holds palette indexes: pixel values are indexes of
    // the setup palette selected here.
    void* previous = pal_select(windowDc);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(windowDc, reinterpret_cast<BITMAPINFO*>(&info), DIB_PAL_COLORS, &bits,
                                      nullptr, 0);
    if (previous) pal_restore(windowDc, previous);
    if (!bitmap || !bits) {
        ReleaseDC(mainWindow, windowDc);
        FatalError("CreateDIBSection");
    }
    HDC memoryDc = CreateCompatibleDC(windowDc);
    ReleaseDC(mainWindow, windowDc);
    if (!memoryDc) {
        DeleteObject(bitmap);
        FatalError("CreateCompatibleDC");
    }
    SelectObject(memoryDc, bitmap);
    if (!pal_exists()) {
        // Without the setup palette (tests): the colors as last set.
        RGBQUAD table[256];
        const uint8_t* entries = pal_entries();
        for (int i = 0; i < 256; ++i) {
            table[i].rgbRed = entries[4 * i];
            table[i].rgbGreen = entries[4 * i + 1];
            table[i].rgbBlue = entries[4 * i + 2];
            table[i].rgbReserved = 0;
        }
        SetDIBColorTable(memoryDc, 0, 256, table);
    }
    img->width = w;
    img->height = h;
    img->bits = static_cast<uint8_t*>(bits);
    img->bitmap = bitmap;
    img->context = memoryDc;
}

void image_free(TImage* img) {
    if (!img) return;
    if (img->context) DeleteDC(static_cast<HDC>(img->context));
    if (img->bitmap) DeleteObject(static_cast<HBITMAP>(img->bitmap));
    memset(img, 0, sizeof *img);
}

bool image_copy(TImage* dst, int32_t x, int32_t y, const TImage* src, int32_t sx, int32_t sy, int32_t w,
                int32_t h) {
    if (!dst || !src || !dst->context || !src->context) return false;
    return BitBlt(static_cast<HDC>(dst->context), x, y, w, h, static_cast<HDC>(src->context), sx, sy, SRCCOPY) !=
           0;
}

// winmm.dll is not protected as a KnownDLL: taken from the system directory
// by its full path.
typedef BOOL(WINAPI* PlaySoundFunction)(LPCSTR, HMODULE, DWORD);
static PlaySoundFunction PlaySoundProc() {
    return reinterpret_cast<PlaySoundFunction>(reinterpret_cast<void*>(SysLibProc("winmm.dll", "PlaySoundA")));
}

bool SoundDeviceStart(const void* wave, bool onlyIfSilent) {
    PlaySoundFunction play = PlaySoundProc();
    UINT flags = SND_MEMORY | SND_ASYNC | SND_NODEFAULT | (onlyIfSilent ? SND_NOSTOP : 0);
    return play && play(static_cast<LPCSTR>(wave), nullptr, flags) != 0;
}

void SoundDeviceStop() {
    PlaySoundFunction play = PlaySoundProc();
    if (play) play(nullptr, nullptr, 0);
}
