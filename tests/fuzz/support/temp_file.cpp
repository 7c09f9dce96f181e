// The per-process input files of the fuzz targets.
#include "tests/fuzz/support/temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

const char* FuzzWriteTemp(const char* tag, const uint8_t* data, size_t size) {
    static std::map<std::string, std::string> names;
    std::string& name = names[tag];
    if (name.empty()) {
        struct stat st;
        const char* dir = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
        name = std::string(dir) + "/kvoe_fuzz_" + tag + "_" + std::to_string(getpid());
    }
    FILE* f = fopen(name.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    if (fclose(f) != 0) abort();
    return name.c_str();
}
