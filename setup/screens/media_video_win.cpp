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

namespace {
void (*g_onDestroy)() = nullptr;

int DestroyHook(KMSGREC*) {
    if (g_onDestroy) g_onDestroy();
    return 0;
}

void ShowTheCursor(bool show) { ShowCursor(show ? TRUE : FALSE); }

void* OpenDisplay(const char* className, const char* title, int mode, int width, int height, int bits) {
    // Only a window this call made is this call's to destroy.
    void* before = KDrawGetWindow(static_cast<void**>(nullptr));
    if (KDrawCreate(static_cast<void*>(appInstance), className, title, nullptr, static_cast<uint32_t>(mode),
                    static_cast<uint32_t>(width), static_cast<uint32_t>(height), static_cast<uint32_t>(bits)))
        return KDrawGetWindow(static_cast<void**>(nullptr));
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
    g_onDestroy = onDestroy;
    KMsgOffMessage(window, WM_DESTROY, nullptr);
    KMsgOnMessage(window, WM_DESTROY, DestroyHook);
}

void RemoveDestroyHooks(void* window) {
    KMsgOffMessage(window, WM_DESTROY, nullptr);
    g_onDestroy = nullptr;
}

void CloseDisplay(void* window) {
    // The window may be gone already (closed by the user).
    if (IsWindow(static_cast<HWND>(window))) DestroyWindow(static_cast<HWND>(window));
    KDrawRelease();
}

// DirectSound: the object and its library, with the primary buffer that
// holds the output format while the videos play.
HMODULE g_dsoundLibrary = nullptr;
IDirectSoundBuffer* g_primary = nullptr;

typedef HRESULT(WINAPI* DirectSoundCreateProc)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);

void ReleaseSound(IDirectSound* sound) {
    if (g_primary) g_primary->Release();
    g_primary = nullptr;
    if (sound) sound->Release();
    if (g_dsoundLibrary) FreeLibrary(g_dsoundLibrary);
    g_dsoundLibrary = nullptr;
}

void* SoundOpen(void* window) {
    g_dsoundLibrary = LoadLibraryA("dsound.dll");
    if (!g_dsoundLibrary) return nullptr;
    DirectSoundCreateProc create =
        reinterpret_cast<DirectSoundCreateProc>(GetProcAddress(g_dsoundLibrary, "DirectSoundCreate"));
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
    if (FAILED(sound->CreateSoundBuffer(&desc, &g_primary, nullptr)) || !g_primary) {
        g_primary = nullptr;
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
    if (FAILED(g_primary->SetFormat(&format))) {
        ReleaseSound(sound);
        return nullptr;
    }
    return sound;
}

void SoundClose(void* sound) { ReleaseSound(static_cast<IDirectSound*>(sound)); }

// The video library lies beside the setup (a CD layout) or travels in the
// setup's archive as "smackw32.dll": then it is written into a folder of its
// own under the temporary directory, loaded from there by its full path and
// removed with the folder when the setup ends.
namespace {
const char kVideoLibrary[] = "smackw32.dll";
char g_tempFolder[MAX_PATH];
char g_tempLibrary[MAX_PATH];

void RemoveTemporaryLibrary() {
    if (!g_tempLibrary[0]) return;
    // The video module keeps the library loaded for the program's life.
    for (int i = 0; i < 16; ++i) {
        HMODULE module = GetModuleHandleA(g_tempLibrary);
        if (!module || !FreeLibrary(module)) break;
    }
    DeleteFileA(g_tempLibrary);
    RemoveDirectoryA(g_tempFolder);
    g_tempLibrary[0] = g_tempFolder[0] = 0;
}

void PrepareVideoLibrary() {
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    char beside[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, beside, sizeof beside);
    char* slash = n && n < sizeof beside ? strrchr(beside, '\\') : nullptr;
    if (!slash || static_cast<size_t>(slash + 1 - beside) + sizeof kVideoLibrary > sizeof beside) return;
    strcpy(slash + 1, kVideoLibrary);
    if (GetFileAttributesA(beside) != INVALID_FILE_ATTRIBUTES) return;
    uint32_t size = 0;
    char* data = ReadArchiveFileAll(kVideoLibrary, &size);
    if (!data) return;
    char temp[MAX_PATH];
    DWORD t = GetTempPathA(sizeof temp, temp);
    for (int i = 0; t && t < sizeof temp - 40 && i < 100 && !g_tempFolder[0]; ++i) {
        char folder[MAX_PATH];
        snprintf(folder, sizeof folder, "%sKVOE%08lX.%d", temp, static_cast<unsigned long>(GetCurrentProcessId()), i);
        if (CreateDirectoryA(folder, nullptr)) strcpy(g_tempFolder, folder);
    }
    if (g_tempFolder[0]) {
        snprintf(g_tempLibrary, sizeof g_tempLibrary, "%s\\%s", g_tempFolder, kVideoLibrary);
        HANDLE file = CreateFileA(g_tempLibrary, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        bool ok = file != INVALID_HANDLE_VALUE && WriteFile(file, data, size, &written, nullptr) && written == size;
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        if (ok) {
            KVidSetLibraryName(g_tempLibrary);
            atexit(RemoveTemporaryLibrary);
        } else {
            DeleteFileA(g_tempLibrary);
            RemoveDirectoryA(g_tempFolder);
            g_tempLibrary[0] = g_tempFolder[0] = 0;
        }
    }
    FreeString(data);
}
}  // namespace

bool VideoStartup(void* sound) {
    PrepareVideoLibrary();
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
