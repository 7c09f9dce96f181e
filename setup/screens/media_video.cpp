// MediaEx, the video list player: the order of the player's steps (display,
// destroy hooks, sound, the video module, each file with its message loop,
// the clean-up) over the services of VideoPlatform, which the Windows tree
// binds to KDRAW, KVID, DirectSound and the message queue.
#include <cstring>

#include "kelda/core/kfile.h"
#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/base/state.h"
#include "setup/install/file_util.h"
#include "setup/install/safe_kf.h"
#include "setup/screens/media_ex.h"

namespace {
// Window messages the player looks at (the system's numbers).
enum : uint32_t {
    MSG_DESTROY = 0x0002,
    MSG_CLOSE = 0x0010,
    MSG_QUIT = 0x0012,
    MSG_CHAR = 0x0102,
    KEY_ESCAPE = 0x1B,
};

VideoPlatform videoPlatform = {};
bool platformReady = false;

// Set by the display window's destroy hook and by destroy, close and quit
// messages: the rest of the list is not played.
bool stopAll = false;
bool skipVideo = false;

// The setup archive's medium must be readable (Retry/Cancel while it is
// not). Without an open archive there is nothing to check.
bool ArchiveReady() {
    char path[260] = "";
    if (!setupArchive || !KFileNameOf(setupArchive, path, sizeof path)) return true;
    return SourceReady(path);
}

// The program's own services; the archive check is the same in both trees.
VideoPlatform OwnPlatform() {
    VideoPlatform p = PlatformVideoPlatform();
    if (!p.archiveReady) p.archiveReady = ArchiveReady;
    return p;
}

const VideoPlatform& Platform() {
    if (!platformReady) {
        videoPlatform = OwnPlatform();
        platformReady = true;
    }
    return videoPlatform;
}

void StopAll() { stopAll = true; }

// Plays one file until it ends, Escape skips it or the list is stopped.
void PlayFile(const VideoPlatform& p, const char* name, bool* quit, intptr_t* quitCode) {
    skipVideo = false;
    void* video = p.videoOpen(name, VIDEO_LIST_FLAGS);
    if (!video) return;  // a file that cannot be opened is skipped
    while (!skipVideo && !stopAll) {
        int effects = p.takeMessages(quit, quitCode);
        if (effects & VIDEO_MESSAGE_SKIP) skipVideo = true;
        if (effects & VIDEO_MESSAGE_STOP) stopAll = true;
        if (skipVideo || stopAll) break;
        // The last frame closes the video by itself.
        if (!p.videoStep()) return;
    }
    p.videoClose(video);
}
}  // namespace

VideoMessageEffect VideoMessageEffectOf(uint32_t message, uintptr_t wParam) {
    switch (message) {
    case MSG_DESTROY:
    case MSG_CLOSE:
    case MSG_QUIT:
        return VIDEO_MESSAGE_STOP;
    case MSG_CHAR:
        return wParam == KEY_ESCAPE ? VIDEO_MESSAGE_SKIP : VIDEO_MESSAGE_PASS;
    default:
        return VIDEO_MESSAGE_PASS;
    }
}

void SetVideoPlatform(const VideoPlatform* replacement) {
    videoPlatform = OwnPlatform();
    platformReady = true;
    if (!replacement) return;
#define TAKE(member) \
    if (replacement->member) videoPlatform.member = replacement->member
    TAKE(archiveReady); TAKE(showCursor); TAKE(openDisplay);
    TAKE(replaceDestroyHooks); TAKE(removeDestroyHooks); TAKE(closeDisplay);
    TAKE(soundOpen); TAKE(soundClose); TAKE(videoStartup);
    TAKE(videoOpen); TAKE(videoStep); TAKE(videoClose);
    TAKE(takeMessages); TAKE(repostQuit);
#undef TAKE
}

namespace {
// True while a list plays. The setup's main window gets its messages from
// the player's loop meanwhile; a playflic reached from there finds the one
// display in use and fails without touching it.
bool playing = false;

int PlayList(const VideoPlatform& p, const char* names) {
    if (!p.archiveReady()) return 1;

    p.showCursor(false);
    void* window = p.openDisplay("VIDEOCLASS", "Video Player", 1, 640, 480, 8);
    if (!window) {
        p.showCursor(true);
        return 0;
    }
    // The display's own destroy hooks would release the display and end the
    // program's message loop; here a destroyed window only ends the list.
    p.replaceDestroyHooks(window, StopAll);

    sound_stop();
    void* directSound = p.soundOpen(window);
    if (!p.videoStartup(directSound)) {
        p.showCursor(true);
        p.removeDestroyHooks(window);
        p.closeDisplay(window);
        p.soundClose(directSound);
        // The module fails to start only without a usable video library:
        // said in a box rather than a button that does nothing.
        MessageBoxResText(IDS_ERROR, IDS_VIDEO_LIBRARY_MISSING, nullptr);
        return 0;
    }

    bool quit = false;
    intptr_t quitCode = 0;
    stopAll = false;
    for (const char* name = names; name && *name && !stopAll; name = MultiSzNext(name))
        PlayFile(p, name, &quit, &quitCode);

    p.removeDestroyHooks(window);
    p.closeDisplay(window);
    p.soundClose(directSound);
    p.showCursor(true);
    // A quit request met during playback still ends the program.
    if (quit) p.repostQuit(quitCode);
    return 1;
}
}  // namespace

int video_play_list(const char* names) {
    if (playing) return 0;
    playing = true;
    int result = PlayList(Platform(), names);
    playing = false;
    return result;
}
