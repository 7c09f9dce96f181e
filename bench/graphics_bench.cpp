// Graphics throughput: KBltBlit against memcpy and hand-written loops, the
// video module's doubling and smoothing programs, and region unions.
//   cmake --build build/host --target graphics_bench && build/host/bench/graphics_bench
//   build/host/bench/graphics_bench --xor-once [W H]   (S xor D ten times each, for callgrind)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "kelda/kelda.h"

using Clock = std::chrono::steady_clock;

// Best time in seconds of `reps` rounds of `iterations` calls.
template <class F>
static double Best(int reps, int iterations, F f) {
    double best = 1e30;
    for (int r = 0; r < reps; ++r) {
        auto t0 = Clock::now();
        for (int i = 0; i < iterations; ++i) f();
        double s = std::chrono::duration<double>(Clock::now() - t0).count() / iterations;
        if (s < best) best = s;
    }
    return best;
}

static uint32_t g_sink;
static void Consume(const std::vector<uint8_t>& v) { g_sink += v[v.size() / 3] + v[v.size() - 1]; }

// The hand-written S xor D over whole rows of 32-bit words.
__attribute__((noinline)) static void XorWordLoop(uint8_t* dst, const uint8_t* src, int w, int h) {
    for (int y = 0; y < h; ++y) {
        uint8_t* d = dst + y * w;
        const uint8_t* s = src + y * w;
        for (int x = 0; x < w; x += 4) {
            uint32_t a, b;
            memcpy(&a, d + x, 4);
            memcpy(&b, s + x, 4);
            a ^= b;
            memcpy(d + x, &a, 4);
        }
    }
}

// S xor D through KBltBlit against the word loop, interleaved: every round
// times both (the order alternating) over `iters` calls, so that a change of
// load or clock hits both alike; reported are the medians of the rounds'
// speeds and ratios and the range of the ratios.
static void XorInterleaved(int w, int h, int rounds, int iters) {
    std::vector<uint8_t> src(w * h), dst(w * h);
    std::mt19937 rng(2);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    const double mb = w * h / 1e6;
    std::vector<double> word, blit, ratio;
    auto time = [&](auto f) {
        auto t0 = Clock::now();
        for (int i = 0; i < iters; ++i) f();
        return std::chrono::duration<double>(Clock::now() - t0).count() / iters;
    };
    for (int r = 0; r < rounds; ++r) {
        auto runWord = [&] { XorWordLoop(dst.data(), src.data(), w, h); };
        auto runBlit = [&] { KBltBlit(dst.data(), src.data(), w, h, w, w, 0, KBLT_SRCINVERT); };
        double tw, tb;
        if (r & 1) {
            tb = time(runBlit);
            tw = time(runWord);
        } else {
            tw = time(runWord);
            tb = time(runBlit);
        }
        word.push_back(mb / tw);
        blit.push_back(mb / tb);
        ratio.push_back(tw / tb);
    }
    Consume(dst);
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    printf("  S xor D %dx%d (%d KB each), %d rounds: word loop %.0f MB/s, KBltBlit %.0f MB/s, "
           "KBltBlit/word loop %.2f (rounds %.2f-%.2f)\n",
           w, h, w * h / 1024, rounds, median(word), median(blit), median(ratio),
           *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()));
}

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--xor-once") == 0) {
        // Ten calls of each (640x480, or the size given): callgrind_annotate
        // --inclusive=yes shows XorWordLoop and KBltBlit side by side.
        const int w = argc > 3 ? atoi(argv[2]) : 640, h = argc > 3 ? atoi(argv[3]) : 480;
        std::vector<uint8_t> src(w * h, 1), dst(w * h, 2);
        for (int i = 0; i < 10; ++i) XorWordLoop(dst.data(), src.data(), w, h);
        for (int i = 0; i < 10; ++i) KBltBlit(dst.data(), src.data(), w, h, w, w, 0, KBLT_SRCINVERT);
        Consume(dst);
        KBltShutdown();
        KCodeShutdown();
        return 0;
    }
    const int W = 640, H = 480, reps = 15, iters = 200;
    std::mt19937 rng(1);
    std::vector<uint8_t> src(W * H), dst(W * H);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    const double mb = W * H / 1e6;

    printf("Blits of 640x480 (8-bit), best of %d rounds of %d:\n", reps, iters);
    // The row length is not a constant, so that the library's memcpy runs.
    static volatile int rowBytes = W;
    double tMemcpy = Best(reps, iters, [&] {
        int n = rowBytes;
        for (int y = 0; y < H; ++y) memcpy(&dst[y * W], &src[y * W], n);
    });
    Consume(dst);
    double tCopy = Best(reps, iters, [&] { KBltBlit(dst.data(), src.data(), W, H, W, W, 0, KBLT_SRCCOPY); });
    Consume(dst);
    printf("  memcpy of the rows         %8.1f MB/s\n", mb / tMemcpy);
    printf("  KBltBlit source copy       %8.1f MB/s  (%.2f x memcpy; contiguous rows: one copy)\n", mb / tCopy,
           tMemcpy / tCopy);
    // The same rows inside buffers of pitch 800: one copy per row.
    const int P = 800;
    std::vector<uint8_t> wideSrc(P * H), wideDst(P * H);
    for (auto& b : wideSrc) b = static_cast<uint8_t>(rng());
    double tMemcpyP = Best(reps, iters, [&] {
        int n = rowBytes;
        for (int y = 0; y < H; ++y) memcpy(&wideDst[y * P], &wideSrc[y * P], n);
    });
    Consume(wideDst);
    double tCopyP = Best(reps, iters, [&] { KBltBlit(wideDst.data(), wideSrc.data(), W, H, P, P, 0, KBLT_SRCCOPY); });
    Consume(wideDst);
    printf("  memcpy of the rows, pitch 800   %8.1f MB/s\n", mb / tMemcpyP);
    printf("  KBltBlit source copy, pitch 800 %8.1f MB/s  (%.2f x memcpy)\n", mb / tCopyP, tMemcpyP / tCopyP);

    double tXorBytes = Best(reps, iters, [&] {
        for (int y = 0; y < H; ++y) {
            uint8_t* d = &dst[y * W];
            const uint8_t* s = &src[y * W];
            for (int x = 0; x < W; ++x) d[x] ^= s[x];
        }
    });
    Consume(dst);
    double tXorWords = Best(reps, iters, [&] {
        for (int y = 0; y < H; ++y) {
            uint8_t* d = &dst[y * W];
            const uint8_t* s = &src[y * W];
            for (int x = 0; x < W; x += 4) {
                uint32_t a, b;
                memcpy(&a, d + x, 4);
                memcpy(&b, s + x, 4);
                a ^= b;
                memcpy(d + x, &a, 4);
            }
        }
    });
    Consume(dst);
    double tXor = Best(reps, iters, [&] { KBltBlit(dst.data(), src.data(), W, H, W, W, 0, KBLT_SRCINVERT); });
    Consume(dst);
    double tXorOdd = Best(reps, iters, [&] { KBltBlit(dst.data() + 1, src.data(), W - 2, H, W, W, 0, KBLT_SRCINVERT); });
    Consume(dst);
    printf("  S xor D, byte loop         %8.1f MB/s\n", mb / tXorBytes);
    printf("  S xor D, 32-bit word loop  %8.1f MB/s\n", mb / tXorWords);
    printf("  KBltBlit 0x00660046        %8.1f MB/s  (%.2f x byte loop, %.2f x word loop)\n", mb / tXor,
           tXorBytes / tXor, tXorWords / tXor);
    printf("  KBltBlit 0x00660046, dst+1 %8.1f MB/s  (rows 638 bytes, unaligned)\n", mb * (W - 2) / W / tXorOdd);
    // The figures above come one after the other; these interleave, in
    // cache (L1) and out of it (two 300 KB buffers are larger than L2).
    XorInterleaved(W, H, 31, 100);
    XorInterleaved(128, 96, 31, 4000);

    // A three-operand operation: 0xB8 = ((D ^ P) & S) ^ P.
    const uint8_t p = 0x5A;
    double tTriBytes = Best(reps, iters, [&] {
        for (int y = 0; y < H; ++y) {
            uint8_t* d = &dst[y * W];
            const uint8_t* s = &src[y * W];
            for (int x = 0; x < W; ++x) d[x] = static_cast<uint8_t>(((d[x] ^ p) & s[x]) ^ p);
        }
    });
    Consume(dst);
    double tTri = Best(reps, iters, [&] { KBltBlit(dst.data(), src.data(), W, H, W, W, p * 0x01010101u, 0x00B8074A); });
    Consume(dst);
    printf("  PSDPxax (0xB8), byte loop  %8.1f MB/s\n", mb / tTriBytes);
    printf("  KBltBlit 0x00B8074A        %8.1f MB/s  (%.2f x byte loop)\n", mb / tTri, tTriBytes / tTri);

    // The video module's programs over a 320x240 frame.
    const int VW = 320, VH = 240;
    std::vector<uint8_t> frame(VW * (VH + 1)), out(2 * VW * VH), table(65536);
    for (auto& b : frame) b = static_cast<uint8_t>(rng());
    for (auto& b : table) b = static_cast<uint8_t>(rng());
    STREAM* doubling = nullptr;
    STREAM* smoothing = nullptr;
    STREAM* line = nullptr;
    KCodeBuild(nullptr, "1 W1=S W2=W1 2 D=W", nullptr, 320, 0, &doubling);
    KCodeBuild("1 W2=S W1=W2 2 D=W", "1 W1=W2 W2=S W1=TW 2 D=W", nullptr, 320, 0, &smoothing);
    KCodeBuild(nullptr, "1 W1=S W2=SC D=TW", nullptr, 320, 0, &line);
    auto runVideo = [&](STREAM* st, uint32_t width, int32_t dstStep, int32_t srcStep) {
        KCODEBLOCK b = {};
        b.size = sizeof b;
        b.width = width;
        b.height = VH;
        b.dstStep = dstStep;
        b.srcStep = srcStep;
        b.d = KCodeAddress(out.data());
        b.s = KCodeAddress(frame.data());
        b.t = KCodeAddress(table.data());
        b.c = VW;
        KCodeRun(st, &b);
    };
    const double mpix = VW * VH / 1e6;
    double tDouble = Best(reps, 20, [&] { runVideo(doubling, VW, 0, 0); });
    Consume(out);
    double tSmooth = Best(reps, 20, [&] { runVideo(smoothing, VW - 1, 0, 0); });
    Consume(out);
    double tLine = Best(reps, 20, [&] { runVideo(line, VW, 2 * VW - VW, 0); });
    Consume(out);
    printf("Video programs over 320x240 (source pixels):\n");
    printf("  horizontal doubling        %8.1f Mpixel/s\n", mpix / tDouble);
    printf("  doubling with smoothing    %8.1f Mpixel/s\n", mpix / tSmooth);
    printf("  smoothing line             %8.1f Mpixel/s\n", mpix / tLine);
    KCodeFree(doubling);
    KCodeFree(smoothing);
    KCodeFree(line);

    // Regions: 1,000 random unions, then the derived list.
    std::vector<KRECT> rects(1000);
    for (auto& r : rects) {
        r.left = static_cast<int32_t>(rng() % 600);
        r.top = static_cast<int32_t>(rng() % 440);
        r.right = r.left + 1 + static_cast<int32_t>(rng() % 40);
        r.bottom = r.top + 1 + static_cast<int32_t>(rng() % 40);
    }
    uint32_t listed = 0;
    double tMerge = 0, tList = 0;
    for (int r = 0; r < reps; ++r) {
        HKRGN h;
        KRgnNew(&h, 0);
        auto t0 = Clock::now();
        for (const KRECT& rc : rects) KRgnMergeRect(h, &rc, 0, KRGN_OR);
        auto t1 = Clock::now();
        uint32_t n = 0;
        KRgnListRects(h, &n, nullptr);
        auto t2 = Clock::now();
        double m = std::chrono::duration<double>(t1 - t0).count(), l = std::chrono::duration<double>(t2 - t1).count();
        if (r == 0 || m + l < tMerge + tList) tMerge = m, tList = l;
        listed = n;
        KRgnFree(h);
    }
    printf("Regions: union of 1,000 random rectangles (640x480 area):\n");
    printf("  1,000 unions               %8.3f ms\n", tMerge * 1e3);
    printf("  derived list               %8.3f ms  (%u rectangles)\n", tList * 1e3, listed);
    KBltShutdown();
    KCodeShutdown();
    KRgnShutdown();
    return g_sink == 0x7FFFFFFF;
}
