// ZAFAPI: creating, updating and finishing archives.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kelda/kelda.h"
#include "kelda/core/zaf_format.h"
#include "kelda/core/zafapi.h"
#include "tests/unit/zaf_support.h"

using namespace zaftest;

namespace {
bool Holds(const char* path, const char* name, const std::vector<uint8_t>& data) {
    HKARCHIVE a = nullptr;
    if (!KFileArchiveOpen(path, 0, &a)) return false;
    std::vector<uint8_t> got;
    bool ok = ReadAll(a, name, &got) && got == data;
    KFileArchiveClose(a);
    return ok;
}
}  // namespace

TEST_CASE("begin flags choose how the file is opened") {
    KOsFileDelete("zafapi_begin.zaf");
    // No creation flag: the file must not exist yet.
    HZAFAPI h = ZafApiBegin("zafapi_begin.zaf", 0, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    REQUIRE(h != nullptr);
    CHECK(ZafApiPut(h, "a", 0, "abcd", 4));
    CHECK(ZafApiFinish(h, nullptr));
    CHECK(ZafApiBegin("zafapi_begin.zaf", 0, 16) == ZAFAPI_FAILED);

    struct Case { const char* what; const char* path; uint32_t flags; bool ok; uint32_t error; };
    REQUIRE(WriteFile("zafapi_plain.txt", Pattern(1000, 1)));
    KOsFileDelete("zafapi_missing.zaf");
    const Case cases[] = {
        {"read-only without 0x04", "zafapi_begin.zaf", 0x10, false, ZAFERR_READ_ONLY},
        {"existing archive", "zafapi_begin.zaf", 0x04, true, 0},
        {"existing, read-only", "zafapi_begin.zaf", 0x14, true, 0},
        {"0x04 on a file without archive", "zafapi_plain.txt", 0x04, false, ZAFERR_NO_ARCHIVE},
        {"0x20 on a file without archive", "zafapi_plain.txt", 0x20, false, ZAFERR_NO_ARCHIVE},
        {"0x04 on a missing file", "zafapi_missing.zaf", 0x04, false, 2},
        {"0x40 on a missing file", "zafapi_missing.zaf", 0x40, false, 2},
        {"missing path", nullptr, 0x08, false, 87},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        HZAFAPI x = ZafApiBegin(c.path, c.flags, 16);
        if (c.ok) {
            CHECK(x != ZAFAPI_FAILED);
            CHECK(x != nullptr);
            CHECK(ZafApiFinish(x, nullptr));
        } else {
            if (c.error == ZAFERR_READ_ONLY) CHECK(x == nullptr);
            else CHECK(x == ZAFAPI_FAILED);
            CHECK(KErrGetCode() == c.error);
        }
    }
    // A hash table beyond 2^24 slots is refused before anything is made.
    KOsFileDelete("zafapi_huge.zaf");
    CHECK(ZafApiBegin("zafapi_huge.zaf", 0x08, 0x80000000u) == ZAFAPI_FAILED);
    CHECK(KErrGetCode() == 8);
    CHECK_FALSE(Exists("zafapi_huge.zaf"));

    // 0x20 creates a missing file and opens an existing archive.
    KOsFileDelete("zafapi_always.zaf");
    for (int round = 0; round < 2; ++round) {
        HZAFAPI x = ZafApiBegin("zafapi_always.zaf", 0x20, 16);
        REQUIRE(x != ZAFAPI_FAILED);
        std::string name = "r" + std::to_string(round);
        CHECK(ZafApiPut(x, name.c_str(), 0, "abcd", 4));
        CHECK(ZafApiFinish(x, nullptr));
    }
    CHECK(Holds("zafapi_always.zaf", "r0", {'a', 'b', 'c', 'd'}));
    CHECK(Holds("zafapi_always.zaf", "r1", {'a', 'b', 'c', 'd'}));
    // Read-only access refuses changes.
    HZAFAPI ro = ZafApiBegin("zafapi_always.zaf", 0x14, 16);
    REQUIRE(ro != ZAFAPI_FAILED);
    CHECK_FALSE(ZafApiPut(ro, "r2", 0, "abcd", 4));
    CHECK_FALSE(ZafApiRemove(ro, "r0"));
    CHECK(ZafApiFinish(ro, nullptr));
    CHECK(Holds("zafapi_always.zaf", "r0", {'a', 'b', 'c', 'd'}));

    // A handle that is not one of ours, and a finished one, are refused.
    CHECK_FALSE(ZafApiPut(h, "b", 0, "x", 1));
    CHECK_FALSE(ZafApiFinish(ZAFAPI_FAILED, nullptr));
    CHECK(Holds("zafapi_begin.zaf", "a", {'a', 'b', 'c', 'd'}));
}

TEST_CASE("adding twice: refused without 0x01, replaced with it") {
    HZAFAPI h = ZafApiBegin("zafapi_twice.zaf", 0x09, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    CHECK(ZafApiPut(h, "Same.txt", 0, "first", 5));
    CHECK_FALSE(ZafApiPut(h, "same.TXT", 0, "second", 6));
    CHECK(KErrGetCode() == ZAFERR_EXISTS);
    CHECK(ZafApiPut(h, "same.TXT", 0x01, "second", 6));
    CHECK(ZafApiFinish(h, nullptr));
    CHECK(Holds("zafapi_twice.zaf", "same.txt", {'s', 'e', 'c', 'o', 'n', 'd'}));
    std::vector<uint8_t> file = ReadFile("zafapi_twice.zaf");
    uint32_t live = 0;
    for (const ZAFBLOCKENTRY& b : BlockTable(file, 0)) live += (b.flags & ZAF_FILE_EXISTS) != 0;
    CHECK(live == 2);  // the file and the listfile
    CHECK(Listfile("zafapi_twice.zaf") == "same.txt");
}

TEST_CASE("files under 4 bytes are stored uncompressed") {
    REQUIRE(MakeArchive("zafapi_tiny.zaf", {{"t", {1, 2, 3}, 0x200}}, 0x08));
    std::vector<ZAFBLOCKENTRY> blocks = BlockTable(ReadFile("zafapi_tiny.zaf"), 0);
    REQUIRE(blocks.size() == 1);
    CHECK(blocks[0].flags == ZAF_FILE_EXISTS);
    CHECK(blocks[0].storedSize == 3);
    CHECK(Holds("zafapi_tiny.zaf", "t", {1, 2, 3}));
}

TEST_CASE("removing the only file removes the archive") {
    SUBCASE("a stand-alone archive file is deleted") {
        REQUIRE(MakeArchive("zafapi_only.zaf", {{"x", Pattern(100, 1), 0}}, 0x08));
        HZAFAPI h = ZafApiBegin("zafapi_only.zaf", 0x04, 16);
        REQUIRE(h != ZAFAPI_FAILED);
        CHECK(ZafApiRemove(h, "x"));
        CHECK_FALSE(ZafApiRemove(h, "x"));
        CHECK(KErrGetCode() == ZAFERR_NOT_FOUND);
        CHECK(ZafApiFinish(h, nullptr));
        CHECK_FALSE(Exists("zafapi_only.zaf"));
    }
    SUBCASE("an archive behind other data is cut off") {
        std::vector<uint8_t> stub = Pattern(600, 2);
        REQUIRE(WriteFile("zafapi_stub.exe", stub));
        REQUIRE(MakeArchive("zafapi_stub.exe", {{"x", Pattern(100, 1), 0}}, 0x40));
        CHECK(ReadFile("zafapi_stub.exe").size() > 1024);
        HZAFAPI h = ZafApiBegin("zafapi_stub.exe", 0x04, 16);
        REQUIRE(h != ZAFAPI_FAILED);
        CHECK(ZafApiRemove(h, "x"));
        CHECK(ZafApiFinish(h, nullptr));
        std::vector<uint8_t> left = ReadFile("zafapi_stub.exe");
        REQUIRE(left.size() == 1024);
        CHECK(std::vector<uint8_t>(left.begin(), left.begin() + 600) == stub);
        // Begun and emptied in one session, the padding goes too.
        REQUIRE(WriteFile("zafapi_stub.exe", stub));
        h = ZafApiBegin("zafapi_stub.exe", 0x40, 16);
        REQUIRE(h != ZAFAPI_FAILED);
        CHECK(ZafApiPut(h, "y", 0, "yyyy", 4));
        CHECK(ZafApiRemove(h, "y"));
        CHECK(ZafApiFinish(h, nullptr));
        CHECK(ReadFile("zafapi_stub.exe") == stub);
    }
}

TEST_CASE("a new archive behind a file's contents starts at the next multiple of 512") {
    struct Case { uint32_t host; uint32_t at; };
    const Case cases[] = {{600, 1024}, {1024, 1024}, {1, 512}, {0, 0}};
    for (const Case& c : cases) {
        CAPTURE(c.host);
        std::vector<uint8_t> host = Pattern(c.host, c.host);
        REQUIRE(WriteFile("zafapi_behind.exe", host));
        REQUIRE(MakeArchive("zafapi_behind.exe", {{"inside.txt", Pattern(5000, 7), 0x30200}}, 0x41));
        std::vector<uint8_t> file = ReadFile("zafapi_behind.exe");
        CHECK(std::vector<uint8_t>(file.begin(), file.begin() + c.host) == host);
        HKARCHIVE a = nullptr;
        REQUIRE(KFileArchiveOpen("zafapi_behind.exe", 0, &a));
        uint32_t offset = 1;
        ZAFHEADER h;
        KFileArchiveHeader(a, &offset, &h);
        CHECK(offset == c.at);
        std::vector<uint8_t> got;
        CHECK(ReadAll(a, "inside.txt", &got));
        CHECK(got == Pattern(5000, 7));
        KFileArchiveClose(a);
    }
}

TEST_CASE("removing and adding reuses the hole from its start") {
    HZAFAPI h = ZafApiBegin("zafapi_hole.zaf", 0x08, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    CHECK(ZafApiPut(h, "big", 0, Pattern(8000, 1).data(), 8000));
    CHECK(ZafApiPut(h, "next", 0, Pattern(500, 2).data(), 500));
    CHECK(ZafApiRemove(h, "big"));
    CHECK(ZafApiPut(h, "small", 0, Pattern(3000, 3).data(), 3000));
    CHECK(ZafApiFinish(h, nullptr));

    std::vector<ZAFBLOCKENTRY> blocks = BlockTable(ReadFile("zafapi_hole.zaf"), 0);
    bool smallAt32 = false, hole = false;
    for (const ZAFBLOCKENTRY& b : blocks) {
        if (b.flags & ZAF_FILE_EXISTS && b.fileSize == 3000) smallAt32 = b.offset == 32;
        if (!b.flags && b.offset == 32 + 3000 && b.storedSize == 5000) hole = true;
    }
    CHECK(smallAt32);
    CHECK(hole);
    CHECK(Holds("zafapi_hole.zaf", "small", Pattern(3000, 3)));
    CHECK(Holds("zafapi_hole.zaf", "next", Pattern(500, 2)));

    // A removed old file's space merges with its neighbours, but only in the
    // new tables: until they are written the old archive still uses it, so
    // the session's new file goes behind the old archive, and the old
    // tables' space becomes a hole too.
    h = ZafApiBegin("zafapi_hole.zaf", 0x04, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    CHECK(ZafApiRemove(h, "small"));
    CHECK(ZafApiPut(h, "again", 0, Pattern(7000, 4).data(), 7000));
    CHECK(ZafApiFinish(h, nullptr));
    blocks = BlockTable(ReadFile("zafapi_hole.zaf"), 0);
    auto holeAt = [&blocks](uint32_t offset, uint32_t size) {
        for (const ZAFBLOCKENTRY& b : blocks)
            if (!b.flags && b.offset == offset && (!size || b.storedSize == size)) return true;
        return false;
    };
    CHECK(blocks.size() == 4);  // again, next, the merged hole, the old tables' hole
    CHECK(holeAt(32, 8000));
    CHECK(holeAt(8532, 0));
    CHECK(Holds("zafapi_hole.zaf", "again", Pattern(7000, 4)));

    // The next session fills the merged hole from its start.
    h = ZafApiBegin("zafapi_hole.zaf", 0x04, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    CHECK(ZafApiPut(h, "fill", 0, Pattern(8000, 5).data(), 8000));
    CHECK(ZafApiFinish(h, nullptr));
    blocks = BlockTable(ReadFile("zafapi_hole.zaf"), 0);
    bool filled = false;
    for (const ZAFBLOCKENTRY& b : blocks) filled |= b.fileSize == 8000 && b.offset == 32;
    CHECK(filled);
    CHECK_FALSE(holeAt(32, 0));
    CHECK(Holds("zafapi_hole.zaf", "fill", Pattern(8000, 5)));
    CHECK(Holds("zafapi_hole.zaf", "again", Pattern(7000, 4)));
    CHECK(Holds("zafapi_hole.zaf", "next", Pattern(500, 2)));
}

TEST_CASE("a hash table of 16 slots takes 16 names and refuses the 17th") {
    HZAFAPI h = ZafApiBegin("zafapi_full.zaf", 0x08, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    for (int i = 0; i < 16; ++i) {
        std::string name = "file" + std::to_string(i);
        CHECK(ZafApiPut(h, name.c_str(), 0, "data", 4));
    }
    CHECK_FALSE(ZafApiPut(h, "file16", 0, "data", 4));
    CHECK(KErrGetCode() == ZAFERR_HASH_FULL);
    // A removed name's slot is free again.
    CHECK(ZafApiRemove(h, "file3"));
    CHECK(ZafApiPut(h, "file16", 0, "data", 4));
    CHECK(ZafApiFinish(h, nullptr));
    CHECK(Holds("zafapi_full.zaf", "file16", {'d', 'a', 't', 'a'}));
    CHECK_FALSE(Holds("zafapi_full.zaf", "file3", {'d', 'a', 't', 'a'}));
}

TEST_CASE("the listfile names every file once, lower-cased, in order of first addition") {
    HZAFAPI h = ZafApiBegin("zafapi_list.zaf", 0x09, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    CHECK(ZafApiPut(h, "Readme.TXT", 0, "r", 1));
    CHECK(ZafApiPut(h, "Data\\Map.BIN", 0x10000, "mapdata", 7));
    CHECK(ZafApiPut(h, "readme.txt", 0x01, "r2", 2));
    CHECK(ZafApiPut(h, "(LISTFILE)x", 0, "odd", 3));
    CHECK(ZafApiFinish(h, nullptr));
    CHECK(Listfile("zafapi_list.zaf") == "readme.txt\ndata\\map.bin\n(listfile)x");

    // Updating keeps the text in step: removal drops the line, adding appends.
    h = ZafApiBegin("zafapi_list.zaf", 0x04, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    CHECK(ZafApiRemove(h, "data\\map.bin"));
    CHECK(ZafApiPut(h, "Z", 0, "z", 1));
    CHECK(ZafApiFinish(h, nullptr));
    CHECK(Listfile("zafapi_list.zaf") == "readme.txt\n(listfile)x\nz");

    // A one-character name is listed too.
    REQUIRE(MakeArchive("zafapi_list1.zaf", {{"A", {1}, 0}}));
    CHECK(Listfile("zafapi_list1.zaf") == "a");

    // Without 0x01 and without a listfile none is made.
    REQUIRE(MakeArchive("zafapi_nolist.zaf", {{"a.txt", {1}, 0}}, 0x08));
    CHECK(Listfile("zafapi_nolist.zaf") == "<no listfile>");
}

TEST_CASE("the listfile keeps the adjusted key and packed flags") {
    REQUIRE(MakeArchive("zafapi_listflags.zaf", {{"x.txt", Pattern(10, 1), 0}}));
    HKARCHIVE a = nullptr;
    REQUIRE(KFileArchiveOpen("zafapi_listflags.zaf", 0, &a));
    ZAFBLOCKENTRY b;
    REQUIRE(KFileBlockEntry(a, "(listfile)", &b));
    CHECK(b.flags == 0x80030200u);
    KFileArchiveClose(a);
}

TEST_CASE("deleted slots turn empty again when the probe chain behind them ends") {
    // Three names that start probing at the same slot sit in s, s+1, s+2.
    std::vector<uint32_t> table(ZAF_CIPHER_TABLE_SIZE);
    ZafBuildCipherTable(table.data());
    std::vector<std::string> same;
    uint32_t slot = ZafNameHash(table.data(), "n0", 0) & 15;
    for (int i = 0; same.size() < 3 && i < 10000; ++i) {
        std::string n = "n" + std::to_string(i);
        if ((ZafNameHash(table.data(), n.c_str(), 0) & 15) == slot) same.push_back(n);
    }
    REQUIRE(same.size() == 3);
    auto slots = [&]() {
        std::vector<uint8_t> file = ReadFile("zafapi_chain.zaf");
        ZAFHEADER h;
        memcpy(&h, file.data(), 32);
        std::vector<ZAFHASHENTRY> hash(h.hashTableEntries);
        memcpy(hash.data(), file.data() + h.hashTableOffset, hash.size() * 16);
        ZafDecipher(table.data(), hash.data(), static_cast<uint32_t>(hash.size() * 16),
                    ZafNameHash(table.data(), ZAF_HASH_TABLE_TEXT, ZAF_HASH_KEY));
        std::vector<uint32_t> blocks;
        for (uint32_t i = 0; i < 3; ++i) blocks.push_back(hash[(slot + i) & 15].block);
        return blocks;
    };
    HZAFAPI h = ZafApiBegin("zafapi_chain.zaf", 0x08, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    for (const std::string& n : same) CHECK(ZafApiPut(h, n.c_str(), 0, "data", 4));
    CHECK(ZafApiPut(h, "keep", 0, "data", 4));  // so that the archive is not emptied
    CHECK(ZafApiRemove(h, same[1].c_str()));
    CHECK(ZafApiFinish(h, nullptr));
    std::vector<uint32_t> b = slots();
    CHECK(b[1] == ZAF_HASH_DELETED);  // the chain goes on behind it
    CHECK(Holds("zafapi_chain.zaf", same[2].c_str(), {'d', 'a', 't', 'a'}));

    h = ZafApiBegin("zafapi_chain.zaf", 0x04, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    CHECK(ZafApiRemove(h, same[2].c_str()));
    CHECK(ZafApiFinish(h, nullptr));
    b = slots();
    CHECK(b[1] == ZAF_HASH_EMPTY);
    CHECK(b[2] == ZAF_HASH_EMPTY);
    CHECK(b[0] != ZAF_HASH_EMPTY);
    CHECK(Holds("zafapi_chain.zaf", same[0].c_str(), {'d', 'a', 't', 'a'}));
}
