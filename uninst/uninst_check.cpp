// The data file's check (uninst_check.h).
#include "uninst/uninst_check.h"

#include "uninst/uninst_hmac.h"

// Decides whether a data file's bytes may be used, by comparing their SHA-256 with the check
// stored for the file. UninstReadChecked decodes first and compares second, and hands out records
// only when both succeed.
const char uninstCheckKey[] = "Software\\KVOE Uninstall Data";

std::string UninstCheckOf(const void* data, size_t size) {
    uint8_t digest[SHA256_SIZE];
    Sha256Of(data, size, digest);
    return MacToHex(digest, sizeof digest);
}

int UninstCheckCompare(const void* data, size_t size, const std::string* stored) {
    if (!stored) return UNINST_E_UNCHECKED;
    // Comparing bytes instead of text lets a check in upper-case hex match too.
    std::string want;
    // A value that is no check at all is a check that does not match.
    if (!MacFromHex(*stored, &want) || want.size() != SHA256_SIZE) return UNINST_E_CHECK;
    uint8_t digest[SHA256_SIZE];
    Sha256Of(data, size, digest);
    return MacEqual(digest, reinterpret_cast<const uint8_t*>(want.data()), SHA256_SIZE) ? UNINST_END
                                                                                        : UNINST_E_CHECK;
}

int UninstReadChecked(const unsigned char* data, size_t size, const std::string* stored,
                      std::vector<UninstRecord>* records, uint32_t* errorOffset) {
    std::vector<UninstRecord> decoded;
    int r = UninstDecodeAll(data, size, &decoded, errorOffset);
    if (r == UNINST_END) {
        r = UninstCheckCompare(data, size, stored);
        // A failed check concerns the whole content, not one record, so the offset is 0.
        if (r != UNINST_END && errorOffset) *errorOffset = 0;
    }
    if (r != UNINST_END) decoded.clear();
    // On failure this empties the caller's list as well.
    records->swap(decoded);
    return r;
}
