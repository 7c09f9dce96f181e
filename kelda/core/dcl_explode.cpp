// DCL explode: decodes a stream of the DCL implode format (see dcl.h).
//
// The output window is a linear buffer in the work area: new bytes are
// appended behind the last 4096 bytes of history, and when the buffer is
// nearly full the new part is handed to the write callback and the last
// 4096 bytes move to the front. Input is pulled into a buffer of its own and
// read with a 32-bit bit buffer.
//
// Two loops decode tokens. The fast loop runs while the input buffer holds
// at least 8 bytes and the window has room for the longest copy: there a
// token can neither run out of input nor out of window, so it checks only
// the distance. It refills the bit buffer a word at a time without a test,
// looks up the flag bit together with the literal or the length code (and
// short extra bits) in one table, and decodes up to three literals per
// refill. The careful loop decodes the rest one token at a time: the last
// bytes of the input and the tokens around a flush. Once the input has ended
// it fills the bit buffer with zero bits that are counted; a token that
// consumed any of them means the stream was truncated.
#include <cstring>

#include "kelda/core/dcl.h"
#include "kelda/core/dcl_tables.h"

namespace {

using namespace dcl;

constexpr int LIT_BITS = 13;
constexpr int LEN_BITS = 7;
constexpr int DIST_BITS = 8;
constexpr DecodeTable<LIT_BITS, 256> LIT_DECODE = buildDecode<LIT_BITS, 256>(LIT);
constexpr DecodeTable<LEN_BITS, 16> LEN_DECODE = buildDecode<LEN_BITS, 16>(LEN);
constexpr DecodeTable<DIST_BITS, 64> DIST_DECODE = buildDecode<DIST_BITS, 64>(DIST);

// Token table of the fast loop, indexed by the next TOKEN_BITS stream bits,
// the flag bit first. An entry holds the bits to drop (TOKEN_DROP), whether
// it is a copy (TOKEN_COPY), whether more must be read (TOKEN_MORE: an ASCII
// literal code too long for the table, or a copy's extra bits, their count
// in bits 8 to 11), and the literal or the copy length in the high half.
// Extra bits that fit into the index are already added to the length.
constexpr int TOKEN_BITS = 11;
constexpr uint32_t TOKEN_MASK = (1u << TOKEN_BITS) - 1;
constexpr uint32_t TOKEN_DROP = 0x1F;
constexpr uint32_t TOKEN_COPY = 0x20;
constexpr uint32_t TOKEN_MORE = 0x40;

struct TokenTable {
    uint32_t entry[1 << TOKEN_BITS];
};

constexpr TokenTable buildTokens(uint32_t mode) {
    TokenTable t{};
    for (uint32_t i = 0; i < (1u << TOKEN_BITS); i++) {
        const uint32_t bits = i >> 1;
        if ((i & 1) == 0) {
            if (mode == DCL_BINARY) {
                t.entry[i] = 9 | (bits & 0xFF) << 16;
            } else {
                const uint32_t e = LIT_DECODE.entry[bits];
                const uint32_t used = 1 + (e >> 8);
                t.entry[i] = used <= TOKEN_BITS ? used | (e & 0xFF) << 16 : TOKEN_MORE;
            }
        } else {
            const uint32_t e = LEN_DECODE.entry[bits & ((1u << LEN_BITS) - 1)];
            const uint32_t symbol = e & 0xFF, code = e >> 8, extra = LEN_EXTRA[symbol];
            if (1 + code + extra <= TOKEN_BITS) {
                const uint32_t length = LEN_BASE[symbol] + ((bits >> code) & ((1u << extra) - 1));
                t.entry[i] = (1 + code + extra) | TOKEN_COPY | length << 16;
            } else {
                t.entry[i] = (1 + code) | TOKEN_COPY | TOKEN_MORE | extra << 8 | uint32_t(LEN_BASE[symbol]) << 16;
            }
        }
    }
    return t;
}

constexpr TokenTable BINARY_TOKENS = buildTokens(DCL_BINARY);
constexpr TokenTable ASCII_TOKENS = buildTokens(DCL_ASCII);

// Distance tables of the fast loop, one per number of low bits (2 for
// length-2 copies, else the dictionary bits), indexed by the next
// DIST_BITS stream bits: the distance code's part of the distance plus one
// in the low half, the code's length in bits 16 to 23 (where the low bits
// start), code and low bits together in the high byte.
struct DistTable {
    uint32_t entry[1 << DIST_BITS];
};

constexpr DistTable buildDist(uint32_t low) {
    DistTable t{};
    for (uint32_t i = 0; i < (1u << DIST_BITS); i++) {
        const uint32_t d = DIST_DECODE.entry[i], code = d >> 8;
        t.entry[i] = (((d & 0xFF) << low) + 1) | code << 16 | (code + low) << 24;
    }
    return t;
}

constexpr DistTable DIST_TABLES[] = {buildDist(2), buildDist(4), buildDist(5), buildDist(6)};

constexpr uint32_t HISTORY = 4096;
constexpr uint32_t IN_SIZE = 2048;
constexpr uint32_t FAST_INPUT = 8;  // input bytes the fast loop needs for one token (two word loads)
constexpr uint32_t SLACK = 16;  // copies run in steps of up to 16 bytes and may write a little past the end

struct ExplodeHeader {
    DclReadFn read;
    DclWriteFn write;
    void* param;
    bool inputEnded;
};

constexpr uint32_t OUT_SIZE =
    (DCL_EXPLODE_WORK_SIZE - sizeof(ExplodeHeader) - IN_SIZE - SLACK) & ~3u;

struct ExplodeWork : ExplodeHeader {
    uint8_t in[IN_SIZE];
    uint8_t out[OUT_SIZE + SLACK];
};
static_assert(sizeof(ExplodeWork) <= DCL_EXPLODE_WORK_SIZE, "explode state must fit its work area");
static_assert(OUT_SIZE >= HISTORY + MAX_LENGTH + 4096, "window too small for useful flushes");

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Bit reader. It keeps its input position in pointers of its own so that
// the compiler can hold them in registers while the output is written.
struct Bits {
    ExplodeWork* w;
    const uint8_t* next;
    const uint8_t* end;
    uint32_t buf;
    uint32_t count;    // valid bits in buf
    uint32_t padding;  // zero bits added after the end of the input

    uint32_t buffered() const { return static_cast<uint32_t>(end - next); }

    // Moves the unread bytes to the front of the input buffer and reads more
    // behind them, until FAST_INPUT bytes are there or the input has ended.
    void topUp() {
        uint32_t have = buffered();
        memmove(w->in, next, have);
        next = w->in;
        while (have < FAST_INPUT && !w->inputEnded) {
            uint32_t size = IN_SIZE - have;
            uint32_t got = w->read(reinterpret_cast<char*>(w->in + have), &size, w->param);
            if (got > IN_SIZE - have) got = IN_SIZE - have;
            if (got == 0) w->inputEnded = true;
            have += got;
        }
        end = w->in + have;
    }

    // Makes at least 25 bits available.
    void fill() {
        if (count > 24) return;
        if (end - next >= 4) {
            fillWord();
            return;
        }
        while (count <= 24) {
            if (next == end) topUp();
            if (next < end) {
                buf |= static_cast<uint32_t>(*next++) << count;
            } else {
                padding += 8;
            }
            count += 8;
        }
    }

    // Loads a whole word without a test, for at least 24 bits; needs 4
    // buffered bytes. The bytes beyond count are loaded again later.
    void fillWord() {
        buf |= load32(next) << count;
        next += (31 - count) >> 3;
        count |= 24;
    }

    uint32_t peek(int n) const { return buf & ((1u << n) - 1); }
    void drop(uint32_t n) { buf >>= n; count -= n; }
    bool overrun() const { return count < padding; }
};

// Copies length bytes from distance back; may write up to 15 bytes more.
__attribute__((always_inline)) inline void copyMatch(uint8_t* to, uint32_t distance, uint32_t length) {
    const uint8_t* from = to - distance;
    if (distance >= 16) {
        // Each step reads only bytes written before it; most copies are short.
        memcpy(to, from, 16);
        for (uint32_t i = 16; i < length; i += 16) memcpy(to + i, from + i, 16);
    } else if (distance >= 8) {
        memcpy(to, from, 8);
        for (uint32_t i = 8; i < length; i += 8) memcpy(to + i, from + i, 8);
    } else if (distance >= 4) {
        for (uint32_t i = 0; i < length; i += 4) memcpy(to + i, from + i, 4);
    } else if (distance == 1) {
        const uint32_t v = from[0] * 0x01010101u;
        for (uint32_t i = 0; i < length; i += 4) memcpy(to + i, &v, 4);
    } else if (distance == 2) {
        const uint32_t v = (from[0] | from[1] << 8) * 0x00010001u;
        for (uint32_t i = 0; i < length; i += 4) memcpy(to + i, &v, 4);
    } else {
        // Distance 3: six bytes one at a time, then words from 6 back (the
        // same pattern).
        for (uint32_t i = 0; i < 6; i++) to[i] = from[i];
        for (uint32_t i = 6; i < length; i += 4) memcpy(to + i, to + i - 6, 4);
    }
}

enum FastResult { FAST_PAUSE, FAST_END, FAST_BAD };

// The fast loop: decodes tokens while at least FAST_INPUT bytes are
// buffered and the window position is below limit. Callers make sure both
// hold on entry and that limit leaves room for three literals and the
// longest copy.
template <uint32_t MODE>
FastResult fastLoop(Bits& bits, uint8_t* out, uint32_t* op, uint32_t limit, uint32_t dictBits) {
    const uint32_t* const tokens = MODE == DCL_BINARY ? BINARY_TOKENS.entry : ASCII_TOKENS.entry;
    const uint32_t* const dist2 = DIST_TABLES[0].entry;
    const uint32_t* const distN = DIST_TABLES[dictBits - 3].entry;
    const uint32_t maskN = (1u << dictBits) - 1;
    const uint8_t* next = bits.next;
    const uint8_t* const stop = bits.end - FAST_INPUT;
    uint32_t buf = bits.buf, count = bits.count;
    uint8_t* o = out + *op;
    uint8_t* const oStop = out + limit;
    FastResult result = FAST_PAUSE;
    while (next <= stop && o < oStop) {
        buf |= load32(next) << count;
        next += (31 - count) >> 3;
        count |= 24;
        if (MODE == DCL_BINARY && !(buf & 1)) {
            // Plain literals of 9 bits: two from every refill, a third when
            // the bits suffice.
            *o++ = static_cast<uint8_t>(buf >> 1);
            buf >>= 9;
            count -= 9;
            if (buf & 1) continue;
            *o++ = static_cast<uint8_t>(buf >> 1);
            buf >>= 9;
            count -= 9;
            if ((buf & 1) || count < 9) continue;
            *o++ = static_cast<uint8_t>(buf >> 1);
            buf >>= 9;
            count -= 9;
            continue;
        }
        uint32_t e = tokens[buf & TOKEN_MASK];
        if (MODE == DCL_ASCII && !(e & TOKEN_COPY)) {
            if (e & TOKEN_MORE) {
                // A rare ASCII literal of 11 to 13 bits (plus the flag).
                const uint32_t l = LIT_DECODE.entry[(buf >> 1) & ((1u << LIT_BITS) - 1)];
                *o++ = static_cast<uint8_t>(l);
                buf >>= 1 + (l >> 8);
                count -= 1 + (l >> 8);
                continue;
            }
            // Up to three literals from one refill, each only while the
            // valid bits cover its code.
            *o++ = static_cast<uint8_t>(e >> 16);
            buf >>= e & TOKEN_DROP;
            count -= e & TOKEN_DROP;
            e = tokens[buf & TOKEN_MASK];
            if ((e & (TOKEN_COPY | TOKEN_MORE)) || (e & TOKEN_DROP) > count) continue;
            *o++ = static_cast<uint8_t>(e >> 16);
            buf >>= e & TOKEN_DROP;
            count -= e & TOKEN_DROP;
            e = tokens[buf & TOKEN_MASK];
            if ((e & (TOKEN_COPY | TOKEN_MORE)) || (e & TOKEN_DROP) > count) continue;
            *o++ = static_cast<uint8_t>(e >> 16);
            buf >>= e & TOKEN_DROP;
            count -= e & TOKEN_DROP;
            continue;
        }
        buf >>= e & TOKEN_DROP;
        count -= e & TOKEN_DROP;
        uint32_t length = e >> 16;
        if (e & TOKEN_MORE) {
            const uint32_t extra = (e >> 8) & 15;
            length += buf & ((1u << extra) - 1);
            buf >>= extra;
            count -= extra;
            if (length == END_LENGTH) {
                result = FAST_END;
                break;
            }
        }
        buf |= load32(next) << count;
        next += (31 - count) >> 3;
        count |= 24;
        const uint32_t d = (length == 2 ? dist2 : distN)[buf & ((1u << DIST_BITS) - 1)];
        const uint32_t distance = (d & 0xFFFF) + ((buf >> ((d >> 16) & 0xFF)) & (length == 2 ? 3 : maskN));
        buf >>= d >> 24;
        count -= d >> 24;
        if (distance > static_cast<uint32_t>(o - out)) {  // before the start of the output
            result = FAST_BAD;
            break;
        }
        copyMatch(o, distance, length);
        o += length;
    }
    bits.next = next;
    bits.buf = buf;
    bits.count = count;
    *op = static_cast<uint32_t>(o - out);
    return result;
}

// The careful loop's token: one literal or copy with every step checked,
// for the ends of the input and of the window that the fast loop leaves.
// FAST_PAUSE after a token, FAST_END at the end mark, FAST_BAD for damage.
FastResult carefulToken(Bits& bits, uint32_t mode, uint32_t dictBits, uint8_t* out, uint32_t* op) {
    bits.fill();
    if (bits.peek(1) == 0) {
        uint32_t literal;
        if (mode == DCL_BINARY) {
            literal = (bits.buf >> 1) & 0xFF;
            bits.drop(9);
        } else {
            uint16_t e = LIT_DECODE.entry[(bits.buf >> 1) & ((1u << LIT_BITS) - 1)];
            literal = e & 0xFF;
            bits.drop(1 + (e >> 8));
        }
        if (bits.overrun()) return FAST_BAD;
        out[(*op)++] = static_cast<uint8_t>(literal);
        return FAST_PAUSE;
    }
    uint16_t e = LEN_DECODE.entry[(bits.buf >> 1) & ((1u << LEN_BITS) - 1)];
    uint32_t symbol = e & 0xFF;
    bits.drop(1 + (e >> 8));
    uint32_t extra = LEN_EXTRA[symbol];
    uint32_t length = LEN_BASE[symbol] + bits.peek(extra);
    bits.drop(extra);
    if (bits.overrun()) return FAST_BAD;
    if (length == END_LENGTH) return FAST_END;

    bits.fill();
    uint32_t low = length == 2 ? 2 : dictBits;
    uint16_t d = DIST_DECODE.entry[bits.buf & ((1u << DIST_BITS) - 1)];
    bits.drop(d >> 8);
    uint32_t distance = (((d & 0xFF) << low) | bits.peek(low)) + 1;
    bits.drop(low);
    if (bits.overrun()) return FAST_BAD;
    if (distance > *op) return FAST_BAD;  // before the start of the output
    copyMatch(out + *op, distance, length);
    *op += length;
    return FAST_PAUSE;
}

}  // namespace

uint32_t DclExplode(DclReadFn read, DclWriteFn write, void* work, void* param) {
    if (!read || !write || !work) return DCL_BAD_ARGUMENT;
    ExplodeWork* w = static_cast<ExplodeWork*>(work);
    w->read = read;
    w->write = write;
    w->param = param;
    w->inputEnded = false;

    Bits bits{w, w->in, w->in, 0, 0, 0};
    bits.fill();
    if (bits.count - bits.padding < 16) return DCL_BAD_DATA;
    uint32_t mode = bits.peek(8);
    bits.drop(8);
    uint32_t dictBits = bits.peek(8);
    bits.drop(8);
    if (mode > DCL_ASCII) return DCL_INVALID_MODE;
    if (dictBits < 4 || dictBits > 6) return DCL_INVALID_DICTSIZE;

    uint8_t* const out = w->out;
    // Everything before op is output; before the first flush that is all of
    // it, afterwards the last HISTORY bytes, which is as far as a copy reaches.
    uint32_t op = 0;
    uint32_t flushed = 0;  // window bytes before this were already written
    // A token that ends at or past flushAt is followed by a flush; the fast
    // loop stops short of it so that its literal triples never pass it.
    const uint32_t flushAt = OUT_SIZE - MAX_LENGTH;
    const uint32_t fastLimit = flushAt - 2;

    for (;;) {
        if (op >= flushAt) {
            uint32_t size = op - flushed;
            write(reinterpret_cast<char*>(out + flushed), &size, param);
            memmove(out, out + op - HISTORY, HISTORY);
            op = HISTORY;
            flushed = HISTORY;
        }
        if (bits.buffered() < FAST_INPUT && !w->inputEnded) bits.topUp();
        if (bits.buffered() >= FAST_INPUT && op < fastLimit) {
            FastResult r = mode == DCL_BINARY ? fastLoop<DCL_BINARY>(bits, out, &op, fastLimit, dictBits)
                                              : fastLoop<DCL_ASCII>(bits, out, &op, fastLimit, dictBits);
            if (r == FAST_BAD) return DCL_BAD_DATA;
            if (r == FAST_END) break;
            continue;
        }

        FastResult r = carefulToken(bits, mode, dictBits, out, &op);
        if (r == FAST_BAD) return DCL_BAD_DATA;
        if (r == FAST_END) break;
    }
    if (op > flushed) {
        uint32_t size = op - flushed;
        write(reinterpret_cast<char*>(out + flushed), &size, param);
    }
    return DCL_OK;
}

uint32_t DclReadBuffer(char* buffer, uint32_t* size, void* param) {
    DclBuffers* b = static_cast<DclBuffers*>(param);
    uint32_t n = b->inSize - b->inPos;
    if (n > *size) n = *size;
    if (n) memcpy(buffer, b->in + b->inPos, n);  // an empty input may have no buffer at all
    b->inPos += n;
    return n;
}

void DclWriteBuffer(char* buffer, uint32_t* size, void* param) {
    DclBuffers* b = static_cast<DclBuffers*>(param);
    uint32_t n = b->outSize - b->outPos;
    if (*size > n) {
        b->overflow = true;
    } else {
        n = *size;
    }
    if (n) memcpy(b->out + b->outPos, buffer, n);
    b->outPos += n;
}
