// Shared fixtures of the archive tests: files in the working directory,
// written and read through the OS layer, and archives built with ZAFAPI.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kelda/core/kfile.h"
#include "kelda/core/os.h"
#include "kelda/core/zaf_format.h"
#include "kelda/core/zafapi.h"

namespace zaftest {

inline std::vector<uint8_t> Pattern(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint32_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

inline std::string Text(uint32_t size) {
    std::string s;
    const char* words[] = {"archive ", "sector ", "kelda ", "setup ", "file\n", "korvanith "};
    for (uint32_t i = 0; s.size() < size; ++i) s += words[(i * 7) % 6];
    s.resize(size);
    return s;
}

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    KOSFILE f = KOsFileOpen(path.c_str(), KOS_FILE_READWRITE, KOS_CREATE_ALWAYS, 0);
    if (f == KOS_INVALID_FILE) return false;
    uint32_t done = 0;
    bool ok = data.empty() || KOsFileWrite(f, data.data(), static_cast<uint32_t>(data.size()), &done);
    KOsFileClose(f);
    return ok;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> v;
    KOSFILE f = KOsFileOpen(path.c_str(), KOS_FILE_READ, KOS_OPEN_EXISTING, 0);
    if (f == KOS_INVALID_FILE) return v;
    uint64_t size = 0;
    KOsFileSize(f, &size);
    v.resize(static_cast<size_t>(size));
    uint32_t done = 0;
    if (size) KOsFileRead(f, v.data(), static_cast<uint32_t>(size), &done);
    v.resize(done);
    KOsFileClose(f);
    return v;
}

inline bool Exists(const std::string& path) { return KOsPathKind(path.c_str()) == 1; }

struct Entry {
    std::string name;
    std::vector<uint8_t> data;
    uint32_t flags;
};

// A new archive at path holding the entries (with a listfile).
inline bool MakeArchive(const std::string& path, const std::vector<Entry>& entries, uint32_t beginFlags = 0x09,
                        uint32_t hashSize = 16) {
    HZAFAPI h = ZafApiBegin(path.c_str(), beginFlags, hashSize);
    if (!h || h == ZAFAPI_FAILED) return false;
    bool ok = true;
    for (const Entry& e : entries)
        ok = ZafApiPut(h, e.name.c_str(), e.flags, e.data.data(), static_cast<uint32_t>(e.data.size())) && ok;
    return ZafApiFinish(h, nullptr) && ok;
}

// The whole contents of an archived file, or false.
inline bool ReadAll(HKARCHIVE archive, const char* name, std::vector<uint8_t>* out) {
    HKFILE f = nullptr;
    if (!KFileOpenFrom(archive, name, 0, &f)) return false;
    uint32_t size = KFileSize(f, nullptr);
    out->assign(size, 0);
    uint32_t got = 0;
    bool ok = size == 0 || KFileRead(f, out->data(), size, &got, nullptr);
    KFileClose(f);
    return ok && got == size;
}

// The listfile's text, or a marker when there is none.
inline std::string Listfile(const char* path) {
    HKARCHIVE a = nullptr;
    if (!KFileArchiveOpen(path, 0, &a)) return "<no archive>";
    std::vector<uint8_t> text;
    bool ok = ReadAll(a, "(listfile)", &text);
    KFileArchiveClose(a);
    return ok ? std::string(text.begin(), text.end()) : "<no listfile>";
}

// The deciphered block table of an archive file (offsets archive-relative).
inline std::vector<ZAFBLOCKENTRY> BlockTable(const std::vector<uint8_t>& file, uint32_t archiveOffset) {
    ZAFHEADER h;
    memcpy(&h, file.data() + archiveOffset, sizeof h);
    std::vector<ZAFBLOCKENTRY> blocks(h.blockTableEntries);
    memcpy(blocks.data(), file.data() + archiveOffset + h.blockTableOffset, blocks.size() * 16);
    std::vector<uint32_t> table(ZAF_CIPHER_TABLE_SIZE);
    ZafBuildCipherTable(table.data());
    ZafDecipher(table.data(), blocks.data(), static_cast<uint32_t>(blocks.size() * 16),
                ZafNameHash(table.data(), ZAF_BLOCK_TABLE_TEXT, ZAF_HASH_KEY));
    return blocks;
}

}  // namespace zaftest
