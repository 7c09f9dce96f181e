// Where the video library comes from. Only the copy that travels in the
// setup's archive is ever loaded: a file beside the setup program (a CD
// layout) is used only when it is that copy byte for byte, and is held open
// from the comparison on so that it cannot be changed before it is loaded.
// Otherwise (none beside, or another file there) the archive's copy is
// written into a private folder of its own under the temporary directory
// ("KVOE" and 16 random hex digits: only the user, the administrators and
// the system may open it), held open and read back, loaded from there by
// its full path, and the folder is removed again when the setup ends, also
// through a fatal error (the OS layer's terminate hook). Without a copy in
// the archive no library is used at all.
#pragma once
#include <cstddef>

extern const char kVideoLibraryName[];  // "smackw32.dll"

enum VideoLibrarySource {
    VIDEO_LIBRARY_MISSING = 0,    // not in the archive
    VIDEO_LIBRARY_BESIDE = 1,     // the copy beside the program, equal to the archive's
    VIDEO_LIBRARY_UNPACKED = 2,   // written to a private temporary folder
    VIDEO_LIBRARY_FAILED = 3,     // in the archive, but it could not be written
};

// Finds or unpacks the library. programDirectory ends in a separator (or is
// empty for the current directory). On BESIDE and UNPACKED, path receives
// the name to load (size characters); the file stays open (others may only
// read it) until VideoLibraryRemove. A second call gives the same answer
// without writing again.
VideoLibrarySource VideoLibraryPrepare(const char* programDirectory, char* path, size_t size);
// The temporary folder made by VideoLibraryPrepare ("" when none).
const char* VideoLibraryTemporaryFolder();
// Removes the unpacked library and its folder (nothing when none was made),
// closes the held file and forgets the earlier answer; the release
// function, when set, runs first with the library's path (the platform
// unloads it there). Unpacking sets this as the OS layer's terminate hook,
// so a fatal end removes the folder.
void VideoLibraryRemove();
void VideoLibrarySetRelease(void (*release)(const char* path));
