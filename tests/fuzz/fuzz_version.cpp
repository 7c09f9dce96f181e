// Fuzz target: the version compare of the downgrade check on any two texts
// (the input split at its first zero byte; the installed version comes
// from the registry, which any program can write). It must be an order:
// every text equal to itself, and a against b the opposite of b against a.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "setup/install/uninst_entry.h"

static int Sign(int r) { return (r > 0) - (r < 0); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t zero = text.find('\0');
    std::string a = text.substr(0, zero);
    std::string b = zero == std::string::npos ? std::string() : text.substr(zero + 1);
    b = b.substr(0, b.find('\0'));
    if (CompareVersions(a.c_str(), a.c_str()) != 0) abort();
    if (Sign(CompareVersions(a.c_str(), b.c_str())) != -Sign(CompareVersions(b.c_str(), a.c_str()))) abort();
    return 0;
}
