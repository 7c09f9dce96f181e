// Where the video library comes from. A copy beside the setup program (a CD
// layout) is used as it is; otherwise the copy that travels in the setup's
// archive is written into a folder of its own under the temporary directory
// ("KVOE<pid>.<n>", n the first free number), loaded from there by its full
// path, and the folder is removed again when the setup ends, also through a
// fatal error (the OS layer's terminate hook).
#pragma once
#include <cstddef>

extern const char kVideoLibraryName[];  // "smackw32.dll"

enum VideoLibrarySource {
    VIDEO_LIBRARY_MISSING = 0,    // neither beside the program nor in the archive
    VIDEO_LIBRARY_BESIDE = 1,     // the copy beside the program
    VIDEO_LIBRARY_UNPACKED = 2,   // written to a temporary folder
    VIDEO_LIBRARY_FAILED = 3,     // in the archive, but it could not be written
};

// Finds or unpacks the library. programDirectory ends in a separator (or is
// empty for the current directory). On BESIDE and UNPACKED, path receives
// the name to load (size characters). The temporary folder, when one was
// made, stays until VideoLibraryRemove; a second call gives the same answer
// without writing again.
VideoLibrarySource VideoLibraryPrepare(const char* programDirectory, char* path, size_t size);
// The temporary folder made by VideoLibraryPrepare ("" when none).
const char* VideoLibraryTemporaryFolder();
// Removes the unpacked library and its folder (nothing when none was made)
// and forgets the earlier answer; the release function, when set, runs first
// with the library's path (the platform unloads it there). Unpacking sets
// this as the OS layer's terminate hook, so a fatal end removes the folder.
void VideoLibraryRemove();
void VideoLibrarySetRelease(void (*release)(const char* path));
