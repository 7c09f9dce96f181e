// The input side of the LZMA fuzz targets: the stream handed to the decoder
// in pieces of changing size (1 to 4096 bytes), so that refills fall
// everywhere in it.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kelda/core/klzma.h"

struct LzmaPieces {
    const uint8_t* data;
    uint32_t size;
    uint32_t pos;
    uint32_t calls;
};

// The decoder's read callback over a LzmaPieces.
inline bool ReadPieces(void* param, uint8_t* buffer, uint32_t capacity, uint32_t* got) {
    LzmaPieces* in = static_cast<LzmaPieces*>(param);
    uint32_t piece = 1 + (in->calls++ * 2654435761u >> 20) % 4096;
    uint32_t n = in->size - in->pos;
    if (n > piece) n = piece;
    if (n > capacity) n = capacity;
    memcpy(buffer, in->data + in->pos, n);
    in->pos += n;
    *got = n;
    return true;
}

// Reads a begun stream to its end (or 8 MiB) into out, in pieces of changing
// size; aborts on a result the decoder does not know, a failure that still
// reports bytes, more bytes than asked for, or an end that was not checked
// or disagrees with the declared size. True when the stream ended well;
// *total the bytes it gave.
inline bool DrainInPieces(KLZMADEC* d, uint64_t declared, uint8_t* out, uint32_t outSize, uint64_t* total) {
    *total = 0;
    for (uint32_t step = 0; *total < (8u << 20); ++step) {
        uint32_t want = 1 + (step * 40503u) % outSize;
        uint32_t got = 0;
        uint32_t r = KLzmaRead(d, out, want, &got);
        if (r != KLZMA_OK) {
            if (r != KLZMA_DAMAGED || got) abort();
            return false;
        }
        if (got > want) abort();
        *total += got;
        if (got < want) {
            if (!KLzmaFinished(d) || (declared != ~0ull && *total != declared)) abort();
            return true;
        }
    }
    return false;
}
