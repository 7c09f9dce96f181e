// The video library beside the program or unpacked from the setup's archive
// into a private temporary folder of its own: which copy is used (one beside
// the program only when it equals the archive's byte for byte), the
// folder's unpredictable name and its removal (also by a fatal end), and
// every file call of the unpacking made to fail in turn, after which no
// folder and no partial library is left.
#include <dirent.h>
#include <doctest/doctest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelda/core/kfile.h"
#include "kelda/core/os.h"
#include "kelda/core/zafapi.h"
#include "setup/base/errors.h"
#include "setup/base/state.h"
#include "setup/install/file_util.h"
#include "setup/screens/video_library.h"
#include "tests/support/fault_support.h"
#include "tests/support/setup_support.h"

namespace {
const std::string kLibrary(3000, 'L');  // the archived library's content

std::string Absolute(const char* name) {
    char path[4096];
    REQUIRE(KOsFullPath(name, path, sizeof path));
    return path;
}

void WriteHostFile(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    REQUIRE(f);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

std::string ReadHostFile(const std::string& path) {
    std::string data;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "(missing)";
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
    fclose(f);
    return data;
}

std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    DIR* d = opendir(directory.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
}

// A program directory (with or without a library beside the program), a
// setup archive (with or without the library) and a temporary directory of
// the test's own.
struct World {
    std::string program, temp, archive;
    // beside: the content of a file beside the program (none when null).
    World(const char* beside, bool archived) {
        system("rm -rf vl_program vl_temp vl_archive.zaf");
        mkdir("vl_program", 0700);
        mkdir("vl_temp", 0700);
        program = Absolute("vl_program") + "/";
        temp = Absolute("vl_temp");
        setenv("TMPDIR", temp.c_str(), 1);
        if (beside) WriteHostFile(program + kVideoLibraryName, beside);
        archive = Absolute("vl_archive.zaf");
        HZAFAPI zaf = ZafApiBegin(archive.c_str(), ZAFAPI_CREATE, 16);
        REQUIRE(zaf != ZAFAPI_FAILED);
        const char other[] = "other file";
        REQUIRE(ZafApiPut(zaf, "setupdat\\setup.vis", 0, other, sizeof other - 1));
        if (archived)
            REQUIRE(ZafApiPut(zaf, kVideoLibraryName, ZAFAPI_IMPLODE, kLibrary.data(),
                              static_cast<uint32_t>(kLibrary.size())));
        REQUIRE(ZafApiFinish(zaf, nullptr));
        REQUIRE(KFileArchiveOpen(archive.c_str(), 0, &setupArchive));
    }
    ~World() {
        VideoLibraryRemove();
        KFileArchiveClose(setupArchive);
        setupArchive = nullptr;
        unsetenv("TMPDIR");
    }
};
}  // namespace

bool IsFolderName(const std::string& name) {
    if (name.size() != 20 || name.compare(0, 4, "KVOE") != 0) return false;
    for (size_t i = 4; i < name.size(); ++i)
        if (!strchr("0123456789ABCDEF", name[i])) return false;
    return true;
}

TEST_CASE("which copy of the video library is used") {
    const std::string planted = std::string(2999, 'L') + "X";  // the same size, the last byte changed
    const std::string longer = kLibrary + "L";
    struct Case {
        const char* name;
        const char* beside;
        bool archived;
        VideoLibrarySource source;
        bool folder;  // a temporary folder holds the archive's copy
    };
    const Case cases[] = {
        {"a copy beside the program equal to the archive's is used", kLibrary.c_str(), true, VIDEO_LIBRARY_BESIDE,
         false},
        {"a planted copy beside the program: the archive's is unpacked", "planted", true, VIDEO_LIBRARY_UNPACKED,
         true},
        {"one differing in its last byte: the archive's", planted.c_str(), true, VIDEO_LIBRARY_UNPACKED, true},
        {"the archive's copy and one byte more: the archive's", longer.c_str(), true,
         VIDEO_LIBRARY_UNPACKED, true},
        {"an empty file beside: the archive's", "", true, VIDEO_LIBRARY_UNPACKED, true},
        {"beside the program only: nothing to check it against, none used", kLibrary.c_str(), false,
         VIDEO_LIBRARY_MISSING, false},
        {"the archive's copy is unpacked", nullptr, true, VIDEO_LIBRARY_UNPACKED, true},
        {"neither: missing", nullptr, false, VIDEO_LIBRARY_MISSING, false},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        World w(c.beside, c.archived);
        ScriptedUi ui;
        char path[512] = "";
        CHECK(VideoLibraryPrepare(w.program.c_str(), path, sizeof path) == c.source);
        // Never a question for the medium (a file the archive lacks).
        CHECK(ui.dialogs().empty());
        std::vector<std::string> made = Entries(w.temp);
        if (c.source == VIDEO_LIBRARY_BESIDE) CHECK(std::string(path) == w.program + kVideoLibraryName);
        if (c.folder) {
            REQUIRE(made.size() == 1);
            CHECK(IsFolderName(made[0]));
            struct stat info;
            REQUIRE(stat((w.temp + "/" + made[0]).c_str(), &info) == 0);
            CHECK((info.st_mode & 077) == 0);  // private
            std::string folder = w.temp + "/" + made[0];
            CHECK(std::string(VideoLibraryTemporaryFolder()) == folder);
            CHECK(std::string(path) == folder + "/" + kVideoLibraryName);
            CHECK(ReadHostFile(path) == kLibrary);
            // A second call answers the same without writing again.
            char again[512] = "";
            CHECK(VideoLibraryPrepare(w.program.c_str(), again, sizeof again) == c.source);
            CHECK(std::string(again) == path);
            CHECK(Entries(w.temp).size() == 1);
            VideoLibraryRemove();
        } else {
            CHECK(made.empty());
            CHECK(std::string(VideoLibraryTemporaryFolder()).empty());
        }
        CHECK(Entries(w.temp).empty());
        if (c.beside) CHECK(ReadHostFile(w.program + kVideoLibraryName) == c.beside);
    }
}

TEST_CASE("each run's folder has a name of its own that the process id does not give; the release function runs "
          "before the removal") {
    World w(nullptr, true);
    // The name the older scheme gave: made ahead, it is neither used nor touched.
    char guessed[128];
    snprintf(guessed, sizeof guessed, "%s/KVOE%08lX.0", w.temp.c_str(), static_cast<unsigned long>(getpid()));
    mkdir(guessed, 0777);
    static std::string released;
    VideoLibrarySetRelease([](const char* path) { released = ReadHostFile(path); });
    std::vector<std::string> names;
    for (int run = 0; run < 2; ++run) {
        char path[512] = "";
        REQUIRE(VideoLibraryPrepare(w.program.c_str(), path, sizeof path) == VIDEO_LIBRARY_UNPACKED);
        std::string folder = VideoLibraryTemporaryFolder();
        names.push_back(folder.substr(folder.rfind('/') + 1));
        CHECK(IsFolderName(names.back()));
        CHECK(folder != guessed);
        released.clear();
        VideoLibraryRemove();
        CHECK(released == kLibrary);  // still there when released
    }
    VideoLibrarySetRelease(nullptr);
    CHECK(names[0] != names[1]);
    CHECK(Entries(w.temp) == std::vector<std::string>{strrchr(guessed, '/') + 1});
}

TEST_CASE("a file is held only when its content is the expected one") {
    const std::string expected = std::string(5000, 'a') + "tail";  // longer than one read
    struct Case {
        const char* name;
        std::string content;
        bool present, held;
    };
    const Case cases[] = {
        {"equal", expected, true, true},
        {"the last byte differs", std::string(5000, 'a') + "taiL", true, false},
        {"a byte in the first read differs", "b" + expected.substr(1), true, false},
        {"shorter", expected.substr(0, expected.size() - 1), true, false},
        {"longer", expected + "x", true, false},
        {"empty", "", true, false},
        {"missing", "", false, false},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        remove("vl_held.bin");
        if (c.present) WriteHostFile(Absolute("vl_held.bin"), c.content);
        KOSFILE held = HoldFileIfEqual("vl_held.bin", expected.data(), static_cast<uint32_t>(expected.size()));
        CHECK((held != KOS_INVALID_FILE) == c.held);
        if (held != KOS_INVALID_FILE) KOsFileClose(held);
        remove("vl_held.bin");
    }
    // An empty expectation holds an empty file.
    WriteHostFile(Absolute("vl_held.bin"), "");
    KOSFILE held = HoldFileIfEqual("vl_held.bin", "", 0);
    CHECK(held != KOS_INVALID_FILE);
    if (held != KOS_INVALID_FILE) KOsFileClose(held);
    remove("vl_held.bin");
}

TEST_CASE("a fatal end removes the unpacked library's folder") {
    World w(nullptr, true);
    fflush(nullptr);
    pid_t child = fork();
    REQUIRE(child >= 0);
    if (child == 0) {
        char path[512];
        if (VideoLibraryPrepare(w.program.c_str(), path, sizeof path) != VIDEO_LIBRARY_UNPACKED) _exit(98);
        if (Entries(w.temp).size() != 1) _exit(97);
        FatalError("the end");  // KOsTerminate: exit code 1
    }
    int status = 0;
    waitpid(child, &status, 0);
    REQUIRE(WIFEXITED(status));
    CHECK(WEXITSTATUS(status) == 1);
    CHECK(Entries(w.temp).empty());
}

TEST_CASE("every file call of the unpacking fails in turn: a whole library or nothing left") {
    long calls = 0;
    {
        World w(nullptr, true);
        FaultInjection count(0);
        char path[512];
        REQUIRE(VideoLibraryPrepare(w.program.c_str(), path, sizeof path) == VIDEO_LIBRARY_UNPACKED);
        calls = count.calls();
    }
    REQUIRE(calls > 3);
    long refused = 0;
    for (long k = 1; k <= calls; ++k) {
        CAPTURE(k);
        World w(nullptr, true);
        VideoLibrarySource source;
        char path[512] = "";
        std::string failed;
        {
            FaultInjection fault(k);
            source = VideoLibraryPrepare(w.program.c_str(), path, sizeof path);
            failed = fault.failed();
        }
        CAPTURE(failed);
        CHECK(!failed.empty());
        std::vector<std::string> made = Entries(w.temp);
        if (source == VIDEO_LIBRARY_UNPACKED) {
            // A failure the archive reader retried past: the library is whole.
            REQUIRE(made.size() == 1);
            CHECK(ReadHostFile(path) == kLibrary);
        } else if (failed.rfind("driveReady ", 0) == 0) {
            // The medium's drive was not ready and the question was
            // answered with Cancel: the library is not read at all.
            CHECK(source == VIDEO_LIBRARY_MISSING);
            CHECK(made.empty());
        } else {
            CHECK(source == VIDEO_LIBRARY_FAILED);
            ++refused;
            CHECK(made.empty());
            CHECK(std::string(VideoLibraryTemporaryFolder()).empty());
        }
        VideoLibraryRemove();
        CHECK(Entries(w.temp).empty());
    }
    // The folder's and the library's own calls cannot be retried past.
    CHECK(refused >= 4);
}
