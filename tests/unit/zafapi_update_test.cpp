// ZAFAPI updating existing archives: what a failing file call, a full
// disk or a damaged archive may and may not change, and empty files.
#include <doctest/doctest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kelda/kelda.h"
#include "kelda/core/os.h"
#include "kelda/core/zaf_format.h"
#include "kelda/core/zafapi.h"
#include "tests/unit/zaf_support.h"

using namespace zaftest;

namespace {
typedef std::map<std::string, std::vector<uint8_t>> Contents;

// The fault seam over the OS layer's file calls, which the writer makes:
// the k-th call fails (0: none), or writes that would take the file past
// `limit` bytes write what fits and fail like a full disk.
struct Faults {
    uint32_t calls = 0;
    uint32_t failAt = 0;
    uint64_t limit = ~0ull;
    bool fired = false;
} g_faults;

KOsFileCalls g_real;  // the calls the seam passes on to

bool Due() {
    if (++g_faults.calls != g_faults.failAt) return false;
    g_faults.fired = true;
    KOsSetLastError(5);
    return true;
}

KOSFILE SeamOpen(const char* path, int access, int creation, uint32_t hints) {
    return Due() ? KOS_INVALID_FILE : g_real.open(path, access, creation, hints);
}
bool SeamRead(KOSFILE f, void* buffer, uint32_t count, uint32_t* done) {
    return !Due() && g_real.read(f, buffer, count, done);
}
bool SeamWrite(KOSFILE f, const void* buffer, uint32_t count, uint32_t* done) {
    if (Due()) return false;
    uint64_t at = 0;
    if (!g_real.seek(f, 0, KOS_SEEK_CUR, &at)) return false;
    if (at + count <= g_faults.limit) return g_real.write(f, buffer, count, done);
    g_faults.fired = true;
    uint32_t room = at < g_faults.limit ? static_cast<uint32_t>(g_faults.limit - at) : 0;
    if (room) g_real.write(f, buffer, room, done);
    KOsSetLastError(112);  // the disk is full
    return false;
}
bool SeamSeek(KOSFILE f, int64_t distance, int method, uint64_t* position) {
    return !Due() && g_real.seek(f, distance, method, position);
}
bool SeamSize(KOSFILE f, uint64_t* size) { return !Due() && g_real.size(f, size); }
bool SeamSetEnd(KOSFILE f) {
    if (Due()) return false;
    uint64_t at = 0;
    if (g_real.seek(f, 0, KOS_SEEK_CUR, &at) && at > g_faults.limit) {
        uint64_t size = 0;
        if (g_real.size(f, &size) && at > size) {
            g_faults.fired = true;
            KOsSetLastError(112);
            return false;
        }
    }
    return g_real.setEnd(f);
}
bool SeamClose(KOSFILE f) {
    bool failed = Due();
    g_real.close(f);  // a failed close still closes
    return !failed;
}
bool SeamRemove(const char* path) { return !Due() && g_real.remove(path); }
int SeamPathKind(const char* path) { return Due() ? 0 : g_real.pathKind(path); }
bool SeamFlush(KOSFILE f) { return !Due() && g_real.flush(f); }

// While it lives, the file calls go through the seam with the faults set.
struct Seam {
    explicit Seam(const Faults& faults) {
        g_faults = faults;
        g_real = kosFileCalls;
        // The calls the writer makes go through the seam; the rest stay.
        kosFileCalls.open = SeamOpen;
        kosFileCalls.read = SeamRead;
        kosFileCalls.write = SeamWrite;
        kosFileCalls.seek = SeamSeek;
        kosFileCalls.size = SeamSize;
        kosFileCalls.setEnd = SeamSetEnd;
        kosFileCalls.close = SeamClose;
        kosFileCalls.remove = SeamRemove;
        kosFileCalls.pathKind = SeamPathKind;
        kosFileCalls.flush = SeamFlush;
    }
    ~Seam() { kosFileCalls = g_real; }
    Seam(const Seam&) = delete;
    Seam& operator=(const Seam&) = delete;
};

Faults FailAt(uint32_t k) {
    Faults f;
    f.failAt = k;
    return f;
}
Faults DiskLimit(uint64_t limit) {
    Faults f;
    f.limit = limit;
    return f;
}

// Every name in `want` reads back exactly; the others named are absent.
void CheckHolds(const char* path, const Contents& want, const std::set<std::string>& absent) {
    HKARCHIVE a = nullptr;
    REQUIRE(KFileArchiveOpen(path, 0, &a));
    for (const auto& w : want) {
        CAPTURE(w.first);
        std::vector<uint8_t> got;
        CHECK(ReadAll(a, w.first.c_str(), &got));
        CHECK(got == w.second);
    }
    for (const std::string& name : absent) {
        CAPTURE(name);
        HKFILE f = nullptr;
        CHECK_FALSE(KFileOpenFrom(a, name.c_str(), 0, &f));
    }
    KFileArchiveClose(a);
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Rewrites the deciphered tables of an archive file at offset 0.
void EditTables(const char* path, const std::function<void(ZAFHEADER&, std::vector<ZAFHASHENTRY>&,
                                                           std::vector<ZAFBLOCKENTRY>&)>& edit) {
    std::vector<uint8_t> file = ReadFile(path);
    std::vector<uint32_t> table(ZAF_CIPHER_TABLE_SIZE);
    ZafBuildCipherTable(table.data());
    ZAFHEADER h;
    memcpy(&h, file.data(), 32);
    std::vector<ZAFHASHENTRY> hash(h.hashTableEntries);
    std::vector<ZAFBLOCKENTRY> blocks(h.blockTableEntries);
    uint32_t hashKey = ZafNameHash(table.data(), ZAF_HASH_TABLE_TEXT, ZAF_HASH_KEY);
    uint32_t blockKey = ZafNameHash(table.data(), ZAF_BLOCK_TABLE_TEXT, ZAF_HASH_KEY);
    memcpy(hash.data(), file.data() + h.hashTableOffset, hash.size() * 16);
    memcpy(blocks.data(), file.data() + h.blockTableOffset, blocks.size() * 16);
    ZafDecipher(table.data(), hash.data(), static_cast<uint32_t>(hash.size() * 16), hashKey);
    ZafDecipher(table.data(), blocks.data(), static_cast<uint32_t>(blocks.size() * 16), blockKey);
    edit(h, hash, blocks);
    ZafEncipher(table.data(), hash.data(), static_cast<uint32_t>(hash.size() * 16), hashKey);
    ZafEncipher(table.data(), blocks.data(), static_cast<uint32_t>(blocks.size() * 16), blockKey);
    memcpy(file.data(), &h, 32);
    memcpy(file.data() + h.hashTableOffset, hash.data(), hash.size() * 16);
    memcpy(file.data() + h.blockTableOffset, blocks.data(), blocks.size() * 16);
    REQUIRE(WriteFile(path, file));
}

int32_t SlotOf(const std::vector<ZAFHASHENTRY>& hash, const char* name) {
    std::vector<uint32_t> table(ZAF_CIPHER_TABLE_SIZE);
    ZafBuildCipherTable(table.data());
    return ZafLookup(table.data(), hash.data(), static_cast<uint32_t>(hash.size()), name, 0);
}

// The archive the update tests start from: stored, packed and imploded
// files, enciphered ones, an empty file, a hole and a listfile.
Contents MakeBase(const char* path) {
    std::string text = Text(9000);
    std::vector<Entry> entries = {
        {"stored.bin", Pattern(6000, 1), 0},
        {"dir\\packed.txt", Bytes(text), 0x30200},
        {"imploded.txt", Bytes(Text(5000)), 0x10100},
        {"empty.txt", {}, 0},
        {"gone.bin", Pattern(3000, 2), 0},
        {"tail.bin", Pattern(700, 3), 0x10000},
    };
    REQUIRE(MakeArchive(path, entries, 0x09, 32));
    HZAFAPI h = ZafApiBegin(path, 0x04, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    REQUIRE(ZafApiRemove(h, "gone.bin"));
    REQUIRE(ZafApiFinish(h, nullptr));
    Contents c;
    for (const Entry& e : entries) c[e.name] = e.data;
    c.erase("gone.bin");
    return c;
}

// One update as the tools make it: the archive is finished whatever the
// calls before returned. Returns the contents the archive must have.
Contents Update(const char* path, const Contents& before, bool* finished) {
    Contents after = before;
    *finished = false;
    HZAFAPI h = ZafApiBegin(path, 0x05, 16);
    if (h == ZAFAPI_FAILED || !h) return before;
    std::vector<uint8_t> fresh = Bytes(Text(7000)), replaced = Pattern(4100, 9);
    if (ZafApiPut(h, "new.txt", 0x30200, fresh.data(), static_cast<uint32_t>(fresh.size()))) after["new.txt"] = fresh;
    if (ZafApiPut(h, "dir\\packed.txt", 0x30201, replaced.data(), static_cast<uint32_t>(replaced.size())))
        after["dir\\packed.txt"] = replaced;
    if (ZafApiRemove(h, "stored.bin")) after.erase("stored.bin");
    if (ZafApiPut(h, "empty2.txt", 0x01, nullptr, 0)) after["empty2.txt"] = {};
    *finished = ZafApiFinish(h, nullptr);
    return *finished ? after : before;
}

// The archive file as it was, but for the contents of its holes (free
// space, which an update may use before it fails).
bool SameBesideHoles(const std::vector<uint8_t>& got, const std::vector<uint8_t>& original) {
    if (got.size() != original.size()) return false;
    std::vector<uint8_t> a = got, b = original;
    for (const ZAFBLOCKENTRY& e : BlockTable(original, 0)) {
        if (e.flags || !e.storedSize) continue;
        memset(a.data() + e.offset, 0, e.storedSize);
        memset(b.data() + e.offset, 0, e.storedSize);
    }
    return a == b;
}

std::set<std::string> Absent(const Contents& c) {
    std::set<std::string> absent;
    for (const char* n : {"new.txt", "stored.bin", "empty2.txt", "gone.bin"})
        if (!c.count(n)) absent.insert(n);
    return absent;
}
}  // namespace

TEST_CASE("an update failing at any file call loses nothing") {
    Contents base = MakeBase("zafupd_base.zaf");
    std::vector<uint8_t> original = ReadFile("zafupd_base.zaf");
    bool complete = false;
    for (uint32_t k = 1; !complete && k < 500; ++k) {
        CAPTURE(k);
        REQUIRE(WriteFile("zafupd.zaf", original));
        bool finished = false;
        Contents want;
        {
            Seam seam(FailAt(k));
            want = Update("zafupd.zaf", base, &finished);
        }
        complete = !g_faults.fired;
        CHECK((complete ? finished : true));
        CheckHolds("zafupd.zaf", want, Absent(want));
        // An update that did not finish leaves the archive file as it was
        // (its free space aside).
        if (!finished) CHECK(SameBesideHoles(ReadFile("zafupd.zaf"), original));
    }
    CHECK(complete);
}

TEST_CASE("an update on a full disk loses nothing") {
    Contents base = MakeBase("zafupd_base.zaf");
    std::vector<uint8_t> original = ReadFile("zafupd_base.zaf");
    bool complete = false;
    for (uint64_t room = 0; !complete && room < (1u << 20); room += 1000) {
        CAPTURE(room);
        REQUIRE(WriteFile("zafupd.zaf", original));
        bool finished = false;
        Contents want;
        {
            Seam seam(DiskLimit(original.size() + room));
            want = Update("zafupd.zaf", base, &finished);
        }
        complete = !g_faults.fired;
        CheckHolds("zafupd.zaf", want, Absent(want));
        if (!finished) CHECK(SameBesideHoles(ReadFile("zafupd.zaf"), original));
    }
    CHECK(complete);
}

TEST_CASE("a failed put or remove leaves the tables as they were") {
    Contents base = MakeBase("zafupd_calls.zaf");
    HZAFAPI h = ZafApiBegin("zafupd_calls.zaf", 0x04, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    std::vector<uint8_t> data = Pattern(5000, 4);
    struct Case { const char* what; std::function<bool()> call; uint32_t error; };
    const Case cases[] = {
        {"adding an existing name", [&] { return ZafApiPut(h, "STORED.BIN", 0, data.data(), 5000); }, ZAFERR_EXISTS},
        {"removing a missing name", [&] { return ZafApiRemove(h, "missing"); }, ZAFERR_NOT_FOUND},
        {"removing a removed name", [&] { return ZafApiRemove(h, "gone.bin"); }, ZAFERR_NOT_FOUND},
        {"a replace whose data write fails", [&] {
             Seam seam(DiskLimit(0));
             return ZafApiPut(h, "stored.bin", 0x01, data.data(), 5000);
         }, ZAFERR_WRITE},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        CHECK_FALSE(c.call());
        CHECK(KErrGetCode() == c.error);
    }
    CHECK(ZafApiFinish(h, nullptr));
    CheckHolds("zafupd_calls.zaf", base, {"gone.bin", "missing"});
    CHECK(Listfile("zafupd_calls.zaf") == "stored.bin\ndir\\packed.txt\nimploded.txt\nempty.txt\ntail.bin");
}

TEST_CASE("empty files are stored as entries without data") {
    Contents base = MakeBase("zafupd_empty.zaf");
    // Compression and enciphering do not apply to no bytes.
    HZAFAPI h = ZafApiBegin("zafupd_empty.zaf", 0x04, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    CHECK(ZafApiPut(h, "packed-empty", 0x30200, "", 0));
    CHECK_FALSE(ZafApiPut(h, "no-data", 0, nullptr, 5));
    CHECK(ZafApiFinish(h, nullptr));
    HKARCHIVE a = nullptr;
    REQUIRE(KFileArchiveOpen("zafupd_empty.zaf", 0, &a));
    for (const char* name : {"empty.txt", "packed-empty"}) {
        CAPTURE(name);
        ZAFBLOCKENTRY b;
        REQUIRE(KFileBlockEntry(a, name, &b));
        CHECK((b.flags & ZAF_FILE_EXISTS) != 0);
        CHECK((b.flags & ZAF_FILE_COMPRESSED) == 0);
        CHECK(b.storedSize == 0);
        CHECK(b.fileSize == 0);
        HKFILE f = nullptr;
        REQUIRE(KFileOpenFrom(a, name, 0, &f));
        CHECK(KFileSize(f, nullptr) == 0);
        KFileClose(f);
    }
    KFileArchiveClose(a);

    // Updates without changes keep the empty entries (compaction drops only
    // unused ones) and their slots name them, not their neighbours.
    for (int round = 0; round < 2; ++round) {
        h = ZafApiBegin("zafupd_empty.zaf", 0x04, 16);
        REQUIRE(h != ZAFAPI_FAILED);
        CHECK(ZafApiFinish(h, nullptr));
    }
    base["packed-empty"] = {};
    CheckHolds("zafupd_empty.zaf", base, {});

    // An archive of empty files only is still an archive.
    KOsFileDelete("zafupd_only_empty.zaf");
    REQUIRE(MakeArchive("zafupd_only_empty.zaf", {{"a", {}, 0}}, 0x08));
    CheckHolds("zafupd_only_empty.zaf", {{"a", {}}}, {});
}

TEST_CASE("a damaged archive is refused for update") {
    Contents base = MakeBase("zafupd_dmg_base.zaf");
    std::vector<uint8_t> original = ReadFile("zafupd_dmg_base.zaf");
    typedef std::vector<ZAFHASHENTRY> Hash;
    typedef std::vector<ZAFBLOCKENTRY> Blocks;
    auto entryOf = [](const Hash& hash, const char* name) { return hash[SlotOf(hash, name)].block; };
    struct Case { const char* what; std::function<void(ZAFHEADER&, Hash&, Blocks&)> edit; };
    const Case cases[] = {
        {"a file reaching into the tables", [&](ZAFHEADER& h, Hash& hash, Blocks& b) {
             b[entryOf(hash, "tail.bin")].storedSize = h.hashTableOffset;
         }},
        {"a file inside the header", [&](ZAFHEADER&, Hash& hash, Blocks& b) { b[entryOf(hash, "stored.bin")].offset = 8; }},
        {"two files overlapping", [&](ZAFHEADER&, Hash& hash, Blocks& b) {
             b[entryOf(hash, "tail.bin")].offset = b[entryOf(hash, "stored.bin")].offset + 100;
         }},
        {"a file overlapping a hole", [&](ZAFHEADER&, Hash& hash, Blocks& b) {
             for (ZAFBLOCKENTRY& e : b)
                 if (!e.flags && e.storedSize) e.offset = b[entryOf(hash, "stored.bin")].offset + 10;
         }},
        {"two slots naming one entry", [&](ZAFHEADER&, Hash& hash, Blocks&) {
             hash[SlotOf(hash, "tail.bin")].block = entryOf(hash, "stored.bin");
         }},
        {"a slot naming a hole", [&](ZAFHEADER&, Hash& hash, Blocks& b) {
             for (uint32_t i = 0; i < b.size(); ++i)
                 if (!b[i].flags && b[i].storedSize) hash[SlotOf(hash, "tail.bin")].block = i;
         }},
        {"a slot beyond the block table", [&](ZAFHEADER&, Hash& hash, Blocks& b) {
             hash[SlotOf(hash, "tail.bin")].block = static_cast<uint32_t>(b.size());
         }},
        {"a hole with a file size", [&](ZAFHEADER&, Hash&, Blocks& b) {
             for (ZAFBLOCKENTRY& e : b)
                 if (!e.flags && e.storedSize) e.fileSize = 1;
         }},
        {"a stored file shorter than its size", [&](ZAFHEADER&, Hash& hash, Blocks& b) {
             b[entryOf(hash, "stored.bin")].fileSize = 6001;
         }},
        {"the tables overlapping each other", [&](ZAFHEADER& h, Hash&, Blocks&) { h.blockTableOffset -= 16; }},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        REQUIRE(WriteFile("zafupd_dmg.zaf", original));
        EditTables("zafupd_dmg.zaf", c.edit);
        std::vector<uint8_t> damaged = ReadFile("zafupd_dmg.zaf");
        HZAFAPI h = ZafApiBegin("zafupd_dmg.zaf", 0x04, 16);
        CHECK(h == ZAFAPI_FAILED);
        CHECK(KErrGetCode() == ZAFERR_DAMAGED);
        CHECK(ReadFile("zafupd_dmg.zaf") == damaged);
    }
    // The unchanged tables pass the same checks.
    REQUIRE(WriteFile("zafupd_dmg.zaf", original));
    EditTables("zafupd_dmg.zaf", [](ZAFHEADER&, Hash&, Blocks&) {});
    HZAFAPI h = ZafApiBegin("zafupd_dmg.zaf", 0x04, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    CHECK(ZafApiFinish(h, nullptr));
    CheckHolds("zafupd_dmg.zaf", base, {});
}

TEST_CASE("an update that adds nothing behind the archive does not lengthen it") {
    Contents base = MakeBase("zafupd_size_base.zaf");
    std::vector<uint8_t> original = ReadFile("zafupd_size_base.zaf");
    std::vector<uint8_t> smaller = Pattern(2000, 8);
    struct Case { const char* what; std::function<bool(HZAFAPI)> change; Contents want; };
    Contents removed = base, replaced = base;
    removed.erase("stored.bin");
    replaced["tail.bin"] = smaller;
    const Case cases[] = {
        {"no change", [](HZAFAPI) { return true; }, base},
        {"a file removed", [](HZAFAPI h) { return ZafApiRemove(h, "stored.bin"); }, removed},
        {"the last file replaced by one that fits a hole",
         [&](HZAFAPI h) { return ZafApiPut(h, "tail.bin", 0x01, smaller.data(), 2000); }, replaced},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        REQUIRE(WriteFile("zafupd_size.zaf", original));
        for (int round = 0; round < 3; ++round) {
            HZAFAPI h = ZafApiBegin("zafupd_size.zaf", 0x04, 16);
            REQUIRE(h != ZAFAPI_FAILED);
            CHECK((round > 0 || c.change(h)));
            CHECK(ZafApiFinish(h, nullptr));
            CHECK(ReadFile("zafupd_size.zaf").size() <= original.size());
        }
        CheckHolds("zafupd_size.zaf", c.want, Absent(c.want));
    }
}

TEST_CASE("a block table near 4 GiB is refused before anything is read") {
    // A sparse file of 4 GiB - 1 whose header claims a block table of almost
    // all of it: the table's size with the spare entries would wrap in 32 bits.
    ZAFHEADER h = {ZAF_MAGIC, 32, 0xFFFFFFFFu, 0, ZAF_SECTOR_SHIFT, 32, 0x1000, 16, 0x0FFFFF00u};
    KOSFILE f = KOsFileOpen("zafupd_huge.zaf", KOS_FILE_READWRITE, KOS_CREATE_ALWAYS, 0);
    REQUIRE(f != KOS_INVALID_FILE);
    uint32_t done = 0;
    bool made = KOsFileWrite(f, &h, sizeof h, &done) && KOsFileSeek(f, 0xFFFFFFFFll, KOS_SEEK_SET, nullptr) &&
                KOsFileSetEnd(f);
    KOsFileClose(f);
    REQUIRE(made);
    HZAFAPI w = ZafApiBegin("zafupd_huge.zaf", 0x04, 16);
    CHECK(w == ZAFAPI_FAILED);
    CHECK(KErrGetCode() == ZAFERR_DAMAGED);
    KOsFileDelete("zafupd_huge.zaf");
}

TEST_CASE("a damaged listfile is rebuilt from the names the writer knows") {
    // A listfile of two sectors whose sector offset table starts far outside
    // its stored bytes: each sector looks in order against its neighbour (the
    // input a fuzzer found reading out of bounds while updating).
    std::string names;
    for (int i = 0; names.size() < 6000; ++i) names += "name" + std::to_string(i) + "\n";
    names.pop_back();
    HZAFAPI h = ZafApiBegin("zafupd_list.zaf", 0x08, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    REQUIRE(ZafApiPut(h, "keep.bin", 0, Pattern(300, 1).data(), 300));
    REQUIRE(ZafApiPut(h, "drop.bin", 0, Pattern(300, 2).data(), 300));
    REQUIRE(ZafApiPut(h, "(listfile)", 0x30200, names.data(), static_cast<uint32_t>(names.size())));
    REQUIRE(ZafApiFinish(h, nullptr));
    std::vector<uint8_t> file = ReadFile("zafupd_list.zaf");
    HKARCHIVE a = nullptr;
    REQUIRE(KFileArchiveOpen("zafupd_list.zaf", 0, &a));
    ZAFBLOCKENTRY b;
    REQUIRE(KFileBlockEntry(a, "(listfile)", &b));
    KFileArchiveClose(a);
    std::vector<uint32_t> table(ZAF_CIPHER_TABLE_SIZE);
    ZafBuildCipherTable(table.data());
    uint32_t key = ZafFileKey(table.data(), "(listfile)", b.offset, b.fileSize, b.flags);
    uint32_t offsets[3];
    memcpy(offsets, file.data() + b.offset, 12);
    ZafDecipher(table.data(), offsets, 12, key - 1);
    offsets[0] = 0x30000000u;
    offsets[1] = 0x30000000u + 100;
    ZafEncipher(table.data(), offsets, 12, key - 1);
    memcpy(file.data() + b.offset, offsets, 12);
    REQUIRE(WriteFile("zafupd_list.zaf", file));

    h = ZafApiBegin("zafupd_list.zaf", 0x04, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    CHECK(ZafApiRemove(h, "drop.bin"));
    CHECK(ZafApiPut(h, "Added.txt", 0, "new", 3));
    CHECK(ZafApiFinish(h, nullptr));
    CHECK(Listfile("zafupd_list.zaf") == "added.txt");
    CheckHolds("zafupd_list.zaf", {{"keep.bin", Pattern(300, 1)}, {"added.txt", Bytes("new")}}, {"drop.bin"});
}
