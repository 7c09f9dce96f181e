// Fuzz target: the LZMA decoder on arbitrary streams. The input arrives in
// pieces of changing size (so refills fall everywhere) and the output is
// taken in pieces of changing size (so matches are cut everywhere); at most
// 8 MiB of output is taken. A result other than the three the decoder
// knows, or a failure that still reports bytes, aborts. The decoder's
// allocations (at most the 64 MiB dictionary and 6 MiB of probabilities)
// stay under libFuzzer's memory limit, which catches any larger one.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kelda/core/klzma.h"
#include "tests/fuzz/support/lzma_pieces.h"

namespace {
uint8_t out[70000];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    LzmaPieces in = {data, static_cast<uint32_t>(size), 0, 0};
    KLZMADEC* d = nullptr;
    uint64_t declared = 0;
    uint32_t r = KLzmaBegin(ReadPieces, &in, &d, &declared);
    if (r != KLZMA_OK) {
        if (d || (r != KLZMA_DAMAGED && r != KLZMA_READ_FAILED)) abort();
        return 0;
    }
    uint64_t total = 0;
    for (uint32_t step = 0; total < (8u << 20); ++step) {
        uint32_t want = 1 + (step * 40503u) % sizeof out;
        uint32_t got = 0;
        r = KLzmaRead(d, out, want, &got);
        if (r != KLZMA_OK) {
            if (r != KLZMA_DAMAGED || got) abort();
            break;
        }
        if (got > want) abort();
        total += got;
        if (got < want) {
            // The end: checked, and within a known size.
            if (!KLzmaFinished(d) || (declared != ~0ull && total != declared)) abort();
            break;
        }
    }
    KLzmaEnd(d);
    return 0;
}
