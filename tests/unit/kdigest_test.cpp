// The package digest: the CRC itself, and a package whose every byte is
// covered: the record is filled in, checks, and any changed byte, a cut or a
// damaged record fails the check.
#include <doctest/doctest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kelda/core/kdigest.h"
#include "kelda/core/kerr.h"
#include "kelda/core/kfile.h"
#include "kelda/core/kmem.h"
#include "tests/unit/zaf_support.h"

namespace {
const char kPackage[] = "kdigest_test.pkg";

// A stub of 700 bytes with an archive behind it: a text and the record.
void MakePackage(bool withRecord, uint32_t recordSize = KDIGEST_SIZE) {
    REQUIRE(zaftest::WriteFile(kPackage, zaftest::Pattern(700, 1)));
    HZAFAPI h = ZafApiBegin(kPackage, ZAFAPI_BEHIND, 16);
    REQUIRE((h && h != ZAFAPI_FAILED));
    std::string text = zaftest::Text(20000);
    REQUIRE(ZafApiPut(h, "readme.txt", ZAFAPI_PACK, text.data(), static_cast<uint32_t>(text.size())));
    std::vector<uint8_t> zeros(recordSize);
    if (withRecord) REQUIRE(ZafApiPut(h, KDIGEST_NAME, 0, zeros.data(), recordSize));
    REQUIRE(ZafApiFinish(h, nullptr));
}

int Check() {
    HKARCHIVE a = nullptr;
    if (!KFileArchiveOpen(kPackage, 0, &a)) return -2;  // no archive found any more
    int result = KDigestCheck(a, nullptr, nullptr);
    KFileArchiveClose(a);
    return result;
}

std::vector<uint8_t> ReadAll() {
    std::vector<uint8_t> data;
    FILE* f = fopen(kPackage, "rb");
    REQUIRE(f);
    int c;
    while ((c = fgetc(f)) != EOF) data.push_back(static_cast<uint8_t>(c));
    fclose(f);
    return data;
}
}  // namespace

TEST_CASE("CRC-32 gives the published check values, in one call or in pieces") {
    const char nine[] = "123456789";
    CHECK(KDigestCrc(0, nine, 9) == 0xCBF43926u);
    CHECK(KDigestCrc(0, "", 0) == 0u);
    std::vector<uint8_t> data = zaftest::Pattern(10007, 3);
    uint32_t whole = KDigestCrc(0, data.data(), data.size());
    for (size_t cut : {size_t(1), size_t(7), size_t(8), size_t(4096), size_t(10006)}) {
        CAPTURE(cut);
        CHECK(KDigestCrc(KDigestCrc(0, data.data(), cut), data.data() + cut, data.size() - cut) == whole);
    }
}

TEST_CASE("a package's digest covers every byte of the file") {
    KMemInit();
    MakePackage(true);
    REQUIRE(KDigestWrite(kPackage));
    CHECK(Check() == 1);
    std::vector<uint8_t> good = ReadAll();
    // Every 97th byte and the last one, stub and archive alike; a change in
    // the header or the tables may also make the archive unreadable.
    std::vector<size_t> places;
    for (size_t at = 0; at < good.size(); at += 97) places.push_back(at);
    places.push_back(good.size() - 1);
    for (size_t at : places) {
        CAPTURE(at);
        std::vector<uint8_t> bad = good;
        bad[at] ^= 0x20;
        REQUIRE(zaftest::WriteFile(kPackage, bad));
        int result = Check();
        CHECK(result != 1);
        if (result == -2) continue;
        CHECK(result == 0);
    }
    REQUIRE(zaftest::WriteFile(kPackage, good));
    CHECK(Check() == 1);
    remove(kPackage);
}

TEST_CASE("packages without a digest, or with a record of the wrong size") {
    KMemInit();
    MakePackage(false);
    CHECK(Check() == -1);
    CHECK_FALSE(KDigestWrite(kPackage));
    CHECK(KErrGetCode() == 2u);
    MakePackage(true, KDIGEST_SIZE + 4);
    CHECK(Check() == 0);
    CHECK_FALSE(KDigestWrite(kPackage));
    MakePackage(true);
    CHECK(Check() == 0);  // the record was never filled in
    CHECK_FALSE(KDigestWrite("kdigest_test.missing"));
    remove(kPackage);
}
