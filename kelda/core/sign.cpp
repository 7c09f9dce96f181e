// SIGN, the portable part: the public half of a key blob and the check of a
// signed archive (the file read piece by piece, the signed-over areas
// zeroed, the hash and the verification left to the platform).
#include "kelda/core/sign.h"

#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/kmem.h"
#include "kelda/core/sign_platform.h"
#include "kelda/core/zaf_format.h"

const char SIGN_FILE_NAME[] = "(signature)";
const char SIGN_PUBLIC_KEY_NAME[] = "(publickey)";

namespace {
const uint32_t kDamaged = 13;  // the system's "The data is invalid."
const uint32_t kChunk = 1u << 20;
// The signature's 64 bytes hold a signature of a key of up to 512 bits.
const uint32_t kMaxKeyBlob = 20 + (SIGN_FILE_SIZE - 8);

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
    Area signature, key, digest;
    if (!PlainFile(archive, SIGN_FILE_NAME, &signature.start, &signature.size)) return -1;
    if (!PlainFile(archive, SIGN_PUBLIC_KEY_NAME, &key.start, &key.size)) return -1;
    uint32_t digestSize = 0;
    bool hasDigest = PlainFile(archive, KDIGEST_NAME, &digest.start, &digestSize);
    if (hasDigest) digest.size = digestSize;
    if (signature.start == UINT64_MAX || key.start == UINT64_MAX || signature.size != SIGN_FILE_SIZE ||
        key.size <= 20 || key.size - 20 > SIGN_FILE_SIZE - 8 || (hasDigest && digest.start == UINT64_MAX)) {
        KErrSetCode(kDamaged);
        return 0;
    }
    ZAFHEADER header;
    uint32_t archiveOffset = 0;
    char path[1024];
    if (!KFileArchiveHeader(archive, &archiveOffset, &header) || !KFileNameOf(archive, path, sizeof path)) return 0;
    KOSFILE file = KOsFileOpen(path, KOS_FILE_READ, KOS_OPEN_EXISTING, KOS_FILE_SEQUENTIAL);
    if (file == KOS_INVALID_FILE) return 0;
    uint8_t publicKey[kMaxKeyBlob];
    uint64_t size = 0;
    if (!KOsFileSize(file, &size) || signature.start + SIGN_FILE_SIZE > size || key.start + key.size > size ||
        (digest.size && digest.start + digest.size > size)) {
        KOsFileClose(file);
        KErrSetCode(kDamaged);
        return 0;
    }
    if (!ReadAt(file, key.start, publicKey, key.size)) {
        KOsFileClose(file);
        return 0;
    }
    bool unsupported = false;
    SignVerifier* verifier = SignVerifyBegin(publicKey, key.size, &unsupported);
    if (!verifier) {
        KOsFileClose(file);
        if (unsupported) return -1;
        KErrSetCode(kDamaged);
        return 0;
    }
    uint8_t* buffer = static_cast<uint8_t*>(KMemAlloc(kChunk, "SIGN", __LINE__, 0));
    uint8_t record[SIGN_FILE_SIZE] = {};
    bool ok = KOsFileSeek(file, archiveOffset, KOS_SEEK_SET, nullptr);
    uint64_t done = archiveOffset;
    while (ok && done < size) {
        uint32_t want = size - done < kChunk ? static_cast<uint32_t>(size - done) : kChunk;
        uint32_t got = 0;
        ok = KOsFileRead(file, buffer, want, &got) && got == want;
        if (!ok) {
            if (KOsGetLastError() == 0) KErrSetCode(38);  // the file ended early
            break;
        }
        TakeOut(signature, buffer, done, got, record);
        TakeOut(digest, buffer, done, got, nullptr);
        ok = SignVerifyData(verifier, buffer, got);
        done += got;
        if (progress) progress(done - archiveOffset, size - archiveOffset, context);
    }
    KMemFree(buffer, "SIGN", __LINE__, 0);
    KOsFileClose(file);
    bool verified = SignVerifyEnd(verifier, record + 8, key.size - 20);
    if (!ok) return 0;
    if (!verified || Load32(record) != 0) {
        KErrSetCode(kDamaged);
        return 0;
    }
    return 1;
}
