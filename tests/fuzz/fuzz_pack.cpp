// Fuzz target: the encoders, each followed by its decoder, on arbitrary
// data. Byte 0 chooses the coder (Huffman, DCL implode, ADPCM) and its
// parameters, byte 1 how much room the encoder gets (from a little up to
// plenty); the rest is the data. Output buffers have exactly the room
// given, so the sanitizers catch a write past it. An encoder that reports
// success must decode back:
// - Huffman and DCL implode are lossless: exactly the data;
// - ADPCM is lossy: as many samples, the first of each channel exact.
// An encoder given too little room fails (Huffman, ADPCM) or drops the rest
// (DCL, noted as overflow) without writing past it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kelda/core/adpcm.h"
#include "kelda/core/dcl.h"
#include "kelda/core/huffman.h"

namespace {
uint8_t implodeWork[DCL_IMPLODE_WORK_SIZE];
uint8_t explodeWork[DCL_EXPLODE_WORK_SIZE];

bool Same(const uint8_t* a, const uint8_t* b, uint32_t n) { return n == 0 || memcmp(a, b, n) == 0; }

uint32_t Room(uint8_t choice, uint32_t n) {
    // 1/4 of the inputs: 0..n/2 bytes; the rest: twice the data and more.
    if ((choice & 3) == 0) return choice % (n / 2 + 1);
    return 2 * n + 64;
}

void Huffman(const uint8_t* data, uint32_t n, uint8_t control, uint8_t room) {
    std::vector<uint8_t> coded(Room(room, n));
    uint32_t codedSize = 0;
    bool ok = HuffmanEncode(coded.data(), static_cast<uint32_t>(coded.size()), &codedSize, data, n, control % 9);
    if (codedSize > coded.size()) abort();
    if (!ok) {
        if (coded.size() >= 2 * n + 64) abort();  // plenty of room never fails
        return;
    }
    std::vector<uint8_t> back(n);
    uint32_t backSize = 0;
    if (!HuffmanDecode(back.data(), n, &backSize, coded.data(), codedSize)) abort();
    if (backSize != n || !Same(back.data(), data, n)) abort();
}

void Implode(const uint8_t* data, uint32_t n, uint8_t control, uint8_t room) {
    const uint32_t mode = control & 1, dict = 1024u << ((control >> 1) % 3);
    std::vector<uint8_t> packed(Room(room, n));
    DclBuffers p{data, n, 0, packed.data(), static_cast<uint32_t>(packed.size()), 0, false};
    if (DclImplode(DclReadBuffer, DclWriteBuffer, implodeWork, &p, mode, dict) != DCL_OK) abort();
    if (p.outPos > packed.size()) abort();
    if (p.overflow) {
        if (packed.size() >= 2 * n + 64) abort();
        return;
    }
    std::vector<uint8_t> back(n);
    DclBuffers u{packed.data(), p.outPos, 0, back.data(), n, 0, false};
    if (DclExplode(DclReadBuffer, DclWriteBuffer, explodeWork, &u) != DCL_OK || u.overflow) abort();
    if (u.outPos != n || !Same(back.data(), data, n)) abort();
}

std::vector<uint8_t> AdpcmRoundTrip(const uint8_t* data, uint32_t n, uint32_t channels, uint32_t shift,
                                    uint32_t room, bool* encoded) {
    std::vector<uint8_t> coded(room);
    uint32_t codedSize = 0;
    *encoded = AdpcmEncode(coded.data(), room, &codedSize, data, n, channels, shift);
    if (codedSize > room) abort();
    if (!*encoded) return {};
    std::vector<uint8_t> back(n);
    uint32_t backSize = 0;
    if (!AdpcmDecode(back.data(), n, &backSize, coded.data(), codedSize, channels) && n >= 2 * channels) abort();
    if (backSize != n) abort();
    return back;
}

void Adpcm(const uint8_t* data, uint32_t n, uint8_t control, uint8_t room) {
    n &= ~1u;  // whole samples
    const uint32_t channels = 1 + (control & 1), shift = 4 + (control >> 1) % 3;
    const uint32_t plenty = 2 * n + 16;
    bool encoded = false;
    std::vector<uint8_t> once = AdpcmRoundTrip(data, n, channels, shift, Room(room, n) < plenty ? Room(room, n) : plenty, &encoded);
    if (!encoded) {
        if (Room(room, n) >= plenty) abort();
        return;
    }
    if (!Same(once.data(), data, n < 2 * channels ? n : 2 * channels)) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 16386) return 0;
    const uint8_t control = data[0], room = data[1];
    const uint32_t n = static_cast<uint32_t>(size - 2);
    // The data in a buffer of its own size: a read past it is caught too
    // (no data gives a null pointer, which the coders must accept).
    std::vector<uint8_t> body(data + 2, data + size);
    switch (control % 3) {
    case 0: Huffman(body.data(), n, static_cast<uint8_t>(control / 3), room); break;
    case 1: Implode(body.data(), n, static_cast<uint8_t>(control / 3), room); break;
    default: Adpcm(body.data(), n, static_cast<uint8_t>(control / 3), room); break;
    }
    return 0;
}
