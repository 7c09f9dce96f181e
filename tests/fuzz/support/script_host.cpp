// The input files of the script fuzz targets and the seams they run with.
#include "setup/base/seams.h"
#include "setup/install/seams.h"
#include "setup/script/seams.h"
#include "tests/fuzz/support/script_host.h"

#include <cstring>
#include <string>
#include <vector>

#include "kelda/core/kmem.h"
#include "setup/base/errors.h"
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
    scriptSeams.fileReader = Serve;
    FuzzUseSeams();
}

namespace {
[[noreturn]] void Unwind(const char*) { throw FuzzUnwind{}; }
int Cancel(int, const char*) { return 0; }
int Dismiss(const char*, const char*, uint32_t) { return 2; }  // IDCANCEL (IDOK for a box with one button)
bool NoFile(const char*, HKFILE*) { return false; }
bool NoClose(HKFILE) { return false; }
uint32_t NoSize(HKFILE, uint32_t*) { return 0xFFFFFFFFu; }
uint32_t NoSeek(HKFILE, int32_t, int32_t*, uint32_t) { return 0xFFFFFFFFu; }
bool NoRead(HKFILE, void*, uint32_t, uint32_t*, KOSOVERLAPPED*) { return false; }
const SafeKFBackend kNoArchive = {NoFile, NoClose, NoSize, NoSeek, NoRead};
}  // namespace

// The packer's observers: every text they are given is read in full (the
// sanitizers check it), as the packer's check prints them.
static size_t heardBytes;
static void HearError(const char* file, int line, const char* message, const char* found, const char* expected,
               int foundLine, int openQuoteLine) {
    heardBytes += (file ? strlen(file) : 0) + strlen(message) + strlen(found) + (expected ? strlen(expected) : 0) +
                  static_cast<size_t>(line + foundLine + openQuoteLine != 0);
}
static void HearObject(const void* object, const char* file, int line) {
    heardBytes += (object != nullptr) + (file ? strlen(file) : 0) + static_cast<size_t>(line != 0);
}

void FuzzUseSeams() {
    static bool done;
    if (done) return;
    done = true;
    scriptSeams.errorObserver = HearError;
    scriptSeams.objectObserver = HearObject;
    baseSeams.fatalError = Unwind;
    baseSeams.dialog = Cancel;
    baseSeams.messageBox = Dismiss;
    installSeams.safeKF = kNoArchive;
}
