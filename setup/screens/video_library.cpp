// The video library beside the program or unpacked from the setup's archive
// into a temporary folder; every file and directory call goes through the
// OS layer's file calls.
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

VideoLibrarySource Unpack() {
    // Looked up first: reading a file the archive does not hold would ask
    // the user to insert the medium.
    ZAFBLOCKENTRY entry;
    if (!setupArchive || !KFileBlockEntry(setupArchive, kVideoLibraryName, &entry)) return VIDEO_LIBRARY_MISSING;
    uint32_t size = 0;
    char* data = ReadArchiveFileAll(kVideoLibraryName, &size);
    if (!data) return VIDEO_LIBRARY_MISSING;
    char temp[260];
    bool made = false;
    if (KOsTempDirectory(temp, sizeof temp)) {
        char separator = Separator(temp);
        if (!separator) separator = '\\';
        for (int i = 0; i < 100 && !made; ++i) {
            int n = snprintf(g_folder, sizeof g_folder, "%sKVOE%08lX.%d", temp,
                             static_cast<unsigned long>(KOsProcessId()), i);
            if (n <= 0 || static_cast<size_t>(n) >= sizeof g_folder) break;
            if (KOsMakeDirectory(g_folder)) {
                made = true;
            } else if (KOsPathKind(g_folder) == 0) {
                break;  // not a name taken by another run: the directory cannot be made at all
            }
        }
        if (made) {
            snprintf(g_library, sizeof g_library, "%s%c%s", g_folder, separator, kVideoLibraryName);
            if (!WriteNewFile(g_library, data, size)) {
                KOsRemoveDirectory(g_folder);
                made = false;
            }
        }
    }
    FreeString(data);
    if (!made) {
        g_folder[0] = g_library[0] = 0;
        return VIDEO_LIBRARY_FAILED;
    }
    return VIDEO_LIBRARY_UNPACKED;
}
}  // namespace

VideoLibrarySource VideoLibraryPrepare(const char* programDirectory, char* path, size_t size) {
    if (!g_prepared) {
        g_prepared = true;
        g_folder[0] = g_library[0] = 0;
        char beside[320];
        int n = snprintf(beside, sizeof beside, "%s%s", programDirectory ? programDirectory : "", kVideoLibraryName);
        if (n > 0 && static_cast<size_t>(n) < sizeof beside && KOsPathKind(beside) == 1) {
            g_source = VIDEO_LIBRARY_BESIDE;
            Copy(g_library, sizeof g_library, beside);
        } else {
            g_source = Unpack();
            if (g_source == VIDEO_LIBRARY_UNPACKED) KOsSetTerminateHook(VideoLibraryRemove);
        }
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
        KOsFileDelete(g_library);
        KOsRemoveDirectory(g_folder);
    }
    g_folder[0] = g_library[0] = 0;
    g_source = VIDEO_LIBRARY_MISSING;
    g_prepared = false;
}
