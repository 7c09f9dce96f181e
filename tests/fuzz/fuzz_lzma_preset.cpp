// Fuzz target: the LZMA decoder on streams that start from a preset
// dictionary. The input is the preset's length (16 bits, little-endian, cut
// at what follows), the preset, then the stream; the stream arrives in
// pieces of changing size and the output is taken in pieces of changing
// size, at most 8 MiB. A result other than the three the decoder knows, a
// failure that still reports bytes, or an end that was not checked aborts;
// the whole-buffer call must agree with the streaming one, and so must a
// decoder in a caller's window behind the preset (the archive reader's
// way), which must leave the preset in that window as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kelda/core/klzma.h"
#include "tests/fuzz/support/lzma_pieces.h"

namespace {
uint8_t out[70000];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 1 << 20) return 0;
    uint32_t presetSize = data[0] | (data[1] << 8);
    if (presetSize > size - 2) presetSize = static_cast<uint32_t>(size - 2);
    const uint8_t* preset = data + 2;
    const uint8_t* stream = preset + presetSize;
    uint32_t streamSize = static_cast<uint32_t>(size - 2 - presetSize);
    LzmaPieces in = {stream, streamSize, 0, 0};
    KLZMADEC* d = nullptr;
    uint64_t declared = 0;
    uint32_t r = KLzmaBeginPreset(ReadPieces, &in, preset, presetSize, &d, &declared);
    if (r != KLZMA_OK) {
        if (d || (r != KLZMA_DAMAGED && r != KLZMA_READ_FAILED)) abort();
        return 0;
    }
    uint64_t total = 0;
    bool ended = DrainInPieces(d, declared, out, sizeof out, &total);
    KLzmaEnd(d);
    // A stream that ended well decodes the same in one call.
    if (ended && total <= (1u << 20)) {
        std::vector<uint8_t> whole(static_cast<size_t>(total) + 1);
        uint32_t n = static_cast<uint32_t>(whole.size());
        if (KLzmaDecodeBufferPreset(stream, streamSize, preset, presetSize, whole.data(), &n) != KLZMA_OK || n != total)
            abort();
        // In a window with room for the data and the spare byte (and, on
        // odd sizes, one byte short of that: then a window of its own).
        std::vector<uint8_t> window(presetSize + static_cast<size_t>(total) + 1 - (streamSize & 1));
        if (presetSize) memcpy(window.data(), preset, presetSize);
        LzmaPieces again = {stream, streamSize, 0, 7};
        uint64_t declared2 = 0;
        if (KLzmaBeginInWindow(ReadPieces, &again, window.data(), static_cast<uint32_t>(window.size()), window.data(),
                               presetSize, &d, &declared2) != KLZMA_OK)
            abort();
        std::vector<uint8_t> second(static_cast<size_t>(total) + 1);
        uint32_t got = 0;
        if (KLzmaRead(d, second.data(), static_cast<uint32_t>(second.size()), &got) != KLZMA_OK || got != total ||
            !KLzmaFinished(d) || memcmp(second.data(), whole.data(), got) != 0 ||
            (presetSize && memcmp(window.data(), preset, presetSize) != 0))
            abort();
        KLzmaEnd(d);
    }
    return 0;
}
