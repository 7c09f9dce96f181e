// The package check against a tamperer: a setup program that names its key
// (as ./kvoe pack --sign stamps it) takes only a package signed with that
// key over the whole file, the setup program included. Each way around the
// check is tried on a package made as the packer makes it (a program with
// its key reserve, the archive behind it, the signature, the digest filled
// in last), and an Authenticode signature added afterwards (padding, a
// certificate table, the security directory entry, the checksum) leaves it
// passing while a changed byte still fails. Every file call of the check
// fails in turn.
#include <doctest/doctest.h>

#include <functional>
#include <string>
#include <vector>

#include "kelda/core/kdigest.h"
#include "kelda/core/kpe.h"
#include "kelda/core/sign.h"
#include "setup/base/package_check.h"
#include "tests/support/fault_support.h"
#include "tests/unit/pe_fixture.h"
#include "tests/unit/zaf_support.h"

using namespace zaftest;

namespace {
const char kPackage[] = "package_tamper_hosttest.pkg";
const char kKey[] = "package_tamper_hosttest.key";
const char kOther[] = "package_tamper_hosttest2.key";

std::vector<uint8_t> PublicOf(const char* keyPath) {
    if (KOsPathKind(keyPath) != 1) REQUIRE(SignNewKeyFile(keyPath, 512));
    std::vector<uint8_t> blob = ReadFile(keyPath), out(SIGN_MAX_PUBLIC_KEY);
    uint32_t n = SignPublicKeyOf(blob.data(), static_cast<uint32_t>(blob.size()), out.data(), SIGN_MAX_PUBLIC_KEY);
    REQUIRE(n == 84);
    out.resize(n);
    return out;
}

// The packer's way: the stamped program, the archive with the payload, the
// public key and the digest's room behind it, signed with signKey (null:
// not signed), the digest filled in.
void Pack(const std::vector<uint8_t>& program, const char* signKey, bool withPublicKey = true) {
    REQUIRE(WriteFile(kPackage, program));
    HZAFAPI h = ZafApiBegin(kPackage, ZAFAPI_BEHIND, 16);
    REQUIRE((h && h != ZAFAPI_FAILED));
    std::vector<uint8_t> payload = Pattern(40000, 9);
    REQUIRE(ZafApiPut(h, "payload.bin", 0, payload.data(), static_cast<uint32_t>(payload.size())));
    std::vector<uint8_t> zeros(KDIGEST_SIZE);
    REQUIRE(ZafApiPut(h, KDIGEST_NAME, 0, zeros.data(), KDIGEST_SIZE));
    if (signKey && withPublicKey) {
        std::vector<uint8_t> pub = PublicOf(signKey);
        REQUIRE(ZafApiPut(h, SIGN_PUBLIC_KEY_NAME, 0, pub.data(), static_cast<uint32_t>(pub.size())));
    }
    REQUIRE(ZafApiFinish(h, signKey));
    REQUIRE(KDigestWrite(kPackage));
}

// Changes the archive as a tamperer with the packer's tools would: the
// names removed, then finished (signKey: signed again with that key), the
// digest made anew.
void Rework(const std::vector<const char*>& remove, const char* signKey) {
    HZAFAPI h = ZafApiBegin(kPackage, ZAFAPI_EXISTING, 16);
    REQUIRE((h && h != ZAFAPI_FAILED));
    for (const char* name : remove) REQUIRE(ZafApiRemove(h, name));
    REQUIRE(ZafApiFinish(h, signKey));
    HKARCHIVE a = nullptr;
    REQUIRE(KFileArchiveOpen(kPackage, 0, &a));
    ZAFBLOCKENTRY e;
    bool digest = KFileBlockEntry(a, KDIGEST_NAME, &e);
    KFileArchiveClose(a);
    if (digest) REQUIRE(KDigestWrite(kPackage));
}

void Edit(const std::function<void(std::vector<uint8_t>&)>& change) {
    std::vector<uint8_t> data = ReadFile(kPackage);
    change(data);
    REQUIRE(WriteFile(kPackage, data));
}

int Check() {
    HKARCHIVE a = nullptr;
    if (!KFileArchiveOpen(kPackage, 0, &a)) return -2;  // no archive found at all
    int result = CheckSetupPackage(a, nullptr, 0);
    KFileArchiveClose(a);
    return result;
}

uint64_t PayloadAt() {
    HKARCHIVE a = nullptr;
    REQUIRE(KFileArchiveOpen(kPackage, 0, &a));
    ZAFBLOCKENTRY e;
    ZAFHEADER header;
    uint32_t offset = 0;
    REQUIRE(KFileArchiveHeader(a, &offset, &header));
    REQUIRE(KFileBlockEntry(a, "payload.bin", &e));
    KFileArchiveClose(a);
    return offset + e.offset + 1000;
}
}  // namespace

TEST_CASE("a setup program that names its key: every way around the signature is refused") {
    std::vector<uint8_t> named = pefixture::Program(pefixture::KeyRecord(PublicOf(kKey)));
    std::vector<uint8_t> unnamed = pefixture::Program({});
    struct Case {
        const char* name;
        bool namesKey;
        const char* signKey;
        std::function<void()> tamper;
        int result;
    };
    const Case cases[] = {
        {"signed with its key: accepted", true, kKey, [] {}, 1},
        {"unsigned, the program names no key: accepted", false, nullptr, [] {}, 1},
        {"signed, the program names no key: accepted", false, kKey, [] {}, 1},
        {"the program changed and the digest made anew", true, kKey,
         [] {
             Edit([](std::vector<uint8_t>& d) { d[0x100] ^= 1; });
             REQUIRE(KDigestWrite(kPackage));
         },
         0},
        {"signature and public key removed", true, kKey,
         [] { Rework({SIGN_PUBLIC_KEY_NAME}, nullptr); }, 0},
        {"every check removed", true, kKey,
         [] { Rework({SIGN_PUBLIC_KEY_NAME, KDIGEST_NAME}, nullptr); }, 0},
        {"only the public key removed (signed again without it)", true, kKey,
         [] { Rework({SIGN_PUBLIC_KEY_NAME}, kKey); }, 0},
        {"only the public key removed, the program names no key", false, kKey,
         [] { Rework({SIGN_PUBLIC_KEY_NAME}, kKey); }, 0},
        {"signed with the package's own key, the program names none", false, kKey, [] {}, 1},
        {"packed and signed anew with another key (its public key inside)", true, kOther, [] {}, 0},
        {"the archive's public key swapped for another's, signed with that", true, kKey,
         [] {
             Rework({SIGN_PUBLIC_KEY_NAME}, nullptr);
             HZAFAPI h = ZafApiBegin(kPackage, ZAFAPI_EXISTING, 16);
             REQUIRE((h && h != ZAFAPI_FAILED));
             std::vector<uint8_t> pub = PublicOf(kOther);
             REQUIRE(ZafApiPut(h, SIGN_PUBLIC_KEY_NAME, 0, pub.data(), static_cast<uint32_t>(pub.size())));
             REQUIRE(ZafApiFinish(h, kOther));
             REQUIRE(KDigestWrite(kPackage));
         },
         0},
        {"a payload byte changed", true, kKey,
         [] {
             uint64_t at = PayloadAt();
             Edit([at](std::vector<uint8_t>& d) { d[at] ^= 1; });
         },
         0},
        {"the key resource damaged (a length beyond the reserve)", true, kKey,
         [] { Edit([](std::vector<uint8_t>& d) { pefixture::Put32(d, pefixture::KeyAt() + 8, 5000); }); }, 0},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        Pack(c.namesKey ? named : unnamed, c.signKey);
        c.tamper();
        CHECK(Check() == c.result);
    }
}

TEST_CASE("a version 0 signature (the archive only) by the right key is refused where the program names it") {
    std::vector<uint8_t> named = pefixture::Program(pefixture::KeyRecord(PublicOf(kKey)));
    Pack(named, kKey);
    HKARCHIVE a = nullptr;
    REQUIRE(KFileArchiveOpen(kPackage, 0, &a));
    ZAFBLOCKENTRY e;
    ZAFHEADER header;
    uint32_t offset = 0;
    REQUIRE(KFileArchiveHeader(a, &offset, &header));
    REQUIRE(KFileBlockEntry(a, SIGN_FILE_NAME, &e));
    ZAFBLOCKENTRY digest;
    REQUIRE(KFileBlockEntry(a, KDIGEST_NAME, &digest));
    KFileArchiveClose(a);
    // Signed as the writer signs: the digest's record still zeros.
    Edit([&](std::vector<uint8_t>& d) { memset(&d[offset + digest.offset], 0, KDIGEST_SIZE); });
    KOSFILE f = KOsFileOpen(kPackage, KOS_FILE_READWRITE, KOS_OPEN_EXISTING, 0);
    REQUIRE(f != KOS_INVALID_FILE);
    uint32_t size = SIGN_FILE_SIZE;
    REQUIRE(SignArchiveFile(f, offset, e.offset, &size, SIGN_VERSION_ARCHIVE, kKey));
    KOsFileClose(f);
    REQUIRE(KDigestWrite(kPackage));
    CHECK(Check() == 0);
    // The same signature where no key is named: the old packages' form.
    Edit([](std::vector<uint8_t>& d) { memset(&d[pefixture::KeyAt()], '.', pefixture::kKeySize); });
    REQUIRE(KDigestWrite(kPackage));
    CHECK(Check() == 1);
}

TEST_CASE("signed with Authenticode after packing: found, checked, and a changed byte still refused") {
    std::vector<uint8_t> named = pefixture::Program(pefixture::KeyRecord(PublicOf(kKey)));
    struct Case {
        const char* name;
        int change;  // 0 none, 1 a payload byte, 2 a certificate byte, 3 the padding, 4 the program
        int result;
    };
    const Case cases[] = {
        {"as signed", 0, 1},
        {"a payload byte", 1, 0},
        {"a byte of the certificate table (Windows checks it, not the setup)", 2, 1},
        {"the padding in front of the certificate table", 3, -2},
        {"a byte of the program", 4, 0},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        Pack(named, kKey);
        uint64_t payload = PayloadAt();
        uint64_t end = ReadFile(kPackage).size();
        Edit([](std::vector<uint8_t>& d) { pefixture::AppendCertificate(d, 1500); });
        std::vector<uint8_t> data = ReadFile(kPackage);
        REQUIRE(data.size() > end + 1500);  // padded: the archive does not end at a multiple of 8
        if (c.change == 1) data[payload] ^= 1;
        if (c.change == 2) data[data.size() - 10] ^= 1;
        if (c.change == 3) data[end] = 1;
        if (c.change == 4) data[0x150] ^= 1;
        REQUIRE(WriteFile(kPackage, data));
        CHECK(Check() == c.result);
        // What the reader takes for the archive's end.
        KPELAYOUT layout;
        REQUIRE(KPeLayoutOf(data.data(), data.size(), &layout));
        CHECK(layout.certificateSize == 1500);
        CHECK(layout.end == data.size() - 1500);
    }
}

TEST_CASE("every file call of the check of a named-key, Authenticode-signed package fails in turn") {
    std::vector<uint8_t> named = pefixture::Program(pefixture::KeyRecord(PublicOf(kKey)));
    Pack(named, kKey);
    Edit([](std::vector<uint8_t>& d) { pefixture::AppendCertificate(d, 600); });
    HKARCHIVE a = nullptr;
    REQUIRE(KFileArchiveOpen(kPackage, 0, &a));
    long calls = 0;
    {
        FaultInjection count(0);
        REQUIRE(CheckSetupPackage(a, nullptr, 0) == 1);
        calls = count.calls();
    }
    REQUIRE(calls >= 12);
    for (long k = 1; k <= calls; ++k) {
        CAPTURE(k);
        int result;
        std::string failed;
        {
            FaultInjection fault(k);
            result = CheckSetupPackage(a, nullptr, 0);
            failed = fault.failed();
        }
        CAPTURE(failed);
        // Only a close after everything was read may fail without a refusal.
        CHECK(result == (failed == "close" ? 1 : 0));
    }
    CHECK(CheckSetupPackage(a, nullptr, 0) == 1);
    KFileArchiveClose(a);
}
