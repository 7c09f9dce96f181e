// Host stand-ins of the setup's screens layer, all in this one file: the
// window, the palette, sound, video and the actions' processes. The Windows
// tree does the same with the system in the modules' _win.cpp files.

#include <cstdio>
#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/kmem.h"
#include "setup/screens/media_ex.h"
#include "setup/screens/pal_work.h"
#include "setup/screens/procs.h"
#include "setup/screens/screen_stack.h"

// -------- media_ex ----------------------------------------------------------
// MediaEx in the host tree: images are plain memory with the same row rule
// as DIB sections, copies are clipped row copies, and there is no sound
// device (nothing ever starts, as on a machine without sound).

void image_create(TImage* img, int32_t w, int32_t h) {
    SetImageRelease(image_free);
    img->width = w;
    img->height = h;
    uint32_t size = static_cast<uint32_t>(image_pitch(img)) * static_cast<uint32_t>(h);
    img->bits = static_cast<uint8_t*>(KMemAlloc(size ? size : 1, MEDIA_MODULE, __LINE__, 0));
    memset(img->bits, 0, size);
    img->bitmap = nullptr;
    img->context = img->bits;
}

void image_free(TImage* img) {
    if (!img) return;
    if (img->bits) KMemFree(img->bits, MEDIA_MODULE, __LINE__, 0);
    memset(img, 0, sizeof *img);
}

bool image_copy(TImage* dst, int32_t x, int32_t y, const TImage* src, int32_t sx, int32_t sy, int32_t w,
                int32_t h) {
    if (!dst || !src || !dst->bits || !src->bits) return false;
    // Clip the source rectangle to both images, moving the destination with it.
    if (sx < 0) { x -= sx; w += sx; sx = 0; }
    if (sy < 0) { y -= sy; h += sy; sy = 0; }
    if (x < 0) { sx -= x; w += x; x = 0; }
    if (y < 0) { sy -= y; h += y; y = 0; }
    if (w > src->width - sx) w = src->width - sx;
    if (h > src->height - sy) h = src->height - sy;
    if (w > dst->width - x) w = dst->width - x;
    if (h > dst->height - y) h = dst->height - y;
    if (w <= 0 || h <= 0) return true;  // nothing of it lies inside
    for (int32_t row = 0; row < h; ++row)
        memmove(dst->bits + static_cast<size_t>(y + row) * image_pitch(dst) + x,
                src->bits + static_cast<size_t>(sy + row) * image_pitch(src) + sx, w);
    return true;
}

bool SoundDeviceStart(const void*, bool) { return false; }
void SoundDeviceStop() {}

// -------- media_video -------------------------------------------------------
// The video list player in the host tree: there is no display to open, so
// the list plays nothing and reports that the display could not be opened.

namespace {
void ShowCursor(bool) {}
void* OpenDisplay(const char*, const char*, int, int, int, int) { return nullptr; }
void ReplaceDestroyHooks(void*, void (*)()) {}
void RemoveDestroyHooks(void*) {}
void CloseDisplay(void*) {}
void* SoundOpen(void*) { return nullptr; }
void SoundClose(void*) {}
bool VideoStartup(void*) { return false; }
void* VideoOpen(const char*, uint32_t) { return nullptr; }
bool VideoStep() { return false; }
void VideoClose(void*) {}
int TakeMessages(bool*, intptr_t*) { return VIDEO_MESSAGE_STOP; }
void RepostQuit(intptr_t) {}
}  // namespace

VideoPlatform PlatformVideoPlatform() {
    return {nullptr, ShowCursor,   OpenDisplay, ReplaceDestroyHooks, RemoveDestroyHooks,
            CloseDisplay, SoundOpen,    SoundClose,  VideoStartup,        VideoOpen,
            VideoStep,    VideoClose,   TakeMessages, RepostQuit};
}

// -------- pal_work ----------------------------------------------------------
// PalWork in the host tree: no display, so the palette is memory and behaves
// as on a display without palette (the entries stay as given).

extern uint8_t paletteEntries[4 * PAL_ENTRIES];
static bool paletteMade = false;

bool pal_exists() { return paletteMade; }

int pal_create() {
    if (paletteMade) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return 0;
    }
    paletteMade = true;
    memset(paletteEntries, 0, sizeof paletteEntries);
    return 1;
}

int pal_set_entries(const uint8_t* entries) {
    if (!paletteMade || !entries) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return 0;
    }
    memcpy(paletteEntries, entries, sizeof paletteEntries);
    return 1;
}

void* pal_select(void* dc) {
    if (!paletteMade || !dc) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return nullptr;
    }
    return dc;
}

int pal_restore(void* dc, void* previous) {
    if (!dc || !previous) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return 0;
    }
    return 1;
}

void pal_realize_window(void*) {}

void pal_destroy() { paletteMade = false; }

// -------- procs -------------------------------------------------------------
// Procs in host builds: there is no window, no dialog, no browser, no
// DirectX and no Windows program to start. The stand-ins say so on standard
// error and fail (programs: error 50, not supported); tests replace them.

namespace procs_platform {
void StartTimer() {}
void StopTimer() {}
int ShowLicense(const char*) {
    fprintf(stderr, "[licence dialog] no window system: Disagree\n");
    return 0;
}
bool AskRegister() { return false; }
bool OpenPage(const char*) { return false; }
bool DirectXAllowed() { return false; }
bool AskDirectX() { return false; }
bool InstallDirectX() { return false; }
bool LaunchCreate(const char*, void**, void**, uint32_t* error) {
    *error = 50;
    return false;
}
int LaunchWaitForInput(void*, uint32_t) { return 2; }
bool LaunchRunning(void*) { return false; }
void LaunchWaitExit(void*, uint32_t) {}
void LaunchClose(void*) {}
}  // namespace procs_platform

// -------- screen_window -----------------------------------------------------
// The host tree has no window: the services do nothing.

void ScreenWindowSetTitleReal(const char*) {}
void ScreenWindowInvalidateReal(const ScreenRect*) {}
void ScreenWindowPostCloseReal() {}
