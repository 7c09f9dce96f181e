// Fuzz target: a mutated setup package (a stub with an archive behind it,
// with the package digest, a signature and its public key) gets the checks
// the setup makes at start-up: the digest and the signature. Neither may
// crash or read outside the file, and a signature that verifies must stop
// verifying when one byte of what it covers changes.
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>

#include "kelda/core/kdigest.h"
#include "kelda/core/kerr.h"
#include "kelda/core/kfile.h"
#include "kelda/core/os.h"
#include "kelda/core/sign.h"
#include "kelda/core/zaf_format.h"

namespace {
struct Unwind {};

bool Unwinding(uint32_t, const char*, int, const char*, bool, uint32_t, const char*, const char*) { throw Unwind{}; }

std::string g_path;

void WriteInput(const uint8_t* data, size_t size) {
    KOSFILE f = KOsFileOpen(g_path.c_str(), KOS_FILE_READWRITE, KOS_CREATE_ALWAYS, 0);
    if (f == KOS_INVALID_FILE) return;
    uint32_t done = 0;
    if (size) KOsFileWrite(f, data, static_cast<uint32_t>(size), &done);
    KOsFileClose(f);
}

// Both checks of the file as it is: the signature's answer.
int Check(int* digest) {
    HKARCHIVE a = nullptr;
    *digest = -2;
    if (!KFileArchiveOpen(g_path.c_str(), 0, &a)) return -2;
    int signature = -2;
    try {
        *digest = KDigestCheck(a, nullptr, nullptr);
        signature = SignCheckArchive(a, nullptr, nullptr);
    } catch (const Unwind&) {
    }
    KFileArchiveClose(a);
    return signature;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    if (g_path.empty()) {
        g_path = "/tmp/kvoe_fuzz_package_" + std::to_string(getpid()) + ".exe";
        KErrSetReportHandler(Unwinding);
    }
    WriteInput(data, size);
    int digest = 0;
    int signature = Check(&digest);
    if (signature == 1) {
        // One byte of the signed area (the archive, past the signature's
        // and the digest's bytes) changed: it must no longer verify.
        HKARCHIVE a = nullptr;
        ZAFHEADER header;
        uint32_t offset = 0;
        ZAFBLOCKENTRY sig = {}, dig = {};
        bool opened = KFileArchiveOpen(g_path.c_str(), 0, &a);
        if (opened) {
            KFileArchiveHeader(a, &offset, &header);
            KFileBlockEntry(a, SIGN_FILE_NAME, &sig);
            bool hasDigest = KFileBlockEntry(a, KDIGEST_NAME, &dig);
            KFileArchiveClose(a);
            // (in the archive: a certificate table behind it is not signed here)
            uint64_t end = static_cast<uint64_t>(offset) + header.archiveSize;
            size_t at = static_cast<size_t>(offset + (end - offset) / 2);
            auto inside = [&](uint64_t start, uint32_t n) { return at >= start && at < start + n; };
            if (at < size && !inside(static_cast<uint64_t>(offset) + sig.offset, SIGN_FILE_SIZE) &&
                !(hasDigest && inside(static_cast<uint64_t>(offset) + dig.offset, KDIGEST_SIZE))) {
                std::string changed(reinterpret_cast<const char*>(data), size);
                changed[at] = static_cast<char>(changed[at] ^ 0x01);
                WriteInput(reinterpret_cast<const uint8_t*>(changed.data()), size);
                int after = 0;
                if (Check(&after) == 1) __builtin_trap();
            }
        }
    }
    KOsFileDelete(g_path.c_str());
    return 0;
}
