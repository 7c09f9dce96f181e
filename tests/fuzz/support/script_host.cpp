// The input files and frame stand-ins of the script fuzz targets.
#include "tests/fuzz/support/script_host.h"

#include <cstring>
#include <string>
#include <vector>

#include "kelda/core/kmem.h"
#include "setup/base/errors.h"
#include "setup/base/state.h"
#include "setup/install/safe_kf.h"
#include "setup/script/script_reader.h"

namespace {
std::vector<std::string> files;
const char* const* fileNames;

char* Serve(const char* name, uint32_t* size) {
    for (size_t i = 0; i < files.size(); ++i) {
        if (strcmp(name, fileNames[i]) != 0) continue;
        uint32_t n = static_cast<uint32_t>(files[i].size());
        char* data = static_cast<char*>(KMemAlloc(n + 2, "fuzz", __LINE__, 0));
        memcpy(data, files[i].data(), n);
        data[n] = data[n + 1] = 0;
        *size = n;
        return data;
    }
    return nullptr;
}
}  // namespace

void FuzzServeFiles(const uint8_t* data, size_t size, const char* const* names, size_t count) {
    files.clear();
    fileNames = names;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && files.size() + 1 < count) {
            files.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    files.push_back(current);
    rc_set_reader(Serve);
}

[[noreturn]] void FatalError(const char*, ...) { throw FuzzUnwind{}; }
[[noreturn]] void FatalResourceError(uint32_t) { throw FuzzUnwind{}; }
char* LoadResourceString(uint32_t, char* buffer, uint32_t size) {
    if (buffer && size) buffer[0] = 0;
    return buffer;
}
int ErrorDialog(int, const char*, bool, uint32_t, const char*, int) { return 0; }
bool SourceReady(const char*) { return true; }
bool SafeKFRetryDialog(const char*) { return false; }
bool SafeKFOpen(const char*, HKFILE*) { return false; }
bool SafeKFClose(HKFILE) { return false; }
uint32_t SafeKFSize(HKFILE) { return 0xFFFFFFFFu; }
bool SafeKFRead(HKFILE, void*, uint32_t) { return false; }
bool GetWindowsVersion(uint32_t*, uint32_t*, uint32_t*) { return false; }
char* SetupDirectoryOf(const char*, char* buffer, size_t size) {
    if (buffer && size) buffer[0] = 0;
    return buffer;
}
