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
char g_folder[300];
char g_library[320];
bool g_prepared = false;
VideoLibrarySource g_source = VIDEO_LIBRARY_MISSING;
KOSFILE g_held = KOS_INVALID_FILE;
void (*g_release)(const char* path) = nullptr;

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
    if (g_held != KOS_INVALID_FILE) KOsFileClose(g_held);
    g_held = KOS_INVALID_FILE;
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
            if (!FolderName(temp, g_folder, sizeof g_folder)) break;
            if (KOsMakePrivateDirectory(g_folder)) {
                made = true;
            } else if (KOsPathKind(g_folder) == 0) {
                break;  // not a name taken: the directory cannot be made at all
            }
        }
        if (made) {
            snprintf(g_library, sizeof g_library, "%s%c%s", g_folder, separator, kVideoLibraryName);
            // Written, then held open against writing and deleting and read
            // back: what is loaded later is what the archive holds.
            if (!WriteNewFile(g_library, data, size) ||
                (g_held = HoldFileIfEqual(g_library, data, size)) == KOS_INVALID_FILE) {
                KOsFileDelete(g_library);
                KOsRemoveDirectory(g_folder);
                made = false;
            }
        }
    }
    if (!made) {
        g_folder[0] = g_library[0] = 0;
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
        (g_held = HoldFileIfEqual(beside, data, size)) != KOS_INVALID_FILE) {
        Copy(g_library, sizeof g_library, beside);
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
    if (!g_prepared) {
        g_prepared = true;
        g_folder[0] = g_library[0] = 0;
        g_source = Prepare(programDirectory);
        if (g_source == VIDEO_LIBRARY_UNPACKED) KOsSetTerminateHook(VideoLibraryRemove);
    }
    if (g_source == VIDEO_LIBRARY_BESIDE || g_source == VIDEO_LIBRARY_UNPACKED) {
        if (!Copy(path, size, g_library)) return VIDEO_LIBRARY_FAILED;
    }
    return g_source;
}

const char* VideoLibraryTemporaryFolder() { return g_source == VIDEO_LIBRARY_UNPACKED ? g_folder : ""; }

void VideoLibrarySetRelease(void (*release)(const char* path)) { g_release = release; }

void VideoLibraryRemove() {
    if (g_source == VIDEO_LIBRARY_UNPACKED && g_folder[0]) {
        KOSTERMINATEHOOK hook = KOsSetTerminateHook(nullptr);
        if (hook != VideoLibraryRemove) KOsSetTerminateHook(hook);  // another's stays
        if (g_release) g_release(g_library);
        Release();
        KOsFileDelete(g_library);
        KOsRemoveDirectory(g_folder);
    }
    Release();
    g_folder[0] = g_library[0] = 0;
    g_source = VIDEO_LIBRARY_MISSING;
    g_prepared = false;
}
