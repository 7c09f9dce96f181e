// KLZMA against liblzma on the host: every stream liblzma writes over a table
// of sizes, dictionary sizes, presets, data kinds and lc/lp/pb decodes to the
// same bytes with ours (whole, with the size in the header, and in pieces of
// changing size through the streaming calls), and damaged streams (cut,
// bytes flipped) are refused exactly when liblzma refuses them; sizes that
// lie and dictionaries over the bound are refused.
#include <doctest/doctest.h>
#include <lzma.h>

#include <cstring>
#include <string>
#include <vector>

#include "kelda/kelda.h"
#include "kelda/core/klzma.h"
#include "kelda/core/zaf_format.h"
#include "kelda/core/zafapi.h"
#include "tests/unit/zaf_support.h"

namespace {
typedef std::vector<uint8_t> Bytes;

Bytes Data(int kind, uint32_t size) {
    Bytes d(size);
    uint32_t x = 99;
    static const char* const words[] = {"map ", "tile ", "korvanith ", "editor\n", "layer ", "the "};
    std::string text;
    for (uint32_t i = 0; text.size() < size; ++i) text += words[(i * 7 + i / 5) % 6];
    for (uint32_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        switch (kind) {
        case 0: d[i] = 0; break;                                       // zeros
        case 1: d[i] = static_cast<uint8_t>(text[i]); break;           // text
        case 2: d[i] = static_cast<uint8_t>(x >> 16); break;           // random
        default:                                                       // repetitive binary
            d[i] = static_cast<uint8_t>((i % 64 < 40 ? i * 4 : x >> 20) ^ (i >> 12));
        }
    }
    return d;
}

Bytes Encode(const Bytes& in, uint32_t preset, uint32_t dict, int lc = -1, int lp = 0, int pb = 0) {
    lzma_options_lzma o;
    REQUIRE(!lzma_lzma_preset(&o, preset));
    o.dict_size = dict;
    if (lc >= 0) {
        o.lc = lc;
        o.lp = lp;
        o.pb = pb;
    }
    lzma_stream s = LZMA_STREAM_INIT;
    REQUIRE(lzma_alone_encoder(&s, &o) == LZMA_OK);
    Bytes out(in.size() + in.size() / 2 + 4096);
    s.next_in = in.data();
    s.avail_in = in.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    REQUIRE(lzma_code(&s, LZMA_FINISH) == LZMA_STREAM_END);
    out.resize(s.total_out);
    lzma_end(&s);
    return out;
}

// liblzma's decoding; false when it refuses the stream.
bool TheirDecode(const Bytes& in, Bytes* out, size_t capacity) {
    lzma_stream s = LZMA_STREAM_INIT;
    REQUIRE(lzma_alone_decoder(&s, UINT64_MAX) == LZMA_OK);
    out->assign(capacity, 0);
    s.next_in = in.data();
    s.avail_in = in.size();
    s.next_out = out->data();
    s.avail_out = out->size();
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    out->resize(s.total_out);
    bool ok = r == LZMA_STREAM_END && s.avail_in == 0;
    lzma_end(&s);
    return ok;
}

uint32_t OurDecode(const Bytes& in, Bytes* out, uint32_t capacity) {
    out->assign(capacity, 0);
    uint32_t n = capacity;
    uint32_t r = KLzmaDecodeBuffer(in.data(), static_cast<uint32_t>(in.size()), out->data(), &n);
    out->resize(n);
    return r;
}

struct Pieces {
    const Bytes* in;
    uint32_t pos;
    uint32_t calls;
};
bool ReadPieces(void* param, uint8_t* buffer, uint32_t capacity, uint32_t* got) {
    Pieces* p = static_cast<Pieces*>(param);
    uint32_t n = static_cast<uint32_t>(p->in->size()) - p->pos;
    uint32_t piece = 1 + (p->calls++ * 7919u) % 3000;
    if (n > piece) n = piece;
    if (n > capacity) n = capacity;
    memcpy(buffer, p->in->data() + p->pos, n);
    p->pos += n;
    *got = n;
    return true;
}

// The rest of a begun stream into out, taken in pieces of changing size;
// true when every read succeeded and the stream's end was checked. Ends d.
bool ReadOutInPieces(KLZMADEC* d, Bytes* out) {
    out->clear();
    bool ok = true;
    for (uint32_t step = 0;; ++step) {
        uint32_t want = 1 + (step * 104729u) % 20000;
        Bytes buf(want);
        uint32_t got = 0;
        if (KLzmaRead(d, buf.data(), want, &got) != KLZMA_OK) {
            ok = false;
            break;
        }
        out->insert(out->end(), buf.begin(), buf.begin() + got);
        if (got < want) break;
    }
    ok = ok && KLzmaFinished(d);
    KLzmaEnd(d);
    return ok;
}

// Decoding through the streaming calls, input and output in pieces.
bool OurDecodePieces(const Bytes& in, Bytes* out) {
    Pieces p = {&in, 0, 0};
    KLZMADEC* d = nullptr;
    uint64_t size = 0;
    if (KLzmaBegin(ReadPieces, &p, &d, &size) != KLZMA_OK) return false;
    bool ok = ReadOutInPieces(d, out);
    return ok;
}

void SetSize(Bytes* s, uint64_t size) {
    for (int i = 0; i < 8; ++i) (*s)[5 + i] = static_cast<uint8_t>(size >> (8 * i));
}
}  // namespace

TEST_CASE("every stream liblzma writes decodes to the same bytes") {
    const uint32_t sizes[] = {0, 1, 4095, 4096, 65537, 1u << 20};
    const uint32_t dicts[] = {4096, 65536, 1u << 20, 8u << 20};
    const uint32_t presets[] = {0, 6, 9 | LZMA_PRESET_EXTREME};
    struct Props { int lc, lp, pb; };
    const Props props[] = {{-1, 0, 0}, {0, 0, 0}, {4, 0, 4}, {0, 4, 2}, {1, 3, 1}, {3, 1, 0}, {2, 2, 3}};
    int streams = 0;
    for (uint32_t size : sizes) {
        for (int kind = 0; kind < 4; ++kind) {
            const Bytes data = Data(kind, size);
            for (uint32_t dict : dicts) {
                for (uint32_t preset : presets) {
                    for (const Props& pr : props) {
                        // The lc/lp/pb rows on the middle sizes, preset 6.
                        if (pr.lc >= 0 && (preset != 6 || (size != 4096 && size != 65537))) continue;
                        CAPTURE(size);
                        CAPTURE(kind);
                        CAPTURE(dict);
                        CAPTURE(preset);
                        CAPTURE(pr.lc);
                        CAPTURE(pr.lp);
                        CAPTURE(pr.pb);
                        Bytes s = Encode(data, preset, dict, pr.lc, pr.lp, pr.pb);
                        Bytes ours;
                        REQUIRE(OurDecode(s, &ours, size) == KLZMA_OK);
                        REQUIRE(ours == data);
                        REQUIRE(OurDecodePieces(s, &ours));
                        REQUIRE(ours == data);
                        SetSize(&s, size);
                        REQUIRE(OurDecode(s, &ours, size) == KLZMA_OK);
                        REQUIRE(ours == data);
                        REQUIRE(OurDecodePieces(s, &ours));
                        REQUIRE(ours == data);
                        ++streams;
                    }
                }
            }
        }
    }
    MESSAGE(streams << " streams");
}

TEST_CASE("damaged streams are refused exactly when liblzma refuses them") {
    for (int kind = 1; kind < 4; ++kind) {
        for (uint32_t size : {4096u, 65537u}) {
            const Bytes data = Data(kind, size);
            const Bytes good = Encode(data, 6, 65536);
            CAPTURE(kind);
            CAPTURE(size);
            Bytes ours, theirs;
            for (uint32_t cut = 0; cut < good.size(); cut += 1 + static_cast<uint32_t>(good.size()) / 40) {
                CAPTURE(cut);
                Bytes s(good.begin(), good.begin() + cut);
                CHECK(OurDecode(s, &ours, size + 10) == KLZMA_DAMAGED);
                CHECK_FALSE(TheirDecode(s, &theirs, size + 10));
            }
            for (uint32_t at = 13; at < good.size(); at += 1 + static_cast<uint32_t>(good.size()) / 60) {
                for (uint8_t mask : {0x01, 0x80, 0xFF}) {
                    CAPTURE(at);
                    CAPTURE(mask);
                    Bytes s = good;
                    s[at] ^= mask;
                    bool theyTake = TheirDecode(s, &theirs, size + 10);
                    uint32_t r = OurDecode(s, &ours, size + 10);
                    CHECK(r == (theyTake ? KLZMA_OK : KLZMA_DAMAGED));
                    if (theyTake && r == KLZMA_OK) CHECK(ours == theirs);
                }
            }
            // Sizes that lie: shorter, longer, zero, and one that claims far
            // more than the data.
            for (uint64_t lie : {uint64_t{size} - 1, uint64_t{size} + 1, uint64_t{0}, uint64_t{1} << 40}) {
                CAPTURE(lie);
                Bytes s = good;
                SetSize(&s, lie);
                CHECK(OurDecode(s, &ours, size + 10) == KLZMA_DAMAGED);
                CHECK_FALSE(OurDecodePieces(s, &ours));
            }
        }
    }
}

TEST_CASE("a dictionary over the bound is refused, one at the bound is taken") {
    const Bytes data = Data(1, 5000);
    Bytes s = Encode(data, 6, 65536);
    Bytes ours;
    for (uint32_t dict : {KLZMA_MAX_DICT + 1, 0xFFFFFFFFu, 128u << 20}) {
        CAPTURE(dict);
        memcpy(&s[1], &dict, 4);
        CHECK(OurDecode(s, &ours, 6000) == KLZMA_DAMAGED);
    }
    uint32_t bound = KLZMA_MAX_DICT;
    memcpy(&s[1], &bound, 4);
    CHECK(OurDecode(s, &ours, 6000) == KLZMA_OK);
    CHECK(ours == data);
}

namespace {
// A stream from a preset dictionary as the zaf tool writes it: liblzma's raw
// LZMA1 encoder with preset_dict behind the 13-byte header (size known).
Bytes EncodePreset(const Bytes& in, const Bytes& preset, uint32_t dict, int lc, int lp, int pb) {
    lzma_options_lzma o;
    REQUIRE(!lzma_lzma_preset(&o, 6));
    o.dict_size = dict;
    o.lc = lc;
    o.lp = lp;
    o.pb = pb;
    o.preset_dict = preset.data();
    o.preset_dict_size = static_cast<uint32_t>(preset.size());
    lzma_filter f[2] = {{LZMA_FILTER_LZMA1, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    REQUIRE(lzma_raw_encoder(&s, f) == LZMA_OK);
    Bytes out(13 + in.size() + in.size() / 2 + 4096);
    s.next_in = in.data();
    s.avail_in = in.size();
    s.next_out = out.data() + 13;
    s.avail_out = out.size() - 13;
    REQUIRE(lzma_code(&s, LZMA_FINISH) == LZMA_STREAM_END);
    out.resize(13 + s.total_out);
    lzma_end(&s);
    out[0] = static_cast<uint8_t>(lc + 9 * (lp + 5 * pb));
    memcpy(&out[1], &dict, 4);
    SetSize(&out, in.size());
    return out;
}

// liblzma's raw decoder from the preset; false unless it ends the stream
// with exactly size bytes and uses up the input.
bool TheirDecodePreset(const Bytes& in, const Bytes& preset, uint32_t size, Bytes* out) {
    lzma_options_lzma o;
    REQUIRE(!lzma_lzma_preset(&o, 6));
    uint32_t dict;
    memcpy(&dict, &in[1], 4);
    o.dict_size = dict < 4096 ? 4096 : dict;
    o.lc = in[0] % 9;
    o.lp = in[0] / 9 % 5;
    o.pb = in[0] / 45;
    o.preset_dict = preset.data();
    o.preset_dict_size = static_cast<uint32_t>(preset.size());
    lzma_filter f[2] = {{LZMA_FILTER_LZMA1, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    REQUIRE(lzma_raw_decoder(&s, f) == LZMA_OK);
    out->assign(size + 100, 0);
    s.next_in = in.data() + 13;
    s.avail_in = in.size() - 13;
    s.next_out = out->data();
    s.avail_out = out->size();
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    out->resize(s.total_out);
    bool ok = r == LZMA_STREAM_END && s.avail_in == 0 && out->size() == size;
    lzma_end(&s);
    return ok;
}

uint32_t OurDecodePreset(const Bytes& in, const Bytes& preset, Bytes* out, uint32_t capacity) {
    out->assign(capacity, 0);
    uint32_t n = capacity;
    uint32_t r = KLzmaDecodeBufferPreset(in.data(), static_cast<uint32_t>(in.size()), preset.data(),
                                         static_cast<uint32_t>(preset.size()), out->data(), &n);
    out->resize(n);
    return r;
}

// The streaming calls from a preset, input and output in pieces.
bool OurDecodePresetPieces(const Bytes& in, const Bytes& preset, Bytes* out) {
    Pieces p = {&in, 0, 0};
    KLZMADEC* d = nullptr;
    uint64_t size = 0;
    if (KLzmaBeginPreset(ReadPieces, &p, preset.data(), static_cast<uint32_t>(preset.size()), &d, &size) != KLZMA_OK)
        return false;
    bool ok = ReadOutInPieces(d, out);
    return ok && out->size() == size;
}

// A preset that shares material with data of the same kind (and, for the
// binary kind, words at other offsets).
Bytes PresetFor(int kind, uint32_t size) {
    Bytes p = Data(kind, size + 777);
    p.erase(p.begin(), p.begin() + 777);
    return p;
}
}  // namespace

TEST_CASE("streams liblzma writes from a preset dictionary decode to the same bytes") {
    struct Props { int lc, lp, pb; };
    const Props props[] = {{3, 0, 2}, {0, 2, 2}, {1, 3, 1}};
    int streams = 0;
    for (uint32_t size : {1u, 4095u, 65537u, 300000u}) {
        for (int kind = 1; kind < 4; ++kind) {
            const Bytes data = Data(kind, size);
            for (uint32_t presetSize : {1u, 4096u, 100000u, 1u << 20}) {
                const Bytes preset = PresetFor(kind, presetSize);
                // The dictionary over preset and data, and one smaller than
                // the preset (the window starts with the preset's tail).
                uint32_t whole = 4096;
                while (whole < presetSize + size) whole <<= 1;
                for (uint32_t dict : {whole, 65536u}) {
                    for (const Props& pr : props) {
                        if (pr.lc != 3 && size != 65537) continue;
                        CAPTURE(size);
                        CAPTURE(kind);
                        CAPTURE(presetSize);
                        CAPTURE(dict);
                        CAPTURE(pr.lc);
                        const Bytes s = EncodePreset(data, preset, dict, pr.lc, pr.lp, pr.pb);
                        Bytes theirs, ours;
                        REQUIRE(TheirDecodePreset(s, preset, size, &theirs));
                        REQUIRE(theirs == data);
                        REQUIRE(OurDecodePreset(s, preset, &ours, size) == KLZMA_OK);
                        REQUIRE(ours == data);
                        REQUIRE(OurDecodePresetPieces(s, preset, &ours));
                        REQUIRE(ours == data);
                        ++streams;
                    }
                }
            }
        }
    }
    MESSAGE(streams << " streams");
}

TEST_CASE("damaged preset streams are refused exactly when liblzma refuses them") {
    for (int kind = 1; kind < 4; ++kind) {
        const uint32_t size = 65537;
        const Bytes data = Data(kind, size);
        const Bytes preset = PresetFor(kind, 200000);
        const Bytes good = EncodePreset(data, preset, 1u << 19, 3, 0, 2);
        CAPTURE(kind);
        Bytes ours, theirs;
        // The preset pays: the stream is shorter than without it.
        CHECK(good.size() < Encode(data, 6, 1u << 19, 3, 0, 2).size());
        for (uint32_t cut = 13; cut < good.size(); cut += 1 + static_cast<uint32_t>(good.size()) / 40) {
            CAPTURE(cut);
            Bytes s(good.begin(), good.begin() + cut);
            CHECK(OurDecodePreset(s, preset, &ours, size + 10) == KLZMA_DAMAGED);
            CHECK_FALSE(TheirDecodePreset(s, preset, size, &theirs));
        }
        for (uint32_t at = 13; at < good.size(); at += 1 + static_cast<uint32_t>(good.size()) / 60) {
            for (uint8_t mask : {0x01, 0x80, 0xFF}) {
                CAPTURE(at);
                CAPTURE(mask);
                Bytes s = good;
                s[at] ^= mask;
                bool theyTake = TheirDecodePreset(s, preset, size, &theirs);
                uint32_t r = OurDecodePreset(s, preset, &ours, size + 10);
                CHECK(r == (theyTake ? KLZMA_OK : KLZMA_DAMAGED));
                if (theyTake && r == KLZMA_OK) CHECK(ours == theirs);
            }
        }
        // Sizes that lie, up to ones that overflow with the preset's bytes
        // counted in (found by the fuzz target: a copy beyond the window).
        for (uint64_t lie : {uint64_t{size} - 1, uint64_t{size} + 1, ~0ull - 1, ~0ull - 150000, ~0ull - 300000}) {
            CAPTURE(lie);
            Bytes s = good;
            SetSize(&s, lie);
            CHECK(OurDecodePreset(s, preset, &ours, size + 10) == KLZMA_DAMAGED);
            CHECK_FALSE(OurDecodePresetPieces(s, preset, &ours));
        }
        // Without its preset, or with another one, the stream is refused or
        // decodes to what liblzma makes of it the same way.
        for (const Bytes& other : {Bytes(), Data(2, 200000), Bytes(preset.begin(), preset.end() - 1)}) {
            CAPTURE(other.size());
            uint32_t r = other.empty() ? OurDecode(good, &ours, size + 10) : OurDecodePreset(good, other, &ours, size + 10);
            bool theyTake = TheirDecodePreset(good, other.empty() ? Bytes(1, 0) : other, size, &theirs);
            if (other.empty()) {
                CHECK(r == KLZMA_DAMAGED);  // a distance reaches before the start
            } else {
                CHECK(r == (theyTake ? KLZMA_OK : KLZMA_DAMAGED));
                if (r == KLZMA_OK) CHECK(ours != data);
            }
        }
    }
}

namespace {
// Writes an archive of the preset (as "(lzma dictionary)": stored, or as an
// LZMA stream itself) and the given files from it; true when every put
// succeeded.
struct PresetFile { const char* name; Bytes data; uint32_t flags; bool fromPreset; };
bool WritePresetArchive(const char* path, const Bytes* preset, bool presetAsLzma, uint32_t presetFlags,
                        const std::vector<PresetFile>& files) {
    HZAFAPI h = ZafApiBegin(path, 0x09, 32);
    if (!h || h == ZAFAPI_FAILED) return false;
    bool ok = true;
    if (preset && presetAsLzma) {
        Bytes s = Encode(*preset, 6, 1u << 20, 3, 0, 2);
        SetSize(&s, preset->size());
        ok = ZafApiPutLzma(h, ZAF_LZMA_PRESET_NAME, presetFlags, s.data(), static_cast<uint32_t>(s.size()),
                           static_cast<uint32_t>(preset->size()));
    } else if (preset) {
        ok = ZafApiPut(h, ZAF_LZMA_PRESET_NAME, presetFlags, preset->data(), static_cast<uint32_t>(preset->size()));
    }
    for (const PresetFile& f : files) {
        Bytes s = f.fromPreset ? EncodePreset(f.data, *preset, 1u << 21, 3, 0, 2) : Encode(f.data, 6, 1u << 20, 3, 0, 2);
        if (!f.fromPreset) SetSize(&s, f.data.size());
        ok = ok && ZafApiPutLzma(h, f.name, f.flags | (f.fromPreset ? 0u + ZAF_FILE_LZMA_PRESET : 0u), s.data(),
                                 static_cast<uint32_t>(s.size()), static_cast<uint32_t>(f.data.size()));
    }
    return ZafApiFinish(h, nullptr) && ok;
}
}  // namespace

TEST_CASE("archive files from the preset dictionary read back; a missing or unfit dictionary is damage") {
    const Bytes preset = PresetFor(1, 300000);
    const std::vector<PresetFile> files = {
        {"a.txt", Data(1, 70000), 0, true},
        {"dir\\b.txt", Data(1, 5000), static_cast<uint32_t>(ZAFAPI_ENCIPHER | ZAFAPI_ADJUST_KEY), true},
        {"c.bin", Data(3, 65537), static_cast<uint32_t>(ZAFAPI_ENCIPHER), true},
        {"plain.txt", Data(1, 20000), 0, false},
    };
    for (bool asLzma : {false, true}) {
        CAPTURE(asLzma);
        REQUIRE(WritePresetArchive("lzma_preset.zaf", &preset, asLzma, 0, files));
        HKARCHIVE a = nullptr;
        REQUIRE(KFileArchiveOpen("lzma_preset.zaf", 0, &a));
        for (int round = 0; round < 2; ++round) {
            for (const PresetFile& f : files) {
                CAPTURE(f.name);
                ZAFBLOCKENTRY b;
                REQUIRE(KFileBlockEntry(a, f.name, &b));
                CHECK(((b.flags & ZAF_FILE_LZMA_PRESET) != 0) == f.fromPreset);
                Bytes got;
                REQUIRE(zaftest::ReadAll(a, f.name, &got));
                CHECK(got == f.data);
            }
        }
        // Seeks backwards restart the stream from the preset.
        HKFILE h = nullptr;
        REQUIRE(KFileOpenFrom(a, "a.txt", 0, &h));
        for (uint32_t at : {60000u, 10u, 30000u, 5u}) {
            CAPTURE(at);
            CHECK(KFileSeek(h, static_cast<int32_t>(at), nullptr, 0) == at);
            uint8_t buf[3000];
            uint32_t n = 0;
            CHECK(KFileRead(h, buf, sizeof buf, &n, nullptr));
            REQUIRE(n == sizeof buf);
            CHECK(memcmp(buf, files[0].data.data() + at, n) == 0);
        }
        KFileClose(h);
        KFileArchiveClose(a);
    }

    // Without the dictionary, with one over the bound, and with one that is
    // not the writer's (bytes changed): the preset files fail their reads
    // (or, with the changed one, give what liblzma gives), the other file
    // reads.
    const Bytes huge(ZAF_LZMA_PRESET_MAX + 1, 'x');
    Bytes changed = preset;
    for (size_t i = 0; i < changed.size(); i += 251) changed[i] ^= 0x55;
    struct Bad { const char* what; const Bytes* dict; bool asLzma; };
    const Bad bad[] = {{"missing", nullptr, false}, {"too large", &huge, false}, {"changed", &changed, false}};
    for (const Bad& c : bad) {
        CAPTURE(std::string(c.what));
        // The files are made from the true preset, the archive holds c.dict.
        HZAFAPI h = ZafApiBegin("lzma_preset_bad.zaf", 0x09, 32);
        REQUIRE((h && h != ZAFAPI_FAILED));
        if (c.dict) REQUIRE(ZafApiPut(h, ZAF_LZMA_PRESET_NAME, 0, c.dict->data(), static_cast<uint32_t>(c.dict->size())));
        std::vector<Bytes> streams;
        for (const PresetFile& f : files) {
            Bytes s = f.fromPreset ? EncodePreset(f.data, preset, 1u << 21, 3, 0, 2) : Encode(f.data, 6, 1u << 20, 3, 0, 2);
            if (!f.fromPreset) SetSize(&s, f.data.size());
            REQUIRE(ZafApiPutLzma(h, f.name, f.flags | (f.fromPreset ? 0u + ZAF_FILE_LZMA_PRESET : 0u), s.data(),
                                  static_cast<uint32_t>(s.size()), static_cast<uint32_t>(f.data.size())));
            streams.push_back(s);
        }
        REQUIRE(ZafApiFinish(h, nullptr));
        HKARCHIVE a = nullptr;
        REQUIRE(KFileArchiveOpen("lzma_preset_bad.zaf", 0, &a));
        for (size_t i = 0; i < files.size(); ++i) {
            const PresetFile& f = files[i];
            CAPTURE(std::string(f.name));
            HKFILE fh = nullptr;
            REQUIRE(KFileOpenFrom(a, f.name, 0, &fh));
            Bytes got(f.data.size());
            uint32_t n = 0;
            bool ok = KFileRead(fh, got.data(), static_cast<uint32_t>(got.size()), &n, nullptr);
            KFileClose(fh);
            if (!f.fromPreset) {
                CHECK(ok);
                CHECK(got == f.data);
            } else if (c.dict == &changed) {
                // Another preset: what liblzma makes of the stream with it.
                Bytes theirs;
                bool theyTake = TheirDecodePreset(streams[i], changed, static_cast<uint32_t>(f.data.size()), &theirs);
                CHECK(ok == theyTake);
                if (ok && theyTake) CHECK(got == theirs);
            } else {
                CHECK_FALSE(ok);
                CHECK(n == 0);
            }
        }
        KFileArchiveClose(a);
    }
}

TEST_CASE("streams decode in one window behind the preset and leave it as it was") {
    const Bytes preset = PresetFor(1, 100000);
    const uint32_t room = 70000;
    Bytes window(preset.size() + room);
    memcpy(window.data(), preset.data(), preset.size());
    const Bytes untouched = window;
    // Streams that fit (decoded in the window), one too large for it and
    // one of unknown size (both in a window of their own), and damaged ones
    // (cut, bytes flipped, a size that lies): the preset part never changes
    // and every sound stream decodes to its data.
    struct Case { uint32_t size; int kind; int damage; };
    const Case cases[] = {{69999, 1, 0}, {5000, 3, 0}, {69999, 1, 1}, {80000, 1, 0}, {1, 2, 0}, {40000, 3, 2},
                          {0, 1, 0},     {30000, 1, 3}, {69998, 3, 0}, {20000, 1, 4}, {65537, 1, 0}};
    for (const Case& c : cases) {
        CAPTURE(c.size);
        CAPTURE(c.damage);
        const Bytes data = Data(c.kind, c.size);
        uint32_t dict = 4096;
        while (dict < preset.size() + c.size) dict <<= 1;
        Bytes s = EncodePreset(data, preset, dict, 3, 0, 2);
        if (c.damage == 1) s.resize(s.size() / 2);
        if (c.damage == 2) s[s.size() / 3] ^= 0x40;
        if (c.damage == 3) SetSize(&s, c.size + 1);
        if (c.damage == 4) SetSize(&s, ~0ull);  // unknown size: the end marker ends it
        Pieces p = {&s, 0, 0};
        KLZMADEC* d = nullptr;
        uint64_t size = 0;
        Bytes got;
        bool ok = KLzmaBeginInWindow(ReadPieces, &p, window.data(), static_cast<uint32_t>(window.size()), window.data(),
                                     static_cast<uint32_t>(preset.size()), &d, &size) == KLZMA_OK;
        while (ok) {
            uint8_t buf[7000];
            uint32_t n = 0;
            ok = KLzmaRead(d, buf, sizeof buf, &n) == KLZMA_OK;
            got.insert(got.end(), buf, buf + n);
            if (n < sizeof buf) break;
        }
        ok = ok && KLzmaFinished(d);
        KLzmaEnd(d);
        if (c.damage == 0 || c.damage == 4) {
            CHECK(ok);
            CHECK(got == data);
            // One that fits was decoded in the window, behind the preset.
            if (c.damage == 0 && c.size < room && c.size)
                CHECK(memcmp(window.data() + preset.size(), data.data(), c.size) == 0);
        } else {
            CHECK_FALSE(ok);
        }
        REQUIRE(std::equal(untouched.begin(), untouched.begin() + preset.size(), window.begin()));
    }
}

TEST_CASE("two preset files read at once, interleaved, both come back") {
    const Bytes preset = PresetFor(1, 300000);
    const std::vector<PresetFile> files = {
        {"one.txt", Data(1, 90000), 0, true},
        {"two.bin", Data(3, 120000), static_cast<uint32_t>(ZAFAPI_ENCIPHER), true},
    };
    REQUIRE(WritePresetArchive("lzma_preset2.zaf", &preset, false, 0, files));
    HKARCHIVE a = nullptr;
    REQUIRE(KFileArchiveOpen("lzma_preset2.zaf", 0, &a));
    HKFILE h[2] = {};
    REQUIRE(KFileOpenFrom(a, files[0].name, 0, &h[0]));
    REQUIRE(KFileOpenFrom(a, files[1].name, 0, &h[1]));
    Bytes got[2];
    for (int step = 0; step < 40; ++step) {
        int i = step % 2;
        uint8_t buf[4000];
        uint32_t n = 0;
        KFileRead(h[i], buf, sizeof buf, &n, nullptr);
        got[i].insert(got[i].end(), buf, buf + n);
        // Now and then one goes back to its start (its stream restarts,
        // the window passes to whichever file starts next).
        if (step == 13 || step == 26) {
            KFileSeek(h[i], 0, nullptr, 0);
            got[i].clear();
        }
    }
    for (int i = 0; i < 2; ++i) {
        uint8_t buf[4000];
        uint32_t n = 0;
        do {
            n = 0;
            KFileRead(h[i], buf, sizeof buf, &n, nullptr);
            got[i].insert(got[i].end(), buf, buf + n);
        } while (n == sizeof buf);
        CHECK(got[i] == files[i].data);
        KFileClose(h[i]);
    }
    KFileArchiveClose(a);
}
