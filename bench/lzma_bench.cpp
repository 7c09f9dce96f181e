// LZMA decoding speed: KLZMA against liblzma on the same streams. Every file
// named on standard input (one path a line; bench/lzma_bench.sh gives the
// corpus) is encoded as the zaf tool does (tools/zaf/zaf_lzma.cpp: preset
// 9e, dictionary the file's size rounded up to a power of two), then all
// streams are decoded by both decoders in alternating rounds; the best and
// the median round of each are reported with their ratio.
//
//   lzma_bench [ROUNDS [preset]]
//
// With "preset", the files' preset dictionary is chosen as zaf create
// chooses it (ZafLzmaChoosePreset over the files in the order given) and
// each file is encoded from it where that is shorter (as the zaf tool does,
// lc/lp/pb 3/0/2); liblzma then decodes those with its raw decoder and the
// preset, KLZMA with KLzmaDecodeBufferPreset; both copy the preset into
// their window for each stream. A third timing runs KLZMA as the archive
// reader does, in one window behind the preset without that copy.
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

bool TheirDecode(const Bytes& in, uint8_t* out, size_t size, const Bytes* preset) {
    lzma_stream s = LZMA_STREAM_INIT;
    if (preset) {
        lzma_options_lzma o;
        lzma_lzma_preset(&o, 6);
        memcpy(&o.dict_size, &in[1], 4);
        o.lc = in[0] % 9;
        o.lp = in[0] / 9 % 5;
        o.pb = in[0] / 45;
        o.preset_dict = preset->data();
        o.preset_dict_size = static_cast<uint32_t>(preset->size());
        lzma_filter f[2] = {{LZMA_FILTER_LZMA1, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_raw_decoder(&s, f) != LZMA_OK) return false;
        s.next_in = in.data() + 13;
        s.avail_in = in.size() - 13;
    } else {
        if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) return false;
        s.next_in = in.data();
        s.avail_in = in.size();
    }
    s.next_out = out;
    s.avail_out = size;
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    bool ok = (r == LZMA_STREAM_END || r == LZMA_OK) && s.total_out == size;
    lzma_end(&s);
    return ok;
}
struct Memory {
    const uint8_t* at;
    uint32_t left;
};
bool ReadMemory(void* param, uint8_t* buffer, uint32_t capacity, uint32_t* got) {
    Memory* m = static_cast<Memory*>(param);
    uint32_t n = m->left < capacity ? m->left : capacity;
    memcpy(buffer, m->at, n);
    m->at += n;
    m->left -= n;
    *got = n;
    return true;
}

// KLZMA as the archive reader runs it: preset streams in one window behind
// the preset (no copy per stream), the others as KLzmaDecodeBuffer does.
bool WindowDecode(const Bytes& in, Bytes* window, uint32_t presetSize, bool fromPreset, uint8_t* out, uint32_t size) {
    Memory m = {in.data(), static_cast<uint32_t>(in.size())};
    KLZMADEC* d = nullptr;
    uint64_t declared = 0;
    uint32_t r = fromPreset ? KLzmaBeginInWindow(ReadMemory, &m, window->data(), static_cast<uint32_t>(window->size()),
                                                 window->data(), presetSize, &d, &declared)
                            : KLzmaBegin(ReadMemory, &m, &d, &declared);
    uint32_t got = 0;
    if (r == KLZMA_OK) r = KLzmaRead(d, out, size, &got);
    KLzmaEnd(d);
    return r == KLZMA_OK && got == size;
}
}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    bool withPreset = argc > 2 && std::string(argv[2]) == "preset";
    std::vector<Bytes> files, streams, originals;
    std::vector<bool> fromPreset;
    uint64_t total = 0, stored = 0;
    std::string path;
    while (std::getline(std::cin, path)) {
        std::ifstream f(path, std::ios::binary);
        files.push_back(Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()));
    }
    Bytes preset;
    if (withPreset) {
        std::vector<const Bytes*> small;
        for (const Bytes& d : files) {
            if (d.size() <= (1u << 20)) small.push_back(&d);
        }
        preset = ZafLzmaChoosePreset(small);
    }
    size_t presetStreams = 0;
    for (Bytes& data : files) {
        if (data.size() < 4) continue;
        Bytes s = ZafLzmaStream(data.data(), static_cast<uint32_t>(data.size()));
        bool p = false;
        if (!preset.empty() && !s.empty() && data.size() + preset.size() <= (64u << 20)) {
            Bytes o = ZafLzmaStream(data.data(), static_cast<uint32_t>(data.size()), 3, 0, 2, &preset);
            if (!o.empty() && o.size() < s.size()) {
                s.swap(o);
                p = true;
            }
        }
        if (s.empty() || s.size() >= data.size()) continue;  // stored in a package: not decoded
        total += data.size();
        stored += s.size();
        presetStreams += p;
        streams.push_back(std::move(s));
        originals.push_back(std::move(data));
        fromPreset.push_back(p);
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
        const Bytes* p = fromPreset[i] ? &preset : nullptr;
        if (KLzmaDecodeBufferPreset(streams[i].data(), static_cast<uint32_t>(streams[i].size()), p ? p->data() : nullptr,
                                    p ? static_cast<uint32_t>(p->size()) : 0, out.data(), &n) != KLZMA_OK ||
            n != originals[i].size() || memcmp(out.data(), originals[i].data(), n) != 0 ||
            !TheirDecode(streams[i], out.data(), originals[i].size(), p) ||
            memcmp(out.data(), originals[i].data(), n) != 0) {
            fprintf(stderr, "lzma_bench: stream %zu does not decode\n", i);
            return 1;
        }
    }
    // The reader's window: the preset and 4 MiB behind it (kelda/core/kfile.cpp).
    Bytes window(preset.size() + (4u << 20));
    if (!preset.empty()) memcpy(window.data(), preset.data(), preset.size());
    std::vector<double> ours, theirs, windowed;
    for (int r = 0; r < rounds; ++r) {
        double t0 = Now();
        for (size_t i = 0; i < streams.size(); ++i) {
            uint32_t n = static_cast<uint32_t>(originals[i].size());
            const Bytes* p = fromPreset[i] ? &preset : nullptr;
            KLzmaDecodeBufferPreset(streams[i].data(), static_cast<uint32_t>(streams[i].size()), p ? p->data() : nullptr,
                                    p ? static_cast<uint32_t>(p->size()) : 0, out.data(), &n);
        }
        double t1 = Now();
        for (size_t i = 0; i < streams.size(); ++i)
            TheirDecode(streams[i], out.data(), originals[i].size(), fromPreset[i] ? &preset : nullptr);
        double t2 = Now();
        ours.push_back(t1 - t0);
        theirs.push_back(t2 - t1);
        if (withPreset) {
            for (size_t i = 0; i < streams.size(); ++i) {
                if (!WindowDecode(streams[i], &window, static_cast<uint32_t>(preset.size()), fromPreset[i], out.data(),
                                  static_cast<uint32_t>(originals[i].size()))) {
                    fprintf(stderr, "lzma_bench: stream %zu does not decode in the window\n", i);
                    return 1;
                }
            }
            windowed.push_back(Now() - t2);
        }
    }
    std::sort(windowed.begin(), windowed.end());
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    double mib = total / 1048576.0;
    printf("%zu streams, %.1f MiB decoded (%.1f MiB stored), %d rounds\n", streams.size(), mib, stored / 1048576.0,
           rounds);
    if (withPreset) printf("preset dictionary %zu bytes, %zu streams from it\n", preset.size(), presetStreams);
    printf("KLZMA   best %.3f s (%.1f MiB/s), median %.3f s\n", ours[0], mib / ours[0], ours[rounds / 2]);
    printf("liblzma best %.3f s (%.1f MiB/s), median %.3f s\n", theirs[0], mib / theirs[0], theirs[rounds / 2]);
    printf("speed KLZMA / liblzma: best %.2f, median %.2f\n", theirs[0] / ours[0], theirs[rounds / 2] / ours[rounds / 2]);
    if (withPreset) {
        printf("KLZMA in the reader's window: best %.3f s (%.1f MiB/s), median %.3f s; / liblzma: best %.2f, median %.2f\n",
               windowed[0], mib / windowed[0], windowed[rounds / 2], theirs[0] / windowed[0],
               theirs[rounds / 2] / windowed[rounds / 2]);
    }
    return 0;
}
