// A small Windows program file for the package tests: the headers, one
// section .rsrc holding the setup's key reserve (RCDATA "KVOEKEY"), and
// helpers that sign it after packing as Authenticode tools do (padding to a
// multiple of 8, a certificate table behind it, the security directory entry
// and the checksum field written).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pefixture {

const uint32_t kPe = 0x40, kOptional = kPe + 24, kChecksum = kOptional + 64, kDirectories = kOptional + 96;
const uint32_t kSecurity = kDirectories + 4 * 8, kSections = kOptional + 224, kRaw = 0x200;
const uint32_t kKeyData = 0x80, kKeySize = 1024;  // inside the section

inline void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
inline void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    Put16(v, at, x & 0xFFFF);
    Put16(v, at + 2, x >> 16);
}

// The key record the packer writes: "KVOEKEY1", the length, the blob.
inline std::vector<uint8_t> KeyRecord(const std::vector<uint8_t>& publicKey) {
    std::vector<uint8_t> r(12 + publicKey.size());
    memcpy(r.data(), "KVOEKEY1", 8);
    Put32(r, 8, static_cast<uint32_t>(publicKey.size()));
    memcpy(r.data() + 12, publicKey.data(), publicKey.size());
    return r;
}

// The program; record goes into the key reserve (the rest stays dots, as
// the build leaves it). The file position of the reserve: KeyAt().
inline std::vector<uint8_t> Program(const std::vector<uint8_t>& record) {
    const uint32_t sectionSize = kKeyData + kKeySize;
    std::vector<uint8_t> v(kRaw + sectionSize, 0);
    v[0] = 'M';
    v[1] = 'Z';
    Put32(v, 0x3C, kPe);
    memcpy(&v[kPe], "PE\0\0", 4);
    Put16(v, kPe + 4, 0x14C);  // i386
    Put16(v, kPe + 6, 1);      // sections
    Put32(v, kPe + 8, 0x5F000000);
    Put16(v, kPe + 20, 224);
    Put16(v, kPe + 22, 0x102);
    Put16(v, kOptional, 0x10B);
    Put32(v, kOptional + 92, 16);
    Put32(v, kDirectories + 2 * 8, 0x1000);  // resources
    Put32(v, kDirectories + 2 * 8 + 4, sectionSize);
    memcpy(&v[kSections], ".rsrc", 5);
    Put32(v, kSections + 8, sectionSize);
    Put32(v, kSections + 12, 0x1000);
    Put32(v, kSections + 16, sectionSize);
    Put32(v, kSections + 20, kRaw);
    // Type 10 -> name "KVOEKEY" -> language 0 -> the data entry.
    const uint32_t r = kRaw;
    Put16(v, r + 14, 1);
    Put32(v, r + 16, 10);
    Put32(v, r + 20, 0x80000000u | 0x18);
    Put16(v, r + 0x18 + 12, 1);
    Put32(v, r + 0x18 + 16, 0x80000000u | 0x58);
    Put32(v, r + 0x18 + 20, 0x80000000u | 0x30);
    Put16(v, r + 0x30 + 14, 1);
    Put32(v, r + 0x30 + 16, 0);
    Put32(v, r + 0x30 + 20, 0x48);
    Put32(v, r + 0x48, 0x1000 + kKeyData);
    Put32(v, r + 0x48 + 4, kKeySize);
    Put16(v, r + 0x58, 7);
    const char name[] = "KVOEKEY";
    for (int i = 0; i < 7; ++i) Put16(v, r + 0x5A + 2 * i, static_cast<uint8_t>(name[i]));
    memset(&v[r + kKeyData], '.', kKeySize);
    if (!record.empty()) {
        memset(&v[r + kKeyData], 0, kKeySize);
        memcpy(&v[r + kKeyData], record.data(), record.size());
    }
    return v;
}

inline uint32_t KeyAt() { return kRaw + kKeyData; }

// Signs after packing as Authenticode tools do: zeros up to a multiple of 8,
// a certificate table of size bytes, the security directory entry naming
// it and a new checksum field.
inline void AppendCertificate(std::vector<uint8_t>& file, uint32_t size) {
    while (file.size() % 8) file.push_back(0);
    uint32_t at = static_cast<uint32_t>(file.size());
    for (uint32_t i = 0; i < size; ++i) file.push_back(static_cast<uint8_t>(0x30 + i % 7));
    Put32(file, kSecurity, at);
    Put32(file, kSecurity + 4, size);
    Put32(file, kChecksum, 0x12345678);
}

}  // namespace pefixture
