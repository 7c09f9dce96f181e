#include "tests/support/screen_support.h"

#include <cstring>
#include <utility>

#include "kelda/graphics/kbmp.h"
#include "setup/screens/seams.h"

std::vector<uint8_t> TestPalette() {
    std::vector<uint8_t> palette(1024);
    for (int i = 0; i < 256; ++i) {
        palette[4 * i] = static_cast<uint8_t>(i);
        palette[4 * i + 1] = static_cast<uint8_t>(255 - i);
        palette[4 * i + 2] = static_cast<uint8_t>(i / 2);
    }
    return palette;
}

void WriteTestBitmap(const char* name, int32_t w, int32_t h, uint8_t fill, const std::vector<uint8_t>* pixels) {
    std::vector<uint8_t> data = pixels ? *pixels : std::vector<uint8_t>(static_cast<size_t>(w) * h, fill);
    std::vector<uint8_t> palette = TestPalette();
    KBmpWriteFile(name, palette.data(), data.data(), w, h, 8);
}

std::vector<uint8_t> TestFontFile() {
    const int first = '0', last = 'z', count = last - first + 1;
    std::vector<uint8_t> file(8 + 4 * count);
    file[4] = first;
    file[5] = last;
    file[6] = 6;  // nominal width
    file[7] = 8;  // line height
    for (int c = first; c <= last; ++c) {
        uint32_t offset = static_cast<uint32_t>(file.size());
        memcpy(&file[8 + 4 * (c - first)], &offset, 4);
        uint8_t w = c == 'W' ? 40 : 3, h = 6;
        file.push_back(w);
        file.push_back(h);
        file.push_back(0);  // dx
        file.push_back(1);  // dy
        file.insert(file.end(), static_cast<size_t>(w) * h, 7);
    }
    return file;
}

static WindowRecorder* g_window = nullptr;
static ScreenWindowHooks g_savedWindow;

WindowRecorder::WindowRecorder() {
    g_window = this;
    ScreenWindowHooks hooks = {
        [](const char* title) { g_window->titles.push_back(title ? title : "(null)"); },
        [](const ScreenRect* rect) {
            g_window->invalidated.push_back(rect ? *rect : ScreenRect{-1, -1, -1, -1});
        },
        [] { ++g_window->closes; },
    };
    g_savedWindow = std::exchange(screenWindowHooks, hooks);
}

WindowRecorder::~WindowRecorder() {
    screenWindowHooks = g_savedWindow;
    g_window = nullptr;
}

static SoundRecorder* g_sound = nullptr;
static SoundDevice g_savedSound;

SoundRecorder::SoundRecorder() {
    g_sound = this;
    SoundDevice device = {
        [](const void* wave, bool onlyIfSilent) {
            if (g_sound->broken || (onlyIfSilent && g_sound->playing)) return false;
            g_sound->playing = wave;
            g_sound->started.push_back(wave);
            return true;
        },
        [] { g_sound->playing = nullptr; },
    };
    g_savedSound = SetSoundDevice(&device);
}

SoundRecorder::~SoundRecorder() {
    SetSoundDevice(&g_savedSound);
    g_sound = nullptr;
}
