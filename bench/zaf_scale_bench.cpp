// Archive scaling benchmark: the per-file cost of the archive operations the
// `zaf` tool is made of, at 1,000, 10,000 and 100,000 files, through the
// library itself (ZAFAPI writes, KFILE reads):
//
//   create   one session putting N packed files (with a listfile)
//   add      one session putting N/10 new files into the N-file archive
//   remove   one session removing N/10 files
//   list     opening the archive, reading the listfile, one block entry per name
//   extract  opening the archive and reading every listed file
//   cat      opening the archive and reading one file (cost per call)
//
//   cmake --build build/host --target zaf_scale_bench
//   build/host/bench/zaf_scale_bench [work directory] [N...]
//
// Files are 100 to 400 bytes of setup-like text under 100 directories, the
// shape of a large installation. Best of three runs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelda/core/kfile.h"
#include "kelda/core/kmem.h"
#include "kelda/core/os.h"
#include "kelda/core/zaf_format.h"
#include "kelda/core/zafapi.h"

namespace {
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Name(uint32_t i) { return "d" + std::to_string(i % 100) + "\\file" + std::to_string(i) + ".txt"; }

std::string Content(uint32_t i) {
    static const char* words[] = {"korvanith ", "map ", "editor ", "tile ", "layer\r\n", "object ", "script "};
    std::string s;
    uint32_t size = 100 + (i * 7919u) % 300, x = i * 2654435761u + 1;
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % 7];
    }
    s.resize(size);
    return s;
}

uint32_t HashSize(uint32_t entries) {
    uint32_t n = 16;
    while (n < entries * 2) n <<= 1;
    return n;
}

void Die(const char* what) {
    fprintf(stderr, "zaf_scale_bench: %s failed (error 0x%08X)\n", what, KOsGetLastError());
    exit(1);
}

void Put(HZAFAPI h, uint32_t first, uint32_t count, uint32_t flags) {
    for (uint32_t i = first; i < first + count; ++i) {
        std::string name = Name(i), data = Content(i);
        if (!ZafApiPut(h, name.c_str(), flags, data.data(), static_cast<uint32_t>(data.size()))) Die("put");
    }
}

void Create(const std::string& path, uint32_t n) {
    HZAFAPI h = ZafApiBegin(path.c_str(), ZAFAPI_CREATE | ZAFAPI_LISTFILE, HashSize(n + n / 10 + 2));
    if (h == ZAFAPI_FAILED || !h) Die("begin");
    Put(h, 0, n, ZAFAPI_PACK);
    if (!ZafApiFinish(h, nullptr)) Die("finish");
}

void Add(const std::string& path, uint32_t n) {
    HZAFAPI h = ZafApiBegin(path.c_str(), ZAFAPI_OPEN_ALWAYS | ZAFAPI_LISTFILE, 16);
    if (h == ZAFAPI_FAILED || !h) Die("begin");
    Put(h, n, n / 10, ZAFAPI_PACK | ZAFAPI_REPLACE);
    if (!ZafApiFinish(h, nullptr)) Die("finish");
}

void Remove(const std::string& path, uint32_t n) {
    HZAFAPI h = ZafApiBegin(path.c_str(), ZAFAPI_EXISTING, 16);
    if (h == ZAFAPI_FAILED || !h) Die("begin");
    // Every tenth file, so that the holes are spread over the data.
    for (uint32_t i = 0; i < n; i += 10) {
        if (!ZafApiRemove(h, Name(i).c_str())) Die("remove");
    }
    if (!ZafApiFinish(h, nullptr)) Die("finish");
}

std::vector<uint8_t> Read(HKARCHIVE a, const char* name) {
    HKFILE f = nullptr;
    if (!KFileOpenFrom(a, name, 0, &f)) Die(name);
    std::vector<uint8_t> data(KFileSize(f, nullptr));
    uint32_t got = 0;
    if (!data.empty() && !KFileRead(f, data.data(), static_cast<uint32_t>(data.size()), &got, nullptr)) Die("read");
    KFileClose(f);
    return data;
}

std::vector<std::string> Lines(const std::vector<uint8_t>& text) {
    std::vector<std::string> names;
    std::string line;
    for (uint8_t c : text) {
        if (c == '\n') {
            names.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty()) names.push_back(line);
    return names;
}

// Returns the number of names handled.
size_t ListOrExtract(const std::string& path, bool extract) {
    HKARCHIVE a = nullptr;
    if (!KFileArchiveOpen(path.c_str(), 0, &a)) Die("open");
    std::vector<std::string> names = Lines(Read(a, "(listfile)"));
    size_t bytes = 0;
    for (const std::string& name : names) {
        if (extract) {
            bytes += Read(a, name.c_str()).size();
        } else {
            ZAFBLOCKENTRY b;
            if (!KFileBlockEntry(a, name.c_str(), &b)) Die("block entry");
            bytes += b.fileSize;
        }
    }
    KFileArchiveClose(a);
    return bytes ? names.size() : 0;
}

void Cat(const std::string& path, uint32_t n) {
    HKARCHIVE a = nullptr;
    if (!KFileArchiveOpen(path.c_str(), 0, &a)) Die("open");
    if (Read(a, Name(n / 2 + 1).c_str()).empty()) Die("cat");
    KFileArchiveClose(a);
}
}  // namespace

int main(int argc, char** argv) {
    std::string work = argc > 1 ? argv[1] : "/tmp/kvoe-zaf-scale-bench";
    std::vector<uint32_t> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(static_cast<uint32_t>(strtoul(argv[i], nullptr, 10)));
    if (sizes.empty()) sizes = {1000, 10000, 100000};
    KMemInit();
    if (system(("mkdir -p '" + work + "'").c_str()) != 0) return 1;
    std::string path = work + "/scale.zaf";

    printf("%8s %10s %10s %10s %10s %10s %10s   (microseconds per file; cat: per call)\n", "files", "create", "add",
           "remove", "list", "extract", "cat");
    for (uint32_t n : sizes) {
        const int runs = 3;
        double best[6] = {1e30, 1e30, 1e30, 1e30, 1e30, 1e30};
        for (int r = 0; r < runs; ++r) {
            double t[6];
            KOsFileDelete(path.c_str());
            double s = Now();
            Create(path, n);
            t[0] = (Now() - s) / n;
            s = Now();
            if (ListOrExtract(path, false) != n) Die("list count");
            t[3] = (Now() - s) / n;
            s = Now();
            if (ListOrExtract(path, true) != n) Die("extract count");
            t[4] = (Now() - s) / n;
            const int cats = 20;
            s = Now();
            for (int c = 0; c < cats; ++c) Cat(path, n);
            t[5] = (Now() - s) / cats;
            s = Now();
            Add(path, n);
            t[1] = (Now() - s) / (n / 10);
            s = Now();
            Remove(path, n);
            t[2] = (Now() - s) / (n / 10);
            for (int k = 0; k < 6; ++k) best[k] = t[k] < best[k] ? t[k] : best[k];
        }
        printf("%8u %10.2f %10.2f %10.2f %10.2f %10.2f %10.1f\n", n, best[0] * 1e6, best[1] * 1e6, best[2] * 1e6,
               best[3] * 1e6, best[4] * 1e6, best[5] * 1e6);
        fflush(stdout);
    }
    KOsFileDelete(path.c_str());
    return 0;
}
