// Compression benchmark: DCL implode and explode (each dictionary size, both
// literal modes), Huffman, ADPCM and KCompPack/KCompUnpack over three
// corpora, with zlib's deflate (level 6) and raw inflate and libdeflate's
// decompressor on the same data as the reference. Run from the project root
// after `./kvoe build`:
//
//   cmake --build build/host --target kcomp_bench && build/host/bench/kcomp_bench
//   build/host/bench/kcomp_bench --decoders     (explode against inflate only)
//   build/host/bench/kcomp_bench --once CORPUS  (each decoder once, for callgrind)
//
// The corpus is fixed by Debian 12's packages that ./kvoe deps installs, so
// that figures of different days compare: text = the headers of
// /usr/include/c++/12/bits (libstdc++-12-dev), binaries = Wine's
// user32.dll and comctl32.dll (libwine:i386, Windows programs built by
// MinGW like ours), sound = 20 s of 16-bit mono sound generated here. The
// sizes and CRC-32s are printed so that a changed corpus shows.
// Streams are coded whole; "per sector" rows code 4096-byte pieces
// separately, as archives do.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "kelda/core/adpcm.h"
#include "kelda/core/huffman.h"
#include "kelda/kelda.h"

#ifdef KVOE_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef KVOE_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

typedef std::vector<uint8_t> Bytes;
constexpr uint32_t SECTOR = 4096;

void collect(const std::string& dir, bool (*want)(const std::string&), std::vector<std::string>* out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || name == "CMakeFiles" || name == ".git") continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            collect(path, want, out);
        } else if (want(name)) {
            out->push_back(path);
        }
    }
    closedir(d);
}

bool endsWith(const std::string& s, const char* tail) {
    size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}
bool isHeader(const std::string& n) { return endsWith(n, ".h") || endsWith(n, ".tcc"); }

Bytes readAll(const std::vector<std::string>& files) {
    Bytes all;
    for (const std::string& f : files) {
        FILE* fp = fopen(f.c_str(), "rb");
        if (!fp) continue;
        uint8_t buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, fp)) > 0) all.insert(all.end(), buf, buf + n);
        fclose(fp);
    }
    return all;
}

Bytes makeSound(size_t seconds) {
    Bytes out;
    uint32_t seed = 99;
    const int rate = 22050;
    for (size_t i = 0; i < seconds * rate; i++) {
        double t = static_cast<double>(i) / rate;
        seed = seed * 1103515245 + 12345;
        double noise = (static_cast<int>((seed >> 16) & 0x7FFF) - 16384) / 16384.0;
        double env = 0.5 + 0.5 * sin(2 * 3.14159265 * 0.3 * t);
        double v = env * (8000 * sin(2 * 3.14159265 * 220 * t) + 4000 * sin(2 * 3.14159265 * 331 * t)) +
                   600 * noise;
        int s = static_cast<int>(v);
        out.push_back(static_cast<uint8_t>(s));
        out.push_back(static_cast<uint8_t>(s >> 8));
    }
    return out;
}

// Best time of a few runs of f, each repeated until it took 0.2 s.
template <class F>
double seconds(F f) {
    double best = 1e9;
    for (int round = 0; round < 3; round++) {
        int reps = 0;
        auto t0 = std::chrono::steady_clock::now();
        double elapsed;
        do {
            f();
            reps++;
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        } while (elapsed < 0.2);
        if (elapsed / reps < best) best = elapsed / reps;
    }
    return best;
}

uint8_t implodeWork[DCL_IMPLODE_WORK_SIZE];
uint8_t explodeWork[DCL_EXPLODE_WORK_SIZE];

uint32_t implodeInto(Bytes& out, const uint8_t* in, uint32_t size, uint32_t mode, uint32_t dict) {
    DclBuffers b{in, size, 0, out.data(), static_cast<uint32_t>(out.size()), 0, false};
    DclImplode(DclReadBuffer, DclWriteBuffer, implodeWork, &b, mode, dict);
    return b.outPos;
}
uint32_t explodeInto(Bytes& out, const uint8_t* in, uint32_t size) {
    DclBuffers b{in, size, 0, out.data(), static_cast<uint32_t>(out.size()), 0, false};
    DclExplode(DclReadBuffer, DclWriteBuffer, explodeWork, &b);
    return b.outPos;
}

#ifdef KVOE_HAVE_ZLIB
// Raw deflate streams (no zlib header, no checksum), level 6.
void rawDeflate(const Bytes& in, Bytes* out) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    out->resize(deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    deflate(&z, Z_FINISH);
    out->resize(z.total_out);
    deflateEnd(&z);
}

// Raw inflate of a whole stream into `out` (sized by the caller); one
// inflate state for the whole run, reset per stream.
size_t rawInflate(const Bytes& in, Bytes* out) {
    static z_stream z;
    static bool ready = false;
    if (!ready) {
        inflateInit2(&z, -15);
        ready = true;
    } else {
        inflateReset(&z);
    }
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    return inflate(&z, Z_FINISH) == Z_STREAM_END ? z.total_out : 0;
}
#endif

#ifdef KVOE_HAVE_LIBDEFLATE
size_t libdeflateInflate(const Bytes& in, Bytes* out, size_t expected) {
    static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t got = 0;
    if (libdeflate_deflate_decompress(d, in.data(), in.size(), out->data(), expected, &got) != LIBDEFLATE_SUCCESS)
        return 0;
    return got;
}
#endif

void row(const char* what, double inputBytes, double secs, size_t outBytes, double original) {
    printf("  %-36s %8.1f MB/s  %10zu bytes  %5.1f%%\n", what, inputBytes / secs / 1e6, outBytes,
           100.0 * outBytes / original);
}

void benchCorpus(const char* name, const Bytes& data, bool text, bool sound) {
    const uint32_t n = static_cast<uint32_t>(data.size());
    printf("\n%s: %u bytes\n", name, n);
    Bytes packed(2 * n + 1024), back(n + 1024);

    // DCL streams.
    uint32_t ref4096 = 0;
    for (uint32_t mode : {DCL_BINARY, DCL_ASCII}) {
        for (uint32_t dict : {1024u, 2048u, 4096u}) {
            uint32_t size = 0;
            double t = seconds([&] { size = implodeInto(packed, data.data(), n, mode, dict); });
            char what[64];
            snprintf(what, sizeof what, "implode %s %u", mode == DCL_BINARY ? "binary" : "ascii", dict);
            row(what, n, t, size, n);
            if (dict == 4096 && (mode == DCL_ASCII) == text) {
                ref4096 = size;
                uint32_t got = 0;
                double te = seconds([&] { got = explodeInto(back, packed.data(), size); });
                if (got != n || memcmp(back.data(), data.data(), n) != 0) printf("  EXPLODE MISMATCH\n");
                snprintf(what, sizeof what, "explode (%s 4096)", mode == DCL_BINARY ? "binary" : "ascii");
                row(what, n, te, n, n);
            }
        }
    }
    (void)ref4096;

#ifdef KVOE_HAVE_ZLIB
    {
        uLongf size = compressBound(n);
        Bytes z(size);
        double t = seconds([&] {
            size = compressBound(n);
            compress2(z.data(), &size, data.data(), n, 6);
        });
        row("zlib deflate 6", n, t, size, n);
        Bytes raw;
        rawDeflate(data, &raw);
        double ti = seconds([&] { rawInflate(raw, &back); });
        row("zlib raw inflate (of deflate 6)", n, ti, n, n);
        // Per sector, as the archive compresses.
        size_t total = 0;
        double ts = seconds([&] {
            total = 0;
            for (uint32_t at = 0; at < n; at += SECTOR) {
                uint32_t len = n - at < SECTOR ? n - at : SECTOR;
                uLongf s = compressBound(len);
                compress2(z.data(), &s, data.data() + at, len, 6);
                total += s < len ? s : len;
            }
        });
        row("zlib deflate 6 per sector", n, ts, total, n);
    }
#endif

    // Per-sector KCOMP methods.
    auto perSector = [&](const char* what, uint32_t methods, uint32_t type) {
        size_t total = 0;
        std::vector<Bytes> sectors;
        double t = seconds([&] {
            total = 0;
            sectors.clear();
            for (uint32_t at = 0; at < n; at += SECTOR) {
                uint32_t len = n - at < SECTOR ? n - at : SECTOR;
                Bytes s(len + 1);
                uint32_t size = len;
                KCompPack(s.data(), &size, data.data() + at, len, methods, type, 0);
                s.resize(size);
                total += size;
                sectors.push_back(s);
            }
        });
        row(what, n, t, total, n);
        bool same = true;
        double tu = seconds([&] {
            uint32_t at = 0;
            for (const Bytes& s : sectors) {
                uint32_t len = n - at < SECTOR ? n - at : SECTOR;
                uint32_t size = len;
                if (!KCompUnpack(back.data() + at, &size, s.data(), static_cast<uint32_t>(s.size()))) same = false;
                at += len;
            }
        });
        if (!(methods & 0xC0) && memcmp(back.data(), data.data(), n) != 0) same = false;
        std::string u = std::string(what) + " unpack";
        row(u.c_str(), n, tu, n, n);
        if (!same) printf("  UNPACK MISMATCH\n");
    };
    const uint32_t type = text ? 2 : sound ? 0 : 1;
    perSector("KCompPack 0x08 per sector", KCOMP_IMPLODE, type);
    perSector("KCompPack 0x01|0x08 per sector", KCOMP_HUFFMAN | KCOMP_IMPLODE, type);

    // Huffman alone, per sector.
    {
        size_t total = 0;
        std::vector<Bytes> coded;
        double t = seconds([&] {
            total = 0;
            coded.clear();
            for (uint32_t at = 0; at < n; at += SECTOR) {
                uint32_t len = n - at < SECTOR ? n - at : SECTOR;
                Bytes c(2 * len + 64);
                uint32_t size;
                HuffmanEncode(c.data(), static_cast<uint32_t>(c.size()), &size, data.data() + at, len, type);
                c.resize(size);
                total += size;
                coded.push_back(c);
            }
        });
        char what[64];
        snprintf(what, sizeof what, "Huffman table %u pack", type);
        row(what, n, t, total, n);
        double tu = seconds([&] {
            uint32_t at = 0;
            for (const Bytes& c : coded) {
                uint32_t len = n - at < SECTOR ? n - at : SECTOR, size;
                HuffmanDecode(back.data() + at, len, &size, c.data(), static_cast<uint32_t>(c.size()));
                at += len;
            }
        });
        snprintf(what, sizeof what, "Huffman table %u unpack", type);
        row(what, n, tu, n, n);
        snprintf(what, sizeof what, "Huffman table 0 (adaptive) pack");
        double ta = seconds([&] {
            total = 0;
            for (uint32_t at = 0; at < n; at += SECTOR) {
                uint32_t len = n - at < SECTOR ? n - at : SECTOR, size;
                Bytes c(2 * len + 64);
                HuffmanEncode(c.data(), static_cast<uint32_t>(c.size()), &size, data.data() + at, len, 0);
                total += size;
            }
        });
        row(what, n, ta, total, n);
    }

    if (sound) {
        for (uint32_t methods : {uint32_t(KCOMP_ADPCM_MONO), uint32_t(KCOMP_ADPCM_MONO | KCOMP_HUFFMAN)}) {
            for (uint32_t level : {1u, 0u, 3u}) {
                char what[64];
                snprintf(what, sizeof what, "KCompPack 0x%02X level %u per sector", methods, level);
                size_t total = 0;
                std::vector<Bytes> sectors;
                double t = seconds([&] {
                    total = 0;
                    sectors.clear();
                    for (uint32_t at = 0; at < n; at += SECTOR) {
                        uint32_t len = n - at < SECTOR ? n - at : SECTOR;
                        Bytes s(len + 1);
                        uint32_t size = len;
                        KCompPack(s.data(), &size, data.data() + at, len, methods, 0, level);
                        s.resize(size);
                        total += size;
                        sectors.push_back(s);
                    }
                });
                row(what, n, t, total, n);
                double tu = seconds([&] {
                    uint32_t at = 0;
                    for (const Bytes& s : sectors) {
                        uint32_t len = n - at < SECTOR ? n - at : SECTOR, size = len;
                        KCompUnpack(back.data() + at, &size, s.data(), static_cast<uint32_t>(s.size()));
                        at += len;
                    }
                });
                double signal = 0, noise = 0;
                for (uint32_t i = 0; i + 1 < n; i += 2) {
                    int a = static_cast<int16_t>(data[i] | data[i + 1] << 8);
                    int b = static_cast<int16_t>(back[i] | back[i + 1] << 8);
                    signal += static_cast<double>(a) * a;
                    noise += static_cast<double>(a - b) * (a - b);
                }
                snprintf(what, sizeof what, "  unpack (SNR %.1f dB)", 10 * log10(signal / (noise + 1e-9)));
                row(what, n, tu, n, n);
            }
        }
    }
}

uint32_t crc32Of(const Bytes& b) {
    uint32_t c = 0xFFFFFFFF;
    for (uint8_t x : b) {
        c ^= x;
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
    }
    return ~c;
}

struct Corpus {
    const char* name;
    Bytes data;
    uint32_t mode;  // literal mode of its DCL stream
};

// Explode against raw inflate and libdeflate on the same data, each corpus
// coded as one stream (implode with a 4096-byte dictionary, deflate level 6).
// Rounds interleave the three decoders so that a change of load hits all of
// them; each round times each decoder over at least 0.1 s. Reported: the
// median of the rounds' speeds and of the rounds' ratios, and the range of
// the ratios.
void compareDecoders(const Corpus& c, int rounds) {
    const Bytes& data = c.data;
    const uint32_t n = static_cast<uint32_t>(data.size());
    Bytes packed(2 * n + 1024), back(n + 1024);
    uint32_t size = implodeInto(packed, data.data(), n, c.mode, 4096);
    packed.resize(size);
    printf("\n%s: %u bytes, crc32 %08x; implode %s 4096: %u bytes\n", c.name, n, crc32Of(data),
           c.mode == DCL_ASCII ? "ascii" : "binary", size);
    if (explodeInto(back, packed.data(), size) != n || memcmp(back.data(), data.data(), n) != 0) printf("  EXPLODE MISMATCH\n");
    auto timed = [](auto f) {
        int reps = 0;
        auto t0 = std::chrono::steady_clock::now();
        double elapsed;
        do {
            f();
            reps++;
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        } while (elapsed < 0.1);
        return elapsed / reps;
    };
    std::vector<double> ex, zi, ld, rz, rl;
#ifdef KVOE_HAVE_ZLIB
    Bytes raw;
    rawDeflate(data, &raw);
    printf("  deflate 6 raw: %zu bytes\n", raw.size());
    if (rawInflate(raw, &back) != n || memcmp(back.data(), data.data(), n) != 0) printf("  INFLATE MISMATCH\n");
#endif
    // The same data in 4096-byte sectors, each its own stream, as archives
    // store it (explode and raw inflate into the sector's place).
    std::vector<Bytes> dclSectors, rawSectors;
    for (uint32_t at = 0; at < n; at += SECTOR) {
        const uint32_t len = n - at < SECTOR ? n - at : SECTOR;
        Bytes s(2 * len + 64);
        s.resize(implodeInto(s, data.data() + at, len, c.mode, 4096));
        dclSectors.push_back(s);
#ifdef KVOE_HAVE_ZLIB
        Bytes piece(data.begin() + at, data.begin() + at + len), r;
        rawDeflate(piece, &r);
        rawSectors.push_back(r);
#endif
    }
    auto explodeSectors = [&] {
        uint32_t at = 0;
        for (const Bytes& s : dclSectors) {
            DclBuffers b{s.data(), static_cast<uint32_t>(s.size()), 0, back.data() + at, SECTOR, 0, false};
            DclExplode(DclReadBuffer, DclWriteBuffer, explodeWork, &b);
            at += b.outPos;
        }
        return at;
    };
#ifdef KVOE_HAVE_ZLIB
    auto inflateSectors = [&] {
        static z_stream z;
        static bool ready = false;
        if (!ready) inflateInit2(&z, -15);
        ready = true;
        uint32_t at = 0;
        for (const Bytes& s : rawSectors) {
            inflateReset(&z);
            z.next_in = const_cast<Bytef*>(s.data());
            z.avail_in = static_cast<uInt>(s.size());
            z.next_out = back.data() + at;
            z.avail_out = SECTOR;
            inflate(&z, Z_FINISH);
            at += SECTOR - z.avail_out;
        }
        return at;
    };
    if (inflateSectors() != n || memcmp(back.data(), data.data(), n) != 0) printf("  SECTOR INFLATE MISMATCH\n");
#endif
    if (explodeSectors() != n || memcmp(back.data(), data.data(), n) != 0) printf("  SECTOR EXPLODE MISMATCH\n");
    std::vector<double> exs, zis, rzs;
    for (int r = 0; r < rounds; r++) {
        double tes = timed(explodeSectors);
        exs.push_back(n / tes / 1e6);
#ifdef KVOE_HAVE_ZLIB
        double tzs = timed(inflateSectors);
        zis.push_back(n / tzs / 1e6);
        rzs.push_back(tzs / tes);
#endif
        double te = timed([&] { explodeInto(back, packed.data(), size); });
        ex.push_back(n / te / 1e6);
#ifdef KVOE_HAVE_ZLIB
        double tz = timed([&] { rawInflate(raw, &back); });
        zi.push_back(n / tz / 1e6);
        rz.push_back(tz / te);
#endif
#ifdef KVOE_HAVE_LIBDEFLATE
        double tl = timed([&] { libdeflateInflate(raw, &back, n); });
        ld.push_back(n / tl / 1e6);
        rl.push_back(tl / te);
#endif
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    auto range = [](const std::vector<double>& v, double* lo, double* hi) {
        *lo = v.empty() ? 0 : *std::min_element(v.begin(), v.end());
        *hi = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
    };
    double lo, hi;
    printf("  explode                 %8.1f MB/s\n", median(ex));
    range(rz, &lo, &hi);
    printf("  zlib raw inflate        %8.1f MB/s   explode/inflate %.2f (rounds %.2f-%.2f)\n", median(zi), median(rz), lo, hi);
    range(rl, &lo, &hi);
    printf("  libdeflate              %8.1f MB/s   explode/libdeflate %.2f (rounds %.2f-%.2f)\n", median(ld), median(rl), lo, hi);
    printf("  explode per sector      %8.1f MB/s\n", median(exs));
    range(rzs, &lo, &hi);
    printf("  raw inflate per sector  %8.1f MB/s   explode/inflate %.2f (rounds %.2f-%.2f)\n", median(zis), median(rzs), lo, hi);
}

// Each decoder once over one corpus, for instruction counts:
//   valgrind --tool=callgrind build/host/bench/kcomp_bench --once text
// then callgrind_annotate --inclusive=yes shows DclExplode, inflate and
// libdeflate_deflate_decompress side by side.
void decodeOnce(const Corpus& c) {
    const uint32_t n = static_cast<uint32_t>(c.data.size());
    Bytes packed(2 * n + 1024), back(n + 1024);
    uint32_t size = implodeInto(packed, c.data.data(), n, c.mode, 4096);
    bool ok = explodeInto(back, packed.data(), size) == n;
#ifdef KVOE_HAVE_ZLIB
    Bytes raw;
    rawDeflate(c.data, &raw);
    ok = ok && rawInflate(raw, &back) == n;
#endif
#ifdef KVOE_HAVE_LIBDEFLATE
    ok = ok && libdeflateInflate(raw, &back, n) == n;
#endif
    printf("%s: %u bytes, %s\n", c.name, n, ok ? "decoded" : "MISMATCH");
}

std::vector<std::string> sortedFiles(const std::string& dir, bool (*want)(const std::string&)) {
    std::vector<std::string> files;
    collect(dir, want, &files);
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    const char* libstdcxx = "/usr/include/c++/12/bits";
    const char* wine = "/usr/lib/i386-linux-gnu/wine/i386-windows/";
    std::vector<std::string> headers = sortedFiles(libstdcxx, isHeader);
    Bytes text = readAll(headers);
    Bytes binaries = readAll({std::string(wine) + "user32.dll", std::string(wine) + "comctl32.dll"});
    if (text.empty() || binaries.empty()) {
        fprintf(stderr, "kcomp_bench: corpus missing (%s, %s user32.dll comctl32.dll; ./kvoe deps)\n", libstdcxx, wine);
        return 1;
    }
    std::vector<Corpus> corpora = {
        {"text (libstdc++ 12 headers, bits/)", text, DCL_ASCII},
        {"binaries (Wine user32.dll, comctl32.dll)", binaries, DCL_BINARY},
        {"sound (16-bit mono, generated)", makeSound(20), DCL_BINARY},
    };
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--once") {
        std::string which = argc > 2 ? argv[2] : "text";
        for (const Corpus& c : corpora)
            if (strncmp(c.name, which.c_str(), which.size()) == 0) decodeOnce(c);
        return 0;
    }
    printf("kcomp_bench: %zu header files\n", headers.size());
#ifndef KVOE_HAVE_ZLIB
    printf("(built without zlib: no reference figures)\n");
#endif
#ifndef KVOE_HAVE_LIBDEFLATE
    printf("(built without libdeflate: no second reference)\n");
#endif
    printf("\nExplode against raw inflate and libdeflate, whole streams, 9 interleaved rounds\n");
    for (const Corpus& c : corpora) compareDecoders(c, 9);
    if (mode == "--decoders") return 0;
    benchCorpus(corpora[0].name, corpora[0].data, true, false);
    benchCorpus(corpora[1].name, corpora[1].data, false, false);
    benchCorpus(corpora[2].name, corpora[2].data, false, true);
    return 0;
}
