// The package check: the digest pass, then the signature pass, with one
// progress bar over both.
#include "setup/base/package_check.h"

#include "kelda/core/kdigest.h"
#include "kelda/core/os.h"
#include "kelda/core/sign.h"
#include "kelda/core/zaf_format.h"

namespace {
struct Bar {
    const CheckProgressUi* ui = nullptr;
    void* window = nullptr;
    uint32_t passes = 1;  // the passes over the package
    uint32_t pass = 0;    // this one, from 0
    uint32_t shown = 0;   // permille shown last
};

void Step(uint64_t done, uint64_t total, void* context) {
    Bar* bar = static_cast<Bar*>(context);
    if (!bar->window || !total) return;
    uint64_t part = done >= total ? 1000 : done * 1000 / total;
    uint32_t permille = static_cast<uint32_t>((bar->pass * 1000 + part) / bar->passes);
    // The bar moves in steps of a tenth of a percent at the most.
    if (permille <= bar->shown) return;
    bar->shown = permille;
    bar->ui->step(bar->window, permille);
}

uint64_t PackageSize(HKARCHIVE archive) {
    char path[1024];
    if (!KFileNameOf(archive, path, sizeof path)) return 0;
    KOSFILE file = KOsFileOpen(path, KOS_FILE_READ, KOS_OPEN_EXISTING, 0);
    if (file == KOS_INVALID_FILE) return 0;
    uint64_t size = 0;
    if (!KOsFileSize(file, &size)) size = 0;
    KOsFileClose(file);
    return size;
}
}  // namespace

int CheckSetupPackage(HKARCHIVE archive, const CheckProgressUi* ui, uint64_t progressFrom) {
    // A setup program that names its key (a package packed with --sign)
    // takes only a package signed with that key; a damaged key resource is
    // refused like a damaged package.
    uint8_t key[SIGN_MAX_PUBLIC_KEY];
    uint32_t keySize = 0;
    int expected = SignPackageKey(archive, key, &keySize);
    if (expected < 0) return 0;
    ZAFBLOCKENTRY entry;
    bool hasDigest = KFileBlockEntry(archive, KDIGEST_NAME, &entry);
    bool hasSignature = expected == 1 || KFileBlockEntry(archive, SIGN_FILE_NAME, &entry) ||
                        KFileBlockEntry(archive, SIGN_PUBLIC_KEY_NAME, &entry);
    if (!hasDigest && !hasSignature) return 1;
    Bar bar;
    bar.passes = hasDigest && hasSignature ? 2 : 1;
    if (ui && ui->open && ui->step && ui->close) {
        uint64_t size = PackageSize(archive);
        if (size >= progressFrom) {
            bar.ui = ui;
            bar.window = ui->open(size);
        }
    }
    int result = 1;
    if (hasDigest && KDigestCheck(archive, Step, &bar) != 1) result = 0;
    if (hasDigest) bar.pass = 1;
    // Fails closed: only a signature that verifies passes.
    if (result && hasSignature &&
        SignCheckPackage(archive, expected == 1 ? key : nullptr, keySize, Step, &bar) != 1)
        result = 0;
    if (bar.window) ui->close(bar.window);
    return result;
}
