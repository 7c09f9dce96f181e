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
    DrainInPieces(d, declared, out, sizeof out, &total);
    KLzmaEnd(d);
    return 0;
}
