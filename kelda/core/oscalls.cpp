// The file calls of the OS layer, through the table of os.h.
#include "kelda/core/os.h"

const KOsFileCalls kosSystemFileCalls = {KOsSysFileOpen,  KOsSysFileRead,  KOsSysFileWrite,
                                         KOsSysFileSeek,  KOsSysFileSize,  KOsSysFileSetEnd,
                                         KOsSysFileClose, KOsSysFileDelete, KOsSysPathKind, KOsSysFileFlush,
                                         KOsSysMakeDirectory, KOsSysRemoveDirectory, KOsSysMakePrivateDirectory};
KOsFileCalls kosFileCalls = {KOsSysFileOpen,  KOsSysFileRead,  KOsSysFileWrite,
                             KOsSysFileSeek,  KOsSysFileSize,  KOsSysFileSetEnd,
                             KOsSysFileClose, KOsSysFileDelete, KOsSysPathKind, KOsSysFileFlush,
                             KOsSysMakeDirectory, KOsSysRemoveDirectory, KOsSysMakePrivateDirectory};

KOSFILE KOsFileOpen(const char* path, int access, int creation, uint32_t hints) {
    return kosFileCalls.open(path, access, creation, hints);
}
bool KOsFileRead(KOSFILE file, void* buffer, uint32_t count, uint32_t* done) {
    return kosFileCalls.read(file, buffer, count, done);
}
bool KOsFileWrite(KOSFILE file, const void* buffer, uint32_t count, uint32_t* done) {
    return kosFileCalls.write(file, buffer, count, done);
}
bool KOsFileSeek(KOSFILE file, int64_t distance, int method, uint64_t* position) {
    return kosFileCalls.seek(file, distance, method, position);
}
bool KOsFileSize(KOSFILE file, uint64_t* size) { return kosFileCalls.size(file, size); }
bool KOsFileSetEnd(KOSFILE file) { return kosFileCalls.setEnd(file); }
bool KOsFileClose(KOSFILE file) { return kosFileCalls.close(file); }
bool KOsFileDelete(const char* path) { return kosFileCalls.remove(path); }
int KOsPathKind(const char* path) { return kosFileCalls.pathKind(path); }
bool KOsFileFlush(KOSFILE file) { return kosFileCalls.flush(file); }
bool KOsMakeDirectory(const char* path) { return kosFileCalls.makeDirectory(path); }
bool KOsRemoveDirectory(const char* path) { return kosFileCalls.removeDirectory(path); }
bool KOsMakePrivateDirectory(const char* path) { return kosFileCalls.makePrivateDirectory(path); }

static KOSTERMINATEHOOK terminateHook = nullptr;

KOSTERMINATEHOOK KOsSetTerminateHook(KOSTERMINATEHOOK hook) {
    KOSTERMINATEHOOK old = terminateHook;
    terminateHook = hook;
    return old;
}

void KOsRunTerminateHook() {
    // Cleared first: a hook that ends in a fatal error itself is not run again.
    KOSTERMINATEHOOK hook = terminateHook;
    terminateHook = nullptr;
    if (hook) hook();
}
