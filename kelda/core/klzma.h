// KLZMA: decoder of LZMA streams in the classic 13-byte-header form (the
// ".lzma" form): one properties byte (lc + 9 × (lp + 5 × pb), below 225), the
// dictionary size (32 bits) and the uncompressed size (64 bits, all ones when
// unknown), little-endian, then the range-coded data. Written from the
// published format description.
//
// The decoder pulls its input through a read callback and hands out the
// decoded bytes in pieces of the caller's choosing, so a file of any size
// decodes front to back with a fixed amount of memory: the dictionary (the
// header's size, at least 4096 bytes, but never more than the uncompressed
// size when that is known) and the probability tables (up to 6 MiB for the
// largest lc + lp). A header asking for a dictionary over KLZMA_MAX_DICT is
// refused as damaged. Memory comes from KMemAlloc.
//
// End of the stream: with an unknown size the end marker is required; with a
// known size the data stops after that many bytes, and when the input goes
// on beyond that point, what follows must be the end marker. After the end
// the range coder's code must be 0 and the input must be used up. Anything
// else (a truncated stream, a distance before the start, a match beyond the
// size, an end marker too early) is KLZMA_DAMAGED.
//
// A stream may start from a preset dictionary (the form liblzma writes with
// its preset_dict option): the preset's last bytes, up to the header's
// dictionary size, stand in the window before the first byte as if decoded
// (distances may reach into them, they count as positions for the
// literal and position contexts) and are not handed out. The window then
// holds the preset and the data, still bounded by the dictionary size.
#pragma once
#include <cstdint>

enum : uint32_t {
    KLZMA_HEADER_SIZE = 13,
    KLZMA_MAX_DICT = 64u << 20,       // 64 MiB
    KLZMA_UNKNOWN_SIZE = 0xFFFFFFFFu, // both halves of the size field
};

// Results.
enum : uint32_t {
    KLZMA_OK = 0,
    KLZMA_DAMAGED = 1,      // the stream breaks the format or its own header
    KLZMA_READ_FAILED = 2,  // the read callback reported a failure
};

// Delivers up to capacity bytes at buffer and sets *got (0: the input has
// ended); false for a read error.
typedef bool (*KLzmaReadFn)(void* param, uint8_t* buffer, uint32_t capacity, uint32_t* got);

struct KLZMADEC;

// Reads the header through read and prepares decoding; *out is null unless
// the result is KLZMA_OK. *size receives the header's uncompressed size
// (~0 when unknown).
uint32_t KLzmaBegin(KLzmaReadFn read, void* param, KLZMADEC** out, uint64_t* size);
// The same for a stream that starts from presetSize bytes at preset (kept
// by the caller only until this returns: the decoder copies them).
uint32_t KLzmaBeginPreset(KLzmaReadFn read, void* param, const void* preset, uint32_t presetSize, KLZMADEC** out,
                          uint64_t* size);
// The same, decoding into the caller's window when the stream fits it:
// window holds the preset in its first presetSize bytes (preset == window)
// and windowSize bytes in all; a stream of known size whose dictionary
// covers preset and data, with preset + data + 1 <= windowSize, decodes
// behind the preset and never writes into it, so the next stream can start
// from the same window without a copy. Any other stream takes a window of
// its own with a copy of the preset. The window must outlive the decoder
// and serve one decoder at a time.
uint32_t KLzmaBeginInWindow(KLzmaReadFn read, void* param, uint8_t* window, uint32_t windowSize, const void* preset,
                            uint32_t presetSize, KLZMADEC** out, uint64_t* size);
// Decodes up to count further bytes into out; *produced is less than count
// only at the end of the stream. Once a call fails, every later one fails
// with the same result.
uint32_t KLzmaRead(KLZMADEC* d, void* out, uint32_t count, uint32_t* produced);
// True once the stream has ended and its end was checked.
bool KLzmaFinished(const KLZMADEC* d);
void KLzmaEnd(KLZMADEC* d);

// Decodes a whole stream held in memory into out (capacity *outSize, set to
// the bytes produced); fails when the stream is damaged or does not fit.
uint32_t KLzmaDecodeBuffer(const void* in, uint32_t inSize, void* out, uint32_t* outSize);
uint32_t KLzmaDecodeBufferPreset(const void* in, uint32_t inSize, const void* preset, uint32_t presetSize, void* out,
                                 uint32_t* outSize);
