// The input side of the LZMA fuzz targets: the stream handed to the decoder
// in pieces of changing size (1 to 4096 bytes), so that refills fall
// everywhere in it.
#pragma once
#include <cstdint>
#include <cstring>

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
