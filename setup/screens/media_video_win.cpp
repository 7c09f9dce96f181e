// The video list player on Windows: the display of KDRAW with its window's
// message hooks, DirectSound (dsound.dll loaded at run time, so the program
// starts on machines without it), the video module KVID and the thread's
// message queue.
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelda/core/kmsg.h"
#include "kelda/graphics/kdraw.h"
#include "kelda/graphics/kvid.h"
#include "setup/base/winstate.h"
#include "setup/install/file_util.h"
#include "setup/screens/media_ex.h"
#include "setup/screens/video_library.h"
#include "syslib/syslib_win.h"

namespace {
void (*destroyCallback)() = nullptr;

int DestroyHook(KMSGREC*) {
    if (destroyCallback) destroyCallback();
    return 0;
}

void ShowTheCursor(bool show) { ShowCursor(show ? TRUE : FALSE); }

// A display in window mode (not the topmost full-screen window) lies over
// the middle of the setup's picture rather than in the screen's corner.
void CenterOnSetupPicture(HWND window) {
    if (!window || !mainWindow || (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST)) return;
    RECT client, own;
    if (!GetClientRect(mainWindow, &client) || !GetWindowRect(window, &own)) return;
    POINT origin = {0, 0};
    ClientToScreen(mainWindow, &origin);
    int width = own.right - own.left, height = own.bottom - own.top;
    int left = CenteredEdge(origin.x, client.right, width, GetSystemMetrics(SM_CXSCREEN));
    int top = CenteredEdge(origin.y, client.bottom, height, GetSystemMetrics(SM_CYSCREEN));
    SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void* OpenDisplay(const char* className, const char* title, int mode, int width, int height, int bits) {
    // Only a window this call made is this call's to destroy.
    void* before = KDrawGetWindow(static_cast<void**>(nullptr));
    if (KDrawCreate(static_cast<void*>(appInstance), className, title, nullptr, static_cast<uint32_t>(mode),
                    static_cast<uint32_t>(width), static_cast<uint32_t>(height), static_cast<uint32_t>(bits))) {
        HWND window = static_cast<HWND>(KDrawGetWindow(static_cast<void**>(nullptr)));
        CenterOnSetupPicture(window);
        return window;
    }
    // A display that failed leaves its window to the caller. Its destroy
    // hooks would post the quit message and end the setup: they go first.
    HWND window = static_cast<HWND>(KDrawGetWindow(static_cast<void**>(nullptr)));
    if (!window || window == before) return nullptr;
    KMsgOffMessage(window, WM_DESTROY, nullptr);
    DestroyWindow(window);
    KDrawRelease();
    return nullptr;
}

// The display's own destroy hooks (which release the display and post the
// quit message) go from the window's top hook table; the one given takes
// their place.
void ReplaceDestroyHooks(void* window, void (*onDestroy)()) {
    destroyCallback = onDestroy;
    KMsgOffMessage(window, WM_DESTROY, nullptr);
    KMsgOnMessage(window, WM_DESTROY, DestroyHook);
}

void RemoveDestroyHooks(void* window) {
    KMsgOffMessage(window, WM_DESTROY, nullptr);
    destroyCallback = nullptr;
}

void CloseDisplay(void* window) {
    // The window may be gone already (closed by the user).
    if (IsWindow(static_cast<HWND>(window))) DestroyWindow(static_cast<HWND>(window));
    KDrawRelease();
}

// DirectSound: the object and its library, with the primary buffer that
// holds the output format while the videos play.
HMODULE dsoundLibrary = nullptr;
IDirectSoundBuffer* primaryBuffer = nullptr;

typedef HRESULT(WINAPI* DirectSoundCreateProc)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);

void ReleaseSound(IDirectSound* sound) {
    if (primaryBuffer) primaryBuffer->Release();
    primaryBuffer = nullptr;
    if (sound) sound->Release();
    if (dsoundLibrary) FreeLibrary(dsoundLibrary);
    dsoundLibrary = nullptr;
}

void* SoundOpen(void* window) {
    dsoundLibrary = SysLibLoad("dsound.dll");  // by its full path in the system directory
    if (!dsoundLibrary) return nullptr;
    DirectSoundCreateProc create =
        reinterpret_cast<DirectSoundCreateProc>(GetProcAddress(dsoundLibrary, "DirectSoundCreate"));
    IDirectSound* sound = nullptr;
    if (!create || FAILED(create(nullptr, &sound, nullptr)) || !sound) {
        ReleaseSound(nullptr);
        return nullptr;
    }
    HWND w = static_cast<HWND>(window);
    if (FAILED(sound->SetCooperativeLevel(w, DSSCL_PRIORITY)) &&
        FAILED(sound->SetCooperativeLevel(w, DSSCL_NORMAL))) {
        ReleaseSound(sound);
        return nullptr;
    }
    DSBUFFERDESC desc;
    ZeroMemory(&desc, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN;
    if (FAILED(sound->CreateSoundBuffer(&desc, &primaryBuffer, nullptr)) || !primaryBuffer) {
        primaryBuffer = nullptr;
        ReleaseSound(sound);
        return nullptr;
    }
    WAVEFORMATEX format;
    ZeroMemory(&format, sizeof format);
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 22050;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = 88200;
    if (FAILED(primaryBuffer->SetFormat(&format))) {
        ReleaseSound(sound);
        return nullptr;
    }
    return sound;
}

void SoundClose(void* sound) { ReleaseSound(static_cast<IDirectSound*>(sound)); }

// The video library beside the setup or unpacked from its archive
// (video_library.h); the unpacked copy is freed and removed when the setup
// ends, also through a fatal error.
namespace {
// The video module keeps the library loaded for the program's life.
void UnloadLibrary(const char* path) {
    for (int i = 0; i < 16; ++i) {
        HMODULE module = GetModuleHandleA(path);
        if (!module || !FreeLibrary(module)) break;
    }
}

void RemoveTemporaryLibrary() { VideoLibraryRemove(); }

bool libraryReady = false;

void PrepareVideoLibrary() {
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    char directory[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, directory, sizeof directory);
    char* slash = n && n < sizeof directory ? strrchr(directory, '\\') : nullptr;
    if (!slash) return;
    slash[1] = 0;
    char path[MAX_PATH];
    libraryReady = false;
    VideoLibrarySource source = VideoLibraryPrepare(directory, path, sizeof path);
    if (source == VIDEO_LIBRARY_BESIDE || source == VIDEO_LIBRARY_UNPACKED) {
        KVidSetLibraryName(path);
        libraryReady = true;
    }
    if (source == VIDEO_LIBRARY_UNPACKED) {
        VideoLibrarySetRelease(UnloadLibrary);
        atexit(RemoveTemporaryLibrary);
    }
}
}  // namespace

bool VideoStartup(void* sound) {
    PrepareVideoLibrary();
    // No checked copy: the video module is not started, so that it never
    // loads a library of that name from anywhere else.
    if (!libraryReady) return false;
    return KVidStartup(sound) != 0;
}

void* VideoOpen(const char* name, uint32_t flags) {
    VIDEOREC* video = nullptr;
    if (!KVidPlayOpen(name, nullptr, nullptr, nullptr, nullptr, flags, &video)) return nullptr;
    return video;
}

bool VideoStep() { return KVidPlayStep() != 0; }

void VideoClose(void* video) { KVidPlayClose(static_cast<VIDEOREC*>(video)); }

int TakeMessages(bool* quit, intptr_t* quitCode) {
    int effects = 0;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        VideoMessageEffect effect = VideoMessageEffectOf(msg.message, msg.wParam);
        if (msg.message == WM_QUIT) {
            *quit = true;
            *quitCode = static_cast<intptr_t>(msg.wParam);
        }
        if (effect == VIDEO_MESSAGE_PASS) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        effects |= effect;
    }
    return effects;
}

void RepostQuit(intptr_t code) { PostQuitMessage(static_cast<int>(code)); }
}  // namespace

VideoPlatform PlatformVideoPlatform() {
    VideoPlatform p = {};
    p.showCursor = ShowTheCursor;
    p.openDisplay = OpenDisplay;
    p.replaceDestroyHooks = ReplaceDestroyHooks;
    p.removeDestroyHooks = RemoveDestroyHooks;
    p.closeDisplay = CloseDisplay;
    p.soundOpen = SoundOpen;
    p.soundClose = SoundClose;
    p.videoStartup = VideoStartup;
    p.videoOpen = VideoOpen;
    p.videoStep = VideoStep;
    p.videoClose = VideoClose;
    p.takeMessages = TakeMessages;
    p.repostQuit = RepostQuit;
    return p;
}
