// Signing on the build machine (Nettle) and the signature check the setup
// makes at start-up: a package signed here verifies; one changed byte in
// what the signature covers (the stub in front of the archive included),
// another key's public half or a cut fails it; a package with neither
// signature nor public key is "not signed", one with only one of them is
// refused;
// the digest, filled in after signing, does not disturb the signature.
// Every file call of the check and of the signing fails in turn.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "kelda/core/kdigest.h"
#include "kelda/core/kerr.h"
#include "kelda/core/kfile.h"
#include "kelda/core/sign.h"
#include "tests/support/fault_support.h"
#include "tests/unit/zaf_support.h"

using namespace zaftest;

namespace {
const char kPackage[] = "sign_hosttest.pkg";

std::string NewKey(const char* path) {
    KOsFileDelete(path);
    REQUIRE(SignNewKeyFile(path, 512));
    return path;
}

std::vector<uint8_t> PublicOf(const std::string& keyPath) {
    std::vector<uint8_t> blob = ReadFile(keyPath), out(600);
    uint32_t n = SignPublicKeyOf(blob.data(), static_cast<uint32_t>(blob.size()), out.data(), 600);
    REQUIRE(n == 20 + 64);
    out.resize(n);
    return out;
}

struct Layout {
    uint32_t archiveOffset = 0;
    ZAFBLOCKENTRY signature = {}, key = {}, text = {}, digest = {};
};

// A stub of 700 bytes and an archive: a text, the public key (unless
// withKey is false), the digest's record when asked; signed with key.
Layout MakePackage(const std::string& key, bool withDigest, bool withKey = true, bool sign = true) {
    REQUIRE(WriteFile(kPackage, Pattern(700, 1)));
    HZAFAPI h = ZafApiBegin(kPackage, ZAFAPI_BEHIND, 16);
    REQUIRE((h && h != ZAFAPI_FAILED));
    std::string text = Text(50000);
    REQUIRE(ZafApiPut(h, "readme.txt", ZAFAPI_PACK, text.data(), static_cast<uint32_t>(text.size())));
    std::vector<uint8_t> pub = PublicOf(key);
    if (withKey) REQUIRE(ZafApiPut(h, SIGN_PUBLIC_KEY_NAME, 0, pub.data(), static_cast<uint32_t>(pub.size())));
    std::vector<uint8_t> zeros(KDIGEST_SIZE);
    if (withDigest) REQUIRE(ZafApiPut(h, KDIGEST_NAME, 0, zeros.data(), KDIGEST_SIZE));
    REQUIRE(ZafApiFinish(h, sign ? key.c_str() : nullptr));
    if (withDigest) REQUIRE(KDigestWrite(kPackage));
    Layout l;
    HKARCHIVE a = nullptr;
    REQUIRE(KFileArchiveOpen(kPackage, 0, &a));
    ZAFHEADER header;
    KFileArchiveHeader(a, &l.archiveOffset, &header);
    KFileBlockEntry(a, SIGN_FILE_NAME, &l.signature);
    KFileBlockEntry(a, SIGN_PUBLIC_KEY_NAME, &l.key);
    KFileBlockEntry(a, "readme.txt", &l.text);
    KFileBlockEntry(a, KDIGEST_NAME, &l.digest);
    KFileArchiveClose(a);
    return l;
}

// The signature check and the digest check of the package (-2 when it no
// longer opens as an archive).
struct Checks {
    int signature, digest;
};
Checks Check() {
    HKARCHIVE a = nullptr;
    if (!KFileArchiveOpen(kPackage, 0, &a)) return {-2, -2};
    Checks c = {SignCheckArchive(a, nullptr, nullptr), KDigestCheck(a, nullptr, nullptr)};
    KFileArchiveClose(a);
    return c;
}

void Flip(uint64_t position, uint8_t mask = 0x10) {
    std::vector<uint8_t> data = ReadFile(kPackage);
    REQUIRE(position < data.size());
    data[position] ^= mask;
    REQUIRE(WriteFile(kPackage, data));
}
}  // namespace

TEST_CASE("a new key: a private-key blob of 512 bits; its public half") {
    std::string key = NewKey("sign_hosttest.key");
    std::vector<uint8_t> blob = ReadFile(key);
    REQUIRE(blob.size() == 20 + 9 * 32);
    CHECK(blob[0] == 7);  // PRIVATEKEYBLOB
    CHECK(std::string(blob.begin() + 8, blob.begin() + 12) == "RSA2");
    CHECK((blob[12] | blob[13] << 8) == 512);
    CHECK_FALSE(SignNewKeyFile(key.c_str(), 512));  // never over an existing file
    CHECK(ReadFile(key) == blob);
    std::vector<uint8_t> pub = PublicOf(key);
    CHECK(pub[0] == 6);  // PUBLICKEYBLOB
    CHECK(std::string(pub.begin() + 8, pub.begin() + 12) == "RSA1");
    CHECK(std::vector<uint8_t>(pub.begin() + 12, pub.end()) == std::vector<uint8_t>(blob.begin() + 12, blob.begin() + 84));
    // Two keys differ.
    CHECK(PublicOf(NewKey("sign_hosttest2.key")) != pub);

    struct Case {
        const char* name;
        void (*change)(std::vector<uint8_t>& b);
    };
    const Case bad[] = {
        {"a public-key blob", [](std::vector<uint8_t>& b) { b[0] = 6; }},
        {"a wrong version", [](std::vector<uint8_t>& b) { b[1] = 3; }},
        {"not RSA2", [](std::vector<uint8_t>& b) { b[11] = '1'; }},
        {"a bit length of 520 with the bytes of 512", [](std::vector<uint8_t>& b) { b[12] = 0x08; b[13] = 0x02; }},
        {"a bit length of 500", [](std::vector<uint8_t>& b) { b[12] = 0xF4; b[13] = 0x01; }},
        {"cut short", [](std::vector<uint8_t>& b) { b.resize(100); }},
        {"only the header", [](std::vector<uint8_t>& b) { b.resize(19); }},
    };
    for (const Case& c : bad) {
        CAPTURE(std::string(c.name));
        std::vector<uint8_t> b = blob;
        c.change(b);
        uint8_t out[600];
        CHECK(SignPublicKeyOf(b.data(), static_cast<uint32_t>(b.size()), out, sizeof out) == 0);
    }
    uint8_t small[83];
    CHECK(SignPublicKeyOf(blob.data(), static_cast<uint32_t>(blob.size()), small, sizeof small) == 0);
    CHECK_FALSE(SignNewKeyFile("sign_hosttest3.key", 520));  // more than the signature file holds
    CHECK_FALSE(KOsPathKind("sign_hosttest3.key"));
}

TEST_CASE("a signed package verifies; a changed byte in what is signed fails it") {
    std::string key = NewKey("sign_hosttest.key");
    struct Case {
        const char* name;
        bool digest;
        int where;  // 0 nothing, 1 stub, 2 text data, 3 signature, 4 public key, 5 digest record, 6 last byte
        int signature, digestResult;
    };
    const Case cases[] = {
        {"unchanged", false, 0, 1, -1},
        {"unchanged, with a digest filled in after signing", true, 0, 1, 1},
        {"the stub (signed with the archive)", true, 1, 0, 0},
        {"the text's data", false, 2, 0, -1},
        {"the text's data, with a digest", true, 2, 0, 0},
        {"the signature", false, 3, 0, -1},
        {"the public key", false, 4, 0, -1},
        {"the digest record (left out of the signature)", true, 5, 1, 0},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        Layout l = MakePackage(key, c.digest);
        uint64_t base = l.archiveOffset;
        switch (c.where) {
        case 1: Flip(100); break;
        case 2: Flip(base + l.text.offset + 30); break;
        case 3: Flip(base + l.signature.offset + 20); break;
        case 4: Flip(base + l.key.offset + 40); break;
        case 5: Flip(base + l.digest.offset + 9); break;
        }
        Checks r = Check();
        CHECK(r.signature == c.signature);
        CHECK(r.digest == c.digestResult);
        if (r.signature == 0) CHECK(KErrGetCode() != 0);
    }
    // Any byte of the file, the stub's included: never verifies (or no
    // archive is found).
    MakePackage(key, false);
    uint64_t size = ReadFile(kPackage).size();
    for (uint64_t p = 0; p < size; p += 997) {
        CAPTURE(p);
        MakePackage(key, false);
        Flip(p);
        CHECK(Check().signature != 1);
    }
    MakePackage(key, false);
    Flip(size - 1);
    CHECK(Check().signature != 1);
}

TEST_CASE("another key's public half, a cut package, unsigned packages") {
    std::string key = NewKey("sign_hosttest.key");
    std::vector<uint8_t> other = PublicOf(NewKey("sign_hosttest2.key"));
    Layout l = MakePackage(key, false);
    std::vector<uint8_t> data = ReadFile(kPackage);
    std::copy(other.begin(), other.end(), data.begin() + l.archiveOffset + l.key.offset);
    REQUIRE(WriteFile(kPackage, data));
    CHECK(Check().signature == 0);

    MakePackage(key, false);
    data = ReadFile(kPackage);
    data.resize(data.size() - 1);
    REQUIRE(WriteFile(kPackage, data));
    CHECK(Check().signature != 1);

    MakePackage(key, true, true, false);  // a public key but no signature
    CHECK(Check().signature == 0);
    MakePackage(key, false, false);  // signed, no public key to check with
    CHECK(Check().signature == 0);
    MakePackage(key, false, false, false);  // neither
    CHECK(Check().signature == -1);
}

TEST_CASE("every file call of the check fails in turn: never verified") {
    std::string key = NewKey("sign_hosttest.key");
    MakePackage(key, true);
    HKARCHIVE a = nullptr;
    REQUIRE(KFileArchiveOpen(kPackage, 0, &a));
    long calls = 0;
    {
        FaultInjection count(0);
        REQUIRE(SignCheckArchive(a, nullptr, nullptr) == 1);
        calls = count.calls();
    }
    REQUIRE(calls >= 4);
    for (long k = 1; k <= calls; ++k) {
        CAPTURE(k);
        int result;
        std::string failed;
        {
            FaultInjection fault(k);
            result = SignCheckArchive(a, nullptr, nullptr);
            failed = fault.failed();
        }
        CAPTURE(failed);
        // A failed close after the whole file was read changes nothing.
        CHECK(result == (failed == "close" ? 1 : 0));
    }
    CHECK(SignCheckArchive(a, nullptr, nullptr) == 1);
    KFileArchiveClose(a);
}

TEST_CASE("every file call of the signing fails in turn: a failure, or a signature that verifies") {
    std::string key = NewKey("sign_hosttest.key");
    Layout l = MakePackage(key, false);
    long calls = 0;
    {
        KOSFILE f = KOsFileOpen(kPackage, KOS_FILE_READWRITE, KOS_OPEN_EXISTING, 0);
        FaultInjection count(0);
        uint32_t size = SIGN_FILE_SIZE;
        REQUIRE(SignArchiveFile(f, l.archiveOffset, l.signature.offset, &size, 0, key.c_str()));
        calls = count.calls();
        KOsFileClose(f);
    }
    REQUIRE(calls >= 6);
    long refused = 0;
    for (long k = 1; k <= calls; ++k) {
        CAPTURE(k);
        KOSFILE f = KOsFileOpen(kPackage, KOS_FILE_READWRITE, KOS_OPEN_EXISTING, 0);
        REQUIRE(f != KOS_INVALID_FILE);
        uint32_t size = SIGN_FILE_SIZE;
        bool ok;
        std::string failed;
        {
            FaultInjection fault(k);
            ok = SignArchiveFile(f, l.archiveOffset, l.signature.offset, &size, 0, key.c_str());
            failed = fault.failed();
        }
        KOsFileClose(f);
        CHECK_FALSE(failed.empty());
        // Only a failed close of the key file, read whole already, is no
        // failure of the signing.
        if (ok) CHECK(Check().signature == 1);
        else ++refused;
        // Signed again without faults, the package verifies.
        f = KOsFileOpen(kPackage, KOS_FILE_READWRITE, KOS_OPEN_EXISTING, 0);
        size = SIGN_FILE_SIZE;
        REQUIRE(SignArchiveFile(f, l.archiveOffset, l.signature.offset, &size, 0, key.c_str()));
        KOsFileClose(f);
        CHECK(Check().signature == 1);
    }
    CHECK(refused >= calls - 1);
}
