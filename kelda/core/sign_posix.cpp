// SIGN on the build machine, with Nettle (MD5, RSA with PKCS #1 v1.5
// padding, the blinded signing): the same signature the Windows build makes
// with CryptoAPI. The key file's blob is held in locked memory, and it and
// the key's numbers are wiped before release.
#include <gmp.h>
#include <nettle/md5.h>
#include <nettle/rsa.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "kelda/core/kerr.h"
#include "kelda/core/kpe.h"
#include "kelda/core/sign.h"
#include "kelda/core/sign_platform.h"

namespace {
// Signs an archive in place, creates signing keys and checks signatures, with MD5 and RSA over
// numbers stored least significant byte first. Signing loads the key file through KeyFile into
// RsaKeys, zeroes the signature area, hashes the file in pieces and writes the record over the
// zeros. Checking runs SignVerifyBegin, then SignVerifyData for each piece in file order, then
// SignVerifyEnd, which also frees the state. Both sides must hash the same bytes, so a change to
// what signing covers has to be matched in SignCheckPackage.
const uint32_t kInvalidData = 13, kInvalidParameter = 87, kNotEnoughMemory = 8;

uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Zeroes a number's limbs before they go back to the allocator.
void Wipe(mpz_t z) {
    size_t n = mpz_size(z);
    if (!n) return;
    // Asking for the current size keeps the limb array where it is, so the zeros land on the
    // memory that held the number. Finishing with size 0 leaves z a valid zero that can still be
    // cleared.
    mp_limb_t* limbs = mpz_limbs_modify(z, static_cast<mp_size_t>(n));
    explicit_bzero(limbs, n * sizeof *limbs);
    mpz_limbs_finish(z, 0);
}

// A number stored least significant byte first.
void Import(mpz_t z, const uint8_t* data, size_t size) { mpz_import(z, size, -1, 1, 0, 0, data); }

void RandomBytes(void*, size_t length, uint8_t* dst) {
    // getrandom may be interrupted or deliver fewer bytes than asked, so the loop goes on until
    // dst is full.
    while (length > 0) {
        ssize_t n = getrandom(dst, length, 0);
        if (n <= 0) continue;
        dst += n;
        length -= static_cast<size_t>(n);
    }
}

// The key file in locked memory, wiped when done.
struct KeyFile {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t capacity = 0;
    ~KeyFile() {
        if (!data) return;
        // Wiped before unlocking, since unlocked pages could be swapped out with the key still in
        // them.
        explicit_bzero(data, capacity);
        munlock(data, capacity);
        munmap(data, capacity);
    }
    bool Read(const char* path) {
        KOSFILE file = KOsFileOpen(path, KOS_FILE_READ, KOS_OPEN_EXISTING, 0);
        if (file == KOS_INVALID_FILE) return false;
        uint64_t length = 0;
        bool ok = KOsFileSize(file, &length) && length > 0 && length <= 0x10000;
        if (!ok) KOsSetLastError(kInvalidData);
        if (ok) {
            // Rounds up to whole 4096-byte pages: a 308-byte key file takes 4096 bytes, one of
            // 4097 bytes takes 8192.
            capacity = static_cast<uint32_t>((length + 4095) / 4096 * 4096);
            void* p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ok = p != MAP_FAILED && mlock(p, capacity) == 0;
            // Kept even when mlock failed, so that the destructor unmaps the pages.
            if (p != MAP_FAILED) data = static_cast<uint8_t*>(p);
            if (!ok) KOsSetLastError(kNotEnoughMemory);
        }
        if (ok) {
            uint32_t got = 0;
            ok = KOsFileRead(file, data, static_cast<uint32_t>(length), &got) && got == length;
            size = got;
        }
        KOsFileClose(file);
        return ok;
    }
};

// The RSA key of a private-key blob; false when the blob is none.
struct RsaKeys {
    rsa_public_key pub;
    rsa_private_key key;
    RsaKeys() {
        rsa_public_key_init(&pub);
        rsa_private_key_init(&key);
    }
    ~RsaKeys() {
        Wipe(key.p);
        Wipe(key.q);
        Wipe(key.a);
        Wipe(key.b);
        Wipe(key.c);
        Wipe(key.d);
        rsa_private_key_clear(&key);
        rsa_public_key_clear(&pub);
    }
    bool Load(const uint8_t* blob, uint32_t size) {
        if (size < 20 || blob[0] != 7 || blob[1] != 2 || memcmp(blob + 8, "RSA2", 4) != 0) return false;
        uint32_t bits = Load32(blob + 12);
        if (bits < 384 || bits > 4096 || bits % 16) return false;
        uint32_t n = bits / 8, h = bits / 16;
        // Header, modulus, five half-length numbers and the private exponent: for 512 bits 20 + 64
        // + 5 * 32 + 64 = 308 bytes.
        if (size < 20 + n + 5 * h + n) return false;
        const uint8_t* p = blob + 20;
        mpz_set_ui(pub.e, Load32(blob + 16));
        Import(pub.n, p, n);
        p += n;
        Import(key.p, p, h);
        p += h;
        Import(key.q, p, h);
        p += h;
        Import(key.a, p, h);  // d mod (p - 1)
        p += h;
        Import(key.b, p, h);  // d mod (q - 1)
        p += h;
        Import(key.c, p, h);  // q^-1 mod p
        p += h;
        Import(key.d, p, n);
        // The prepare calls derive the sizes, the public one from n and the private one from p *
        // q, so the comparison refuses a blob whose parts differ in length.
        return rsa_public_key_prepare(&pub) && rsa_private_key_prepare(&key) && pub.size == key.size;
    }
};

void Store32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A number as size bytes, least significant first; false when it is longer.
bool Export(uint8_t* out, size_t size, const mpz_t z) {
    // Checked first because mpz_export writes as many bytes as the number needs, whatever the room
    // in out. A shorter number leaves the zeros of the memset as its high bytes.
    if (mpz_sizeinbase(z, 256) > size) return false;
    memset(out, 0, size);
    size_t count = 0;
    mpz_export(out, &count, -1, 1, 0, 0, z);
    return count <= size;
}

bool ReadExactly(KOSFILE file, uint8_t* buffer, uint32_t size) {
    uint32_t got = 0;
    if (!KOsFileRead(file, buffer, size, &got)) return false;
    // A short read is no error to KOsFileRead, so the error code is set here.
    if (got != size) {
        KOsSetLastError(kInvalidData);
        return false;
    }
    return true;
}
}  // namespace

// On entry *signatureSize is the room reserved for the record, on success the length written. The
// digest entry is hashed as it stands, while SignCheckPackage reads it as zeros, so it must still
// be zero when this runs. A failure after the area has been cleared leaves it zeroed.
bool SignArchiveFile(KOSFILE archiveFile, uint32_t archiveOffset, uint32_t signatureOffset, uint32_t* signatureSize,
                     uint32_t signatureVersion, const char* keyFilePath) {
    if (archiveFile == KOS_INVALID_FILE || !signatureSize || *signatureSize < 8 || !keyFilePath || !*keyFilePath) {
        KOsSetLastError(kInvalidParameter);
        return false;
    }
    KeyFile blob;
    if (!blob.Read(keyFilePath)) return false;
    RsaKeys keys;
    if (!keys.Load(blob.data, blob.size)) {
        KOsSetLastError(kInvalidData);
        return false;
    }
    uint64_t fileSize = 0;
    uint64_t area = static_cast<uint64_t>(archiveOffset) + signatureOffset;
    if (!KOsFileSize(archiveFile, &fileSize)) return false;
    // A 512-bit key needs 8 + 64 = 72 bytes and fills SIGN_FILE_SIZE exactly; a 384-bit key needs
    // 56, and the rest of the area stays zero.
    if (fileSize < area + *signatureSize || 8 + keys.pub.size > *signatureSize) {
        KOsSetLastError(kInvalidData);
        return false;
    }
    // The signature's bytes are zero while the hash is taken.
    std::vector<uint8_t> zeros(*signatureSize, 0);
    uint32_t written = 0;
    if (!KOsFileSeek(archiveFile, static_cast<int64_t>(area), KOS_SEEK_SET, nullptr) ||
        !KOsFileWrite(archiveFile, zeros.data(), *signatureSize, &written) || written != *signatureSize)
        return false;
    // Version 1 covers the file from its first byte, with the fields that
    // Authenticode signing changes read as zeros.
    KPELAYOUT layout;
    if (!KPeLayout(archiveFile, &layout)) return false;
    bool whole = signatureVersion == SIGN_VERSION_FILE;
    // Hashing runs to the end of the file, but the check stops at the archive's end, so nothing
    // may follow the archive at signing time.
    uint64_t from = whole ? 0 : archiveOffset, end = fileSize;
    md5_ctx md5;
    md5_init(&md5);
    std::vector<uint8_t> buffer(1u << 20);
    if (!KOsFileSeek(archiveFile, static_cast<int64_t>(from), KOS_SEEK_SET, nullptr)) return false;
    for (uint64_t done = from; done < end;) {
        uint32_t want = static_cast<uint32_t>(end - done < buffer.size() ? end - done : buffer.size());
        if (!ReadExactly(archiveFile, buffer.data(), want)) return false;
        // done is the buffer's position in the file, by which fields are found even when they
        // straddle two pieces.
        if (whole) KPeZeroSigningFields(layout, buffer.data(), done, want);
        md5_update(&md5, want, buffer.data());
        done += want;
    }
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&md5, sizeof digest, digest);
    mpz_t s;
    mpz_init(s);
    // The random bytes blind the private-key operation against timing; they do not change the
    // signature.
    bool ok = rsa_md5_sign_digest_tr(&keys.pub, &keys.key, nullptr, RandomBytes, digest, s) != 0;
    std::vector<uint8_t> record(8 + keys.pub.size, 0);
    if (ok) {
        // The version and a zero word; SignCheckPackage refuses a record whose second word is not
        // zero.
        uint32_t words[2] = {signatureVersion, 0};
        memcpy(record.data(), words, 8);
        size_t count = 0;
        mpz_export(record.data() + 8, &count, -1, 1, 0, 0, s);  // least significant first, zeros after
        ok = count <= keys.pub.size;
    }
    mpz_clear(s);
    if (!ok) {
        KOsSetLastError(kInvalidData);
        return false;
    }
    uint32_t length = static_cast<uint32_t>(record.size());
    if (!KOsFileSeek(archiveFile, static_cast<int64_t>(area), KOS_SEEK_SET, nullptr) ||
        !KOsFileWrite(archiveFile, record.data(), length, &written) || written != length)
        return false;
    *signatureSize = length;
    return true;
}

// bits must be a multiple of 16 so that the half-length fields, bits / 16 bytes each, come out
// whole.
bool SignNewKeyFile(const char* path, uint32_t bits) {
    if (!path || !*path || bits < 384 || bits > 512 || bits % 16) {
        KOsSetLastError(kInvalidParameter);
        return false;
    }
    RsaKeys keys;
    mpz_set_ui(keys.pub.e, 65537);
    // The exponent size 0 tells Nettle to use the e set above instead of choosing one.
    if (!rsa_generate_keypair(&keys.pub, &keys.key, nullptr, RandomBytes, nullptr, nullptr, bits, 0) ||
        mpz_sizeinbase(keys.pub.n, 2) != bits) {
        KOsSetLastError(kInvalidData);
        return false;
    }
    // The modulus and the private exponent take 2 * h each and the five others h, hence 9 * h: for
    // 512 bits 20 + 9 * 32 = 308, the full size of blob.
    uint32_t n = bits / 8, h = bits / 16, size = 20 + 9 * h;
    uint8_t blob[20 + 9 * 512 / 16];
    const uint8_t header[12] = {7, 2, 0, 0, 0x00, 0x24, 0, 0, 'R', 'S', 'A', '2'};  // PRIVATEKEYBLOB, CALG_RSA_SIGN
    memcpy(blob, header, sizeof header);
    Store32(blob + 12, bits);
    Store32(blob + 16, 65537);
    uint8_t* p = blob + 20;
    // The order must match the one RsaKeys::Load reads: n, p, q, a, b, c, d.
    bool ok = Export(p, n, keys.pub.n) && Export(p + n, h, keys.key.p) && Export(p + n + h, h, keys.key.q) &&
              Export(p + n + 2 * h, h, keys.key.a) && Export(p + n + 3 * h, h, keys.key.b) &&
              Export(p + n + 4 * h, h, keys.key.c) && Export(p + n + 5 * h, n, keys.key.d);
    if (!ok) {
        explicit_bzero(blob, sizeof blob);
        KOsSetLastError(kInvalidData);
        return false;
    }
    KOSFILE file = KOsFileOpen(path, KOS_FILE_READWRITE, KOS_CREATE_NEW, 0);
    uint32_t written = 0;
    // Readable by its owner only.
    ok = file != KOS_INVALID_FILE && fchmod(static_cast<int>(file), 0600) == 0 &&
         KOsFileWrite(file, blob, size, &written) && written == size;
    // Saved before the close and the delete, which may overwrite the last error.
    uint32_t error = KOsGetLastError();
    explicit_bzero(blob, sizeof blob);
    if (file != KOS_INVALID_FILE) {
        if (!KOsFileClose(file)) ok = false;
        // Reached only when this call created the file, since KOS_CREATE_NEW fails on an existing
        // one; a key that was there before is never deleted.
        if (!ok) KOsFileDelete(path);
    }
    if (!ok) KOsSetLastError(error ? error : kInvalidData);
    return ok;
}

struct SignVerifier {
    rsa_public_key pub;
    md5_ctx md5;
};

// The caller owns the result and must pass it to SignVerifyEnd. *unsupported is always false here,
// so null means the key was refused.
SignVerifier* SignVerifyBegin(const uint8_t* publicKey, uint32_t size, bool* unsupported) {
    if (unsupported) *unsupported = false;
    if (!publicKey || size < 20 || publicKey[0] != 6 || publicKey[1] != 2 || memcmp(publicKey + 8, "RSA1", 4) != 0)
        return nullptr;
    uint32_t bits = Load32(publicKey + 12);
    // The size must match exactly: a 512-bit key has 20 + 64 = 84 bytes.
    if (bits < 384 || bits > 4096 || bits % 8 || size != 20 + bits / 8) return nullptr;
    SignVerifier* v = new SignVerifier;
    rsa_public_key_init(&v->pub);
    mpz_set_ui(v->pub.e, Load32(publicKey + 16));
    Import(v->pub.n, publicKey + 20, bits / 8);
    if (!rsa_public_key_prepare(&v->pub)) {
        rsa_public_key_clear(&v->pub);
        delete v;
        return nullptr;
    }
    md5_init(&v->md5);
    return v;
}

bool SignVerifyData(SignVerifier* v, const uint8_t* data, uint32_t size) {
    md5_update(&v->md5, size, data);
    return true;
}

// Frees v whatever the outcome, so it must be called exactly once, even after feeding the data has
// failed.
bool SignVerifyEnd(SignVerifier* v, const uint8_t* signature, uint32_t size) {
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&v->md5, sizeof digest, digest);
    bool ok = false;
    // The signature must be as long as the modulus; SignCheckPackage passes the key blob's size
    // less its 20 header bytes, 84 - 20 = 64 for 512 bits.
    if (size == v->pub.size) {
        mpz_t s;
        mpz_init(s);
        Import(s, signature, size);
        ok = rsa_md5_verify_digest(&v->pub, digest, s) != 0;
        mpz_clear(s);
    }
    rsa_public_key_clear(&v->pub);
    delete v;
    return ok;
}
