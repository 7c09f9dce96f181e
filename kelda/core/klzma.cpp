// KLZMA: the LZMA decoder (see klzma.h for the stream form and its limits).
//
// The range decoder and the symbol decoders sit in one loop over locals
// (range, code, input pointer, dictionary position, state and the four
// repeated distances) that decodes into the circular dictionary up to a
// limit and stops after any symbol; a match cut by the limit keeps its rest
// in remainLen. KLzmaRead hands out the dictionary's new bytes and wraps it
// when it is full and delivered.
#include "kelda/core/klzma.h"

#include <cstddef>
#include <cstring>

#include "kelda/core/kmem.h"

namespace {
const char kModule[] = "KLZMA";
const uint32_t kInBuffer = 64 * 1024;
const uint32_t kMinDict = 4096;

// Offsets of the probability tables (16-bit counters).
enum : uint32_t {
    kStates = 12,
    kIsMatch = 0,                      // [state][posState], 16 posStates
    kIsRep = kIsMatch + (kStates << 4),
    kIsRepG0 = kIsRep + kStates,
    kIsRepG1 = kIsRepG0 + kStates,
    kIsRepG2 = kIsRepG1 + kStates,
    kIsRep0Long = kIsRepG2 + kStates,  // [state][posState]
    kPosSlot = kIsRep0Long + (kStates << 4),  // [4][64]
    kSpecPos = kPosSlot + (4 << 6),    // reverse trees of slots 4 to 13, base 1
    kAlign = kSpecPos + 115,
    kLenCoder = kAlign + 16,
    kRepLenCoder = kLenCoder + 514,
    kLiteral = kRepLenCoder + 514,
    // Inside a length coder.
    kLenChoice = 0,
    kLenChoice2 = 1,
    kLenLow = 2,                       // [posState][8]
    kLenMid = kLenLow + (16 << 3),
    kLenHigh = kLenMid + (16 << 3),    // 256
};
}  // namespace

struct KLZMADEC {
    KLzmaReadFn read;
    void* param;
    const uint8_t* in;
    const uint8_t* inEnd;
    bool truncated;                 // the input ended inside the data
    uint32_t range;
    uint32_t code;
    uint8_t* dict;
    bool ownDict;                   // false: the caller's window (see KLzmaBeginInWindow)
    uint32_t dictBuf;               // size of the circular buffer
    uint32_t dictPos;
    uint32_t delivered;             // dictionary bytes before this are handed out
    uint32_t dictFull;              // valid bytes behind dictPos, up to dictBuf
    uint64_t total;                 // bytes decoded (up to dictPos)
    uint64_t size;                  // from the header; ~0 unknown
    uint32_t lc, lpMask, pbMask;
    uint32_t state;
    uint32_t rep0, rep1, rep2, rep3;
    uint32_t remainLen;
    bool marker;                    // the end marker was decoded
    bool finished;
    uint32_t result;
    uint16_t* probs;
    uint8_t inBuffer[kInBuffer];
};

namespace {
// Refills the input; on its end marks the stream truncated and serves a
// zero byte, so the caller may finish its symbol before the check.
const uint8_t* Refill(KLZMADEC* d) {
    uint32_t got = 0;
    if (!d->truncated && !d->read(d->param, d->inBuffer, kInBuffer, &got)) {
        d->result = KLZMA_READ_FAILED;
        got = 0;
    }
    if (got == 0) {
        d->truncated = true;
        d->inBuffer[0] = 0;
        got = 1;
    }
    d->inEnd = d->inBuffer + got;
    return d->inBuffer;
}

// True when input remains (reading more when the buffer is used up).
bool MoreInput(KLZMADEC* d) {
    if (d->in < d->inEnd) return true;
    if (d->truncated) return false;
    uint32_t got = 0;
    if (!d->read(d->param, d->inBuffer, kInBuffer, &got)) {
        d->result = KLZMA_READ_FAILED;
        return false;
    }
    d->in = d->inBuffer;
    d->inEnd = d->inBuffer + got;
    return got != 0;
}

#define RC_NORM                                                                            \
    if (range < (1u << 24)) {                                                              \
        range <<= 8;                                                                       \
        if (in == inEnd) {                                                                 \
            in = Refill(d);                                                                \
            inEnd = d->inEnd;                                                              \
        }                                                                                  \
        code = (code << 8) | *in++;                                                        \
    }
#define IF_BIT0(p)                 \
    ttt = *(p);                    \
    bound = (range >> 11) * ttt;   \
    if (code < bound)
#define UPDATE0(p)                                            \
    range = bound;                                            \
    *(p) = static_cast<uint16_t>(ttt + ((2048 - ttt) >> 5));  \
    RC_NORM
#define UPDATE1(p)                                     \
    range -= bound;                                    \
    code -= bound;                                     \
    *(p) = static_cast<uint16_t>(ttt - (ttt >> 5));    \
    RC_NORM
#define GET_BIT(p, m)             \
    {                             \
        IF_BIT0(p) {              \
            UPDATE0(p);           \
            m += m;               \
        } else {                  \
            UPDATE1(p);           \
            m += m + 1;           \
        }                         \
    }
#define TREE(probs, bits, m)                            \
    {                                                   \
        m = 1;                                          \
        _Pragma("GCC unroll 8") for (uint32_t k_ = 0; k_ < (bits); ++k_) GET_BIT((probs) + m, m); \
        m -= 1u << (bits);                              \
    }
// Decodes a length (0-based, 0 to 271) with the coder at c into len.
#define LENGTH(c, len)                                          \
    {                                                           \
        uint16_t* lc_ = (c);                                    \
        IF_BIT0(lc_ + kLenChoice) {                             \
            UPDATE0(lc_ + kLenChoice);                          \
            TREE(lc_ + kLenLow + (posState << 3), 3, len);      \
        } else {                                                \
            UPDATE1(lc_ + kLenChoice);                          \
            IF_BIT0(lc_ + kLenChoice2) {                        \
                UPDATE0(lc_ + kLenChoice2);                     \
                TREE(lc_ + kLenMid + (posState << 3), 3, len);  \
                len += 8;                                       \
            } else {                                            \
                UPDATE1(lc_ + kLenChoice2);                     \
                TREE(lc_ + kLenHigh, 8, len);                   \
                len += 16;                                      \
            }                                                   \
        }                                                       \
    }

// Decodes into the dictionary until dictPos reaches limit (at most dictBuf)
// or the end marker comes; false when the stream is damaged.
bool DecodeTo(KLZMADEC* d, uint32_t limit) {
    uint32_t range = d->range, code = d->code;
    const uint8_t* in = d->in;
    const uint8_t* inEnd = d->inEnd;
    uint8_t* const dict = d->dict;
    const uint32_t dictBuf = d->dictBuf;
    uint32_t dictPos = d->dictPos;
    uint32_t state = d->state;
    uint32_t rep0 = d->rep0, rep1 = d->rep1, rep2 = d->rep2, rep3 = d->rep3;
    uint16_t* const probs = d->probs;
    uint16_t* const literals = probs + kLiteral;
    const uint32_t lc = d->lc, lpMask = d->lpMask, pbMask = d->pbMask;
    const uint32_t startPos = dictPos;
    // The stream position of a dictionary index and the back distance that
    // is valid there, for this call (the buffer does not wrap inside it).
    const uint32_t posBase = static_cast<uint32_t>(d->total) - startPos;
    const bool full = d->dictFull == dictBuf;
    const uint32_t validBase = d->dictFull - startPos;
    uint32_t ttt, bound;
    bool sound = true;

    // The rest of a match cut by the previous limit.
    if (d->remainLen) {
        uint32_t n = d->remainLen < limit - dictPos ? d->remainLen : limit - dictPos;
        uint32_t src = dictPos >= rep0 + 1 ? dictPos - rep0 - 1 : dictPos + dictBuf - rep0 - 1;
        d->remainLen -= n;
        while (n--) {
            dict[dictPos++] = dict[src++];
            if (src == dictBuf) src = 0;
        }
    }

    while (dictPos < limit) {
        const uint32_t posState = (posBase + dictPos) & pbMask;
        uint16_t* p = probs + kIsMatch + (state << 4) + posState;
        IF_BIT0(p) {
            UPDATE0(p);
            uint32_t prev = 0;
            if (full || validBase + dictPos) prev = dict[(dictPos ? dictPos : dictBuf) - 1];
            uint16_t* lit = literals + 0x300 * ((((posBase + dictPos) & lpMask) << lc) + (prev >> (8 - lc)));
            uint32_t sym = 1;
            if (state < 7) {
                // Eight bits, unrolled.
                GET_BIT(lit + sym, sym);
                GET_BIT(lit + sym, sym);
                GET_BIT(lit + sym, sym);
                GET_BIT(lit + sym, sym);
                GET_BIT(lit + sym, sym);
                GET_BIT(lit + sym, sym);
                GET_BIT(lit + sym, sym);
                GET_BIT(lit + sym, sym);
                state = state < 4 ? 0 : state - 3;
            } else {
                uint32_t at = dictPos >= rep0 + 1 ? dictPos - rep0 - 1 : dictPos + dictBuf - rep0 - 1;
                uint32_t match = dict[at];
                do {
                    uint32_t matchBit = (match >> 7) & 1;
                    match <<= 1;
                    uint16_t* q = lit + ((1 + matchBit) << 8) + sym;
                    IF_BIT0(q) {
                        UPDATE0(q);
                        sym += sym;
                        if (matchBit) break;
                    } else {
                        UPDATE1(q);
                        sym += sym + 1;
                        if (!matchBit) break;
                    }
                } while (sym < 0x100);
                while (sym < 0x100) GET_BIT(lit + sym, sym);
                state = state < 10 ? state - 3 : state - 6;
            }
            dict[dictPos++] = static_cast<uint8_t>(sym);
            continue;
        }
        UPDATE1(p);
        uint32_t len;
        p = probs + kIsRep + state;
        IF_BIT0(p) {
            UPDATE0(p);
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            LENGTH(probs + kLenCoder, len);
            state = state < 7 ? 7 : 10;
            // The distance.
            uint32_t lenState = len < 3 ? len : 3;
            uint32_t slot;
            TREE(probs + kPosSlot + (lenState << 6), 6, slot);
            if (slot < 4) {
                rep0 = slot;
            } else {
                uint32_t direct = (slot >> 1) - 1;
                uint32_t dist = (2 | (slot & 1)) << direct;
                if (slot < 14) {
                    uint16_t* base = probs + kSpecPos + dist - slot;
                    uint32_t m = 1;
                    for (uint32_t i = 0; i < direct; ++i) {
                        IF_BIT0(base + m) {
                            UPDATE0(base + m);
                            m += m;
                        } else {
                            UPDATE1(base + m);
                            m += m + 1;
                            dist |= 1u << i;
                        }
                    }
                } else {
                    uint32_t n = direct - 4;
                    uint32_t extra = 0;
                    do {
                        range >>= 1;
                        code -= range;
                        uint32_t t = 0u - (code >> 31);
                        code += range & t;
                        RC_NORM
                        extra = (extra << 1) + (t + 1);
                    } while (--n);
                    dist += extra << 4;
                    uint16_t* align = probs + kAlign;
                    uint32_t m = 1;
                    for (uint32_t i = 0; i < 4; ++i) {
                        IF_BIT0(align + m) {
                            UPDATE0(align + m);
                            m += m;
                        } else {
                            UPDATE1(align + m);
                            m += m + 1;
                            dist |= 1u << i;
                        }
                    }
                    if (dist == 0xFFFFFFFFu) {
                        d->marker = true;
                        break;
                    }
                }
                rep0 = dist;
            }
            if (!full && rep0 >= validBase + dictPos) {
                sound = false;
                break;
            }
            if (rep0 >= dictBuf) {
                sound = false;
                break;
            }
        } else {
            UPDATE1(p);
            if (!full && validBase + dictPos == 0) {
                sound = false;
                break;
            }
            p = probs + kIsRepG0 + state;
            IF_BIT0(p) {
                UPDATE0(p);
                p = probs + kIsRep0Long + (state << 4) + posState;
                IF_BIT0(p) {
                    UPDATE0(p);
                    // One byte from distance rep0.
                    state = state < 7 ? 9 : 11;
                    uint32_t at = dictPos >= rep0 + 1 ? dictPos - rep0 - 1 : dictPos + dictBuf - rep0 - 1;
                    dict[dictPos] = dict[at];
                    ++dictPos;
                    continue;
                }
                UPDATE1(p);
            } else {
                UPDATE1(p);
                uint32_t dist;
                p = probs + kIsRepG1 + state;
                IF_BIT0(p) {
                    UPDATE0(p);
                    dist = rep1;
                } else {
                    UPDATE1(p);
                    p = probs + kIsRepG2 + state;
                    IF_BIT0(p) {
                        UPDATE0(p);
                        dist = rep2;
                    } else {
                        UPDATE1(p);
                        dist = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = dist;
            }
            LENGTH(probs + kRepLenCoder, len);
            state = state < 7 ? 8 : 11;
        }
        // Copy len + 2 bytes from distance rep0 + 1 (rep0 checked above or
        // when it was decoded).
        uint32_t total = len + 2;
        uint32_t n = total < limit - dictPos ? total : limit - dictPos;
        d->remainLen = total - n;
        uint32_t src = dictPos >= rep0 + 1 ? dictPos - rep0 - 1 : dictPos + dictBuf - rep0 - 1;
        if (src + n <= dictPos) {
            if (rep0 + 1 >= n && n > 16) {
                memcpy(dict + dictPos, dict + src, n);
                dictPos += n;
            } else {
                const uint8_t* s = dict + src;
                uint8_t* o = dict + dictPos;
                for (uint32_t i = 0; i < n; ++i) o[i] = s[i];
                dictPos += n;
            }
        } else {
            while (n--) {
                dict[dictPos++] = dict[src++];
                if (src == dictBuf) src = 0;
            }
        }
    }

    d->range = range;
    d->code = code;
    d->in = in;
    d->inEnd = inEnd;
    d->total += dictPos - startPos;
    uint32_t full2 = d->dictFull + (dictPos - startPos);
    d->dictFull = full2 > dictBuf || full ? dictBuf : full2;
    d->dictPos = dictPos;
    d->state = state;
    d->rep0 = rep0;
    d->rep1 = rep1;
    d->rep2 = rep2;
    d->rep3 = rep3;
    return sound && !d->truncated && d->result == KLZMA_OK;
}

uint32_t Failed(KLZMADEC* d, uint32_t result) {
    if (d->result == KLZMA_OK) d->result = result;
    return d->result;
}

// After the end marker or the last byte of a known size: the code must be 0
// and the input used up; with a known size, input that goes on must be the
// end marker.
uint32_t CheckEnd(KLZMADEC* d) {
    if (d->remainLen) return Failed(d, KLZMA_DAMAGED);
    if (!d->marker) {
        if (MoreInput(d)) {
            if (d->dictPos == d->dictBuf) d->dictPos = d->delivered = 0;
            uint32_t before = d->dictPos;
            if (!DecodeTo(d, d->dictPos + 1) || !d->marker || d->dictPos != before) return Failed(d, KLZMA_DAMAGED);
        } else if (d->result != KLZMA_OK) {
            return d->result;
        }
    }
    if (d->code != 0 || MoreInput(d)) return Failed(d, d->result != KLZMA_OK ? d->result : KLZMA_DAMAGED);
    d->finished = true;
    return KLZMA_OK;
}
}  // namespace

uint32_t KLzmaBegin(KLzmaReadFn read, void* param, KLZMADEC** out, uint64_t* size) {
    return KLzmaBeginPreset(read, param, nullptr, 0, out, size);
}

uint32_t KLzmaBeginPreset(KLzmaReadFn read, void* param, const void* preset, uint32_t presetSize, KLZMADEC** out,
                          uint64_t* size) {
    return KLzmaBeginInWindow(read, param, nullptr, 0, preset, presetSize, out, size);
}

uint32_t KLzmaBeginInWindow(KLzmaReadFn read, void* param, uint8_t* window, uint32_t windowSize, const void* preset,
                            uint32_t presetSize, KLZMADEC** out, uint64_t* size) {
    *out = nullptr;
    // The header and the range coder's first five bytes come through the
    // input buffer, so every read asks for a whole buffer.
    KLZMADEC* d = static_cast<KLZMADEC*>(KMemAlloc(sizeof(KLZMADEC), kModule, __LINE__, 0));
    memset(d, 0, offsetof(KLZMADEC, inBuffer));
    d->read = read;
    d->param = param;
    d->in = d->inEnd = d->inBuffer;
    uint8_t h[KLZMA_HEADER_SIZE + 5];
    uint32_t r = KLZMA_OK;
    for (uint32_t i = 0; r == KLZMA_OK && i < sizeof h; ++i) {
        if (!MoreInput(d)) r = d->result != KLZMA_OK ? d->result : KLZMA_DAMAGED;
        else h[i] = *d->in++;
    }
    uint32_t props = h[0];
    if (r == KLZMA_OK && props >= 9 * 5 * 5) r = KLZMA_DAMAGED;
    uint32_t dictSize = h[1] | (h[2] << 8) | (h[3] << 16) | (static_cast<uint32_t>(h[4]) << 24);
    if (r == KLZMA_OK && dictSize > KLZMA_MAX_DICT) r = KLZMA_DAMAGED;
    // The range coder: a zero byte, then the code, big-endian.
    if (r == KLZMA_OK && h[13] != 0) r = KLZMA_DAMAGED;
    if (r != KLZMA_OK) {
        KMemFree(d, kModule, __LINE__, 0);
        return r;
    }
    uint32_t lc = props % 9, lp = (props / 9) % 5, pb = props / 45;
    uint64_t streamSize = 0;
    for (int i = 12; i >= 5; --i) streamSize = (streamSize << 8) | h[i];
    if (dictSize < kMinDict) dictSize = kMinDict;
    // A preset dictionary: its last bytes (up to the dictionary size) stand
    // in the window before the stream's first byte, as if decoded, and
    // count as positions of the stream; they are not handed out.
    if (!preset) presetSize = 0;
    uint32_t early = presetSize < dictSize ? presetSize : dictSize;
    // (A known size so large that the preset would overflow the count is no
    // stream a file can have.)
    if (streamSize != ~0ull && streamSize >= ~0ull - early) {
        KMemFree(d, kModule, __LINE__, 0);
        return KLZMA_DAMAGED;
    }
    uint32_t buffer = dictSize;
    if (streamSize != ~0ull && streamSize < buffer - early)
        buffer = streamSize + early ? static_cast<uint32_t>(streamSize + early) : 1;
    *size = streamSize;
    d->size = streamSize == ~0ull ? streamSize : streamSize + early;
    d->lc = lc;
    d->lpMask = (1u << lp) - 1;
    d->pbMask = (1u << pb) - 1;
    d->dictBuf = buffer;
    // The caller's window when the whole preset, the data and one spare
    // byte fit (the spare takes what a damaged stream might decode behind
    // its size): the window never wraps, the preset before the data stays
    // as it is.
    if (window && preset == window && early == presetSize && streamSize != ~0ull && streamSize <= dictSize - early &&
        early < windowSize && streamSize < windowSize - early) {
        d->dictBuf = buffer = static_cast<uint32_t>(early + streamSize + 1);
        d->dict = window;
    } else {
        d->dict = static_cast<uint8_t*>(KMemAlloc(buffer, kModule, __LINE__, 0));
        d->ownDict = true;
        if (early) memcpy(d->dict, static_cast<const uint8_t*>(preset) + (presetSize - early), early);
    }
    d->dictPos = d->delivered = d->dictFull = early;
    d->total = early;
    uint32_t count = kLiteral + (0x300u << (lc + lp));
    d->probs = static_cast<uint16_t*>(KMemAlloc(count * 2, kModule, __LINE__, 0));
    for (uint32_t i = 0; i < count; ++i) d->probs[i] = 1024;
    d->code = (static_cast<uint32_t>(h[14]) << 24) | (h[15] << 16) | (h[16] << 8) | h[17];
    d->range = 0xFFFFFFFFu;
    if (streamSize == 0) r = CheckEnd(d);
    if (r != KLZMA_OK) {
        KLzmaEnd(d);
        return r;
    }
    *out = d;
    return KLZMA_OK;
}

uint32_t KLzmaRead(KLZMADEC* d, void* out, uint32_t count, uint32_t* produced) {
    *produced = 0;
    uint8_t* o = static_cast<uint8_t*>(out);
    while (d->result == KLZMA_OK) {
        // Hand out what is decoded.
        uint32_t ready = d->dictPos - d->delivered;
        uint32_t take = ready < count - *produced ? ready : count - *produced;
        if (take) memcpy(o + *produced, d->dict + d->delivered, take);
        d->delivered += take;
        *produced += take;
        if (d->finished || *produced == count) break;
        bool sized = d->size != ~0ull;
        if (d->marker || (sized && d->total == d->size)) {
            if (CheckEnd(d) != KLZMA_OK) break;
            continue;
        }
        if (d->dictPos == d->dictBuf) d->dictPos = d->delivered = 0;
        uint32_t want = count - *produced;
        uint32_t room = d->dictBuf - d->dictPos;
        uint32_t limit = want < room ? want : room;
        if (sized && d->size - d->total < limit) limit = static_cast<uint32_t>(d->size - d->total);
        if (!DecodeTo(d, d->dictPos + limit)) {
            Failed(d, KLZMA_DAMAGED);
            break;
        }
        // An end marker before the known size is reached.
        if (d->marker && sized && d->total != d->size) Failed(d, KLZMA_DAMAGED);
    }
    if (d->result != KLZMA_OK) *produced = 0;
    return d->result;
}

bool KLzmaFinished(const KLZMADEC* d) { return d->finished; }

void KLzmaEnd(KLZMADEC* d) {
    if (!d) return;
    KMemFree(d->probs, kModule, __LINE__, 0);
    if (d->ownDict) KMemFree(d->dict, kModule, __LINE__, 0);
    KMemFree(d, kModule, __LINE__, 0);
}

namespace {
struct MemoryInput {
    const uint8_t* at;
    uint32_t left;
};
bool ReadMemory(void* param, uint8_t* buffer, uint32_t capacity, uint32_t* got) {
    MemoryInput* m = static_cast<MemoryInput*>(param);
    uint32_t n = m->left < capacity ? m->left : capacity;
    if (n) memcpy(buffer, m->at, n);
    m->at += n;
    m->left -= n;
    *got = n;
    return true;
}
}  // namespace

uint32_t KLzmaDecodeBuffer(const void* in, uint32_t inSize, void* out, uint32_t* outSize) {
    return KLzmaDecodeBufferPreset(in, inSize, nullptr, 0, out, outSize);
}

uint32_t KLzmaDecodeBufferPreset(const void* in, uint32_t inSize, const void* preset, uint32_t presetSize, void* out,
                                 uint32_t* outSize) {
    MemoryInput m = {static_cast<const uint8_t*>(in), inSize};
    KLZMADEC* d = nullptr;
    uint64_t size = 0;
    uint32_t capacity = *outSize;
    *outSize = 0;
    uint32_t r = KLzmaBeginPreset(ReadMemory, &m, preset, presetSize, &d, &size);
    if (r == KLZMA_OK && size != ~0ull && size > capacity) r = KLZMA_DAMAGED;
    uint32_t produced = 0;
    if (r == KLZMA_OK) r = KLzmaRead(d, out, capacity, &produced);
    // The stream must end within the capacity.
    if (r == KLZMA_OK && !d->finished) {
        uint8_t extra;
        uint32_t more = 0;
        r = KLzmaRead(d, &extra, 1, &more);
        if (r == KLZMA_OK && more) r = KLZMA_DAMAGED;
    }
    KLzmaEnd(d);
    if (r == KLZMA_OK) *outSize = produced;
    return r;
}
