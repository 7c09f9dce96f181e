// SIGN: archives signed with a 512-bit key made here; the signature is
// checked with CryptVerifySignature over the MD5 of the file (version 1:
// from its first byte; version 0: from the archive's header) with the
// signature file's 72 bytes zeroed; in a program file the checksum field
// and the security directory entry count as zeros.
#include <doctest/doctest.h>

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "kelda/kelda.h"
#include "kelda/core/sign.h"
#include "kelda/core/zafapi.h"
#include "tests/unit/pe_fixture.h"
#include "tests/unit/zaf_support.h"

using namespace zaftest;

namespace {
const char kTestContainer[] = "kvoe_sign_test";

bool ContainerExists(const char* name) {
    HCRYPTPROV p = 0;
    if (!CryptAcquireContextA(&p, name, MS_DEF_PROV_A, PROV_RSA_FULL, 0)) return false;
    CryptReleaseContext(p, 0);
    return true;
}

// Writes a private-key blob to path and returns the public-key blob.
std::vector<BYTE> MakeKeyFile(const char* path) {
    HCRYPTPROV p = 0;
    CryptAcquireContextA(&p, kTestContainer, MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    REQUIRE(CryptAcquireContextA(&p, kTestContainer, MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    REQUIRE(CryptGenKey(p, AT_SIGNATURE, (512u << 16) | CRYPT_EXPORTABLE, &key));
    DWORD n = 0;
    REQUIRE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &n));
    std::vector<uint8_t> priv(n);
    REQUIRE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, priv.data(), &n));
    priv.resize(n);
    REQUIRE(WriteFile(path, priv));
    REQUIRE(CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &n));
    std::vector<BYTE> pub(n);
    REQUIRE(CryptExportKey(key, 0, PUBLICKEYBLOB, 0, pub.data(), &n));
    pub.resize(n);
    CryptDestroyKey(key);
    CryptReleaseContext(p, 0);
    CryptAcquireContextA(&p, kTestContainer, MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    return pub;
}

// Verifies the signature of the archive at archiveOffset of file, hashed
// from the byte from on.
bool Verifies(std::vector<uint8_t> file, uint32_t from, uint32_t archiveOffset, uint32_t signatureOffset,
              const std::vector<BYTE>& publicKey) {
    uint8_t* area = file.data() + archiveOffset + signatureOffset;
    std::vector<BYTE> signature(area + 8, area + 72);
    memset(area, 0, 72);
    HCRYPTPROV p = 0;
    if (!CryptAcquireContextA(&p, nullptr, MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
    HCRYPTKEY key = 0;
    HCRYPTHASH hash = 0;
    bool ok = CryptImportKey(p, publicKey.data(), static_cast<DWORD>(publicKey.size()), 0, 0, &key) &&
              CryptCreateHash(p, CALG_MD5, 0, 0, &hash) &&
              CryptHashData(hash, file.data() + from, static_cast<DWORD>(file.size() - from), 0) &&
              CryptVerifySignature(hash, signature.data(), static_cast<DWORD>(signature.size()), key, nullptr, 0);
    if (hash) CryptDestroyHash(hash);
    if (key) CryptDestroyKey(key);
    CryptReleaseContext(p, 0);
    return ok;
}

struct Signed {
    uint32_t archiveOffset = 0;
    ZAFBLOCKENTRY signature = {};
    std::string listfile;
};

Signed Inspect(const char* path) {
    Signed s;
    HKARCHIVE a = nullptr;
    REQUIRE(KFileArchiveOpen(path, 0, &a));
    ZAFHEADER h;
    KFileArchiveHeader(a, &s.archiveOffset, &h);
    REQUIRE(KFileBlockEntry(a, "(signature)", &s.signature));
    std::vector<uint8_t> text;
    ReadAll(a, "(listfile)", &text);
    s.listfile.assign(text.begin(), text.end());
    KFileArchiveClose(a);
    return s;
}
}  // namespace

TEST_CASE("a signed archive carries a signature that verifies") {
    std::vector<BYTE> pub = MakeKeyFile("sign_test.key");
    HZAFAPI h = ZafApiBegin("sign_alone.zaf", 0x09, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    CHECK(ZafApiPut(h, "data.bin", 0x30200, Pattern(10000, 1).data(), 10000));
    CHECK(ZafApiFinish(h, "sign_test.key"));
    CHECK_FALSE(ContainerExists("Gravmoor_Kelda"));

    Signed s = Inspect("sign_alone.zaf");
    CHECK(s.signature.storedSize == 72);
    CHECK(s.signature.fileSize == 72);
    CHECK(s.signature.flags == 0x80000000u);
    CHECK(s.listfile == "data.bin\n(signature)");
    std::vector<uint8_t> file = ReadFile("sign_alone.zaf");
    uint32_t words[2];
    memcpy(words, file.data() + s.signature.offset, 8);
    CHECK(words[0] == SIGN_VERSION_FILE);  // signature version
    CHECK(words[1] == 0);
    CHECK(Verifies(file, 0, 0, s.signature.offset, pub));
    // One changed byte anywhere in the archive breaks it.
    std::vector<uint8_t> tampered = file;
    tampered[40] ^= 1;
    CHECK_FALSE(Verifies(tampered, 0, 0, s.signature.offset, pub));

    // Signing directly reports 8 + 64 bytes.
    KOSFILE f = KOsFileOpen("sign_alone.zaf", KOS_FILE_READWRITE, KOS_OPEN_EXISTING, 0);
    REQUIRE(f != KOS_INVALID_FILE);
    uint32_t size = 72;
    CHECK(SignArchiveFile(f, 0, s.signature.offset, &size, SIGN_VERSION_ARCHIVE, "sign_test.key"));
    CHECK(size == 72);
    KOsFileClose(f);
    CHECK(Verifies(ReadFile("sign_alone.zaf"), 0, 0, s.signature.offset, pub));
}

TEST_CASE("signing an archive behind a stub leaves the stub's bytes alone") {
    std::vector<BYTE> pub = MakeKeyFile("sign_test.key");
    std::vector<uint8_t> stub = Pattern(600, 9);
    REQUIRE(WriteFile("sign_stub.exe", stub));
    HZAFAPI h = ZafApiBegin("sign_stub.exe", 0x41, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    CHECK(ZafApiPut(h, "inside.txt", 0, "some text", 9));
    CHECK(ZafApiFinish(h, "sign_test.key"));
    Signed s = Inspect("sign_stub.exe");
    CHECK(s.archiveOffset == 1024);
    std::vector<uint8_t> file = ReadFile("sign_stub.exe");
    CHECK(std::vector<uint8_t>(file.begin(), file.begin() + 600) == stub);
    CHECK(std::vector<uint8_t>(file.begin() + 600, file.begin() + 1024) == std::vector<uint8_t>(424, 0));
    // The stub is signed with the archive.
    CHECK(Verifies(file, 0, 1024, s.signature.offset, pub));
    file[100] ^= 1;
    CHECK_FALSE(Verifies(file, 0, 1024, s.signature.offset, pub));
}

TEST_CASE("a program signed here: the checksum field and the security directory are left out, the rest covered") {
    std::vector<BYTE> pub = MakeKeyFile("sign_test.key");
    REQUIRE(WriteFile("sign_pe.exe", pefixture::Program({})));
    HZAFAPI h = ZafApiBegin("sign_pe.exe", 0x41, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    CHECK(ZafApiPut(h, "inside.txt", 0, "some text", 9));
    CHECK(ZafApiPut(h, SIGN_PUBLIC_KEY_NAME, 0, pub.data(), static_cast<uint32_t>(pub.size())));
    CHECK(ZafApiFinish(h, "sign_test.key"));
    auto check = []() {
        HKARCHIVE a = nullptr;
        if (!KFileArchiveOpen("sign_pe.exe", 0, &a)) return -2;
        int result = SignCheckArchive(a, nullptr, nullptr);
        KFileArchiveClose(a);
        return result;
    };
    CHECK(check() == 1);
    std::vector<uint8_t> file = ReadFile("sign_pe.exe");
    std::vector<uint8_t> signedAfter = file;
    pefixture::AppendCertificate(signedAfter, 256);  // checksum, security entry, table
    REQUIRE(WriteFile("sign_pe.exe", signedAfter));
    CHECK(check() == 1);
    std::vector<uint8_t> changed = file;
    changed[pefixture::kChecksum - 8] ^= 1;  // a header byte in front of the checksum
    REQUIRE(WriteFile("sign_pe.exe", changed));
    CHECK(check() == 0);
}

TEST_CASE("an unreadable key file fails the signing and leaves no key container") {
    HZAFAPI h = ZafApiBegin("sign_nokey.zaf", 0x08, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    CHECK(ZafApiPut(h, "x", 0, "xxxx", 4));
    CHECK_FALSE(ZafApiFinish(h, "no_such_dir\\no_such.key"));
    CHECK(KErrGetCode() == ZAFERR_SIGN);
    CHECK_FALSE(ContainerExists("Gravmoor_Kelda"));
    // A failed signing fails the finish like any other step: no unsigned
    // archive is left where a signed one was asked for.
    CHECK_FALSE(Exists("sign_nokey.zaf"));
    // A garbage key file fails as well, without a container left behind,
    // and an existing archive stays as it was.
    REQUIRE(MakeArchive("sign_nokey.zaf", {{"x", {'x', 'x', 'x', 'x'}, 0}}, 0x08));
    std::vector<uint8_t> before = ReadFile("sign_nokey.zaf");
    REQUIRE(WriteFile("sign_bad.key", Pattern(300, 3)));
    h = ZafApiBegin("sign_nokey.zaf", 0x04, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    CHECK_FALSE(ZafApiFinish(h, "sign_bad.key"));
    CHECK(KErrGetCode() == ZAFERR_SIGN);
    CHECK_FALSE(ContainerExists("Gravmoor_Kelda"));
    CHECK(ReadFile("sign_nokey.zaf") == before);
}

TEST_CASE("the setup's check: a package signed here verifies with its public key; a changed byte fails it") {
    std::vector<BYTE> pub = MakeKeyFile("sign_test.key");
    uint8_t derived[200];
    std::vector<uint8_t> privateBlob = ReadFile("sign_test.key");
    uint32_t n = SignPublicKeyOf(privateBlob.data(), static_cast<uint32_t>(privateBlob.size()), derived, sizeof derived);
    // The public half taken from the key file is CryptoAPI's own export.
    REQUIRE(n == pub.size());
    CHECK(std::vector<uint8_t>(derived, derived + n) == std::vector<uint8_t>(pub.begin(), pub.end()));

    HZAFAPI h = ZafApiBegin("sign_check.zaf", 0x09, 16);
    REQUIRE(h != ZAFAPI_FAILED);
    CHECK(ZafApiPut(h, "data.bin", 0x30200, Pattern(30000, 4).data(), 30000));
    CHECK(ZafApiPut(h, SIGN_PUBLIC_KEY_NAME, 0, pub.data(), static_cast<uint32_t>(pub.size())));
    CHECK(ZafApiFinish(h, "sign_test.key"));
    auto check = [] {
        HKARCHIVE a = nullptr;
        if (!KFileArchiveOpen("sign_check.zaf", 0, &a)) return -2;
        int r = SignCheckArchive(a, nullptr, nullptr);
        KFileArchiveClose(a);
        return r;
    };
    CHECK(check() == 1);
    std::vector<uint8_t> file = ReadFile("sign_check.zaf");
    ZAFBLOCKENTRY data = {};
    HKARCHIVE a = nullptr;
    REQUIRE(KFileArchiveOpen("sign_check.zaf", 0, &a));
    REQUIRE(KFileBlockEntry(a, "data.bin", &data));
    KFileArchiveClose(a);
    file[data.offset + 100] ^= 4;
    REQUIRE(WriteFile("sign_check.zaf", file));
    CHECK(check() == 0);
}
