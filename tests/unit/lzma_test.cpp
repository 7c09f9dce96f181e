// KLZMA and LZMA archive files, in both trees: streams made by liblzma
// (lzma_fixtures.h) decode to the bytes they were made of, damaged ones are
// refused, and an archive holding them (ZafApiPutLzma) reads back through
// KFILE front to back, in pieces, after seeks backwards and forwards, plain
// and enciphered, and through the archive's preset dictionary. The host's lzma_hosttest.cpp compares with liblzma over a
// larger table.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kelda/kelda.h"
#include "kelda/core/klzma.h"
#include "kelda/core/zaf_format.h"
#include "kelda/core/zafapi.h"
#include "tests/unit/lzma_fixtures.h"
#include "tests/unit/zaf_support.h"

namespace {
// The data of the fixtures (as make_lzma_fixtures.py builds it).
std::vector<uint8_t> LzmaSample(int kind, uint32_t size) {
    std::vector<uint8_t> out;
    uint32_t x = 12345;
    for (uint32_t i = 0; out.size() < size; ++i) {
        if (kind == 0) {
            char line[64];
            int n = snprintf(line, sizeof line, "%05u the editor places tiles on the map\n", i % 100000);
            out.insert(out.end(), line, line + n);
        } else {
            x = x * 1103515245u + 12345u;
            uint8_t b = static_cast<uint8_t>(x >> 16);
            out.push_back(kind == 2 ? b : static_cast<uint8_t>((b & 0x0F) | ((i >> 6) & 0x30)));
        }
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> Stream(const LzmaFixture& f) { return std::vector<uint8_t>(f.stream, f.stream + f.streamSize); }

uint32_t Decode(const std::vector<uint8_t>& s, std::vector<uint8_t>* out, uint32_t capacity) {
    out->assign(capacity, 0);
    uint32_t n = capacity;
    uint32_t r = KLzmaDecodeBuffer(s.data(), static_cast<uint32_t>(s.size()), out->data(), &n);
    out->resize(n);
    return r;
}

void SetSize(std::vector<uint8_t>* s, uint64_t size) {
    for (int i = 0; i < 8; ++i) (*s)[5 + i] = static_cast<uint8_t>(size >> (8 * i));
}
}  // namespace

TEST_CASE("liblzma's streams decode to their data") {
    for (const LzmaFixture& f : kLzmaFixtures) {
        CAPTURE(f.name);
        std::vector<uint8_t> got;
        REQUIRE(Decode(Stream(f), &got, f.size + 100) == KLZMA_OK);
        CHECK(got == LzmaSample(f.kind, f.size));
        // Exactly the capacity is enough; one byte less is not.
        CHECK(Decode(Stream(f), &got, f.size) == KLZMA_OK);
        CHECK(Decode(Stream(f), &got, f.size - 1) == KLZMA_DAMAGED);
    }
}

TEST_CASE("damaged streams are refused") {
    for (const LzmaFixture& f : kLzmaFixtures) {
        CAPTURE(f.name);
        std::vector<uint8_t> got;
        const std::vector<uint8_t> good = Stream(f);
        for (uint32_t cut : {0u, 5u, 12u, 13u, 17u, f.streamSize / 2, f.streamSize - 1}) {
            CAPTURE(cut);
            std::vector<uint8_t> s(good.begin(), good.begin() + cut);
            CHECK(Decode(s, &got, f.size + 100) == KLZMA_DAMAGED);
        }
        // A byte flipped in the range-coded data.
        for (uint32_t at : {14u, f.streamSize / 3, f.streamSize - 3}) {
            CAPTURE(at);
            std::vector<uint8_t> s = good;
            s[at] ^= 0x55;
            CHECK(Decode(s, &got, f.size + 100) == KLZMA_DAMAGED);
        }
        // Data behind the stream's end.
        std::vector<uint8_t> longer = good;
        longer.push_back(0);
        CHECK(Decode(longer, &got, f.size + 100) == KLZMA_DAMAGED);
        // Sizes that lie (the streams carry the end marker).
        for (uint64_t lie : {uint64_t{f.size} - 1, uint64_t{f.size} + 1, uint64_t{0}}) {
            CAPTURE(lie);
            std::vector<uint8_t> s = good;
            SetSize(&s, lie);
            CHECK(Decode(s, &got, f.size + 100) == KLZMA_DAMAGED);
        }
        // Properties out of range, a dictionary over the bound, a range
        // coder whose first byte is not 0.
        std::vector<uint8_t> s = good;
        s[0] = 225;
        CHECK(Decode(s, &got, f.size + 100) == KLZMA_DAMAGED);
        s = good;
        uint32_t dict = KLZMA_MAX_DICT + 1;
        memcpy(&s[1], &dict, 4);
        CHECK(Decode(s, &got, f.size + 100) == KLZMA_DAMAGED);
        s = good;
        s[13] = 1;
        CHECK(Decode(s, &got, f.size + 100) == KLZMA_DAMAGED);
    }
}

TEST_CASE("LZMA archive files read back sequentially and after seeks, plain and enciphered") {
    const uint32_t kCiphered = ZAFAPI_ENCIPHER, kAdjusted = ZAFAPI_ENCIPHER | ZAFAPI_ADJUST_KEY;
    struct Case { const char* name; const LzmaFixture* f; uint32_t flags; };
    const Case cases[] = {
        {"text.txt", &kLzmaFixtures[0], 0},
        {"dir\\Text2.TXT", &kLzmaFixtures[0], kAdjusted},
        {"binary.bin", &kLzmaFixtures[1], kCiphered},
        {"binary2.bin", &kLzmaFixtures[1], kAdjusted},
    };
    const char* path = "lzma_archive.zaf";
    HZAFAPI h = ZafApiBegin(path, 0x09, 16);
    REQUIRE((h && h != ZAFAPI_FAILED));
    for (const Case& c : cases) {
        CHECK(ZafApiPutLzma(h, c.name, c.flags, c.f->stream, c.f->streamSize, c.f->size));
    }
    // A stream that does not shorten the file is refused (readers of the
    // format without LZMA take such an entry for a stored file), as is one
    // shorter than the header.
    const LzmaFixture& noise = kLzmaFixtures[2];
    CHECK_FALSE(ZafApiPutLzma(h, "noise.bin", 0, noise.stream, noise.streamSize, noise.size));
    CHECK_FALSE(ZafApiPutLzma(h, "short.bin", 0, noise.stream, 12, noise.size));
    // A stream whose header names another size than the file's.
    CHECK(ZafApiPutLzma(h, "lies.txt", 0, kLzmaFixtures[0].stream, kLzmaFixtures[0].streamSize, kLzmaFixtures[0].size + 1));
    std::vector<uint8_t> packed = zaftest::Pattern(9000, 3);
    CHECK(ZafApiPut(h, "packed.bin", ZAFAPI_PACK, packed.data(), 9000));
    REQUIRE(ZafApiFinish(h, nullptr));

    HKARCHIVE a = nullptr;
    REQUIRE(KFileArchiveOpen(path, 0, &a));
    for (const Case& c : cases) {
        CAPTURE(c.name);
        const std::vector<uint8_t> want = LzmaSample(c.f->kind, c.f->size);
        ZAFBLOCKENTRY b;
        REQUIRE(KFileBlockEntry(a, c.name, &b));
        CHECK((b.flags & ZAF_FILE_LZMA) != 0);
        CHECK((b.flags & ZAF_FILE_COMPRESSED) == 0);
        CHECK(b.storedSize == c.f->streamSize);
        std::vector<uint8_t> whole;
        REQUIRE(zaftest::ReadAll(a, c.name, &whole));
        CHECK(whole == want);

        HKFILE f = nullptr;
        REQUIRE(KFileOpenFrom(a, c.name, 0, &f));
        // Front to back in pieces of changing size.
        std::vector<uint8_t> got;
        uint32_t piece = 1;
        for (;;) {
            std::vector<uint8_t> buf(piece);
            uint32_t n = 0;
            bool ok = KFileRead(f, buf.data(), piece, &n, nullptr);
            got.insert(got.end(), buf.begin(), buf.begin() + n);
            if (!ok || n < piece) break;
            piece = piece * 3 + 7;
        }
        CHECK(got == want);
        // Backwards, then forwards over a gap, then backwards again.
        for (uint32_t at : {100u, 9000u, 50u, c.f->size - 10}) {
            CAPTURE(at);
            CHECK(KFileSeek(f, static_cast<int32_t>(at), nullptr, 0) == at);
            uint8_t buf[5000];
            uint32_t n = 0;
            uint32_t expect = c.f->size - at < sizeof buf ? c.f->size - at : sizeof buf;
            KFileRead(f, buf, sizeof buf, &n, nullptr);
            REQUIRE(n == expect);
            CHECK(memcmp(buf, want.data() + at, n) == 0);
        }
        KFileClose(f);
    }
    std::vector<uint8_t> got;
    CHECK(zaftest::ReadAll(a, "packed.bin", &got));
    CHECK(got == packed);
    // The lying header: the open works, the read fails as damage.
    HKFILE f = nullptr;
    REQUIRE(KFileOpenFrom(a, "lies.txt", 0, &f));
    std::vector<uint8_t> buf(kLzmaFixtures[0].size + 1);
    uint32_t n = 0;
    CHECK_FALSE(KFileRead(f, buf.data(), static_cast<uint32_t>(buf.size()), &n, nullptr));
    CHECK(n == 0);
    KFileClose(f);
    // A raw handle is only for stored plain files.
    CHECK_FALSE(KFileOpenFrom(a, "text.txt", KFILE_RAW_HANDLE, &f));
    KFileArchiveClose(a);
}

TEST_CASE("an LZMA archive file with damaged stored bytes fails its read, nothing else") {
    const LzmaFixture& fx = kLzmaFixtures[0];
    const char* path = "lzma_damaged.zaf";
    HZAFAPI h = ZafApiBegin(path, 0x08, 16);
    REQUIRE((h && h != ZAFAPI_FAILED));
    REQUIRE(ZafApiPutLzma(h, "text.txt", ZAFAPI_ENCIPHER, fx.stream, fx.streamSize, fx.size));
    REQUIRE(ZafApiFinish(h, nullptr));
    std::vector<uint8_t> file = zaftest::ReadFile(path);
    std::vector<ZAFBLOCKENTRY> blocks = zaftest::BlockTable(file, 0);
    REQUIRE(!blocks.empty());
    const std::vector<uint8_t> want = LzmaSample(fx.kind, fx.size);
    // (Not the range coder's last bytes: a flip there may leave the stream
    // sound; lzma_hosttest compares such cases with liblzma.)
    for (uint32_t at : {0u, 13u, 20u, fx.streamSize / 2}) {
        CAPTURE(at);
        std::vector<uint8_t> bad = file;
        bad[blocks[0].offset + at] ^= 0x20;
        REQUIRE(zaftest::WriteFile("lzma_damaged2.zaf", bad));
        HKARCHIVE a = nullptr;
        REQUIRE(KFileArchiveOpen("lzma_damaged2.zaf", 0, &a));
        std::vector<uint8_t> got;
        bool ok = zaftest::ReadAll(a, "text.txt", &got);
        CHECK_FALSE(ok);
        KFileArchiveClose(a);
    }
}

// Files from the archive's preset dictionary through KFILE, in both trees.
// The fixtures are no preset streams, but with lc/lp/pb 3/0/2 and 0/2/0 a
// preset of a multiple of 4 bytes ending in a zero byte leaves every
// context as at the stream's start (positions count the preset in, the
// first literal's previous byte is the preset's last), and no distance
// reaches back before the data: so they decode to their data from any such
// preset, and the reader's preset path (the dictionary read once, the
// window behind it, a second file at once in a window of its own) is
// checked here with them.
TEST_CASE("LZMA archive files with the preset flag read through the archive's dictionary") {
    std::vector<uint8_t> dictionary = zaftest::Pattern(8192, 5);
    dictionary.back() = 0;
    struct Case { const char* name; const LzmaFixture* f; uint32_t flags; };
    const Case cases[] = {
        {"text.txt", &kLzmaFixtures[0], 0},
        {"dir\\binary.bin", &kLzmaFixtures[1], ZAFAPI_ENCIPHER | ZAFAPI_ADJUST_KEY},
    };
    for (bool withDictionary : {true, false}) {
        CAPTURE(withDictionary);
        const char* path = "lzma_preset_flag.zaf";
        HZAFAPI h = ZafApiBegin(path, 0x09, 16);
        REQUIRE((h && h != ZAFAPI_FAILED));
        if (withDictionary) REQUIRE(ZafApiPut(h, ZAF_LZMA_PRESET_NAME, 0, dictionary.data(), 8192));
        for (const Case& c : cases) {
            REQUIRE(ZafApiPutLzma(h, c.name, c.flags | ZAF_FILE_LZMA_PRESET, c.f->stream, c.f->streamSize, c.f->size));
        }
        REQUIRE(ZafApiPutLzma(h, "plain.txt", 0, kLzmaFixtures[0].stream, kLzmaFixtures[0].streamSize,
                              kLzmaFixtures[0].size));
        REQUIRE(ZafApiFinish(h, nullptr));

        HKARCHIVE a = nullptr;
        REQUIRE(KFileArchiveOpen(path, 0, &a));
        std::vector<uint8_t> got;
        CHECK(zaftest::ReadAll(a, "plain.txt", &got));
        CHECK(got == LzmaSample(0, kLzmaFixtures[0].size));
        // Both open at once, read in turns, one going back to its start.
        HKFILE f[2] = {};
        std::vector<uint8_t> want[2], seen[2];
        for (int i = 0; i < 2; ++i) {
            ZAFBLOCKENTRY b;
            REQUIRE(KFileBlockEntry(a, cases[i].name, &b));
            CHECK((b.flags & (ZAF_FILE_LZMA | ZAF_FILE_LZMA_PRESET)) == (ZAF_FILE_LZMA | ZAF_FILE_LZMA_PRESET));
            REQUIRE(KFileOpenFrom(a, cases[i].name, 0, &f[i]));
            want[i] = LzmaSample(cases[i].f->kind, cases[i].f->size);
        }
        bool failed = false;
        for (int step = 0; step < 30; ++step) {
            int i = step % 2;
            uint8_t buf[3000];
            uint32_t n = 0;
            if (!KFileRead(f[i], buf, sizeof buf, &n, nullptr) && n == 0 && seen[i].size() < want[i].size())
                failed = true;
            seen[i].insert(seen[i].end(), buf, buf + n);
            if (step == 9) {
                KFileSeek(f[i], 0, nullptr, 0);
                seen[i].clear();
            }
        }
        for (int i = 0; i < 2; ++i) {
            CAPTURE(i);
            uint8_t buf[3000];
            uint32_t n = 0;
            do {
                n = 0;
                if (!KFileRead(f[i], buf, sizeof buf, &n, nullptr) && n == 0 && seen[i].size() < want[i].size())
                    failed = true;
                seen[i].insert(seen[i].end(), buf, buf + n);
            } while (n == sizeof buf);
            if (withDictionary) {
                CHECK(seen[i] == want[i]);
            } else {
                // Without the dictionary nothing of them reads.
                CHECK(seen[i].empty());
            }
            KFileClose(f[i]);
        }
        CHECK(failed == !withDictionary);
        // And once more after the others closed (the window free again).
        if (withDictionary) {
            CHECK(zaftest::ReadAll(a, cases[0].name, &got));
            CHECK(got == want[0]);
        }
        KFileArchiveClose(a);
    }
}
