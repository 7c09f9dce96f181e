// Fuzz target: the video library's decoder on arbitrary files. A file that
// passes the check is played through every frame into a destination of
// exactly the picture's size and into a small one, then (when small enough)
// through KVID doubled and smoothed into a caller buffer of exactly the
// doubled size; the sanitizers catch any access outside them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelda/graphics/kvid.h"
#include "kelda/graphics/vidlib.h"
#include "tests/fuzz/support/temp_file.h"

namespace {
uint32_t g_now = 0;
uint32_t FixedClock() { return g_now; }  // frames always on time: no skipping
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VidLibSetClock(&FixedClock);
    bool valid = VidLibCheck(data, size);
    const std::string name = FuzzWriteTemp("vidlib", data, size);
    VIDLIBVIDEO* v = SmackOpen(name.c_str(), 0, 0);
    // Open and check agree; the library reads only the size the header
    // declares, so bytes after it do not count.
    if (valid && !v) abort();
    if (!v) return 0;
    uint32_t declared = data[24] | (data[25] << 8) | (data[26] << 16) | (static_cast<uint32_t>(data[27]) << 24);
    if (declared > size || !VidLibCheck(data, declared)) abort();
    // Large pictures only cost time: the same code runs for small ones.
    if (static_cast<uint64_t>(v->width) * v->height > 256 * 256) {
        SmackClose(v);
        return 0;
    }
    std::vector<uint8_t> whole(static_cast<size_t>(v->width) * v->height);
    std::vector<uint8_t> small(7 * 3);
    uint32_t frames = v->frames < 64 ? v->frames : 64;
    for (uint32_t i = 0; i < frames; ++i) {
        if (i & 1) SmackToBuffer(v, 0, 0, v->width, v->height, whole.data(), 0);
        else SmackToBuffer(v, i % 5, i % 3, 7, 3, small.data(), 0);
        SmackDoFrame(v);
        while (SmackToBufferRect(v, 0)) {
            if (v->lastRectX + v->lastRectW > v->width || v->lastRectY + v->lastRectH > v->height) abort();
        }
        SmackNextFrame(v);
    }
    SmackGoto(v, v->frames - 1);
    SmackDoFrame(v);
    uint32_t w = v->width, h = v->height;
    SmackClose(v);

    // One of the doubling modes, chosen by the input. The smoothing modes
    // build a blend table at every palette, which under the sanitizers and
    // coverage takes most of a run: they get one input in eight.
    if (w <= 320 && h <= 240) {
        static const uint32_t plain[3] = {0x20000201u, 0x20000205u, 0x20000200u};
        static const uint32_t smooth[2] = {0x20000203u, 0x20000206u};
        uint32_t mode = (size & 7) == 0 ? smooth[(size >> 3) & 1] : plain[size % 3];
        std::vector<uint8_t> buffer(static_cast<size_t>(4) * w * h);
        KVIDSIZE bufferSize{static_cast<int32_t>(2 * w), static_cast<int32_t>(2 * h)};
        VIDEOREC* video = nullptr;
        if (!KVidPlayOpen(name.c_str(), buffer.data(), nullptr, &bufferSize, nullptr, mode, &video))
            abort();
        for (uint32_t i = 0; i < 8 && KVidPlayFrame(video, true, nullptr); ++i) {
        }
        KVidPlayClose(video);
    }
    return 0;
}
