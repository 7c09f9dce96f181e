// KMemAlloc/KMemFree against the C library's malloc/free, in the same run,
// on the same operations, rounds of both interleaved so that both see the
// same machine load. The memory options must be off.
//
//  - small: random sizes of 8 to 256 bytes, one million operations per
//    thread with up to 10,000 live blocks per thread (filled to 10,000
//    first, then allocations and releases at random), each new block
//    touched once. With one thread and with four; with four, the threads
//    share one source name (one heap chain under one bucket lock) or have
//    one each. "4, one name, one core" runs the shared setting with all
//    four threads on one processor (what the lock's hand-over between
//    processors costs); "cached" runs one thread through a per-thread cache
//    of released blocks in front of KMem (see ThreadCache: what such a
//    cache would give; it changes which block an allocation gets, so the
//    memory manager has none).
//  - equal: 100,000 blocks of 24 bytes, then releases in random order with
//    an allocation of 40 bytes between any two: every release is a sorted
//    insert into a free list of up to 100,000 blocks, most of one size.
//    Microseconds per release and allocation.
//
//   cmake --build build/host --target kmem_bench && build/host/bench/kmem_bench [small|equal|threads] ...
//   build/host/bench/kmem_bench profile kmem|malloc [small|equal]   (one pass, for callgrind/perf)
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelda/kelda.h"

namespace {

const int kOperations = 1000000;
const uint32_t kMaxLive = 10000;
const int kRounds = 5;
const uint32_t kEqualBlocks = 100000;

uint32_t NextRandom(uint32_t& seed) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
}

struct Op {
    uint32_t size;   // 0: release
    uint32_t index;  // of the live block to release
};

std::vector<Op> MakeOps(uint32_t seed) {
    std::vector<Op> ops;
    ops.reserve(kOperations);
    uint32_t live = 0;
    for (int i = 0; i < kOperations; ++i) {
        bool allocate = live < kMaxLive && (i < static_cast<int>(kMaxLive) || live == 0 || NextRandom(seed) % 2);
        if (allocate) {
            ops.push_back({8 + NextRandom(seed) % 249, 0});
            ++live;
        } else {
            ops.push_back({0, NextRandom(seed) % live});
            --live;
        }
    }
    return ops;
}

const char kSharedName[] = "kmem_bench";
const char kOwnNames[4][16] = {"kmem_bench 0", "kmem_bench 1", "kmem_bench 2", "kmem_bench 3"};
const char kEqualName[] = "kmem_bench equal";

struct KMemAllocator {
    const char* name;
    void* Allocate(uint32_t size) { return KMemAlloc(size, name, __LINE__, 0); }
    void Release(void* p) { KMemFree(p, name, __LINE__, 0); }
};

struct MallocAllocator {
    void* Allocate(uint32_t size) { return malloc(size); }
    void Release(void* p) { free(p); }
};

// A per-thread cache in front of KMem, as glibc's tcache is in front of its
// arenas: up to 16 released blocks per 8-byte size class are kept by the
// thread and handed out again without the bucket lock. The block's size
// class is read from its header (whole block size / 8).
struct ThreadCache {
    static const uint32_t kClasses = 40;
    static const uint32_t kDepth = 16;
    const char* name;
    void* slots[kClasses][kDepth];
    uint32_t count[kClasses];
    static uint32_t ClassOfRequest(uint32_t size) { return (size + 8 + 7) / 8; }
    static uint32_t ClassOfBlock(void* p) {
        uint16_t size;
        memcpy(&size, static_cast<uint8_t*>(p) - 8, 2);
        return size / 8;
    }
    void* Allocate(uint32_t size) {
        uint32_t c = ClassOfRequest(size < 8 ? 8 : size);
        if (c < kClasses && count[c]) return slots[c][--count[c]];
        return KMemAlloc(size, name, __LINE__, 0);
    }
    void Release(void* p) {
        uint32_t c = ClassOfBlock(p);
        if (c < kClasses && count[c] < kDepth) {
            slots[c][count[c]++] = p;
            return;
        }
        KMemFree(p, name, __LINE__, 0);
    }
    void Flush() {
        for (uint32_t c = 0; c < kClasses; ++c)
            while (count[c]) KMemFree(slots[c][--count[c]], name, __LINE__, 0);
    }
};

struct CachedAllocator {
    ThreadCache* cache;
    void* Allocate(uint32_t size) { return cache->Allocate(size); }
    void Release(void* p) { cache->Release(p); }
};

template <class A>
void Replay(A allocator, const std::vector<Op>& ops) {
    std::vector<void*> live(kMaxLive);
    uint32_t count = 0;
    for (const Op& op : ops) {
        if (op.size) {
            unsigned char* p = static_cast<unsigned char*>(allocator.Allocate(op.size));
            p[0] = 1;
            live[count++] = p;
        } else {
            allocator.Release(live[op.index]);
            live[op.index] = live[--count];
        }
    }
    while (count) allocator.Release(live[--count]);
}

enum Kind { KMEM, MALLOC, CACHED };

struct Job {
    const std::vector<Op>* ops;
    Kind kind;
    const char* name;
    int cpu;  // -1: any
};

void* RunJob(void* argument) {
    Job* job = static_cast<Job*>(argument);
    if (job->cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(job->cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    }
    if (job->kind == KMEM) {
        Replay(KMemAllocator{job->name}, *job->ops);
    } else if (job->kind == MALLOC) {
        Replay(MallocAllocator{}, *job->ops);
    } else {
        ThreadCache* cache = new ThreadCache();
        cache->name = job->name;
        Replay(CachedAllocator{cache}, *job->ops);
        cache->Flush();
        delete cache;
    }
    return nullptr;
}

// The processor this thread may run on first, for the one-core setting.
int SomeCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) return c;
    return 0;
}

// Seconds for `threads` threads replaying their own operations at once.
double Measure(const std::vector<std::vector<Op>>& ops, int threads, Kind kind, bool ownNames, int cpu) {
    std::vector<pthread_t> handles(threads);
    std::vector<Job> jobs(threads);
    auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < threads; ++t) {
        jobs[t] = {&ops[t], kind, ownNames ? kOwnNames[t] : kSharedName, cpu};
        pthread_create(&handles[t], nullptr, RunJob, &jobs[t]);
    }
    for (pthread_t h : handles) pthread_join(h, nullptr);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Small(const std::vector<std::vector<Op>>& ops, bool threads) {
    printf("Small blocks: %d operations per thread, sizes 8..256, up to %u live blocks per thread,\n"
           "median of %d rounds, million operations per second\n\n",
           kOperations, kMaxLive, kRounds);
    printf("%-30s %10s %10s %8s\n", "threads", "KMem", "malloc", "ratio");
    struct Setting { const char* label; int threads; bool ownNames; bool oneCpu; Kind kind; };
    const Setting settings[] = {
        {"1", 1, false, false, KMEM},
        {"1, cached", 1, false, false, CACHED},
        {"4, one source name", 4, false, false, KMEM},
        {"4, one source name, one core", 4, false, true, KMEM},
        {"4, one source name, cached", 4, false, false, CACHED},
        {"4, a source name each", 4, true, false, KMEM},
    };
    for (const Setting& s : settings) {
        if ((s.threads > 1) != threads) continue;
        std::vector<double> kmem, libc;
        int cpu = s.oneCpu ? SomeCpu() : -1;
        for (int r = 0; r < kRounds; ++r) {
            kmem.push_back(Measure(ops, s.threads, s.kind, s.ownNames, cpu));
            libc.push_back(Measure(ops, s.threads, MALLOC, false, cpu));
        }
        double total = static_cast<double>(kOperations) * s.threads / 1e6;
        double k = total / Median(kmem), m = total / Median(libc);
        printf("%-30s %10.2f %10.2f %8.2f\n", s.label, k, m, k / m);
        fflush(stdout);
    }
    printf("\n");
}

// Seconds for the release-and-allocate pairs of the equal-blocks run.
template <class A>
double EqualRun(A allocator, const std::vector<uint32_t>& order) {
    std::vector<void*> blocks(kEqualBlocks), extra;
    extra.reserve(kEqualBlocks);
    for (uint32_t i = 0; i < kEqualBlocks; ++i) {
        blocks[i] = allocator.Allocate(24);
        static_cast<unsigned char*>(blocks[i])[0] = 1;
    }
    auto start = std::chrono::steady_clock::now();
    for (uint32_t i : order) {
        allocator.Release(blocks[i]);
        unsigned char* p = static_cast<unsigned char*>(allocator.Allocate(40));
        p[0] = 1;
        extra.push_back(p);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (void* p : extra) allocator.Release(p);
    return seconds;
}

std::vector<uint32_t> EqualOrder() {
    std::vector<uint32_t> order(kEqualBlocks);
    for (uint32_t i = 0; i < kEqualBlocks; ++i) order[i] = i;
    uint32_t seed = 0x2545F491u;
    for (uint32_t i = kEqualBlocks - 1; i > 0; --i) std::swap(order[i], order[NextRandom(seed) % (i + 1)]);
    return order;
}

void Equal() {
    std::vector<uint32_t> order = EqualOrder();
    printf("Equal blocks: %u blocks of 24 bytes, released in random order with an allocation of 40 bytes\n"
           "between any two releases; median of %d rounds, microseconds per release and allocation\n\n",
           kEqualBlocks, kRounds);
    std::vector<double> kmem, libc;
    for (int r = 0; r < kRounds; ++r) {
        kmem.push_back(EqualRun(KMemAllocator{kEqualName}, order));
        libc.push_back(EqualRun(MallocAllocator{}, order));
    }
    double k = Median(kmem) / kEqualBlocks * 1e6, m = Median(libc) / kEqualBlocks * 1e6;
    printf("%-30s %10s %10s %8s\n", "", "KMem", "malloc", "ratio");
    printf("%-30s %10.3f %10.3f %8.2f\n\n", "us per pair", k, m, m / k);
}

}  // namespace

int main(int argc, char** argv) {
    KMemInit();
    uint32_t debug = 0, protect = 0;
    KRegQueryNumber("Internal", "Debug Memory", 0, &debug);
    KRegQueryNumber("Internal", "Protect Memory", 0, &protect);
    if (debug || protect) {
        fprintf(stderr, "kmem_bench: switch \"Debug Memory\" and \"Protect Memory\" off\n");
        return 2;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "profile") {
        // One pass of one allocator, nothing else, for an instruction profile.
        bool kmem = args.size() > 1 && args[1] == "kmem";
        if (args.size() > 2 && args[2] == "equal") {
            std::vector<uint32_t> order = EqualOrder();
            if (kmem)
                EqualRun(KMemAllocator{kEqualName}, order);
            else
                EqualRun(MallocAllocator{}, order);
        } else {
            std::vector<std::vector<Op>> ops{MakeOps(0x9E3779B9u)};
            Measure(ops, 1, kmem ? KMEM : MALLOC, false, -1);
        }
        return 0;
    }
    if (args.empty()) args = {"small", "equal", "threads"};
    std::vector<std::vector<Op>> ops;
    for (uint32_t t = 0; t < 4; ++t) ops.push_back(MakeOps(0x9E3779B9u * (t + 1)));
    for (const std::string& a : args) {
        if (a == "small")
            Small(ops, false);
        else if (a == "threads")
            Small(ops, true);
        else if (a == "equal")
            Equal();
        else {
            fprintf(stderr, "kmem_bench: unknown part %s\n", a.c_str());
            return 2;
        }
    }
    return 0;
}
