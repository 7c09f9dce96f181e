// KVID: video playback through the video library loaded at run time
// ("smackw32.dll"), on the display or into a caller's buffer, in step with
// the video's own timing; small videos can be shown doubled, with the lines
// between filled and colors smoothed through a blend table.
#pragma once
#include <cstdint>

#include "kelda/graphics/krgn.h"

// KVidPlayOpen flags.
enum : uint32_t {
    KVID_FILL          = 0x00000001,  // doubling: fill the lines between doubled lines
    KVID_SMOOTH        = 0x00000002,  // doubling: blend between neighbouring pixels and lines
    KVID_INTERLACE     = 0x00000004,  // lines written on alternate frames (set on skipped frames)
    KVID_SETTING_LOW   = 0x00000008,  // bits 0x7 from the setting
    KVID_DIRECT        = 0x00000100,  // decode straight into the destination
    KVID_DOUBLE        = 0x00000200,  // twice the width and height
    KVID_SETTING_DOUBLE = 0x00000800, // bits 0x300 from the setting
    KVID_FILE_HANDLE   = 0x00010000,  // file is an open file handle
    KVID_LIB_0200      = 0x00020000,  // library open flag 0x200
    KVID_LOOP          = 0x00040000,
    KVID_CENTER        = 0x00080000,  // center vertically on the display
    KVID_KEEP_PALETTE  = 0x00100000,  // no palette updates
    KVID_CLEAR         = 0x00200000,  // clear the display at open and at each palette change
    KVID_LIB_0400      = 0x00400000,  // library open flag 0x400
    KVID_NO_SOUND      = 0x01000000,
    KVID_LIB_0020      = 0x02000000,  // library open flag 0x20
    KVID_LIB_0040      = 0x04000000,  // library open flag 0x40
    KVID_TO_DISPLAY    = 0x10000000,
    KVID_TO_BUFFER     = 0x20000000,
};

// Width and height of a caller's buffer (KVID_TO_BUFFER); its pitch is its width.
struct KVIDSIZE {
    int32_t width, height;
};

// The display palette range the video's colors go to.
struct KVIDPALRANGE {
    uint32_t size;  // 12
    uint32_t start, count;
};

struct VIDEOREC;

// Loads the library ("smackw32.dll" from the program's own directory) and
// its 13 functions (kept loaded), compiles the three
// video blit programs once, and hands the DirectSound object (or null) to
// the library. False when the library or a function is missing.
bool KVidStartup(void* directSound);

// Opens a video: file is a name (looked for on disk first, then in the open
// archives as a stored file the library reads directly) or, with
// KVID_FILE_HANDLE, an open file handle (KVidFileHandle). buffer and
// bufferSize are required with KVID_TO_BUFFER; rect (optional) moves the
// picture's origin to its left, top corner; paletteRange is optional.
// Bad arguments: 87. A file that cannot be opened or decoded: false.
bool KVidPlayOpen(const char* file, void* buffer, const KRECT* rect, const KVIDSIZE* bufferSize,
                  const KVIDPALRANGE* paletteRange, uint32_t flags, VIDEOREC** handle);
inline const char* KVidFileHandle(intptr_t handle) { return reinterpret_cast<const char*>(handle); }

// Advances every open video; true while at least one still plays.
bool KVidPlayStep();
// The step for one video: true while it plays (false once its last frame
// closed it). decoded (optional) is 1 when the frame was decoded and not
// skipped, else 0.
bool KVidPlayFrame(VIDEOREC* video, bool force, uint32_t* decoded);
// Closes the video, its file and buffers. Unknown handle: false; none: 87.
bool KVidPlayClose(VIDEOREC* video);

// End of the program: closes every open video (reported as leaks), frees
// the video programs and unloads the library. Call before KCodeShutdown and
// KRgnShutdown.
void KVidShutdown();

// The display KVID draws on: by default the display module (KDRAW, slot 0;
// the blend table for a left-alone palette from its palette copy); tests
// may set a stand-in. Entries are R, G, B, flags.
struct KVIDPALENTRY {
    uint8_t red, green, blue, flags;
};
struct KVIDDISPLAY {
    bool (*getMode)(uint32_t* width, uint32_t* height, uint32_t* bitDepth);
    bool (*lock)(uint32_t slot, const KRECT* rect, void** pixels, int32_t* pitch, uint32_t flags);
    bool (*unlock)(uint32_t slot, void* pixels, uint32_t rectCount, const KRECT* rects);
    bool (*setPalette)(uint32_t start, uint32_t count, const KVIDPALENTRY* entries, bool allowEnds);
    bool (*clear)(uint32_t slot);
    bool (*systemPalette)(KVIDPALENTRY* entries);  // 256 entries
};
// null restores the default.
void KVidSetDisplay(const KVIDDISPLAY* display);
// The display KVID uses now.
const KVIDDISPLAY* KVidGetDisplay();

// The library's file name beside the program, or its full path (the setup
// loads a copy it wrote from its archive so; tests use other names); null
// restores "smackw32.dll". Takes effect at the next load, i.e. after
// KVidShutdown or before the first KVidStartup.
void KVidSetLibraryName(const char* name);

// The blend table of an open video (65536 bytes: entry a + 256 b is the
// palette index nearest to the mean of colors a and b), and the function
// that builds one from a palette.
const uint8_t* KVidBlendTable(const VIDEOREC* video);
void KVidBuildBlendTable(const KVIDPALENTRY* palette, uint8_t* table);
// The effective flags of an open video (0 for an unknown handle).
uint32_t KVidFlags(const VIDEOREC* video);
