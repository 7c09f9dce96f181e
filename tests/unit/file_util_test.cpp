// File utilities: path joining, directory trees, files on disk and in the
// archive.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kelda/core/kmem.h"
#include "kelda/core/os.h"
#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/install/file_util.h"
#include "tests/support/setup_support.h"
#include "tests/support/temp_support.h"

namespace {
void WriteFile(const std::string& path, const std::string& data) {
    KOSFILE f = KOsFileOpen(path.c_str(), KOS_FILE_READWRITE, KOS_CREATE_ALWAYS, 0);
    REQUIRE(f != KOS_INVALID_FILE);
    uint32_t done = 0;
    KOsFileWrite(f, data.data(), static_cast<uint32_t>(data.size()), &done);
    KOsFileClose(f);
}
}  // namespace

// The names of file-block entries: every installed file lies below its
// block's folder, on no other drive, in no stream, and no device is opened.
TEST_CASE("UnsafeEntryName: the rule for the names of installed files") {
    struct Case {
        const char* name;
        const char* reason;  // null: the name is fine
    };
    const Case cases[] = {
        {"Editor.exe", nullptr},
        {"docs\\readme.txt", nullptr},
        {"docs/readme.txt", nullptr},
        {"a b.txt", nullptr},
        {"..x", nullptr},
        {"x..y", nullptr},
        {"null.txt", nullptr},
        {"console", nullptr},
        {"COM10", nullptr},
        {"COM0", nullptr},
        {"lpt.txt", nullptr},
        {"", "an empty name"},
        {"..\\..\\x", "a '.' or '..' part"},
        {"docs\\..\\..\\x", "a '.' or '..' part"},
        {"../x", "a '.' or '..' part"},
        {"..", "a '.' or '..' part"},
        {".\\x", "a '.' or '..' part"},
        {"\\Windows\\x.dll", "a rooted path"},
        {"/etc/x", "a rooted path"},
        {"C:x", "a drive or a stream (':')"},
        {"C:\\x", "a drive or a stream (':')"},
        {"a.txt:ads", "a drive or a stream (':')"},
        {"a.txt::$DATA", "a drive or a stream (':')"},
        {"docs\\\\x", "an empty part"},
        {"docs\\", "an empty part"},
        {"x.", "a part ending in a dot or a blank"},
        {"x ", "a part ending in a dot or a blank"},
        {"docs.\\x", "a part ending in a dot or a blank"},
        {"CON", "a device name"},
        {"con", "a device name"},
        {"NUL", "a device name"},
        {"nul.txt", "a device name"},
        {"AUX", "a device name"},
        {"PRN.log", "a device name"},
        {"COM1", "a device name"},
        {"com9.dat", "a device name"},
        {"LPT1", "a device name"},
        {"LPT1.tar.gz", "a device name"},
        {"docs\\aux", "a device name"},
        {"CON .txt", "a device name"},
        {"CONIN$", "a device name"},
        {"a<b", "a character Windows does not allow in file names"},
        {"a|b", "a character Windows does not allow in file names"},
        {"a\"b", "a character Windows does not allow in file names"},
        {"a?b", "a character Windows does not allow in file names"},
        {"a*b", "a character Windows does not allow in file names"},
        {"a\tb", "a character Windows does not allow in file names"},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        const char* reason = UnsafeEntryName(c.name);
        CHECK(std::string(reason ? reason : "-") == std::string(c.reason ? c.reason : "-"));
        // The user's text of the reason (the English set here) says the same.
        int fault = EntryNameFault(c.name);
        CHECK((fault == NAME_FINE) == (c.reason == nullptr));
        if (fault != NAME_FINE) {
            char text[256];
            LoadResourceString(IDS_NAME_FAULT + static_cast<uint32_t>(fault), text, sizeof text);
            CHECK(std::string(text) == c.reason);
        }
    }
    CHECK(std::string(UnsafeEntryName(nullptr)) == "an empty name");
}

TEST_CASE("CreateDirectoryTree") {
    TempDir scratch("fu_tree");
    std::string base = scratch.path();
    char path[PATH_BUFFER];
    SUBCASE("the missing parents are made first, and the path is restored") {
        std::string target = base + "\\A\\B\\C";
        KOsMakeDirectory((base + "\\A").c_str());
        strcpy(path, target.c_str());
        CHECK(CreateDirectoryTree(path));
        CHECK(std::string(path) == target);
        CHECK(DirExists((base + "\\A\\B").c_str()));
        CHECK(DirExists(target.c_str()));
        CHECK(CreateDirectoryTree(path));  // an existing directory is fine
    }
    SUBCASE("a path whose last part is a file fails") {
        WriteFile(base + "\\file.txt", "x");
        strcpy(path, (base + "\\file.txt").c_str());
        CHECK_FALSE(CreateDirectoryTree(path));
        strcpy(path, (base + "\\file.txt\\sub").c_str());
        CHECK_FALSE(CreateDirectoryTree(path));
        CHECK(std::string(path) == base + "\\file.txt\\sub");
    }
    SUBCASE("null and empty paths") {
        CHECK_FALSE(CreateDirectoryTree(nullptr));
        CHECK(KOsGetLastError() == 87);
        path[0] = 0;
        CHECK_FALSE(CreateDirectoryTree(path));
    }
}

TEST_CASE("files and directories on disk") {
    ScriptedUi ui;  // Cancel in every dialog
    TempDir scratch("fu_disk");
    std::string base = scratch.path();
    std::string file = base + "\\data.bin", empty = base + "\\empty.bin";
    WriteFile(file, std::string("ab\0cd", 5));
    WriteFile(empty, "");
    char before[PATH_BUFFER], after[PATH_BUFFER];
    FsCurrentDirectory(before, sizeof before);
    CHECK(DirExists(base.c_str()));
    CHECK_FALSE(DirExists(file.c_str()));
    CHECK_FALSE(DirExists((base + "\\none").c_str()));
    FsCurrentDirectory(after, sizeof after);
    CHECK(std::string(before) == after);  // the current directory is put back
    CHECK(FileExists(file.c_str()));
    CHECK_FALSE(FileExists(base.c_str()));
    CHECK_FALSE(FileExists((base + "\\none").c_str()));
    CHECK(IsExistingFile(file.c_str()));
    CHECK_FALSE(IsExistingFile(base.c_str()));
    uint32_t size = 0;
    CHECK(DiskFileSize(file.c_str(), &size));
    CHECK(size == 5);
    CHECK_FALSE(DiskFileSize((base + "\\none").c_str(), &size));

    char* data = ReadDiskFileAll(file.c_str(), &size);
    REQUIRE(data);
    CHECK(size == 5);
    CHECK(memcmp(data, "ab\0cd\0", 6) == 0);
    FreeString(data);
    data = ReadDiskFileAll(empty.c_str(), nullptr);
    REQUIRE(data);
    CHECK(data[0] == 0);
    FreeString(data);
    CHECK(ui.dialogs().empty());
    CHECK(ReadDiskFileAll((base + "\\none").c_str(), &size) == nullptr);  // Cancel in the retry dialog
    REQUIRE(ui.dialogs().size() == 1);
    CHECK(ui.dialogs()[0].id == 1304);
    CHECK(ui.dialogs()[0].text.rfind(base + "\\none\n", 0) == 0);

    data = ReadArchiveFileAll(file.c_str(), &size);  // the archive layer reads disk files when no archive is open
    REQUIRE(data);
    CHECK(size == 5);
    CHECK(data[5] == 0);
    FreeString(data);
    CHECK(ArchiveFileExists(file.c_str()));
    CHECK(ArchiveFileSize(empty.c_str(), &size));
    CHECK(size == 0);
    CHECK_FALSE(ArchiveFileExists((base + "\\none").c_str()));  // fails at once, without a dialog
    CHECK(ui.dialogs().size() == 1);

    KOsSetLastError(0);
    CHECK_FALSE(FileExists(nullptr));
    CHECK(KOsGetLastError() == 87);
}
