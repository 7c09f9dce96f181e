// The video library: the copy that travels in the setup's archive, used
// beside the program only when it is that copy byte for byte; otherwise
// unpacked into a private folder. Every file and directory call goes through
// the OS layer's file calls.
#include "setup/screens/video_library.h"

#include <cstdio>
#include <cstring>

#include "kelda/core/kfile.h"
#include "kelda/core/os.h"
#include "kelda/core/zaf_format.h"
#include "setup/base/state.h"
#include "setup/install/file_util.h"

const char kVideoLibraryName[] = "smackw32.dll";

namespace {
char unpackFolder[300];
char libraryPath[320];
bool prepared = false;
VideoLibrarySource librarySource = VIDEO_LIBRARY_MISSING;
KOSFILE heldFile = KOS_INVALID_FILE;
void (*releaseHook)(const char* path) = nullptr;

bool Copy(char* buffer, size_t size, const char* text) {
    size_t n = strlen(text);
    if (!buffer || n >= size) return false;
    memcpy(buffer, text, n + 1);
    return true;
}

char Separator(const char* directory) {
    size_t n = strlen(directory);
    if (n && (directory[n - 1] == '\\' || directory[n - 1] == '/')) return directory[n - 1];
    return 0;
}

void Release() {
    if (heldFile != KOS_INVALID_FILE) KOsFileClose(heldFile);
    heldFile = KOS_INVALID_FILE;
}

// Writes size bytes to a new file; a partial file is removed again.
bool WriteNewFile(const char* path, const char* data, uint32_t size) {
    KOSFILE file = KOsFileOpen(path, KOS_FILE_READWRITE, KOS_CREATE_NEW, 0);
    if (file == KOS_INVALID_FILE) return false;
    uint32_t written = 0;
    bool ok = KOsFileWrite(file, data, size, &written) && written == size;
    if (!KOsFileClose(file)) ok = false;
    if (!ok) KOsFileDelete(path);
    return ok;
}

// A folder name nobody can guess ahead: "KVOE" and 16 random hex digits.
bool FolderName(const char* temp, char* name, size_t size) {
    uint8_t random[8];
    KOsRandomBytes(random, sizeof random);
    char hex[17];
    for (int i = 0; i < 8; ++i) snprintf(hex + 2 * i, 3, "%02X", random[i]);
    int n = snprintf(name, size, "%sKVOE%s", temp, hex);
    return n > 0 && static_cast<size_t>(n) < size;
}

VideoLibrarySource Unpack(const char* data, uint32_t size) {
    char temp[260];
    bool made = false;
    if (KOsTempDirectory(temp, sizeof temp)) {
        char separator = Separator(temp);
        if (!separator) separator = '\\';
        // A taken name (another run, or one made ahead by someone) is passed over.
        for (int i = 0; i < 16 && !made; ++i) {
            if (!FolderName(temp, unpackFolder, sizeof unpackFolder)) break;
            if (KOsMakePrivateDirectory(unpackFolder)) {
                made = true;
            } else if (KOsPathKind(unpackFolder) == 0) {
                break;  // not a name taken: the directory cannot be made at all
            }
        }
        if (made) {
            snprintf(libraryPath, sizeof libraryPath, "%s%c%s", unpackFolder, separator, kVideoLibraryName);
            // Written, then held open against writing and deleting and read
            // back: what is loaded later is what the archive holds.
            if (!WriteNewFile(libraryPath, data, size) ||
                (heldFile = HoldFileIfEqual(libraryPath, data, size)) == KOS_INVALID_FILE) {
                KOsFileDelete(libraryPath);
                KOsRemoveDirectory(unpackFolder);
                made = false;
            }
        }
    }
    if (!made) {
        unpackFolder[0] = libraryPath[0] = 0;
        return VIDEO_LIBRARY_FAILED;
    }
    return VIDEO_LIBRARY_UNPACKED;
}

VideoLibrarySource Prepare(const char* programDirectory) {
    // Looked up first: reading a file the archive does not hold would ask
    // the user to insert the medium. Without the archive's copy there is
    // nothing to check a copy beside the program against: none is used.
    ZAFBLOCKENTRY entry;
    if (!setupArchive || !KFileBlockEntry(setupArchive, kVideoLibraryName, &entry)) return VIDEO_LIBRARY_MISSING;
    uint32_t size = 0;
    char* data = ReadArchiveFileAll(kVideoLibraryName, &size);
    if (!data) return VIDEO_LIBRARY_MISSING;
    VideoLibrarySource source = VIDEO_LIBRARY_FAILED;
    char beside[320];
    int n = snprintf(beside, sizeof beside, "%s%s", programDirectory ? programDirectory : "", kVideoLibraryName);
    if (n > 0 && static_cast<size_t>(n) < sizeof beside && KOsPathKind(beside) == 1 &&
        (heldFile = HoldFileIfEqual(beside, data, size)) != KOS_INVALID_FILE) {
        Copy(libraryPath, sizeof libraryPath, beside);
        source = VIDEO_LIBRARY_BESIDE;
    } else {
        // Missing, or another file than the archive's copy (planted or
        // damaged): the archive's copy.
        source = Unpack(data, size);
    }
    FreeString(data);
    return source;
}
}  // namespace

VideoLibrarySource VideoLibraryPrepare(const char* programDirectory, char* path, size_t size) {
    if (!prepared) {
        prepared = true;
        unpackFolder[0] = libraryPath[0] = 0;
        librarySource = Prepare(programDirectory);
        if (librarySource == VIDEO_LIBRARY_UNPACKED) KOsSetTerminateHook(VideoLibraryRemove);
    }
    if (librarySource == VIDEO_LIBRARY_BESIDE || librarySource == VIDEO_LIBRARY_UNPACKED) {
        if (!Copy(path, size, libraryPath)) return VIDEO_LIBRARY_FAILED;
    }
    return librarySource;
}

const char* VideoLibraryTemporaryFolder() { return librarySource == VIDEO_LIBRARY_UNPACKED ? unpackFolder : ""; }

void VideoLibrarySetRelease(void (*release)(const char* path)) { releaseHook = release; }

void VideoLibraryRemove() {
    if (librarySource == VIDEO_LIBRARY_UNPACKED && unpackFolder[0]) {
        KOSTERMINATEHOOK hook = KOsSetTerminateHook(nullptr);
        if (hook != VideoLibraryRemove) KOsSetTerminateHook(hook);  // another's stays
        if (releaseHook) releaseHook(libraryPath);
        Release();
        KOsFileDelete(libraryPath);
        KOsRemoveDirectory(unpackFolder);
    }
    Release();
    unpackFolder[0] = libraryPath[0] = 0;
    librarySource = VIDEO_LIBRARY_MISSING;
    prepared = false;
}
