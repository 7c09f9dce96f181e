// KVID with the real smackw32.dll beside the test program: LoadLibrary and
// GetProcAddress find the 13 decorated names, and a video plays through it.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kelda/core/os.h"
#include "kelda/graphics/kvid.h"
#include "kelda/graphics/vidlib.h"

TEST_CASE("smackw32.dll: the 13 entry points by their decorated names") {
    // By its full path beside the program: a bare name is a system
    // library, looked for in the system directory only.
    CHECK(KOsSystemLibraryLoad("smackw32.dll") == nullptr);
    char path[300];
    REQUIRE(KOsModulePath(path, sizeof path));
    std::string beside = path;
    beside = beside.substr(0, beside.rfind('\\') + 1) + "smackw32.dll";
    void* dll = KOsSystemLibraryLoad(beside.c_str());
    REQUIRE(dll);
    uint32_t count = 0;
    const VIDLIBEXPORT* names = VidLibExports(&count);
    for (uint32_t i = 0; i < count; ++i) {
        CAPTURE(names[i].name);
        CHECK(KOsSystemLibraryProc(dll, names[i].name) != nullptr);
    }
    CHECK(KOsSystemLibraryProc(dll, "SmackOpen") == nullptr);
    KOsSystemLibraryFree(dll);
}

TEST_CASE("kvid: a video plays through smackw32.dll into a caller buffer") {
    KVidShutdown();
    KVidSetLibraryName(nullptr);
    REQUIRE(KVidStartup(nullptr));

    const uint32_t w = 40, h = 30, frames = 3;
    std::vector<std::vector<uint8_t>> pictures(frames, std::vector<uint8_t>(w * h));
    std::vector<uint8_t> palette(768, 50);
    std::vector<VIDLIBFRAMEIN> in(frames);
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t i = 0; i < w * h; ++i) pictures[f][i] = static_cast<uint8_t>((i + 7 * f) % 251);
        in[f] = VIDLIBFRAMEIN{pictures[f].data(), f ? nullptr : palette.data()};
    }
    uint8_t* data = nullptr;
    uint32_t size = 0;
    REQUIRE(VidLibEncode(w, h, 200, in.data(), frames, &data, &size));
    char path[300];
    REQUIRE(KOsFullPath("kvid_dll.vid", path, sizeof path));
    KOSFILE file = KOsFileOpen(path, KOS_FILE_READWRITE, KOS_CREATE_ALWAYS, 0);
    REQUIRE(file != KOS_INVALID_FILE);
    uint32_t done = 0;
    CHECK(KOsFileWrite(file, data, size, &done));
    KOsFileClose(file);
    VidLibFreeData(data);

    std::vector<uint8_t> buffer(w * h, 0);
    KVIDSIZE bufferSize{static_cast<int32_t>(w), static_cast<int32_t>(h)};
    VIDEOREC* video = nullptr;
    REQUIRE(KVidPlayOpen(path, buffer.data(), nullptr, &bufferSize, nullptr, KVID_TO_BUFFER, &video));
    uint32_t decoded = 0;
    CHECK(KVidPlayFrame(video, false, &decoded));  // frame 0 is due at once
    CHECK(decoded == 1);
    CHECK(buffer == pictures[0]);
    CHECK(KVidPlayFrame(video, false, &decoded));  // frame 1 only 200 ms later
    CHECK(decoded == 0);
    CHECK(KVidPlayFrame(video, true, &decoded));
    CHECK(buffer == pictures[1]);
    CHECK_FALSE(KVidPlayFrame(video, true, &decoded));  // the last frame closes it
    CHECK(buffer == pictures[2]);
    KVidShutdown();
    KOsFileDelete(path);
}
