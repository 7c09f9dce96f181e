// The package check at start-up: which passes run, the progress window for
// a package from the size limit on (opened once, a bar that only grows to
// the end, closed before the answer), a changed byte refused also in a big
// package, and every file call of the check failing in turn.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "kelda/core/kdigest.h"
#include "kelda/core/sign.h"
#include "setup/base/package_check.h"
#include "tests/support/fault_support.h"
#include "tests/unit/zaf_support.h"

using namespace zaftest;

namespace {
const char kPackage[] = "package_check_hosttest.pkg";
const char kKey[] = "package_check_hosttest.key";

struct Ui {
    int opened = 0, closed = 0;
    uint64_t size = 0;
    std::vector<uint32_t> steps;
} ui;
int token;
void* Open(uint64_t size) {
    ++ui.opened;
    ui.size = size;
    return &token;
}
void Step(void* window, uint32_t permille) {
    CHECK(window == &token);
    ui.steps.push_back(permille);
}
void Close(void* window) {
    CHECK(window == &token);
    ++ui.closed;
}
const CheckProgressUi kUi = {Open, Step, Close};

struct Made {
    uint64_t size = 0;
    uint64_t dataAt = 0;  // a byte of the payload's data
};

// A stub and an archive with a payload of payloadSize bytes (stored), the
// digest and the signature as asked.
Made MakePackage(uint32_t payloadSize, bool digest, bool sign) {
    REQUIRE(WriteFile(kPackage, Pattern(1000, 2)));
    HZAFAPI h = ZafApiBegin(kPackage, ZAFAPI_BEHIND, 16);
    REQUIRE((h && h != ZAFAPI_FAILED));
    std::vector<uint8_t> payload = Pattern(payloadSize, 5);
    REQUIRE(ZafApiPut(h, "payload.bin", 0, payload.data(), payloadSize));
    std::vector<uint8_t> zeros(KDIGEST_SIZE);
    if (digest) REQUIRE(ZafApiPut(h, KDIGEST_NAME, 0, zeros.data(), KDIGEST_SIZE));
    if (sign) {
        if (KOsPathKind(kKey) != 1) REQUIRE(SignNewKeyFile(kKey, 512));
        std::vector<uint8_t> blob = ReadFile(kKey), pub(100);
        uint32_t n = SignPublicKeyOf(blob.data(), static_cast<uint32_t>(blob.size()), pub.data(), 100);
        REQUIRE(ZafApiPut(h, SIGN_PUBLIC_KEY_NAME, 0, pub.data(), n));
    }
    REQUIRE(ZafApiFinish(h, sign ? kKey : nullptr));
    if (digest) REQUIRE(KDigestWrite(kPackage));
    Made m;
    HKARCHIVE a = nullptr;
    REQUIRE(KFileArchiveOpen(kPackage, 0, &a));
    ZAFBLOCKENTRY e;
    ZAFHEADER header;
    uint32_t offset = 0;
    KFileArchiveHeader(a, &offset, &header);
    KFileBlockEntry(a, "payload.bin", &e);
    KFileArchiveClose(a);
    m.dataAt = offset + e.offset + payloadSize / 2;
    m.size = ReadFile(kPackage).size();
    return m;
}

void Flip(uint64_t position) {
    KOSFILE f = KOsFileOpen(kPackage, KOS_FILE_READWRITE, KOS_OPEN_EXISTING, 0);
    REQUIRE(f != KOS_INVALID_FILE);
    uint8_t b = 0;
    uint32_t done = 0;
    REQUIRE(KOsFileSeek(f, static_cast<int64_t>(position), KOS_SEEK_SET, nullptr));
    REQUIRE(KOsFileRead(f, &b, 1, &done));
    b ^= 0x01;
    REQUIRE(KOsFileSeek(f, static_cast<int64_t>(position), KOS_SEEK_SET, nullptr));
    REQUIRE(KOsFileWrite(f, &b, 1, &done));
    KOsFileClose(f);
}

int Run(uint64_t progressFrom) {
    ui = Ui();
    HKARCHIVE a = nullptr;
    REQUIRE(KFileArchiveOpen(kPackage, 0, &a));
    int result = CheckSetupPackage(a, &kUi, progressFrom);
    KFileArchiveClose(a);
    return result;
}

// The bar only grows and ends full.
bool Grows(const std::vector<uint32_t>& steps) {
    for (size_t i = 1; i < steps.size(); ++i)
        if (steps[i] <= steps[i - 1]) return false;
    return !steps.empty() && steps.back() == 1000;
}
}  // namespace

TEST_CASE("the passes and the progress window") {
    struct Case {
        const char* name;
        bool digest, sign, flip;
        uint64_t progressFrom;  // 0: every package shows the bar
        int result;
        bool window;
    };
    const Case cases[] = {
        {"neither digest nor signature: nothing read, no window", false, false, false, 0, 1, false},
        {"a digest, below the size limit: no window", true, false, false, 1u << 30, 1, false},
        {"a digest: the window, the bar to the end", true, false, false, 0, 1, true},
        {"a signature alone", false, true, false, 0, 1, true},
        {"digest and signature: one bar over both passes", true, true, false, 0, 1, true},
        {"a changed byte, the digest refuses", true, false, true, 0, 0, true},
        {"a changed byte, the signature refuses", false, true, true, 0, 0, true},
        {"a changed byte below the size limit: refused without a window", true, true, true, 1u << 30, 0, false},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        Made m = MakePackage(300000, c.digest, c.sign);
        if (c.flip) Flip(m.dataAt);
        CHECK(Run(c.progressFrom) == c.result);
        CHECK(ui.opened == (c.window ? 1 : 0));
        CHECK(ui.closed == ui.opened);
        if (c.window) CHECK(ui.size == m.size);
        if (c.window && c.result) CHECK(Grows(ui.steps));
        if (c.window && c.digest && c.sign && c.result) {
            // Half the bar is the first pass.
            bool half = false;
            for (uint32_t s : ui.steps) half = half || s == 500;
            CHECK(half);
        }
        if (!c.window) CHECK(ui.steps.empty());
    }
}

TEST_CASE("a package above the size limit: the window, and a changed byte is still refused") {
    const uint32_t payload = static_cast<uint32_t>(CHECK_PROGRESS_FROM) + (1u << 20);
    Made m = MakePackage(payload, true, true);
    REQUIRE(m.size >= CHECK_PROGRESS_FROM);
    CHECK(Run(CHECK_PROGRESS_FROM) == 1);
    CHECK(ui.opened == 1);
    CHECK(Grows(ui.steps));
    CHECK(ui.steps.size() >= 2);
    for (uint64_t at : {m.dataAt, m.size - 1, static_cast<uint64_t>(5)}) {
        CAPTURE(at);
        MakePackage(payload, true, true);
        Flip(at);
        CHECK(Run(CHECK_PROGRESS_FROM) == 0);
        CHECK(ui.opened == 1);
        CHECK(ui.closed == 1);
    }
}

TEST_CASE("every file call of the check fails in turn: refused, the window closed") {
    MakePackage(200000, true, true);
    HKARCHIVE a = nullptr;
    REQUIRE(KFileArchiveOpen(kPackage, 0, &a));
    long calls = 0;
    {
        ui = Ui();
        FaultInjection count(0);
        REQUIRE(CheckSetupPackage(a, &kUi, 0) == 1);
        calls = count.calls();
    }
    REQUIRE(calls >= 10);
    // The first calls look for the setup program's key (open, size, the
    // headers, close); a failure there refuses the package too.
    long keyCalls = 0;
    {
        FaultInjection count(0);
        uint8_t key[SIGN_MAX_PUBLIC_KEY];
        uint32_t size = 0;
        REQUIRE(SignPackageKey(a, key, &size) == 0);
        keyCalls = count.calls();
    }
    long refused = 0;
    for (long k = 1; k <= calls; ++k) {
        CAPTURE(k);
        ui = Ui();
        int result;
        std::string failed;
        {
            FaultInjection fault(k);
            result = CheckSetupPackage(a, &kUi, 0);
            failed = fault.failed();
        }
        CAPTURE(failed);
        CHECK(ui.closed == ui.opened);
        // Only the three calls that measure the package for the window
        // (open, size, close) and the closes after a pass has read the
        // whole file (or the key's resource) may fail without refusing it.
        if (result != 0) CHECK(((k > keyCalls && k <= keyCalls + 3) || failed == "close"));
        else ++refused;
    }
    CHECK(refused >= calls - 6);
    KFileArchiveClose(a);
}
