// Fuzz target: a mutated archive is opened with KFILE and every file it
// names is read (the listfile's names and a few fixed ones), whole, in
// pieces and with seeks; then the writer opens it for update, adds and
// removes a file and finishes. The result must open again, every file the
// update did not touch must read back as before, and a put or remove that
// failed must have changed nothing. Reports that would end the process (an
// undecodable packed sector) unwind instead.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>

#include "kelda/core/kerr.h"
#include "kelda/core/kfile.h"
#include "kelda/core/os.h"
#include "kelda/core/zafapi.h"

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

// The whole contents of an archived file, or false when it cannot be read
// in full.
bool Contents(HKARCHIVE a, const std::string& name, std::vector<uint8_t>* out) {
    HKFILE f = nullptr;
    if (!KFileOpenFrom(a, name.c_str(), 0, &f)) return false;
    uint32_t size = KFileSize(f, nullptr);
    bool ok = size <= (64u << 20);
    if (ok) {
        out->assign(size, 0);
        uint32_t got = 0;
        try {
            ok = !size || (KFileRead(f, out->data(), size, &got, nullptr) && got == size);
        } catch (const Unwind&) {
            ok = false;
        }
    }
    KFileClose(f);
    return ok;
}

void ReadFile(HKARCHIVE a, const std::string& name) {
    HKFILE f = nullptr;
    if (!KFileOpenFrom(a, name.c_str(), 0, &f)) return;
    uint32_t size = KFileSize(f, nullptr);
    if (size > (64u << 20)) size = 64u << 20;
    std::vector<uint8_t> whole(size + 16);
    uint32_t got = 0;
    try {
        KFileRead(f, whole.data(), size + 16, &got, nullptr);
        // Pieces that cross sector ends, and an overlapped read.
        KFileSeek(f, 4090, nullptr, 0);
        uint8_t piece[5000];
        KFileRead(f, piece, 10, &got, nullptr);
        KFileRead(f, piece, 5000, &got, nullptr);
        KFileSeek(f, -3, nullptr, 2);
        KFileRead(f, piece, 7, &got, nullptr);
        KOSOVERLAPPED ov = {};
        ov.offset = size / 2;
        KFileRead(f, piece, sizeof piece, &got, &ov);
    } catch (const Unwind&) {
    }
    KFileClose(f);
}

std::vector<std::string> Names(HKARCHIVE a) {
    std::vector<std::string> names = {"(listfile)", "(signature)", "a.txt", "b.bin", "dir\\c.dat"};
    HKFILE f = nullptr;
    if (!KFileOpenFrom(a, "(listfile)", 0, &f)) return names;
    uint32_t size = KFileSize(f, nullptr);
    if (size > 65536) size = 65536;
    std::string text(size, '\0');
    uint32_t got = 0;
    try {
        KFileRead(f, &text[0], size, &got, nullptr);
    } catch (const Unwind&) {
        got = 0;
    }
    KFileClose(f);
    text.resize(got);
    size_t start = 0;
    while (start < text.size() && names.size() < 64) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // The calls see a name up to its first zero byte.
        std::string name = text.substr(start, end - start).c_str();
        if (!name.empty()) names.push_back(name);
        start = end + 1;
    }
    return names;
}

bool SameName(const std::string& name, const char* other) {
    if (name.size() != strlen(other)) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        if (c != other[i]) return false;
    }
    return true;
}

bool Touched(const std::string& name) {
    return SameName(name, "fuzz.txt") || SameName(name, "a.txt") || SameName(name, "(listfile)") ||
           SameName(name, "(signature)");
}

const char kPut[] = "fuzzed text fuzzed text fuzzed text";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_path.empty()) {
        g_path = "/tmp/kvoe_fuzz_archive_" + std::to_string(getpid()) + ".zaf";
        KErrSetReportHandler(Unwinding);
    }
    WriteInput(data, size);
    // What every file read before the update, for the files it touches too.
    std::map<std::string, std::vector<uint8_t>> before;
    std::vector<std::string> names;
    HKARCHIVE a = nullptr;
    if (KFileArchiveOpen(g_path.c_str(), 0, &a)) {
        names = Names(a);
        names.push_back("fuzz.txt");
        for (const std::string& name : names) {
            ReadFile(a, name);
            std::vector<uint8_t> bytes;
            if (Contents(a, name, &bytes)) before[name] = bytes;
        }
        KFileArchiveClose(a);
    }
    try {
        HZAFAPI w = ZafApiBegin(g_path.c_str(), 0x04, 16);
        if (w && w != ZAFAPI_FAILED) {
            bool put = ZafApiPut(w, "fuzz.txt", 0x30201, kPut, sizeof kPut - 1);
            bool removed = ZafApiRemove(w, "a.txt");
            bool finished = ZafApiFinish(w, nullptr);
            // A failed call changes nothing, a failed finish leaves the
            // archive as it was; the files the update did not touch read
            // back as before.
            std::map<std::string, std::vector<uint8_t>> expect;
            for (const auto& b : before) {
                if (finished && (Touched(b.first) && !SameName(b.first, "fuzz.txt") && !SameName(b.first, "a.txt")))
                    continue;
                if (finished && removed && SameName(b.first, "a.txt")) continue;
                if (finished && put && SameName(b.first, "fuzz.txt")) continue;
                expect[b.first] = b.second;
            }
            if (finished && put) expect["fuzz.txt"] = std::vector<uint8_t>(kPut, kPut + sizeof kPut - 1);
            if (!KFileArchiveOpen(g_path.c_str(), 0, &a)) {
                // Only an update that left no file may remove the archive.
                if (!expect.empty() || !finished) abort();
            } else {
                std::vector<uint8_t> bytes;
                for (const auto& e : expect) {
                    if (!Contents(a, e.first, &bytes) || bytes != e.second) abort();
                }
                if (finished && removed && Contents(a, "a.txt", &bytes)) abort();
                ReadFile(a, "fuzz.txt");
                KFileArchiveClose(a);
            }
        }
    } catch (const Unwind&) {
    }
    KOsFileDelete(g_path.c_str());
    return 0;
}
