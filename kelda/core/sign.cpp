// SIGN, the portable part: the public half of a key blob and the check of a
// signed archive (the file read piece by piece, the signed-over areas
// zeroed, the hash and the verification left to the platform).
#include "kelda/core/sign.h"

#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/kmem.h"
#include "kelda/core/kpe.h"
#include "kelda/core/sign_platform.h"
#include "kelda/core/zaf_format.h"

const char SIGN_FILE_NAME[] = "(signature)";
const char SIGN_PUBLIC_KEY_NAME[] = "(publickey)";
const char SIGN_KEY_RESOURCE[] = "KVOEKEY";

namespace {
const uint32_t kDamaged = 13;  // the system's "The data is invalid."
const uint32_t kChunk = 1u << 20;
// The signature's 64 bytes hold a signature of a key of up to 512 bits.
const uint32_t kMaxKeyBlob = SIGN_MAX_PUBLIC_KEY;
const char kKeyMagic[8] = {'K', 'V', 'O', 'E', 'K', 'E', 'Y', '1'};

uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// A plain file of the archive: its position in the archive's file and its
// size. False when the archive has no such file; *position UINT64_MAX when
// it is there but not stored plain.
bool PlainFile(HKARCHIVE archive, const char* name, uint64_t* position, uint32_t* size) {
    ZAFBLOCKENTRY entry;
    ZAFHEADER header;
    uint32_t offset = 0;
    if (!KFileBlockEntry(archive, name, &entry) || !KFileArchiveHeader(archive, &offset, &header)) return false;
    *size = entry.fileSize;
    *position = (entry.fileSize != entry.storedSize || (entry.flags & ~ZAF_FILE_EXISTS))
                    ? UINT64_MAX
                    : static_cast<uint64_t>(offset) + entry.offset;
    return true;
}

struct Area {
    uint64_t start = UINT64_MAX;
    uint32_t size = 0;
};

// Copies the bytes of area that lie in buffer (file bytes from done on)
// to saved and zeroes them.
void TakeOut(const Area& area, uint8_t* buffer, uint64_t done, uint32_t got, uint8_t* saved) {
    if (area.start == UINT64_MAX) return;
    for (uint64_t p = area.start; p < area.start + area.size; ++p) {
        if (p >= done && p < done + got) {
            if (saved) saved[p - area.start] = buffer[p - done];
            buffer[p - done] = 0;
        }
    }
}

bool ReadAt(KOSFILE file, uint64_t position, uint8_t* buffer, uint32_t size) {
    uint32_t got = 0;
    return KOsFileSeek(file, static_cast<int64_t>(position), KOS_SEEK_SET, nullptr) &&
           KOsFileRead(file, buffer, size, &got) && got == size;
}
}  // namespace

uint32_t SignPublicKeyOf(const uint8_t* blob, uint32_t size, uint8_t* out, uint32_t outSize) {
    if (!blob || size < 20 || blob[0] != 7 || blob[1] != 2 || memcmp(blob + 8, "RSA2", 4) != 0) return 0;
    uint32_t bits = Load32(blob + 12);
    if (bits < 384 || bits > 4096 || bits % 16) return 0;
    uint32_t modulus = bits / 8;
    if (size < 20 + modulus * 9 / 2) return 0;  // modulus, five halves, private exponent
    uint32_t length = 20 + modulus;
    if (!out || outSize < length) return 0;
    memcpy(out, blob, 20);
    out[0] = 6;  // PUBLICKEYBLOB
    memcpy(out + 8, "RSA1", 4);
    memcpy(out + 20, blob + 20, modulus);
    return length;
}

int SignCheckArchive(HKARCHIVE archive, KDIGESTPROGRESS progress, void* context) {
    return SignCheckPackage(archive, nullptr, 0, progress, context);
}

namespace {

// The bytes a signature covers: the file from `from` to `size`.
struct SignedBytes {
    KOSFILE file;
    const KPELAYOUT* layout;
    uint32_t version;
    uint64_t from, size;
};

// Feeds the signed bytes to the verifier in chunks. The signature record
// and the digest entry count as zeros (the record's bytes are copied to
// record on the way), and so do a signed program's signing fields. False
// when a read or the verifier fails, with the error code 38 when the file
// ends early.
bool FeedSignedBytes(const SignedBytes& bytes, const Area& signature, const Area& digest, uint8_t* record,
                     SignVerifier* verifier, KDIGESTPROGRESS progress, void* context) {
    uint8_t* buffer = static_cast<uint8_t*>(KMemAlloc(kChunk, "SIGN", __LINE__, 0));
    bool ok = KOsFileSeek(bytes.file, static_cast<int64_t>(bytes.from), KOS_SEEK_SET, nullptr);
    uint64_t done = bytes.from;
    while (ok && done < bytes.size) {
        uint32_t want = bytes.size - done < kChunk ? static_cast<uint32_t>(bytes.size - done) : kChunk;
        uint32_t got = 0;
        ok = KOsFileRead(bytes.file, buffer, want, &got) && got == want;
        if (!ok) {
            if (KOsGetLastError() == 0) KErrSetCode(38);  // the file ended early
            break;
        }
        TakeOut(signature, buffer, done, got, record);
        TakeOut(digest, buffer, done, got, nullptr);
        if (bytes.version == SIGN_VERSION_FILE) KPeZeroSigningFields(*bytes.layout, buffer, done, got);
        ok = SignVerifyData(verifier, buffer, got);
        done += got;
        if (progress) progress(done - bytes.from, bytes.size - bytes.from, context);
    }
    KMemFree(buffer, "SIGN", __LINE__, 0);
    return ok;
}

}  // namespace

int SignCheckPackage(HKARCHIVE archive, const uint8_t* expectedKey, uint32_t expectedSize, KDIGESTPROGRESS progress,
                     void* context) {
    Area signature, key, digest;
    bool hasSignature = PlainFile(archive, SIGN_FILE_NAME, &signature.start, &signature.size);
    bool hasKey = PlainFile(archive, SIGN_PUBLIC_KEY_NAME, &key.start, &key.size);
    // Unsigned passes only where no key is expected; half a signature
    // (either entry without the other) never does.
    if (!hasSignature && !hasKey && !expectedKey) return -1;
    uint32_t digestSize = 0;
    bool hasDigest = PlainFile(archive, KDIGEST_NAME, &digest.start, &digestSize);
    if (hasDigest) digest.size = digestSize;
    if (!hasSignature || !hasKey || signature.start == UINT64_MAX || key.start == UINT64_MAX ||
        signature.size != SIGN_FILE_SIZE || key.size <= 20 || key.size > kMaxKeyBlob ||
        (hasDigest && digest.start == UINT64_MAX) || (expectedKey && expectedSize != key.size)) {
        KErrSetCode(kDamaged);
        return 0;
    }
    ZAFHEADER header;
    uint32_t archiveOffset = 0;
    char path[1024];
    if (!KFileArchiveHeader(archive, &archiveOffset, &header) || !KFileNameOf(archive, path, sizeof path)) return 0;
    KOSFILE file = KOsFileOpen(path, KOS_FILE_READ, KOS_OPEN_EXISTING, KOS_FILE_SEQUENTIAL);
    if (file == KOS_INVALID_FILE) return 0;
    KPELAYOUT layout;
    uint8_t publicKey[kMaxKeyBlob];
    uint8_t record[SIGN_FILE_SIZE] = {};
    uint64_t size = 0;
    if (!KPeLayout(file, &layout)) {
        KOsFileClose(file);
        return 0;
    }
    // The signed bytes end with the archive, in front of a certificate
    // table and its padding.
    size = static_cast<uint64_t>(archiveOffset) + header.archiveSize;
    if (size > layout.fileSize) {
        KOsFileClose(file);
        KErrSetCode(kDamaged);
        return 0;
    }
    if (signature.start + SIGN_FILE_SIZE > size || key.start + key.size > size ||
        (digest.size && digest.start + digest.size > size)) {
        KOsFileClose(file);
        KErrSetCode(kDamaged);
        return 0;
    }
    if (!ReadAt(file, key.start, publicKey, key.size) || !ReadAt(file, signature.start, record, 8)) {
        KOsFileClose(file);
        return 0;
    }
    // The version decides where the signed bytes start; a package whose
    // setup program names its key must cover that program too.
    uint32_t version = Load32(record);
    if ((version != SIGN_VERSION_ARCHIVE && version != SIGN_VERSION_FILE) || Load32(record + 4) != 0 ||
        (expectedKey && (version != SIGN_VERSION_FILE || memcmp(publicKey, expectedKey, key.size) != 0))) {
        KOsFileClose(file);
        KErrSetCode(kDamaged);
        return 0;
    }
    uint64_t from = version == SIGN_VERSION_FILE ? 0 : archiveOffset;
    bool unsupported = false;
    SignVerifier* verifier = SignVerifyBegin(publicKey, key.size, &unsupported);
    if (!verifier) {
        // Where signatures cannot be checked, a signed package is refused.
        KOsFileClose(file);
        KErrSetCode(unsupported ? 50 : kDamaged);
        return 0;
    }
    SignedBytes bytes = {file, &layout, version, from, size};
    bool ok = FeedSignedBytes(bytes, signature, digest, record, verifier, progress, context);
    KOsFileClose(file);
    bool verified = SignVerifyEnd(verifier, record + 8, key.size - 20);
    if (!ok) return 0;
    if (!verified) {
        KErrSetCode(kDamaged);
        return 0;
    }
    return 1;
}

int SignPackageKey(HKARCHIVE archive, uint8_t* key, uint32_t* size) {
    char path[1024];
    if (!KFileNameOf(archive, path, sizeof path)) return -1;
    KOSFILE file = KOsFileOpen(path, KOS_FILE_READ, KOS_OPEN_EXISTING, 0);
    if (file == KOS_INVALID_FILE) return -1;
    KPELAYOUT layout;
    uint64_t at = 0;
    uint32_t length = 0;
    uint8_t head[12];
    int result = 0, found = 0;
    if (!KPeLayout(file, &layout) || (found = KPeFindResource(file, layout, 10, SIGN_KEY_RESOURCE, 0, &at, &length,
                                                              nullptr)) < 0) {
        result = -1;
    } else if (found == 0) {
        result = 0;  // no reserve at all: a program that carries no key
    } else if (length < sizeof head || !ReadAt(file, at, head, sizeof head)) {
        result = -1;
    } else if (memcmp(head, kKeyMagic, 8) != 0) {
        result = 0;  // the unstamped reserve
    } else {
        uint32_t n = Load32(head + 8);
        result = n > 20 && n <= SIGN_MAX_PUBLIC_KEY && n <= length - sizeof head && ReadAt(file, at + 12, key, n) &&
                         key[0] == 6 && key[1] == 2 && memcmp(key + 8, "RSA1", 4) == 0
                     ? 1
                     : -1;
        if (result == 1) *size = n;
    }
    KOsFileClose(file);
    if (result < 0) KErrSetCode(kDamaged);
    return result;
}
