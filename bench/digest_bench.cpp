// The package digest: CRC-32 over memory, and the start-up check of a
// 200 MiB package file (KDigestCheck, the file read in 1 MiB pieces), in
// CPU seconds and wall seconds, best of five runs; then the same package
// signed (Nettle): the signature check (SignCheckArchive, MD5 and one RSA
// verification) and both checks as the setup makes them.
//   digest_bench [WORK_DIR]
#include <sys/resource.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelda/core/kdigest.h"
#include "kelda/core/kfile.h"
#include "kelda/core/kmem.h"
#include "kelda/core/sign.h"
#include "kelda/core/zafapi.h"

namespace {
double Cpu() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double Wall() {
    timeval t;
    gettimeofday(&t, nullptr);
    return t.tv_sec + t.tv_usec / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
    KMemInit();
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    const uint32_t kSize = 200u << 20;
    std::vector<uint8_t> data(kSize);
    uint32_t x = 12345;
    for (uint8_t& b : data) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);

    double best = 1e9;
    uint32_t crc = 0;
    for (int run = 0; run < 5; ++run) {
        double t = Cpu();
        crc = KDigestCrc(0, data.data(), data.size());
        double d = Cpu() - t;
        if (d < best) best = d;
    }
    printf("CRC-32 of 200 MiB in memory: %.3f s CPU (%.0f MiB/s), crc %08X\n", best, 200 / best, crc);

    // A 200 MiB package: one stored file and the digest record.
    std::string path = dir + "/digest_bench.zaf";
    HZAFAPI h = ZafApiBegin(path.c_str(), ZAFAPI_CREATE, 16);
    static const uint8_t zeros[KDIGEST_SIZE] = {};
    if (h == ZAFAPI_FAILED || !h || !ZafApiPut(h, "payload.bin", 0, data.data(), kSize) ||
        !ZafApiPut(h, KDIGEST_NAME, 0, zeros, sizeof zeros) || !ZafApiFinish(h, nullptr) ||
        !KDigestWrite(path.c_str())) {
        fprintf(stderr, "digest_bench: %s cannot be made\n", path.c_str());
        return 1;
    }
    HKARCHIVE archive = nullptr;
    if (!KFileArchiveOpen(path.c_str(), 0, &archive)) return 1;
    double bestCpu = 1e9, bestWall = 1e9;
    for (int run = 0; run < 5; ++run) {
        double c = Cpu(), w = Wall();
        int result = KDigestCheck(archive, nullptr, nullptr);
        c = Cpu() - c;
        w = Wall() - w;
        if (result != 1) {
            fprintf(stderr, "digest_bench: the check failed\n");
            return 1;
        }
        if (c < bestCpu) bestCpu = c;
        if (w < bestWall) bestWall = w;
    }
    KFileArchiveClose(archive);
    remove(path.c_str());
    printf("start-up check of a 200 MiB package: %.3f s CPU, %.3f s wall (warm page cache)\n", bestCpu, bestWall);

    // The same package signed, with the public key for the check.
    std::string key = dir + "/digest_bench.key";
    remove(key.c_str());
    std::vector<uint8_t> blob(400);
    uint8_t pub[100];
    uint32_t pubSize = 0;
    if (SignNewKeyFile(key.c_str(), 512)) {
        FILE* f = fopen(key.c_str(), "rb");
        size_t n = f ? fread(blob.data(), 1, blob.size(), f) : 0;
        if (f) fclose(f);
        pubSize = SignPublicKeyOf(blob.data(), static_cast<uint32_t>(n), pub, sizeof pub);
    }
    h = pubSize ? ZafApiBegin(path.c_str(), ZAFAPI_CREATE, 16) : nullptr;
    if (!pubSize || h == ZAFAPI_FAILED || !h || !ZafApiPut(h, "payload.bin", 0, data.data(), kSize) ||
        !ZafApiPut(h, KDIGEST_NAME, 0, zeros, sizeof zeros) || !ZafApiPut(h, SIGN_PUBLIC_KEY_NAME, 0, pub, pubSize) ||
        !ZafApiFinish(h, key.c_str()) || !KDigestWrite(path.c_str()) ||
        !KFileArchiveOpen(path.c_str(), 0, &archive)) {
        fprintf(stderr, "digest_bench: the signed package cannot be made\n");
        return 1;
    }
    double signCpu = 1e9, signWall = 1e9, bothCpu = 1e9;
    for (int run = 0; run < 5; ++run) {
        double c = Cpu(), w = Wall();
        int result = SignCheckArchive(archive, nullptr, nullptr);
        c = Cpu() - c;
        w = Wall() - w;
        double b = Cpu();
        int digest = KDigestCheck(archive, nullptr, nullptr);
        int again = SignCheckArchive(archive, nullptr, nullptr);
        b = Cpu() - b;
        if (result != 1 || digest != 1 || again != 1) {
            fprintf(stderr, "digest_bench: the signed package's checks failed\n");
            return 1;
        }
        if (c < signCpu) signCpu = c;
        if (w < signWall) signWall = w;
        if (b < bothCpu) bothCpu = b;
    }
    KFileArchiveClose(archive);
    remove(path.c_str());
    remove(key.c_str());
    printf("signature check of a 200 MiB package: %.3f s CPU, %.3f s wall\n", signCpu, signWall);
    printf("digest and signature of a 200 MiB package: %.3f s CPU\n", bothCpu);
    return 0;
}
