// DCL implode and explode: the published example, round trips in both
// literal modes and all dictionary sizes, streams read by a plain second
// decoder written here from the format description, streams written token
// by token around the places where explode changes between its fast and its
// careful loop, and damaged streams.
#include <doctest/doctest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "kelda/core/dcl.h"
#include "kelda/core/dcl_tables.h"
#include "tests/unit/kcomp_samples.h"

namespace {

// Feeds input in pieces of at most `piece` bytes; collects all output.
struct Pipe {
    const Bytes* in;
    size_t pos = 0;
    size_t piece = 1u << 30;
    Bytes out;
};

uint32_t pipeRead(char* buffer, uint32_t* size, void* param) {
    Pipe* p = static_cast<Pipe*>(param);
    size_t n = p->in->size() - p->pos;
    if (n > *size) n = *size;
    if (n > p->piece) n = p->piece;
    if (n) memcpy(buffer, p->in->data() + p->pos, n);
    p->pos += n;
    return static_cast<uint32_t>(n);
}

void pipeWrite(char* buffer, uint32_t* size, void* param) {
    Pipe* p = static_cast<Pipe*>(param);
    p->out.insert(p->out.end(), buffer, buffer + *size);
}

Bytes implode(const Bytes& in, uint32_t mode, uint32_t dict, size_t piece = 1u << 30) {
    static uint8_t work[DCL_IMPLODE_WORK_SIZE];
    Pipe p;
    p.in = &in;
    p.piece = piece;
    REQUIRE(DclImplode(pipeRead, pipeWrite, work, &p, mode, dict) == DCL_OK);
    return p.out;
}

uint32_t explode(const Bytes& in, Bytes* out, size_t piece = 1u << 30) {
    static uint8_t work[DCL_EXPLODE_WORK_SIZE];
    Pipe p;
    p.in = &in;
    p.piece = piece;
    uint32_t r = DclExplode(pipeRead, pipeWrite, work, &p);
    *out = p.out;
    return r;
}

// A second decoder, kept as plain as the format: canonical codes from the
// code lengths, read bit by bit with every code bit inverted.
class PlainDecoder {
public:
    explicit PlainDecoder(const Bytes& in) : in(in) {}

    bool run(Bytes* out) {
        int lit = bits(8), dict = bits(8);
        if (failed || lit > 1 || dict < 4 || dict > 6) return false;
        Huffman litCode(dcl::LIT_RUNS, sizeof dcl::LIT_RUNS), lenCode(dcl::LEN_RUNS, sizeof dcl::LEN_RUNS),
            distCode(dcl::DIST_RUNS, sizeof dcl::DIST_RUNS);
        static const int base[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
        static const int extra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
        for (;;) {
            if (bits(1)) {
                int symbol = decode(lenCode);
                if (failed) return false;
                int len = base[symbol] + bits(extra[symbol]);
                if (len == 519) break;
                int low = len == 2 ? 2 : dict;
                int dist = (decode(distCode) << low) + bits(low) + 1;
                if (failed || dist > static_cast<int>(out->size())) return false;
                while (len--) out->push_back((*out)[out->size() - dist]);
            } else {
                int symbol = lit ? decode(litCode) : bits(8);
                if (failed) return false;
                out->push_back(static_cast<uint8_t>(symbol));
            }
        }
        return !failed;
    }

private:
    struct Huffman {
        int count[16] = {};
        int symbol[256] = {};
        Huffman(const uint8_t* runs, size_t n) {
            int length[256], symbols = 0;
            for (size_t i = 0; i < n; i++)
                for (int k = 0; k <= runs[i] >> 4; k++) length[symbols++] = runs[i] & 15;
            for (int s = 0; s < symbols; s++) count[length[s]]++;
            int offset[16] = {};
            for (int len = 1; len < 15; len++) offset[len + 1] = offset[len] + count[len];
            for (int s = 0; s < symbols; s++) symbol[offset[length[s]]++] = s;
        }
    };

    int bits(int n) {
        int v = 0;
        for (int i = 0; i < n; i++) {
            if (pos >= in.size() * 8) {
                failed = true;
                return 0;
            }
            v |= ((in[pos / 8] >> (pos % 8)) & 1) << i;
            pos++;
        }
        return v;
    }

    int decode(const Huffman& h) {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len < 16; len++) {
            code |= bits(1) ^ 1;
            if (failed) return 0;
            int count = h.count[len];
            if (code - first < count) return h.symbol[index + code - first];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        failed = true;
        return 0;
    }

    const Bytes& in;
    size_t pos = 0;
    bool failed = false;
};

// Writes a stream token by token, so that tokens land where a test wants
// them, and keeps the output they stand for.
class StreamWriter {
public:
    StreamWriter(uint32_t mode, uint32_t dictBits) : mode(mode), dictBits(dictBits), stream{uint8_t(mode), uint8_t(dictBits)} {}

    void literal(uint8_t b) {
        put(0, 1);
        if (mode == DCL_ASCII) {
            put(dcl::LIT.pattern[b], dcl::LIT.length[b]);
        } else {
            put(b, 8);
        }
        expected.push_back(b);
    }
    void literals(size_t n, uint32_t seed) {
        for (size_t i = 0; i < n; i++) literal(static_cast<uint8_t>(sampleRandom(seed)));
    }
    void copy(uint32_t length, uint32_t distance) {
        REQUIRE(distance <= expected.size());
        lengthCode(length);
        const uint32_t low = length == 2 ? 2 : dictBits, d = distance - 1;
        REQUIRE((d >> low) < 64);
        put(dcl::DIST.pattern[d >> low], dcl::DIST.length[d >> low]);
        put(d & ((1u << low) - 1), low);
        for (uint32_t i = 0; i < length; i++) expected.push_back(expected[expected.size() - distance]);
    }
    Bytes finish() {
        lengthCode(dcl::END_LENGTH);
        if (count) stream.push_back(static_cast<uint8_t>(acc));
        acc = count = 0;
        return stream;
    }

    Bytes expected;

private:
    void put(uint32_t v, uint32_t k) {
        for (uint32_t i = 0; i < k; i++) {
            acc |= ((v >> i) & 1) << count;
            if (++count == 8) {
                stream.push_back(static_cast<uint8_t>(acc));
                acc = count = 0;
            }
        }
    }
    void lengthCode(uint32_t length) {
        put(1, 1);
        for (uint32_t s = 0; s < 16; s++) {
            if (length >= dcl::LEN_BASE[s] && length - dcl::LEN_BASE[s] < (1u << dcl::LEN_EXTRA[s])) {
                put(dcl::LEN.pattern[s], dcl::LEN.length[s]);
                put(length - dcl::LEN_BASE[s], dcl::LEN_EXTRA[s]);
                return;
            }
        }
        FAIL("no length code for " << length);
    }

    uint32_t mode, dictBits;
    Bytes stream;
    uint32_t acc = 0, count = 0;
};

struct Sample {
    const char* name;
    Bytes data;
};

std::vector<Sample> dclSamples() {
    Bytes runs;
    for (int i = 0; i < 40; i++) runs.insert(runs.end(), static_cast<size_t>(i * 37 % 600), static_cast<uint8_t>(i));
    Bytes binary;  // structured binary: little-endian counters and small tables
    for (uint32_t i = 0; i < 6000; i++) {
        binary.push_back(static_cast<uint8_t>(i));
        binary.push_back(static_cast<uint8_t>(i >> 8));
        binary.push_back(static_cast<uint8_t>(i % 7));
        binary.push_back(0);
    }
    return {
        {"empty", {}},
        {"1 byte", {0x41}},
        {"2 bytes", {0x41, 0x41}},
        {"3 bytes", {1, 2, 3}},
        {"text", sampleText(30000)},
        {"random", sampleRandomBytes(20000)},
        {"runs", runs},
        {"binary", binary},
        {"all bytes", [] { Bytes b; for (int i = 0; i < 2048; i++) b.push_back(static_cast<uint8_t>(i * 7)); return b; }()},
    };
}

}  // namespace

TEST_CASE("explode reads the published example") {
    Bytes out;
    REQUIRE(explode({0x00, 0x04, 0x82, 0x24, 0x25, 0x8F, 0x80, 0x7F}, &out) == DCL_OK);
    CHECK(std::string(out.begin(), out.end()) == "AIAIAIAIAIAIA");
}

TEST_CASE("implode and explode round-trip in both modes and all dictionary sizes") {
    for (const Sample& s : dclSamples()) {
        for (uint32_t mode : {DCL_BINARY, DCL_ASCII}) {
            for (uint32_t dict : {1024u, 2048u, 4096u}) {
                CAPTURE(s.name);
                CAPTURE(mode);
                CAPTURE(dict);
                Bytes packed = implode(s.data, mode, dict);
                REQUIRE(packed.size() >= 2);
                CHECK(packed[0] == mode);
                CHECK(packed[1] == (dict == 1024 ? 4 : dict == 2048 ? 5 : 6));
                Bytes back;
                REQUIRE(explode(packed, &back) == DCL_OK);
                CHECK(back == s.data);
                Bytes plain;
                REQUIRE(PlainDecoder(packed).run(&plain));
                CHECK(plain == s.data);
            }
        }
    }
}

TEST_CASE("callbacks may move any amount at a time") {
    Bytes text = sampleText(12000);
    for (size_t piece : {1u, 3u, 100u, 5000u}) {
        CAPTURE(piece);
        Bytes packed = implode(text, DCL_ASCII, 4096, piece);
        CHECK(packed == implode(text, DCL_ASCII, 4096));
        Bytes back;
        REQUIRE(explode(packed, &back, piece) == DCL_OK);
        CHECK(back == text);
    }
}

TEST_CASE("implode finds matches") {
    // Long runs take the longest copies; repeated lines compress hard; text
    // to well under half; random bytes grow only by the bit per literal.
    Bytes zeros(100000, 0);
    CHECK(implode(zeros, DCL_BINARY, 4096).size() < 100000 / 518 * 3 + 16);
    Bytes lines;
    const std::string line = "Setup copies the files of the Korvanith Orlix Editor.\r\n";
    for (int i = 0; i < 500; i++) lines.insert(lines.end(), line.begin(), line.end());
    CHECK(implode(lines, DCL_ASCII, 4096).size() < lines.size() / 50);
    Bytes text = sampleText(30000);
    CHECK(implode(text, DCL_ASCII, 4096).size() < text.size() * 4 / 10);
    Bytes random = sampleRandomBytes(20000);
    CHECK(implode(random, DCL_BINARY, 4096).size() < 20000 * 9 / 8 + 16);
    // Larger dictionaries reach further.
    Bytes far = sampleRandomBytes(3000);
    const Bytes again = far;
    far.insert(far.end(), again.begin(), again.end());
    CHECK(implode(far, DCL_BINARY, 4096).size() < implode(far, DCL_BINARY, 1024).size() * 3 / 4);
}

TEST_CASE("argument and header errors") {
    static uint8_t work[DCL_IMPLODE_WORK_SIZE];
    Bytes in = sampleText(100);
    Pipe p;
    p.in = &in;
    CHECK(DclImplode(pipeRead, pipeWrite, work, &p, 2, 4096) == DCL_INVALID_MODE);
    CHECK(DclImplode(pipeRead, pipeWrite, work, &p, DCL_BINARY, 8192) == DCL_INVALID_DICTSIZE);
    CHECK(DclImplode(pipeRead, pipeWrite, work, &p, DCL_BINARY, 0) == DCL_INVALID_DICTSIZE);
    CHECK(DclImplode(nullptr, pipeWrite, work, &p, DCL_BINARY, 4096) == DCL_BAD_ARGUMENT);
    CHECK(DclExplode(pipeRead, nullptr, work, &p) == DCL_BAD_ARGUMENT);
    CHECK(p.out.empty());
    Bytes out;
    CHECK(explode({0x02, 0x04, 0x82, 0x24, 0x25, 0x8F, 0x80, 0x7F}, &out) == DCL_INVALID_MODE);
    CHECK(explode({0x00, 0x03, 0x82, 0x24, 0x25, 0x8F, 0x80, 0x7F}, &out) == DCL_INVALID_DICTSIZE);
    CHECK(explode({0x00, 0x07, 0x82, 0x24, 0x25, 0x8F, 0x80, 0x7F}, &out) == DCL_INVALID_DICTSIZE);
    CHECK(explode({}, &out) == DCL_BAD_DATA);
    CHECK(explode({0x00}, &out) == DCL_BAD_DATA);
}

TEST_CASE("a copy from before the start of the output is damage") {
    // Header, then at once a copy of length 3 from distance 1.
    uint32_t bits = 0, n = 0;
    auto put = [&](uint32_t v, uint32_t k) { bits |= v << n; n += k; };
    put(1, 1);
    put(dcl::LEN.pattern[0], dcl::LEN.length[0]);  // length 3
    put(dcl::DIST.pattern[0], dcl::DIST.length[0]);
    put(0, 6);
    Bytes stream = {0x00, 0x06};
    for (uint32_t i = 0; i < n; i += 8) stream.push_back(static_cast<uint8_t>(bits >> i));
    stream.push_back(0xFF);
    stream.push_back(0xFF);
    Bytes out;
    CHECK(explode(stream, &out) == DCL_BAD_DATA);
}

TEST_CASE("truncated and bit-flipped streams stay in bounds and end") {
    for (uint32_t mode : {DCL_BINARY, DCL_ASCII}) {
        Bytes text = sampleText(9000);
        Bytes packed = implode(text, mode, 4096);
        Bytes out;
        for (size_t cut = 0; cut < packed.size(); cut += 11) {
            CAPTURE(cut);
            CHECK(explode(Bytes(packed.begin(), packed.begin() + cut), &out) == DCL_BAD_DATA);
        }
        for (size_t bit = 16; bit < packed.size() * 8; bit += 17) {
            Bytes bad = packed;
            bad[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
            uint32_t r = explode(bad, &out);
            CHECK((r == DCL_OK || r == DCL_BAD_DATA));
            CHECK(out.size() <= packed.size() * 8 * 518 / 12);  // bounded by the input's bits
        }
    }
}

// The window holds what the work area leaves after the 2048-byte input
// buffer; it is flushed when a token ends within one longest copy of its
// end. These places cover that point for a window of about 10 to 10.5 KB
// (ours is 10.5 KB less the work area's header and copy slack), with a few
// hundred bytes to spare on either side.
constexpr uint32_t SWEEP_FROM = 9400, SWEEP_TO = DCL_EXPLODE_WORK_SIZE - 2048 - 400;

TEST_CASE("outputs that end around the window's flush") {
    for (uint32_t mode : {DCL_BINARY, DCL_ASCII}) {
        CAPTURE(mode);
        StreamWriter w(mode, 6);
        w.literals(SWEEP_FROM - 1, 1);
        for (uint32_t n = SWEEP_FROM; n <= SWEEP_TO; n++) {
            CAPTURE(n);
            w.literal(static_cast<uint8_t>(n * 7));
            StreamWriter t = w;
            Bytes back;
            REQUIRE(explode(t.finish(), &back) == DCL_OK);
            REQUIRE(back == t.expected);
        }
        // The same behind the first flush (4096 bytes of history stay).
        w.literals(SWEEP_FROM - 4096 - 1, 2);
        for (uint32_t n = SWEEP_FROM; n <= SWEEP_TO; n++) {
            CAPTURE(n);
            w.literal(static_cast<uint8_t>(n * 5));
            if (n % 5) continue;
            StreamWriter t = w;
            Bytes back;
            REQUIRE(explode(t.finish(), &back) == DCL_OK);
            REQUIRE(back == t.expected);
        }
    }
}

TEST_CASE("copies that cross the window's flush") {
    // Every distance class of the copy loops, with the longest copy and
    // short ones, starting at every place before the flush.
    struct Case {
        uint32_t length, distance;
    };
    const Case cases[] = {{518, 1}, {518, 2}, {518, 3}, {518, 5}, {518, 8}, {518, 16}, {518, 4096},
                          {3, 1}, {2, 3}, {2, 256}, {9, 5}, {17, 16}, {264, 33}};
    for (const Case& c : cases) {
        CAPTURE(c.length);
        CAPTURE(c.distance);
        StreamWriter w(DCL_BINARY, 6);
        w.literals(SWEEP_FROM - 1, 1);
        for (uint32_t at = SWEEP_FROM; at <= SWEEP_TO; at++) {
            CAPTURE(at);
            w.literal(static_cast<uint8_t>(at * 3));
            if (c.length < 100 && at % 3) continue;
            StreamWriter t = w;
            t.copy(c.length, c.distance);
            t.literals(5, 1);
            t.copy(c.length, c.distance);
            Bytes back;
            REQUIRE(explode(t.finish(), &back) == DCL_OK);
            REQUIRE(back == t.expected);
        }
    }
}

TEST_CASE("input cut anywhere fails and keeps what it wrote correct") {
    // A stream of several input buffers; cuts inside the fast loop's region,
    // at the refills of the input buffer and in the last bytes, with reads
    // of any size.
    StreamWriter w(DCL_ASCII, 5);
    uint32_t seed = 3;
    for (int i = 0; i < 1500; i++) {
        w.literals(1 + sampleRandom(seed) % 4, i);
        if (w.expected.size() > 40) w.copy(2 + sampleRandom(seed) % 30, 1 + sampleRandom(seed) % 40);
    }
    const Bytes full = w.finish();
    REQUIRE(full.size() > 3 * 2048);
    for (size_t piece : {size_t(1) << 30, size_t(7), size_t(1)}) {
        Bytes out;
        REQUIRE(explode(full, &out, piece) == DCL_OK);
        REQUIRE(out == w.expected);
        for (size_t cut = 2; cut < full.size(); cut += piece == 1u << 30 ? 1 : 13) {
            CAPTURE(piece);
            CAPTURE(cut);
            REQUIRE(explode(Bytes(full.begin(), full.begin() + cut), &out, piece) == DCL_BAD_DATA);
            REQUIRE(out.size() <= w.expected.size());
            REQUIRE(std::equal(out.begin(), out.end(), w.expected.begin()));
        }
    }
}

TEST_CASE("damaged streams are accepted or rejected as the plain decoder does") {
    // The plain decoder follows the format bit by bit, so explode must agree
    // with it on every stream: the same verdict, the same bytes.
    for (uint32_t mode : {DCL_BINARY, DCL_ASCII}) {
        Bytes text = sampleText(12000, 5);
        Bytes packed = implode(text, mode, mode == DCL_ASCII ? 4096 : 1024);
        uint32_t seed = 11;
        for (int round = 0; round < 300; round++) {
            Bytes bad = packed;
            const int flips = 1 + round % 3;
            for (int f = 0; f < flips; f++) {
                const size_t bit = 16 + sampleRandom(seed) % ((bad.size() - 2) * 8);
                bad[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
            }
            if (round % 5 == 0) bad.resize(2 + sampleRandom(seed) % (bad.size() - 2));
            CAPTURE(mode);
            CAPTURE(round);
            Bytes out, plain;
            const uint32_t r = explode(bad, &out);
            const bool ok = PlainDecoder(bad).run(&plain);
            REQUIRE((r == DCL_OK) == ok);
            if (ok) CHECK(out == plain);
        }
    }
}
