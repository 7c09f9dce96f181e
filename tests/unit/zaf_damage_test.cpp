// Damaged archives: truncations and byte flips of a real archive. Reading
// never leaves the file or a buffer (the sanitizers watch that in the host
// tree) and never hangs; damage that can be seen makes the open or the read
// fail, and the writer refuses to update a damaged archive.
#include <doctest/doctest.h>

#include <functional>
#include <string>
#include <vector>

#include "kelda/kelda.h"
#include "kelda/core/zaf_format.h"
#include "kelda/core/zafapi.h"
#include "tests/support/report_support.h"
#include "tests/unit/zaf_support.h"

using namespace zaftest;

namespace {
struct Layout {
    std::vector<uint8_t> file;
    ZAFHEADER header;
    ZAFBLOCKENTRY stored, packed;
};

const char* const kNames[] = {"stored.bin", "secret.bin", "packed.txt"};

Layout MakeLayout(std::vector<Entry>* entries) {
    std::string text = Text(20000);
    *entries = {{kNames[0], Pattern(6000, 1), 0},
                {kNames[1], Pattern(5000, 2), 0x30000},
                {kNames[2], std::vector<uint8_t>(text.begin(), text.end()), 0x30200}};
    REQUIRE(MakeArchive("damage_base.zaf", *entries));
    Layout l;
    l.file = ReadFile("damage_base.zaf");
    memcpy(&l.header, l.file.data(), 32);
    HKARCHIVE a = nullptr;
    REQUIRE(KFileArchiveOpen("damage_base.zaf", 0, &a));
    REQUIRE(KFileBlockEntry(a, kNames[0], &l.stored));
    REQUIRE(KFileBlockEntry(a, kNames[2], &l.packed));
    KFileArchiveClose(a);
    return l;
}

enum Expect {
    kOpenFails,      // the archive is not opened
    kSomeFileFails,  // opened, but at least one file cannot be opened or read in full
    kReadFails,      // the named file's read fails
    kDiffers,        // undetectable: the named file reads, with other contents
    kNotSame,        // the named file fails or reads with other contents
};

// Opens the damaged archive and reads every file; returns what happened.
struct Outcome {
    bool opened = false;
    int failures = 0;
    std::vector<bool> same = std::vector<bool>(3, false);
    std::vector<bool> failed = std::vector<bool>(3, false);
};

Outcome ReadEverything(const std::vector<Entry>& entries) {
    Outcome out;
    HKARCHIVE a = nullptr;
    out.opened = KFileArchiveOpen("damage_case.zaf", 0, &a);
    if (!out.opened) return out;
    CaptureReports reports;  // an undecodable packed sector unwinds instead of ending the process
    for (int i = 0; i < 3; ++i) {
        HKFILE f = nullptr;
        if (!KFileOpenFrom(a, kNames[i], 0, &f)) {
            out.failed[i] = true;
            ++out.failures;
            continue;
        }
        std::vector<uint8_t> got(entries[i].data.size() + 100);
        uint32_t read = 0;
        bool ok = false;
        try {
            ok = KFileRead(f, got.data(), static_cast<uint32_t>(got.size()), &read, nullptr);
        } catch (const ReportUnwind&) {
            read = 0;
        }
        // Asking for 100 more than the file holds must fail with 38 and
        // deliver exactly the file.
        CHECK_FALSE(ok);
        bool whole = read == entries[i].data.size();
        got.resize(read);
        out.same[i] = whole && got == entries[i].data;
        if (!whole) {
            out.failed[i] = true;
            ++out.failures;
        }
        KFileClose(f);
    }
    KFileArchiveClose(a);
    return out;
}
}  // namespace

TEST_CASE("damaged archives fail where the damage shows and never read outside") {
    std::vector<Entry> entries;
    Layout l = MakeLayout(&entries);
    const ZAFHEADER& h = l.header;
    uint32_t size = static_cast<uint32_t>(l.file.size());

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        Expect expect;
        int file;            // for kReadFails / kDiffers
        bool writerRefuses;  // ZafApiBegin(0x04) fails
    };
    auto flip = [](uint32_t at) { return [at](std::vector<uint8_t>& f) { f[at] ^= 0x5A; }; };
    auto cut = [](uint32_t n) { return [n](std::vector<uint8_t>& f) { f.resize(n); }; };
    auto field = [](uint32_t at, uint32_t v) {
        return [at, v](std::vector<uint8_t>& f) { memcpy(f.data() + at, &v, 4); };
    };
    const Case cases[] = {
        {"cut to nothing", cut(0), kOpenFails, 0, true},
        {"cut inside the header", cut(20), kOpenFails, 0, true},
        {"cut in the data", cut(h.hashTableOffset - 100), kOpenFails, 0, true},
        {"cut inside the block table", cut(size - 5), kOpenFails, 0, true},
        {"magic flipped", flip(1), kOpenFails, 0, true},
        {"archive size off by one", field(8, h.archiveSize + 1), kOpenFails, 0, true},
        {"header size below 32", field(4, 16), kOpenFails, 0, true},
        {"hash entries not a power of two", field(24, 3), kOpenFails, 0, true},
        {"hash table past the end", field(24, h.hashTableEntries * 64), kOpenFails, 0, true},
        {"block entries past the end", field(28, 0xFFFFFFFFu), kOpenFails, 0, true},
        {"block table offset past the end", field(20, size - 8), kOpenFails, 0, true},
        {"hash table offset wraps", field(16, 0xFFFFFFF0u), kOpenFails, 0, true},
        {"sector shift absurd", [](std::vector<uint8_t>& f) { f[14] = 40; }, kOpenFails, 0, true},
        // 16 MiB sectors would have made the first compressed read take
        // 64 of them (1 GiB) of scratch space.
        {"sector shift of 15", [](std::vector<uint8_t>& f) { f[14] = 15; }, kOpenFails, 0, true},
        // 128 KiB sectors: every file is now one short sector; the packed
        // one reads with a scratch space of one sector.
        {"sector shift of 8", [](std::vector<uint8_t>& f) { f[14] = 8; }, kNotSame, 2, true},
        {"hash table byte flipped", flip(h.hashTableOffset + 5), kSomeFileFails, 0, true},
        {"block table byte flipped", flip(h.blockTableOffset + 2), kSomeFileFails, 0, true},
        {"sector offset table flipped", flip(l.packed.offset + 4), kReadFails, 2, false},
        {"packed sector data flipped", flip(l.packed.offset + 200), kNotSame, 2, false},
        {"stored data flipped", flip(l.stored.offset + 10), kDiffers, 0, false},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        std::vector<uint8_t> damaged = l.file;
        c.damage(damaged);
        REQUIRE(WriteFile("damage_case.zaf", damaged));
        Outcome o = ReadEverything(entries);
        switch (c.expect) {
        case kOpenFails:
            CHECK_FALSE(o.opened);
            CHECK((KErrGetCode() == KERR_NO_ARCHIVE || KErrGetCode() == KERR_ARCHIVE_DAMAGED));
            break;
        case kSomeFileFails:
            CHECK(o.opened);
            CHECK(o.failures > 0);
            break;
        case kReadFails:
            CHECK(o.opened);
            CHECK(o.failed[c.file]);
            break;
        case kNotSame:
            CHECK(o.opened);
            CHECK_FALSE(o.same[c.file]);
            break;
        case kDiffers:
            CHECK(o.opened);
            CHECK_FALSE(o.failed[c.file]);
            CHECK_FALSE(o.same[c.file]);
            break;
        }
        HZAFAPI w = ZafApiBegin("damage_case.zaf", 0x04, 16);
        CHECK((w == ZAFAPI_FAILED) == c.writerRefuses);
        if (w == ZAFAPI_FAILED) {
            uint32_t code = KErrGetCode();
            CHECK((code == ZAFERR_DAMAGED || code == ZAFERR_NO_ARCHIVE || code == ZAFERR_VERSION));
        } else if (w) {
            ZafApiFinish(w, nullptr);
        }
    }
}

TEST_CASE("every truncation and every header byte flip is harmless") {
    // Exhaustive over the header and a spread of cut points: nothing may
    // crash or read outside (checked by the sanitizers), and a cut file is
    // never taken for an archive.
    std::vector<Entry> entries;
    Layout l = MakeLayout(&entries);
    for (uint32_t n = 0; n < l.file.size(); n += 97) {
        CAPTURE(n);
        REQUIRE(WriteFile("damage_case.zaf", std::vector<uint8_t>(l.file.begin(), l.file.begin() + n)));
        CHECK_FALSE(ReadEverything(entries).opened);
    }
    for (uint32_t at = 0; at < 32; ++at) {
        for (uint8_t bit : {0x01, 0x80}) {
            CAPTURE(at);
            std::vector<uint8_t> damaged = l.file;
            damaged[at] ^= bit;
            REQUIRE(WriteFile("damage_case.zaf", damaged));
            ReadEverything(entries);
            HZAFAPI w = ZafApiBegin("damage_case.zaf", 0x04, 16);
            if (w && w != ZAFAPI_FAILED) ZafApiFinish(w, nullptr);
        }
    }
}
