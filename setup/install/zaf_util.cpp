// ZafUtil: an entry of an archive created during the installation is added
// by opening the archive, putting the entry and finishing it, once per entry.
#include "setup/install/zaf_util.h"

#include "kelda/core/kerr.h"
#include "kelda/core/os.h"
#include "kelda/core/zafapi.h"
#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/install/install_run.h"

static const char kZafUtil[] = "ZafUtil";

bool ZafAddFile(InstallRun& run, const char* archivePath, const char* name, const void* data, uint32_t size,
                uint32_t hashTableSize, uint32_t putFlags) {
    bool exists = KOsPathKind(archivePath) == 1;
    HZAFAPI handle = exists ? ZafApiBegin(archivePath, ZAFAPI_EXISTING, 16)
                            : ZafApiBegin(archivePath, 0, hashTableSize);
    if (handle == ZAFAPI_FAILED || !handle) {
        ErrorDialog(IDD_ERROR, archivePath, true, KErrGetCode(), kZafUtil, __LINE__);
        return false;
    }
    run.progress.StartFile(archivePath, size);
    if (!ZafApiPut(handle, name, putFlags, data, size)) {
        uint32_t code = KErrGetCode();
        ZafApiFinish(handle, nullptr);
        ErrorDialog(IDD_ERROR, name, true, code, kZafUtil, __LINE__);
        return false;
    }
    if (!ZafApiFinish(handle, nullptr)) {
        ErrorDialog(IDD_ERROR, name, true, KErrGetCode(), kZafUtil, __LINE__);
        return false;
    }
    run.progress.Advance(size);
    return true;
}
