// SafeKF: the archive file functions with Retry/Cancel, on an injected
// archive file whose medium can be taken out and whose reads can fail, with
// the answers of IDD_DATA_FILE_ERROR given by the test.
#include <doctest/doctest.h>

#include <utility>

#include <cstring>
#include <string>
#include <vector>

#include "kelda/core/kerr.h"
#include "setup/base/resource.h"
#include "setup/install/safe_kf.h"
#include "tests/support/setup_support.h"
#include "setup/install/install_os.h"
#include "setup/install/seams.h"

namespace {
// One archived file and the medium it is on.
struct Medium {
    std::string data;
    uint32_t position = 0;
    int notReadyChecks = 0;   // readiness tests that fail before the drive is ready
    int failingReads = 0;     // reads that fail (after delivering part of the piece)
    int outAfterFailure = 0;  // not-ready tests that follow a failed read
    int failingSizes = 0;
    int failingOpens = 0;
    uint32_t openError = 21;  // the error of a failing open
    bool permanentFailure = false;
    int readiness = 0, opens = 0, reads = 0, sizes = 0, seeks = 0;
    std::vector<uint32_t> readStarts;
};
Medium g_medium;
HKFILE const kFile = reinterpret_cast<HKFILE>(0x1000);

bool FakeReady(const char*) {
    ++g_medium.readiness;
    if (g_medium.notReadyChecks > 0) {
        --g_medium.notReadyChecks;
        KErrSetCode(21);  // the device is not ready
        return false;
    }
    return true;
}
bool FakeOpen(const char* name, HKFILE* file) {
    ++g_medium.opens;
    if (!name) { KErrSetCode(87); return false; }
    if (std::string(name) != "data\\file.bin") { KErrSetCode(2); return false; }
    if (g_medium.permanentFailure || g_medium.failingOpens > 0) {
        if (g_medium.failingOpens > 0) --g_medium.failingOpens;
        KErrSetCode(g_medium.openError);
        return false;
    }
    *file = kFile;
    g_medium.position = 0;
    return true;
}
bool FakeClose(HKFILE) { return true; }
uint32_t FakeSize(HKFILE, uint32_t*) {
    ++g_medium.sizes;
    if (g_medium.permanentFailure || g_medium.failingSizes > 0) {
        if (g_medium.failingSizes > 0) --g_medium.failingSizes;
        KErrSetCode(21);
        return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(g_medium.data.size());
}
uint32_t FakeSeek(HKFILE, int32_t distance, int32_t*, uint32_t method) {
    ++g_medium.seeks;
    int64_t base = method == 0 ? 0 : method == 1 ? g_medium.position : static_cast<int64_t>(g_medium.data.size());
    int64_t at = base + distance;
    if (at < 0) at = 0;
    if (at > static_cast<int64_t>(g_medium.data.size())) at = static_cast<int64_t>(g_medium.data.size());
    g_medium.position = static_cast<uint32_t>(at);
    return g_medium.position;
}
bool FakeRead(HKFILE, void* buffer, uint32_t count, uint32_t* done, KOSOVERLAPPED*) {
    ++g_medium.reads;
    g_medium.readStarts.push_back(g_medium.position);
    uint32_t available = static_cast<uint32_t>(g_medium.data.size()) - g_medium.position;
    uint32_t n = count < available ? count : available;
    if (g_medium.permanentFailure || g_medium.failingReads > 0) {
        if (g_medium.failingReads > 0) --g_medium.failingReads;
        n /= 2;  // part of the piece arrives, then the medium goes
        g_medium.notReadyChecks += g_medium.outAfterFailure;
        memcpy(buffer, g_medium.data.data() + g_medium.position, n);
        g_medium.position += n;
        *done = n;
        KErrSetCode(21);
        return false;
    }
    memcpy(buffer, g_medium.data.data() + g_medium.position, n);
    g_medium.position += n;
    *done = n;
    if (n < count) { KErrSetCode(38); return false; }
    return true;
}

// Installs the fake archive for one test case.
struct FakeArchive {
    explicit FakeArchive(const std::string& data) {
        g_medium = Medium();
        g_medium.data = data;
        const SafeKFBackend backend = {FakeOpen, FakeClose, FakeSize, FakeSeek, FakeRead};
        installSeams.safeKF = backend;
        savedReady = std::exchange(installCalls.driveReady, FakeReady);
    }
    ~FakeArchive() {
        installSeams.safeKF = {};
        installCalls.driveReady = savedReady;
    }
    bool (*savedReady)(const char*);
};

std::string Pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}
}  // namespace

TEST_CASE("a copy whose medium is taken out re-reads the piece from its start after Retry") {
    FakeArchive archive(Pattern(10000));
    ScriptedUi ui({1});  // Retry
    HKFILE file = nullptr;
    REQUIRE(SafeKFOpen("data\\file.bin", &file));
    std::string copy;
    char piece[4096];
    uint32_t size = SafeKFSize(file);
    REQUIRE(size == 10000);
    for (uint32_t left = size, n; left > 0; left -= n) {
        n = left < sizeof piece ? left : static_cast<uint32_t>(sizeof piece);
        if (left == size - 4096) {  // the medium goes during the second piece
            g_medium.failingReads = 1;
            g_medium.outAfterFailure = 1;
        }
        REQUIRE(SafeKFRead(file, piece, n));
        copy.append(piece, n);
    }
    CHECK(copy == g_medium.data);
    // The second piece was started at 4096 twice.
    REQUIRE(g_medium.readStarts.size() == 4);
    CHECK(g_medium.readStarts[1] == 4096);
    CHECK(g_medium.readStarts[2] == 4096);
    REQUIRE(ui.dialogs().size() == 1);
    CHECK(ui.dialogs()[0].id == IDD_DATA_FILE_ERROR);
    CHECK(ui.dialogs()[0].text.find("at: SafeKF line ") != std::string::npos);
    CHECK(ui.dialogs()[0].text.find("Error 21:  ") != std::string::npos);
    CHECK(SafeKFClose(file));
}

TEST_CASE("a copy tests the drive when the file is opened and after a failure, not for every piece") {
    FakeArchive archive(Pattern(10 * 4096));
    ScriptedUi ui({1});  // Retry
    HKFILE file = nullptr;
    REQUIRE(SafeKFOpen("data\\file.bin", &file));
    CHECK(g_medium.readiness == 1);
    REQUIRE(SafeKFSize(file) == 10 * 4096);
    char piece[4096];
    for (int i = 0; i < 5; ++i) REQUIRE(SafeKFRead(file, piece, sizeof piece));
    CHECK(g_medium.readiness == 1);
    g_medium.failingReads = 1;
    REQUIRE(SafeKFRead(file, piece, sizeof piece));
    CHECK(g_medium.readiness == 2);  // once after the failed read
    CHECK(memcmp(piece, g_medium.data.data() + 5 * 4096, sizeof piece) == 0);
    for (int i = 6; i < 10; ++i) REQUIRE(SafeKFRead(file, piece, sizeof piece));
    CHECK(g_medium.readiness == 2);
    CHECK(ui.dialogs().empty());  // a ready drive retries silently
    CHECK(SafeKFClose(file));
}

TEST_CASE("Cancel in the dialog fails the read") {
    FakeArchive archive(Pattern(5000));
    ScriptedUi ui({0});  // Cancel
    HKFILE file = nullptr;
    REQUIRE(SafeKFOpen("data\\file.bin", &file));
    g_medium.failingReads = 1;
    g_medium.outAfterFailure = 1;
    char piece[4096];
    CHECK_FALSE(SafeKFRead(file, piece, sizeof piece));
    CHECK(ui.dialogs().size() == 1);
    CHECK(g_medium.reads == 1);
}

TEST_CASE("a name that is not in the archive fails without a question") {
    FakeArchive archive("x");
    ScriptedUi ui({1, 1, 1});
    HKFILE file = nullptr;
    CHECK_FALSE(SafeKFOpen("data\\missing.bin", &file));
    CHECK_FALSE(SafeKFOpen(nullptr, &file));
    CHECK(ui.dialogs().empty());
    CHECK(g_medium.opens == 2);
}

TEST_CASE("opening waits for the medium: each Retry tests the drive again") {
    FakeArchive archive("x");
    ScriptedUi ui({1, 1});
    g_medium.notReadyChecks = 2;
    HKFILE file = nullptr;
    CHECK(SafeKFOpen("data\\file.bin", &file));
    CHECK(ui.dialogs().size() == 2);
    CHECK(g_medium.opens == 1);  // nothing is tried while the drive is not ready
}

TEST_CASE("SafeKFSize: 0 is a size; only 0xFFFFFFFF is a failure") {
    FakeArchive archive("");
    ScriptedUi ui;
    HKFILE file = nullptr;
    REQUIRE(SafeKFOpen("data\\file.bin", &file));
    CHECK(SafeKFSize(file) == 0);
    CHECK(g_medium.sizes == 1);
    CHECK(ui.dialogs().empty());
    // A failing query is retried.
    g_medium.failingSizes = 2;
    CHECK(SafeKFSize(file) == 0);
    CHECK(g_medium.sizes == 4);
}

TEST_CASE("a ready drive that keeps failing asks after the silent retries") {
    for (std::string operation : {"open", "size", "read"}) {
        CAPTURE(operation);
        FakeArchive archive(Pattern(100));
        g_medium.permanentFailure = true;
        ScriptedUi ui({1, 0});  // Retry once, then Cancel
        HKFILE file = kFile;
        bool ok = true;
        int attempts = 0;
        if (operation == "open") {
            ok = SafeKFOpen("data\\file.bin", &file);
            attempts = g_medium.opens;
        } else if (operation == "size") {
            ok = SafeKFSize(file) != 0xFFFFFFFFu;
            attempts = g_medium.sizes;
        } else {
            char buffer[50];
            ok = SafeKFRead(file, buffer, sizeof buffer);
            attempts = g_medium.reads;
        }
        CHECK_FALSE(ok);
        // Two rounds of one attempt and the silent retries, a question after each.
        CHECK(attempts == 2 * (1 + SAFEKF_SILENT_RETRIES));
        REQUIRE(ui.dialogs().size() == 2);
        CHECK(ui.dialogs()[0].id == IDD_DATA_FILE_ERROR);
        CHECK(ui.dialogs()[0].text.find("Error 21:  ") != std::string::npos);
    }
}

TEST_CASE("SourceReady asks while the drive is not ready") {
    FakeArchive archive("");
    {
        ScriptedUi ui({1, 1});
        g_medium.notReadyChecks = 2;
        CHECK(SourceReady("E:\\docs\\readme.htm"));
        REQUIRE(ui.dialogs().size() == 2);
        CHECK(ui.dialogs()[0].text.rfind("E:\\docs\\readme.htm\n", 0) == 0);
    }
    {
        ScriptedUi ui({0});
        g_medium.notReadyChecks = 5;
        CHECK_FALSE(SourceReady("E:\\docs\\readme.htm"));
        CHECK(ui.dialogs().size() == 1);
    }
}
