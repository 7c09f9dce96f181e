// The video list player through its platform seam: what it opens and in
// which order, Escape, closing the window and quit requests during a list,
// files that cannot be opened, the failures of the display and the video
// module, and the clean-up on every path.
#include <doctest/doctest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "setup/base/errors.h"
#include "setup/base/seams.h"
#include "setup/screens/media_ex.h"

namespace {

// One message effect (or the window being destroyed by a dispatched
// message) delivered at a given call of takeMessages.
struct Event {
    int call;      // 0-based count of takeMessages calls in the whole list
    char what;     // 'e' Escape, 'c' close message, 'q' quit (code 7), 'd' window destroyed,
                   // 'n' a dispatched message runs playflic again
};

struct World {
    std::vector<std::string> log;
    bool ready = true;
    bool displayOpens = true;
    bool hasSound = true;
    bool startupWorks = true;
    std::set<std::string> missing;
    int frames = 3;  // steps until a video ends by itself
    std::vector<Event> events;
    int calls = 0;
    int stepsLeft = 0;
    std::string current;
    void (*onDestroy)() = nullptr;
} w;

int token = 0;
void* const kWindow = &token;
int soundToken = 0;
int videoToken = 0;

void Log(const std::string& s) { w.log.push_back(s); }

bool ArchiveReady() {
    Log("ready?");
    return w.ready;
}
void ShowCursor(bool show) { Log(show ? "cursor on" : "cursor off"); }
void* OpenDisplay(const char* cls, const char* title, int mode, int width, int height, int bits) {
    Log("display " + std::string(cls) + " \"" + title + "\" mode " + std::to_string(mode) + " " +
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(bits));
    return w.displayOpens ? kWindow : nullptr;
}
void ReplaceHooks(void* window, void (*onDestroy)()) {
    CHECK(window == kWindow);
    w.onDestroy = onDestroy;
    Log("hooks");
}
void RemoveHooks(void* window) {
    CHECK(window == kWindow);
    w.onDestroy = nullptr;
    Log("unhook");
}
void CloseDisplay(void* window) {
    CHECK(window == kWindow);
    Log("close display");
}
void* SoundOpen(void* window) {
    CHECK(window == kWindow);
    Log("dsound");
    return w.hasSound ? &soundToken : nullptr;
}
void SoundClose(void* sound) { Log(sound ? "dsound release" : "no dsound"); }
bool Startup(void* sound) {
    Log(sound == &soundToken ? "startup with sound" : "startup without sound");
    return w.startupWorks;
}
void* VideoOpen(const char* name, uint32_t flags) {
    char hex[16];
    snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(flags));
    Log("open " + std::string(name) + " " + hex);
    if (w.missing.count(name)) return nullptr;
    w.current = name;
    w.stepsLeft = w.frames;
    return &videoToken;
}
bool VideoStep() {
    if (--w.stepsLeft > 0) return true;
    Log("end " + w.current);
    return false;
}
void VideoClose(void* video) {
    CHECK(video == &videoToken);
    Log("close " + w.current);
}
int TakeMessages(bool* quit, intptr_t* code) {
    int effects = 0;
    for (const Event& e : w.events) {
        if (e.call != w.calls) continue;
        switch (e.what) {
        case 'e': effects |= VIDEO_MESSAGE_SKIP; break;
        case 'c': effects |= VIDEO_MESSAGE_STOP; break;
        case 'q':
            effects |= VIDEO_MESSAGE_STOP;
            *quit = true;
            *code = 7;
            break;
        case 'n': {
            static const char nested[] = "z.smk\0";
            Log("nested playflic " + std::to_string(video_play_list(nested)));
            break;
        }
        case 'd':
            // A dispatched message destroyed the window: its hook runs.
            Log("destroyed");
            if (w.onDestroy) w.onDestroy();
            break;
        }
    }
    ++w.calls;
    return effects;
}
void RepostQuit(intptr_t code) { Log("quit again " + std::to_string(code)); }

// A box in the log: its caption and the text's first words.
int Box(const char* caption, const char* text, uint32_t) {
    Log("box " + std::string(caption) + ": " + std::string(text).substr(0, 36));
    return 1;
}

void SoundStopped() { Log("sound stop"); }
bool SoundStart(const void*, bool) { return true; }

struct FakePlatform {
    FakePlatform() {
        w = World();
        VideoPlatform p = {ArchiveReady, ShowCursor,   OpenDisplay, ReplaceHooks, RemoveHooks,
                           CloseDisplay, SoundOpen,    SoundClose,  Startup,      VideoOpen,
                           VideoStep,    VideoClose,   TakeMessages, RepostQuit};
        SetVideoPlatform(&p);
        SoundDevice d = {SoundStart, SoundStopped};
        previous = SetSoundDevice(&d);
        previousBox = std::exchange(baseSeams.messageBox, Box);
    }
    ~FakePlatform() {
        baseSeams.messageBox = previousBox;
        SetVideoPlatform(nullptr);
        SetSoundDevice(&previous);
    }
    SoundDevice previous;
    MessageBoxHandler previousBox;
};

std::string List(const char* words) {
    std::string out;
    for (const char* p = words; *p; ++p) out += *p == ' ' ? '\0' : *p;
    return out + '\0' + '\0';
}

std::string Joined(const std::vector<std::string>& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? " | " : "") + v[i];
    return out;
}

const std::string kOpen =
    "ready? | cursor off | display VIDEOCLASS \"Video Player\" mode 1 640x480x8 | hooks | sound stop | dsound | "
    "startup with sound";
const std::string kClose = "unhook | close display | dsound release | cursor on";
}  // namespace

TEST_CASE("video_play_list: the steps of a list") {
    struct Case {
        const char* name;
        const char* list;
        void (*setup)();
        int result;
        std::string log;
    };
    const Case cases[] = {
        {"two videos play to their ends, one after the other", "a.smk b.smk", nullptr, 1,
         kOpen + " | open a.smk 10280808 | end a.smk | open b.smk 10280808 | end b.smk | " + kClose},
        {"Escape skips to the next video", "a.smk b.smk", [] { w.events = {{1, 'e'}}; }, 1,
         kOpen + " | open a.smk 10280808 | close a.smk | open b.smk 10280808 | end b.smk | " + kClose},
        {"a close message ends the whole list", "a.smk b.smk c.smk", [] { w.events = {{4, 'c'}}; }, 1,
         kOpen + " | open a.smk 10280808 | end a.smk | open b.smk 10280808 | close b.smk | " + kClose},
        {"the window destroyed during playback ends the whole list", "a.smk b.smk", [] { w.events = {{1, 'd'}}; }, 1,
         kOpen + " | open a.smk 10280808 | destroyed | close a.smk | " + kClose},
        {"a quit request ends the list and is posted again afterwards", "a.smk b.smk",
         [] { w.events = {{0, 'q'}}; }, 1, kOpen + " | open a.smk 10280808 | close a.smk | " + kClose + " | quit again 7"},
        {"a playflic reached during playback fails and leaves the display alone", "a.smk",
         [] { w.events = {{0, 'n'}}; }, 1, kOpen + " | open a.smk 10280808 | nested playflic 0 | end a.smk | " + kClose},
        {"a file that cannot be opened is skipped", "a.smk gone.smk b.smk", [] { w.missing = {"gone.smk"}; }, 1,
         kOpen + " | open a.smk 10280808 | end a.smk | open gone.smk 10280808 | open b.smk 10280808 | end b.smk | " +
             kClose},
        {"a list whose files are all missing opens and closes the display: success", "x.smk y.smk",
         [] { w.missing = {"x.smk", "y.smk"}; }, 1,
         kOpen + " | open x.smk 10280808 | open y.smk 10280808 | " + kClose},
        {"an empty list", "", nullptr, 1, kOpen + " | " + kClose},
        {"without DirectSound the videos play without sound", "a.smk", [] { w.hasSound = false; }, 1,
         "ready? | cursor off | display VIDEOCLASS \"Video Player\" mode 1 640x480x8 | hooks | sound stop | dsound | "
         "startup without sound | open a.smk 10280808 | end a.smk | unhook | close display | no dsound | cursor on"},
        {"the archive check cancelled: nothing plays, success", "a.smk", [] { w.ready = false; }, 1, "ready?"},
        {"a display that cannot be opened: the cursor back, failure", "a.smk", [] { w.displayOpens = false; }, 0,
         "ready? | cursor off | display VIDEOCLASS \"Video Player\" mode 1 640x480x8 | cursor on"},
        {"the video module fails (no video library): everything released, a box says so, failure", "a.smk",
         [] { w.startupWorks = false; }, 0,
         kOpen + " | cursor on | unhook | close display | dsound release | box Error: The video library smackw32.dll is mi"},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        FakePlatform platform;
        if (c.setup) c.setup();
        std::string list = *c.list ? List(c.list) : std::string(2, '\0');
        CHECK(video_play_list(list.c_str()) == c.result);
        CHECK(Joined(w.log) == c.log);
    }
}

TEST_CASE("video_play_list: each list starts afresh") {
    FakePlatform platform;
    w.events = {{0, 'c'}};
    std::string list = List("a.smk");
    CHECK(video_play_list(list.c_str()) == 1);
    // The stop of the first list does not carry over, nor a skip.
    w = World();
    CHECK(video_play_list(list.c_str()) == 1);
    CHECK(Joined(w.log) == kOpen + " | open a.smk 10280808 | end a.smk | " + kClose);
}

TEST_CASE("the effects of messages taken during playback") {
    struct Case {
        const char* name;
        uint32_t message;
        uintptr_t wParam;
        VideoMessageEffect effect;
    };
    const Case cases[] = {
        {"WM_DESTROY", 0x0002, 0, VIDEO_MESSAGE_STOP},
        {"WM_CLOSE", 0x0010, 0, VIDEO_MESSAGE_STOP},
        {"WM_QUIT", 0x0012, 3, VIDEO_MESSAGE_STOP},
        {"WM_CHAR Escape", 0x0102, 0x1B, VIDEO_MESSAGE_SKIP},
        {"WM_CHAR a", 0x0102, 'a', VIDEO_MESSAGE_PASS},
        {"WM_KEYDOWN Escape (translated into the typed Escape)", 0x0100, 0x1B, VIDEO_MESSAGE_PASS},
        {"WM_PAINT", 0x000F, 0, VIDEO_MESSAGE_PASS},
        {"WM_KEYUP Print Screen (the display's capture)", 0x0101, 0x2C, VIDEO_MESSAGE_PASS},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        CHECK(VideoMessageEffectOf(c.message, c.wParam) == c.effect);
    }
}

#if !defined(_WIN32)
// The Windows tree's own services are tested end to end under Wine.
TEST_CASE("video_play_list without a display (the host tree) fails") {
    std::string list = List("a.smk");
    CHECK(video_play_list(list.c_str()) == 0);
}
#endif
