// Fuzz target: KBmpReadFile on arbitrary files. Sizes first, then the
// pixels into a buffer of exactly the reported size and into a small one;
// the sanitizers catch any read or write outside them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelda/graphics/kbmp.h"
#include "tests/fuzz/support/temp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name = FuzzWriteTemp("kbmp", data, size);
    std::vector<uint8_t> palette(1024);
    int32_t w = 0, h = 0, depth = 0;
    if (!KBmpReadFile(name.c_str(), palette.data(), nullptr, 0, &w, &h, &depth)) {
        if (w || h || depth) abort();  // a failed load reports no sizes
        return 0;
    }
    if (w <= 0 || h <= 0 || depth <= 0) abort();
    uint64_t bytes = (static_cast<uint64_t>(w) * depth + 7) / 8 * static_cast<uint64_t>(h);
    if (bytes <= (1u << 24)) {
        std::vector<uint8_t> pixels(static_cast<size_t>(bytes ? bytes : 1));
        KBmpReadFile(name.c_str(), palette.data(), pixels.data(), static_cast<uint32_t>(pixels.size()), &w, &h, &depth);
    }
    std::vector<uint8_t> few(1 + size % 7);
    KBmpReadFile(name.c_str(), nullptr, few.data(), static_cast<uint32_t>(few.size()), nullptr, nullptr, nullptr);
    return 0;
}
