// DirectX installation through the stand-in DirectX5\dsetup.dll (built
// beside the test binaries, the setup's medium), loaded only when the
// archive's record of it is the same file; product versions of files, the
// restart.
#include <doctest/doctest.h>

#include <utility>
#include <windows.h>

#include <cstdio>
#include <string>

#include "kelda/core/kfile.h"
#include "kelda/core/zafapi.h"
#include "setup/base/state.h"
#include "setup/base/resource.h"
#include "setup/install/directx.h"
#include "setup/install/file_util.h"
#include "setup/install/file_version.h"
#include "setup/install/seams.h"
#include "tests/support/fault_support.h"
#include "tests/support/setup_support.h"

namespace {
std::string Str(uint32_t id) {
    char buffer[1024];
    LoadStringA(GetModuleHandleA(nullptr), id, buffer, sizeof buffer);
    return buffer;
}

std::string TestDirectory() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s = path;
    return s.substr(0, s.rfind('\\'));
}

std::string Env(const char* name) {
    char value[512];
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n && n < sizeof value ? value : "";
}

// The test's directory is current, so that "DirectX5\dsetup.dll" is found.
struct InTestDirectory {
    char old[MAX_PATH];
    InTestDirectory() {
        GetCurrentDirectoryA(sizeof old, old);
        SetCurrentDirectoryA(TestDirectory().c_str());
    }
    ~InTestDirectory() { SetCurrentDirectoryA(old); }
};

// A fresh directory under the temporary directory, removed with its files.
struct TempDirectory {
    std::string path;
    explicit TempDirectory(const char* name) {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        path = std::string(temp) + name + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(path.c_str(), nullptr);
    }
    ~TempDirectory() {
        for (const char* f : {"dd.dll", "ds.dll"}) DeleteFileA((path + "\\" + f).c_str());
        RemoveDirectoryA(path.c_str());
    }
};

std::string ReadWhole(const std::string& path) {
    std::string data;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return data;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
    fclose(f);
    return data;
}

// The setup's archive, holding "DirectX5\dsetup.dll" with the given content
// (none when absent), open as the setup's archive for the fixture's life.
struct DsetupRecord {
    std::string archive;
    explicit DsetupRecord(const std::string* content) {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        archive = std::string(temp) + "kvoe_dxrecord" + std::to_string(GetCurrentProcessId()) + ".zaf";
        DeleteFileA(archive.c_str());
        HZAFAPI zaf = ZafApiBegin(archive.c_str(), ZAFAPI_CREATE, 16);
        REQUIRE(zaf != ZAFAPI_FAILED);
        const char other[] = "other file";
        REQUIRE(ZafApiPut(zaf, "setupdat\\setup.vis", 0, other, sizeof other - 1));
        if (content)
            REQUIRE(ZafApiPut(zaf, "DirectX5\\dsetup.dll", ZAFAPI_IMPLODE, content->data(),
                              static_cast<uint32_t>(content->size())));
        REQUIRE(ZafApiFinish(zaf, nullptr));
        REQUIRE(KFileArchiveOpen(archive.c_str(), 0, &setupArchive));
    }
    ~DsetupRecord() {
        KFileArchiveClose(setupArchive);
        setupArchive = nullptr;
        DeleteFileA(archive.c_str());
    }
};

std::string StandIn() { return ReadWhole(TestDirectory() + "\\DirectX5\\dsetup.dll"); }

std::vector<unsigned> g_restarts;
int RecordRestart(unsigned flags, unsigned long) {
    g_restarts.push_back(flags);
    return 1;
}
}  // namespace

TEST_CASE("the product version of a library with a version resource") {
    InTestDirectory here;
    uint32_t high = 0, low = 0;
    REQUIRE(GetFileProductVersion("DirectX5\\dsetup.dll", &high, &low));
    CHECK(high == 0x00040005u);
    CHECK(low == 155u);
    CHECK(GetFileProductVersion("DirectX5\\dsetup.dll", nullptr, nullptr));
    // The test program carries the setup's resources, its version included.
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    REQUIRE(GetFileProductVersion(self, &high, &low));
    CHECK(high == 0x00020006u);
    CHECK(low == 0x00030001u);
    FILE* plain = fopen("plain.txt", "wb");
    REQUIRE(plain);
    fputs("no version resource here", plain);
    fclose(plain);
    CHECK_FALSE(GetFileProductVersion("plain.txt", &high, &low));
    CHECK_FALSE(GetFileProductVersion("DirectX5\\none.dll", &high, &low));
    CHECK(CompareFileVersions("DirectX5\\dsetup.dll", "DirectX5\\dsetup.dll") == 0);
    CHECK(CompareFileVersions("DirectX5\\dsetup.dll", self) == 1);
    CHECK(CompareFileVersions(self, "DirectX5\\dsetup.dll") == 0);
    CHECK(CompareFileVersions("DirectX5\\dsetup.dll", "plain.txt") == -1);
    CHECK(CompareFileVersions("plain.txt", "DirectX5\\dsetup.dll") == -1);
    remove("plain.txt");
}

TEST_CASE("InstallDirectX reports what the DirectX setup returned") {
    InTestDirectory here;
    const std::string standIn = StandIn();
    REQUIRE(!standIn.empty());
    DsetupRecord record(&standIn);
    // No DirectX libraries: the level stays below 5 on any machine.
    SetDirectXLibraryFiles("DirectX5\\none1.dll", "DirectX5\\none2.dll");
    REQUIRE(DirectXLevel() < 5);
    ExitWindowsFunction old = std::exchange(installCalls.exitWindows, RecordRestart);
    struct Case {
        const char* result;
        std::deque<int> answers;  // of the restart question
        uint32_t message;
        bool ok;
        size_t restartQuestions, restarts;
    };
    const Case cases[] = {
        {"0", {}, IDS_DIRECTX_COMPLETE, true, 0, 0},
        {"1", {IDCANCEL}, IDS_DIRECTX_COMPLETE, true, 1, 0},
        {"1", {IDYES}, IDS_DIRECTX_COMPLETE, true, 1, 1},
        {"-13", {}, IDS_DIRECTX_NT_TOO_OLD, false, 0, 0},
        {"-5", {}, IDS_DIRECTX_FAILED, false, 0, 0},
        {"-1", {}, IDS_DIRECTX_FAILED, false, 0, 0},
    };
    for (const Case& c : cases) {
        CAPTURE(c.result);
        g_restarts.clear();
        SetEnvironmentVariableA("KVOE_DSETUP_RESULT", c.result);
        SetEnvironmentVariableA("KVOE_DSETUP_CALL", nullptr);
        ScriptedUi ui(c.answers, IDCANCEL);
        CHECK(InstallDirectX() == c.ok);
        // The root is the medium's folder, by its full path.
        CHECK(Env("KVOE_DSETUP_CALL") == TestDirectory() + "\\DirectX5|00010018|00000000");
        REQUIRE(ui.boxes().size() == 1);
        CHECK(ui.boxes()[0].caption == "DirectX Installation");
        CHECK(ui.boxes()[0].text == Str(c.message));
        CHECK(ui.dialogs().size() == c.restartQuestions);
        if (c.restartQuestions) CHECK(ui.dialogs()[0].id == IDD_RESTART_WINDOWS);
        REQUIRE(g_restarts.size() == c.restarts);
        if (c.restarts) CHECK(g_restarts[0] == EWX_REBOOT);
    }
    SetEnvironmentVariableA("KVOE_DSETUP_RESULT", nullptr);
    installCalls.exitWindows = old;
    SetDirectXLibraryFiles(nullptr, nullptr);
}

TEST_CASE("InstallDirectX with a failure at any call in turn: one report, the library unloaded and released") {
    InTestDirectory here;
    const std::string standIn = StandIn();
    REQUIRE(!standIn.empty());
    const std::string library = TestDirectory() + "\\DirectX5\\dsetup.dll";
    DsetupRecord record(&standIn);
    SetDirectXLibraryFiles("DirectX5\\none1.dll", "DirectX5\\none2.dll");
    ExitWindowsFunction old = std::exchange(installCalls.exitWindows, RecordRestart);
    // The DirectX setup asks for a restart, and the user says Yes.
    SetEnvironmentVariableA("KVOE_DSETUP_RESULT", "1");
    auto run = [&](long failAt, std::string* failed) {
        g_restarts.clear();
        SetEnvironmentVariableA("KVOE_DSETUP_CALL", nullptr);
        ScriptedUi ui({IDYES}, IDYES);
        FaultInjection faults(failAt);
        bool ok = InstallDirectX();
        if (failed) *failed = faults.failed();
        bool called = !Env("KVOE_DSETUP_CALL").empty();
        CHECK(ok == called);
        REQUIRE(!ui.boxes().empty());
        CHECK(ui.boxes().back().text == Str(called ? IDS_DIRECTX_COMPLETE : IDS_DIRECTX_DLL_MISSING));
        // A restart only after the DirectX setup asked for one, and once.
        CHECK(g_restarts.size() <= (called ? 1u : 0u));
        return faults.calls();
    };
    std::string failed;
    long calls = run(0, &failed);
    REQUIRE(g_restarts.size() == 1);
    REQUIRE(calls > 5);
    for (long k = 1; k <= calls; ++k) {
        CAPTURE(k);
        run(k, &failed);
        CAPTURE(failed);
        CHECK(!failed.empty());
        // Never left loaded, never left held against writing.
        CHECK(GetModuleHandleA("dsetup.dll") == nullptr);
        HANDLE writer = CreateFileA(library.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        CHECK(writer != INVALID_HANDLE_VALUE);
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    }
    SetEnvironmentVariableA("KVOE_DSETUP_RESULT", nullptr);
    installCalls.exitWindows = old;
    SetDirectXLibraryFiles(nullptr, nullptr);
}

TEST_CASE("a DirectX setup library that is not the package's record is never loaded; string 507") {
    // The current directory holds another DirectX5\dsetup.dll (a copy of
    // the stand-in with a byte changed): never looked at.
    TempDirectory elsewhere("kvoe_nodx");
    std::string standIn = StandIn();
    REQUIRE(standIn.size() > 64);
    std::string changed = standIn;
    changed[changed.size() - 1] ^= 0x5A;
    std::string shorter = standIn.substr(0, standIn.size() - 1);
    CreateDirectoryA((elsewhere.path + "\\DirectX5").c_str(), nullptr);
    {
        FILE* f = fopen((elsewhere.path + "\\DirectX5\\dsetup.dll").c_str(), "wb");
        REQUIRE(f);
        fwrite(standIn.data(), 1, standIn.size(), f);
        fclose(f);
    }
    char old[MAX_PATH];
    GetCurrentDirectoryA(sizeof old, old);
    SetCurrentDirectoryA(elsewhere.path.c_str());
    struct Case {
        const char* name;
        const std::string* record;
    };
    const Case cases[] = {
        {"no archive record", nullptr},
        {"the record differs in its last byte from the medium's file", &changed},
        {"the record is one byte shorter", &shorter},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        DsetupRecord record(c.record);
        SetEnvironmentVariableA("KVOE_DSETUP_CALL", nullptr);
        int result = 99;
        CHECK_FALSE(RunDirectXSetup(&result));
        CHECK(result == 0);
        CHECK(Env("KVOE_DSETUP_CALL").empty());
        CHECK(GetModuleHandleA("dsetup.dll") == nullptr);  // not loaded, not even for a moment left over
        ScriptedUi ui;
        CHECK_FALSE(InstallDirectX());
        REQUIRE(ui.boxes().size() == 1);
        CHECK(ui.boxes()[0].text == Str(IDS_DIRECTX_DLL_MISSING));
    }
    SetCurrentDirectoryA(old);
    DeleteFileA((elsewhere.path + "\\DirectX5\\dsetup.dll").c_str());
    RemoveDirectoryA((elsewhere.path + "\\DirectX5").c_str());
}

TEST_CASE("the medium's DirectX setup library is held against changes while it is loaded") {
    const std::string standIn = StandIn();
    std::string path = TestDirectory() + "\\DirectX5\\dsetup.dll";
    KOSFILE held = HoldFileIfEqual(path.c_str(), standIn.data(), static_cast<uint32_t>(standIn.size()));
    REQUIRE(held != KOS_INVALID_FILE);
    // Others cannot open it for writing, nor delete or rename it...
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(writer == INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    CHECK_FALSE(DeleteFileA(path.c_str()));
    CHECK_FALSE(MoveFileA(path.c_str(), (path + ".moved").c_str()));
    // ...but the loader can load it.
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    CHECK(module != nullptr);
    if (module) FreeLibrary(module);
    KOsFileClose(held);
}

TEST_CASE("DirectXLevel reads ddraw.dll and dsound.dll; at level 5 nothing is installed") {
    InTestDirectory here;
    // Copies of the stand-in (product version 4.05) under other names: Wine
    // would read its own libraries for files named ddraw.dll and dsound.dll.
    TempDirectory libraries("kvoe_dx");
    std::string dsetup = TestDirectory() + "\\DirectX5\\dsetup.dll";
    std::string dd = libraries.path + "\\dd.dll", ds = libraries.path + "\\ds.dll";
    REQUIRE(CopyFileA(dsetup.c_str(), dd.c_str(), FALSE));
    SetDirectXLibraryFiles(dd.c_str(), ds.c_str());

    // No dsound.dll: the machine has level 0, the system's level remains.
    uint32_t platform = 0, major = 0;
    char servicePack[128] = "";
    REQUIRE(GetWindowsVersion(&platform, &major, nullptr));
    GetWindowsServicePack(servicePack, sizeof servicePack);
    int systemLevel = platform == 2 && major > 3 ? (std::string(servicePack) == "Service Pack 3" ? 3 : 2) : 0;
    CHECK(DirectXLevel() == systemLevel);

    REQUIRE(CopyFileA(dsetup.c_str(), ds.c_str(), FALSE));
    CHECK(DirectXLevel() == 5);
    SetEnvironmentVariableA("KVOE_DSETUP_CALL", nullptr);
    ScriptedUi ui;
    CHECK(InstallDirectX());
    CHECK(Env("KVOE_DSETUP_CALL").empty());
    REQUIRE(ui.boxes().size() == 1);
    CHECK(ui.boxes()[0].text == Str(IDS_DIRECTX_PRESENT));
    SetDirectXLibraryFiles(nullptr, nullptr);
}

TEST_CASE("DirectXPlatformCheck refuses Windows NT with its message") {
    uint32_t platform = 0, major = 0;
    REQUIRE(GetWindowsVersion(&platform, &major, nullptr));
    ScriptedUi ui;
    bool ok = DirectXPlatformCheck();
    if (platform == 2) {
        CHECK_FALSE(ok);
        REQUIRE(ui.boxes().size() == 1);
        CHECK(ui.boxes()[0].text == Str(major >= 4 ? IDS_DIRECTX_NT_BUILT_IN : IDS_DIRECTX_NT_UNSUPPORTED));
    } else {
        CHECK(ok);
        CHECK(ui.boxes().empty());
    }
}

TEST_CASE("the DirectX questions give the button's result") {
    struct Case { int answer; int download; bool install; };
    const Case cases[] = {{IDYES, IDYES, true}, {IDNO, IDNO, false}, {IDCANCEL, IDCANCEL, false}, {0, IDCANCEL, false}};
    for (const Case& c : cases) {
        ScriptedUi ui({c.answer, c.answer});
        CHECK(AskDownloadDirectX() == c.download);
        CHECK(AskInstallDirectX() == c.install);
        REQUIRE(ui.dialogs().size() == 2);
        CHECK(ui.dialogs()[0].id == IDD_DOWNLOAD_DIRECTX);
        CHECK(ui.dialogs()[1].id == IDD_INSTALL_DIRECTX);
    }
}

TEST_CASE("RestartWindows asks the system through the seam and enables the shutdown privilege") {
    ExitWindowsFunction old = std::exchange(installCalls.exitWindows, RecordRestart);
    g_restarts.clear();
    CHECK(RestartWindows());
    REQUIRE(g_restarts.size() == 1);
    CHECK(g_restarts[0] == EWX_REBOOT);
    installCalls.exitWindows = old;
    CHECK(EnablePrivilege("SeShutdownPrivilege", false));
    CHECK_FALSE(EnablePrivilege("SeNoSuchPrivilege", true));
}
