// The video library's core: encoding and decoding round trip, the changed
// rectangles it reports, its clock and skipping, and damaged files.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kelda/core/os.h"
#include "kelda/graphics/vidlib.h"

namespace {

uint32_t g_now = 1000;
uint32_t TestClock() { return g_now; }

std::vector<std::string> g_files;  // written by the test, removed after it

struct Clock {
    Clock() { VidLibSetClock(&TestClock); }
    ~Clock() {
        VidLibSetClock(nullptr);
        for (const std::string& f : g_files) KOsFileDelete(f.c_str());
        g_files.clear();
    }
};

std::vector<uint8_t> Encode(uint32_t w, uint32_t h, uint32_t ms, const std::vector<std::vector<uint8_t>>& pictures,
                            const std::vector<const uint8_t*>& palettes) {
    std::vector<VIDLIBFRAMEIN> in;
    for (size_t i = 0; i < pictures.size(); ++i) in.push_back(VIDLIBFRAMEIN{pictures[i].data(), palettes[i]});
    uint8_t* data = nullptr;
    uint32_t size = 0;
    REQUIRE(VidLibEncode(w, h, ms, in.data(), static_cast<uint32_t>(in.size()), &data, &size));
    std::vector<uint8_t> out(data, data + size);
    VidLibFreeData(data);
    return out;
}

std::string WriteTemp(const char* name, const std::vector<uint8_t>& data) {
    char full[300];
    REQUIRE(KOsFullPath(name, full, sizeof full));
    KOSFILE f = KOsFileOpen(full, KOS_FILE_READWRITE, KOS_CREATE_ALWAYS, 0);
    REQUIRE(f != KOS_INVALID_FILE);
    uint32_t done = 0;
    REQUIRE(KOsFileWrite(f, data.data(), static_cast<uint32_t>(data.size()), &done));
    KOsFileClose(f);
    g_files.push_back(full);
    return full;
}

// Three 16 x 12 frames: a pattern, one changed pixel, a new palette.
struct Sample {
    uint32_t w = 16, h = 12;
    std::vector<std::vector<uint8_t>> pictures;
    uint8_t pal0[768], pal2[768];
    std::vector<uint8_t> file;
    Sample() {
        std::vector<uint8_t> a(w * h);
        for (uint32_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>((i / 5) % 7 == 0 ? 9 : i * 13);
        std::vector<uint8_t> b = a;
        b[5 * w + 3] ^= 0xFF;
        std::vector<uint8_t> c = b;
        for (int i = 0; i < 768; ++i) {
            pal0[i] = static_cast<uint8_t>(i / 3);
            pal2[i] = static_cast<uint8_t>(255 - i / 3);
        }
        pictures = {a, b, c};
        file = Encode(w, h, 50, pictures, {pal0, nullptr, pal2});
    }
};

}  // namespace

TEST_CASE("vidlib: frames decode to the encoded pictures, with their rectangles and palettes") {
    Clock clock;
    Sample s;
    CHECK(VidLibCheck(s.file.data(), s.file.size()));
    std::string path = WriteTemp("vidlib_sample.vid", s.file);
    VIDLIBVIDEO* v = SmackOpen(path.c_str(), 0, 0);
    REQUIRE(v);
    CHECK(v->width == 16);
    CHECK(v->height == 12);
    CHECK(v->frames == 3);
    CHECK(v->msPerFrame == 50);
    CHECK(v->newPalette == 1);
    CHECK(memcmp(v->palette, s.pal0, 768) == 0);

    // Destination wider than the picture, placed at (2, 1).
    const uint32_t pitch = 24, rows = 14;
    std::vector<uint8_t> dst(pitch * rows, 0xEE);
    SmackToBuffer(v, 2, 1, pitch, rows, dst.data(), 0);
    for (uint32_t f = 0; f < 3; ++f) {
        CAPTURE(f);
        CHECK(v->frameNum == f);
        CHECK(SmackDoFrame(v) == 0);
        for (uint32_t y = 0; y < s.h; ++y)
            CHECK(memcmp(&dst[(y + 1) * pitch + 2], &s.pictures[f][y * s.w], s.w) == 0);
        CHECK(dst[0] == 0xEE);  // outside the picture nothing is written
        std::vector<uint32_t> r;
        while (SmackToBufferRect(v, 0)) r.insert(r.end(), {v->lastRectX, v->lastRectY, v->lastRectW, v->lastRectH});
        if (f == 1) {
            CHECK(v->newPalette == 0);
            CHECK(r == std::vector<uint32_t>{3, 5, 1, 1});
        } else {
            CHECK(r == std::vector<uint32_t>{0, 0, 16, 12});  // whole: first frame, new palette
        }
        SmackNextFrame(v);
        g_now += 50;
    }
    CHECK(v->frameNum == 0);  // after the last frame: the first again
    CHECK(memcmp(v->palette, s.pal0, 768) == 0);

    // Goto rebuilds the picture up to the frame; the next frame is drawn whole.
    std::fill(dst.begin(), dst.end(), 0);
    CHECK(SmackGoto(v, 2) == 1);
    CHECK(SmackGoto(v, 3) == 0);
    CHECK(SmackDoFrame(v) == 0);
    for (uint32_t y = 0; y < s.h; ++y) CHECK(memcmp(&dst[(y + 1) * pitch + 2], &s.pictures[2][y * s.w], s.w) == 0);
    SmackClose(v);
}

TEST_CASE("vidlib: a destination smaller than the picture is written only inside") {
    Clock clock;
    Sample s;
    std::string path = WriteTemp("vidlib_clip.vid", s.file);
    VIDLIBVIDEO* v = SmackOpen(path.c_str(), 0, 0);
    REQUIRE(v);
    // 8 x 4 bytes with guards before and after.
    std::vector<uint8_t> mem(64 + 32 + 64, 0xEE);
    SmackToBuffer(v, 4, 2, 8, 4, mem.data() + 64, 0);
    CHECK(SmackDoFrame(v) == 0);
    for (int i = 0; i < 64; ++i) CHECK(mem[i] == 0xEE);
    for (int i = 96; i < 160; ++i) CHECK(mem[i] == 0xEE);
    CHECK(mem[64 + 2 * 8 + 4] == s.pictures[0][0]);
    CHECK(memcmp(&mem[64 + 3 * 8 + 4], &s.pictures[0][s.w], 4) == 0);
    SmackClose(v);
}

TEST_CASE("vidlib: the clock decides when a frame is due and which are skipped") {
    Clock clock;
    Sample s;
    std::string path = WriteTemp("vidlib_clock.vid", s.file);
    g_now = 5000;
    VIDLIBVIDEO* v = SmackOpen(path.c_str(), 0, 0);
    REQUIRE(v);
    std::vector<uint8_t> dst(16 * 12, 0);
    SmackToBuffer(v, 0, 0, 16, 12, dst.data(), 0);
    CHECK(SmackWait(v) == 0);  // frame 0 is due at once
    CHECK(SmackDoFrame(v) == 0);
    SmackNextFrame(v);
    CHECK(SmackWait(v) == 1);  // frame 1 at 5050
    g_now = 5049;
    CHECK(SmackWait(v) == 1);
    g_now = 5050;
    CHECK(SmackWait(v) == 0);
    // A whole frame late: skipped, nothing written, its change kept.
    g_now = 5100;
    CHECK(SmackDoFrame(v) == VIDLIB_SKIPPED);
    CHECK(v->skippedFrames == 1);
    CHECK(SmackToBufferRect(v, 0) == 0);
    CHECK(dst[5 * 16 + 3] == s.pictures[0][5 * 16 + 3]);
    SmackNextFrame(v);
    // Never two in a row: the next is decoded, with the kept change.
    g_now = 9000;
    CHECK(SmackDoFrame(v) == 0);
    CHECK(dst == s.pictures[2]);
    CHECK(SmackToBufferRect(v, 0) == 1);
    SmackClose(v);
}

TEST_CASE("vidlib: more changes than the rectangle list holds report the whole picture") {
    Clock clock;
    struct Case {
        const char* what;
        uint32_t w, h;
        bool skipFirstChange;  // frame 1 is late, so frames 1 and 2 come together
    } cases[] = {
        {"640 x 640: 40 changed bands in one frame", 640, 640, false},
        {"640 x 640 after a skipped frame", 640, 640, true},
        {"640 x 480: 30 bands, then 30 more after a skipped frame", 640, 480, true},
    };
    static uint8_t palette[768];
    for (const Case& c : cases) {
        CAPTURE(c.what);
        // Frame 0 plain; frames 1 and 2 each change one pixel in every band
        // of 16 rows, in different columns.
        std::vector<std::vector<uint8_t>> pictures(3, std::vector<uint8_t>(c.w * c.h, 1));
        for (uint32_t f = 1; f < 3; ++f) {
            pictures[f] = pictures[f - 1];
            for (uint32_t y = 5; y < c.h; y += 16) pictures[f][y * c.w + (y * 7 + f * 100) % c.w] = static_cast<uint8_t>(f + 1);
        }
        std::string path = WriteTemp("vidlib_bands.vid", Encode(c.w, c.h, 50, pictures, {palette, nullptr, nullptr}));
        g_now = 1000;
        VIDLIBVIDEO* v = SmackOpen(path.c_str(), 0, 0);
        REQUIRE(v);
        std::vector<uint8_t> dst(c.w * c.h, 0);
        SmackToBuffer(v, 0, 0, c.w, c.h, dst.data(), 0);
        CHECK(SmackDoFrame(v) == 0);
        SmackNextFrame(v);
        g_now += c.skipFirstChange ? 100 : 50;
        if (c.skipFirstChange) {
            CHECK(SmackDoFrame(v) == VIDLIB_SKIPPED);
            SmackNextFrame(v);
        }
        CHECK(SmackDoFrame(v) == 0);
        uint32_t shown = v->frameNum;
        CHECK(dst == pictures[shown]);  // nothing stale left in the destination
        std::vector<uint32_t> r;
        while (SmackToBufferRect(v, 0)) r.insert(r.end(), {v->lastRectX, v->lastRectY, v->lastRectW, v->lastRectH});
        CHECK(r == std::vector<uint32_t>{0, 0, c.w, c.h});
        SmackClose(v);
    }
}

TEST_CASE("vidlib: damaged files are refused") {
    Clock clock;
    Sample s;
    auto put16 = [](std::vector<uint8_t>& f, size_t at, uint32_t v) {
        f[at] = static_cast<uint8_t>(v);
        f[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](std::vector<uint8_t>& f, size_t at, uint32_t v) {
        put16(f, at, v & 0xFFFF);
        put16(f, at + 2, v >> 16);
    };
    auto get32 = [](const std::vector<uint8_t>& f, size_t at) {
        return static_cast<uint32_t>(f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (f[at + 3] << 24));
    };
    const size_t frame1 = get32(s.file, 32 + 8);  // frame 1: flags, count, one 1 x 1 rectangle
    std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
    auto add = [&](const char* what, auto change) {
        std::vector<uint8_t> f = s.file;
        change(f);
        cases.push_back({what, f});
    };
    add("magic", [&](std::vector<uint8_t>& f) { f[0] = 'X'; });
    add("width 0", [&](std::vector<uint8_t>& f) { put16(f, 4, 0); });
    add("frames 0", [&](std::vector<uint8_t>& f) { put32(f, 8, 0); });
    add("frames beyond the table", [&](std::vector<uint8_t>& f) { put32(f, 8, 0x10000000); });
    add("ms 0", [&](std::vector<uint8_t>& f) { put32(f, 12, 0); });
    add("table offset", [&](std::vector<uint8_t>& f) { put32(f, 20, 40); });
    add("file size", [&](std::vector<uint8_t>& f) { put32(f, 24, get32(f, 24) + 1); });
    add("truncated", [&](std::vector<uint8_t>& f) {
        f.resize(f.size() - 3);
        put32(f, 24, static_cast<uint32_t>(f.size()));
    });
    add("frame offset past the end", [&](std::vector<uint8_t>& f) { put32(f, 32 + 8, 0xFFFFFFF0u); });
    add("frame size past the end", [&](std::vector<uint8_t>& f) { put32(f, 32 + 12, 0xFFFFFFF0u); });
    add("frame inside the table", [&](std::vector<uint8_t>& f) { put32(f, 32 + 8, 32); });
    add("frame flags", [&](std::vector<uint8_t>& f) { f[frame1] = 0x80; });
    add("rectangle outside", [&](std::vector<uint8_t>& f) { put16(f, frame1 + 3, 16); });
    add("rectangle too wide", [&](std::vector<uint8_t>& f) { put16(f, frame1 + 3 + 4, 14); });
    add("rectangle count", [&](std::vector<uint8_t>& f) { put16(f, frame1 + 1, 2); });
    add("run longer than the row", [&](std::vector<uint8_t>& f) { f[frame1 + 11] = 0x85; });
    for (auto& c : cases) {
        CAPTURE(c.first);
        CHECK_FALSE(VidLibCheck(c.second.data(), c.second.size()));
        std::string path = WriteTemp("vidlib_damaged.vid", c.second);
        CHECK(SmackOpen(path.c_str(), 0, 0) == nullptr);
    }
    CHECK(SmackOpen("vidlib_no_such_file.vid", 0, 0) == nullptr);
}

TEST_CASE("vidlib: the export table names the 13 entry points") {
    uint32_t count = 0;
    const VIDLIBEXPORT* table = VidLibExports(&count);
    CHECK(count == 13);
    CHECK(VidLibResolve("_SmackOpen@12") == reinterpret_cast<void*>(&SmackOpen));
    CHECK(VidLibResolve("_SmackWait@4") == reinterpret_cast<void*>(&SmackWait));
    CHECK(VidLibResolve("SmackOpen") == nullptr);
    for (uint32_t i = 0; i < count; ++i) CHECK(table[i].function != nullptr);
    CHECK(SmackSoundUseDirectSound(&count) == 1);
    CHECK(VidLibSoundObject() == &count);
    SmackSoundUseDirectSound(nullptr);
}
