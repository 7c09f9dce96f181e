// LZMA decoding speed: KLZMA against liblzma on the same streams. Every file
// named on standard input (one path a line; bench/lzma_bench.sh gives the
// corpus) is encoded as the zaf tool does (tools/zaf/zaf_lzma.cpp: preset
// 9e, dictionary the file's size rounded up to a power of two), then all
// streams are decoded by both decoders in alternating rounds; the best and
// the median round of each are reported with their ratio.
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "kelda/core/klzma.h"
#include "tools/zaf/zaf_lzma.h"

namespace {
typedef std::vector<uint8_t> Bytes;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool TheirDecode(const Bytes& in, uint8_t* out, size_t size) {
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) return false;
    s.next_in = in.data();
    s.avail_in = in.size();
    s.next_out = out;
    s.avail_out = size;
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    bool ok = (r == LZMA_STREAM_END || r == LZMA_OK) && s.total_out == size;
    lzma_end(&s);
    return ok;
}
}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    std::vector<Bytes> streams, originals;
    uint64_t total = 0, stored = 0;
    std::string path;
    while (std::getline(std::cin, path)) {
        std::ifstream f(path, std::ios::binary);
        Bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (data.size() < 4) continue;
        Bytes s = ZafLzmaStream(data.data(), static_cast<uint32_t>(data.size()));
        if (s.empty() || s.size() >= data.size()) continue;  // stored in a package: not decoded
        total += data.size();
        stored += s.size();
        streams.push_back(std::move(s));
        originals.push_back(std::move(data));
    }
    if (streams.empty()) {
        fprintf(stderr, "lzma_bench: no compressible files on standard input\n");
        return 1;
    }
    size_t largest = 0;
    for (const Bytes& o : originals) largest = std::max(largest, o.size());
    Bytes out(largest);
    // Both decoders must produce the files before they are timed.
    for (size_t i = 0; i < streams.size(); ++i) {
        uint32_t n = static_cast<uint32_t>(out.size());
        if (KLzmaDecodeBuffer(streams[i].data(), static_cast<uint32_t>(streams[i].size()), out.data(), &n) != KLZMA_OK ||
            n != originals[i].size() || memcmp(out.data(), originals[i].data(), n) != 0 ||
            !TheirDecode(streams[i], out.data(), originals[i].size()) ||
            memcmp(out.data(), originals[i].data(), n) != 0) {
            fprintf(stderr, "lzma_bench: stream %zu does not decode\n", i);
            return 1;
        }
    }
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        double t0 = Now();
        for (size_t i = 0; i < streams.size(); ++i) {
            uint32_t n = static_cast<uint32_t>(originals[i].size());
            KLzmaDecodeBuffer(streams[i].data(), static_cast<uint32_t>(streams[i].size()), out.data(), &n);
        }
        double t1 = Now();
        for (size_t i = 0; i < streams.size(); ++i) TheirDecode(streams[i], out.data(), originals[i].size());
        double t2 = Now();
        ours.push_back(t1 - t0);
        theirs.push_back(t2 - t1);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    double mib = total / 1048576.0;
    printf("%zu streams, %.1f MiB decoded (%.1f MiB stored), %d rounds\n", streams.size(), mib, stored / 1048576.0,
           rounds);
    printf("KLZMA   best %.3f s (%.1f MiB/s), median %.3f s\n", ours[0], mib / ours[0], ours[rounds / 2]);
    printf("liblzma best %.3f s (%.1f MiB/s), median %.3f s\n", theirs[0], mib / theirs[0], theirs[rounds / 2]);
    printf("speed KLZMA / liblzma: best %.2f, median %.2f\n", theirs[0] / ours[0], theirs[rounds / 2] / ours[rounds / 2]);
    return 0;
}
