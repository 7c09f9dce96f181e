// KVID: video playback. The video library decodes; this module keeps the
// display palette in step, and for doubled videos copies the changed areas
// of each frame from the library's off-screen buffer to the destination
// through the three video blit programs.
#include "kelda/graphics/kvid.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "kelda/core/kerr.h"
#include "kelda/core/kfile.h"
#include "kelda/core/klist.h"
#include "kelda/core/kmem.h"
#include "kelda/core/kreg.h"
#include "kelda/core/os.h"
#include "kelda/graphics/kcode.h"
#include "kelda/graphics/kdraw.h"
#include "kelda/graphics/vidlib.h"

namespace {

const char kModule[] = "KVID";
const char kVideoType[] = ".?AUVIDEOREC@@";
const char kDefaultLibrary[] = "smackw32.dll";

enum : uint32_t {
    MAX_UNITS = 320,
    ERROR_INVALID_HANDLE_CODE = 6,
    ERROR_NOT_READY_CODE = 21,
    ERROR_INVALID_DATA_CODE = 13,
    ERROR_PROC_NOT_FOUND_CODE = 127,
    SETTING_DEFAULT = 0x203,
    SETTING_COUNTS = 0x100,
    LIB_FILE_HANDLE = 0x1000,
    LIB_SOUND_TRACKS = 0xFE000,
};

// The library's entry points.
typedef VIDLIBVIDEO*(VIDLIB_API* FnOpen)(const char*, uint32_t, uint32_t);
typedef void(VIDLIB_API* FnVideo)(VIDLIBVIDEO*);
typedef uint32_t(VIDLIB_API* FnVideoU)(VIDLIBVIDEO*);
typedef uint32_t(VIDLIB_API* FnGoto)(VIDLIBVIDEO*, uint32_t);
typedef void(VIDLIB_API* FnToBuffer)(VIDLIBVIDEO*, uint32_t, uint32_t, uint32_t, uint32_t, void*, uint32_t);
typedef uint32_t(VIDLIB_API* FnToBufferRect)(VIDLIBVIDEO*, uint32_t);
typedef VIDLIBBUFFER*(VIDLIB_API* FnBufferOpen)(void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
typedef void(VIDLIB_API* FnBufferPalette)(VIDLIBBUFFER*, const void*, uint32_t);
typedef void(VIDLIB_API* FnBufferClose)(VIDLIBBUFFER*);
typedef uint32_t(VIDLIB_API* FnSound)(void*);
typedef uint32_t(VIDLIB_API* FnVolumePan)(VIDLIBVIDEO*, uint32_t, uint32_t, uint32_t);

struct Library {
    FnBufferClose bufferClose;
    FnBufferPalette bufferNewPalette;
    FnBufferOpen bufferOpen;
    FnVideo close;
    FnVideoU doFrame;
    FnGoto gotoFrame;
    FnVideo nextFrame;
    FnOpen open;
    FnSound soundUseDirectSound;
    FnToBuffer toBuffer;
    FnToBufferRect toBufferRect;
    FnVolumePan volumePan;
    FnVideoU wait;
};

// Names in the order of the Library fields.
const char* const kNames[13] = {
    "_SmackBufferClose@4", "_SmackBufferNewPalette@12", "_SmackBufferOpen@24", "_SmackClose@4",
    "_SmackDoFrame@4",     "_SmackGoto@8",              "_SmackNextFrame@4",   "_SmackOpen@12",
    "_SmackSoundUseDirectSound@4", "_SmackToBuffer@28", "_SmackToBufferRect@8", "_SmackVolumePan@16",
    "_SmackWait@4",
};

const char* const kSmoothHead = "1 W2=S W1=W2 2 D=W";
const char* const kSmoothBody = "1 W1=W2 W2=S W1=TW 2 D=W";
const char* const kLineBlendBody = "1 W1=S W2=SC D=TW";
const char* const kDoubleBody = "1 W1=S W2=W1 2 D=W";

void* smackerModule = nullptr;
Library smacker;
STREAM* smoothStream = nullptr;
STREAM* lineBlendStream = nullptr;
STREAM* doubleStream = nullptr;
uint32_t squares[511];  // (d)^2 for d = -255..255 at d + 255
bool moduleReady = false;
KLIST openVideos;
// The default display: the display module. KRECT has the layout of its
// rectangle, KVIDPALENTRY that of its palette entries.
static_assert(sizeof(KRECT) == sizeof(KDRAWRECT), "rectangles of one layout");
static_assert(sizeof(KVIDPALENTRY) == 4, "palette entries of 4 bytes");
bool DrawLock(uint32_t slot, const KRECT* rect, void** pixels, int32_t* pitch, uint32_t flags) {
    return KDrawLock(slot, reinterpret_cast<const KDRAWRECT*>(rect), pixels, pitch, flags);
}
bool DrawUnlock(uint32_t slot, void* pixels, uint32_t count, const KRECT* rects) {
    return KDrawUnlock(slot, pixels, count, reinterpret_cast<const KDRAWRECT*>(rects));
}
bool DrawSetPalette(uint32_t start, uint32_t count, const KVIDPALENTRY* entries, bool allowEnds) {
    return KDrawSetPalette(start, count, reinterpret_cast<const uint8_t*>(entries), allowEnds);
}
bool DrawPalette(KVIDPALENTRY* entries) { return KDrawGetPalette(0, 256, reinterpret_cast<uint8_t*>(entries)); }
const KVIDDISPLAY kDrawDisplay = {&KDrawGetMode, &DrawLock, &DrawUnlock, &DrawSetPalette, &KDrawClear, &DrawPalette};
const KVIDDISPLAY* currentDisplay = &kDrawDisplay;
char libraryName[300] = "smackw32.dll";  // a name beside the program, or a full path

}  // namespace

struct VIDEOREC {
    KLINK link;
    KOSFILE file;          // KOS_INVALID_FILE when the caller passed a handle
    KCODEBLOCK block;      // T: the blend table
    uint32_t paletteStart, paletteCount;
    VIDLIBBUFFER* decodeBuffer;  // doubling
    VIDLIBVIDEO* video;
    int32_t yOffset;
    uint8_t* buffer;       // caller's buffer
    int32_t bufferWidth, bufferHeight;
    int32_t originX, originY;  // from the destination rectangle
    uint8_t* locked;       // the locked display surface while a frame is drawn
    uint32_t flags;
    uint32_t doubled;
    uint32_t smoothBuffer;
    uint32_t parity;
    HKRGN regions[2];
    KRECT* rects;
    uint32_t rectCapacity;
    uint8_t* blend;        // 65536 bytes
    KVIDPALENTRY palette[256];
};

namespace {

void InitModule() {
    if (moduleReady) return;
    KListInit(&openVideos);
    for (int d = -255; d <= 255; ++d) squares[d + 255] = static_cast<uint32_t>(d * d);
    moduleReady = true;
}

bool LoadLibraryOnce() {
    if (smackerModule) return true;
#if KVOE_POSIX
    // The host has no DLLs: the library's portable core, linked in, stands in.
    static bool provided = false;
    if (!provided) {
        KOsLibraryProvide(kDefaultLibrary, &VidLibResolve);
        provided = true;
    }
#endif
    // The library ships beside the program: loaded from there by its full
    // path, never from the current directory or the search path.
    char path[300];
    const char* load = libraryName;
    if (!strpbrk(libraryName, "\\/:") && KOsModulePath(path, sizeof path)) {
        char* cut = nullptr;
        for (char* p = path; *p; ++p)
            if (*p == '\\' || *p == '/') cut = p + 1;
        if (cut && static_cast<size_t>(cut - path) + strlen(libraryName) < sizeof path) {
            strcpy(cut, libraryName);
            load = path;
        }
    }
    void* library = KOsLibraryLoad(load);
    if (!library) {
        KErrSetCode(KOsGetLastError() ? KOsGetLastError() : 126);
        return false;
    }
    void* found[13];
    for (int i = 0; i < 13; ++i) {
        found[i] = KOsLibraryProc(library, kNames[i]);
        if (!found[i]) {
            KOsLibraryFree(library);
            KErrSetCode(ERROR_PROC_NOT_FOUND_CODE);
            return false;
        }
    }
    static_assert(sizeof(Library) == 13 * sizeof(void*), "one pointer per entry point");
    memcpy(&smacker, found, sizeof smacker);
    smackerModule = library;
    return true;
}

bool CompilePrograms() {
    if (smoothStream && lineBlendStream && doubleStream) return true;
    const char* pos = nullptr;
    if (!smoothStream && !KCodeBuild(kSmoothHead, kSmoothBody, &pos, MAX_UNITS, 0, &smoothStream)) return false;
    if (!lineBlendStream && !KCodeBuild(nullptr, kLineBlendBody, &pos, MAX_UNITS, 0, &lineBlendStream)) return false;
    if (!doubleStream && !KCodeBuild(nullptr, kDoubleBody, &pos, MAX_UNITS, KCODE_ALTERNATE, &doubleStream))
        return false;
    return true;
}

bool Startup() {
    InitModule();
    return LoadLibraryOnce() && CompilePrograms();
}

bool IsOpen(const VIDEOREC* rec) {
    if (!moduleReady || !rec) return false;
    for (KLINK* l = KListFirst(&openVideos); l; l = KListNext(&openVideos, l))
        if (KLIST_RECORD(l, VIDEOREC, link) == rec) return true;
    return false;
}

void CloseRecord(VIDEOREC* rec) {
    if (rec->video) smacker.close(rec->video);
    if (rec->decodeBuffer) smacker.bufferClose(rec->decodeBuffer);
    if (rec->file != KOS_INVALID_FILE) KOsFileClose(rec->file);
    for (HKRGN r : rec->regions)
        if (r) KRgnFree(r);
    if (rec->rects) KMemFree(rec->rects, kModule, __LINE__, 0);
    if (rec->blend) KMemFree(rec->blend, kModule, __LINE__, 0);
    KListRemove(&rec->link);
    KMemFree(rec, kVideoType, KERR_WHERE_OBJECT, 0);
}

void SetPaletteRange(VIDEOREC* rec) {
    if (!currentDisplay || !currentDisplay->setPalette || rec->paletteCount == 0) return;
    currentDisplay->setPalette(rec->paletteStart, rec->paletteCount, rec->palette + rec->paletteStart, true);
}

// Runs one of the video programs over `rows` rows.
void Run(VIDEOREC* rec, STREAM* stream, uint8_t* d, const uint8_t* s, uint32_t width, uint32_t rows,
         int32_t dstStep, int32_t srcStep, int32_t altSrcStep, uint32_t c) {
    if (rows == 0) return;
    KCODEBLOCK& b = rec->block;
    memset(&b, 0, sizeof b);
    b.size = sizeof b;
    b.width = width;
    b.height = rows;
    b.dstStep = dstStep;
    b.srcStep = srcStep;
    b.altDstStep = dstStep;
    b.altSrcStep = altSrcStep;
    b.d = KCodeAddress(d);
    b.s = KCodeAddress(s);
    b.t = KCodeAddress(rec->blend);
    b.c = c;
    KCodeRun(stream, &b);
}

// CopyRect with smoothing in both directions: the rectangle (already
// widened) with the blend lines between its lines.
void CopyRectBlended(VIDEOREC* rec, uint8_t* base, int32_t dpitch, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const uint32_t H = rec->video->height;
    const int32_t P = static_cast<int32_t>(rec->decodeBuffer->pitch);
    uint8_t* src = rec->decodeBuffer->pixels;
    const bool interlace = (rec->flags & KVID_INTERLACE) != 0;
    const uint32_t parity = rec->parity;
    const int32_t sw = static_cast<int32_t>(w), dw = 2 * sw;
    // Blend lines into the right half (from P/2) of the decode buffer:
    // the line above the rectangle, whose blend with the rectangle's
    // first line changed, through the rectangle's last line. The
    // video's last line has no next line and blends with itself.
    const int32_t half = P / 2;
    uint32_t first = y > 0 ? y - 1 : 0, last = y + h - 1;
    uint32_t lastPaired = last < H - 1 ? last : H - 2;
    if (lastPaired >= first)
        Run(rec, lineBlendStream, src + first * P + half + x, src + first * P + x, w, lastPaired - first + 1,
            P - sw, P - sw, P - sw, static_cast<uint32_t>(P));
    if (last == H - 1)
        Run(rec, lineBlendStream, src + last * P + half + x, src + last * P + x, w, 1, 0, 0, 0, 0);
    // Destination lines 2y - 1 (when y > 0) to 2(y + h) - 1: even lines
    // the frame's lines, odd lines the blend lines.
    uint32_t startLine = y > 0 ? 2 * y - 1 : 2 * y, endLine = 2 * (y + h);
    auto lineSource = [&](uint32_t line) {
        return (line & 1) ? src + (line >> 1) * P + half + x : src + (line >> 1) * P + x;
    };
    if (!interlace) {
        Run(rec, smoothStream, base + startLine * dpitch + 2 * x, lineSource(startLine), w - 1, endLine - startLine,
            dpitch - dw, half - sw, half - sw, 0);
    } else {
        uint32_t l0 = (startLine & 1) == parity ? startLine : startLine + 1;
        uint32_t rows = l0 < endLine ? (endLine - l0 + 1) / 2 : 0;
        Run(rec, smoothStream, base + l0 * dpitch + 2 * x, lineSource(l0), w - 1, rows, 2 * dpitch - dw, P - sw,
            P - sw, 0);
    }
}

// Copies one changed rectangle (video coordinates) doubled to the
// destination, whose pixel (0, 0) is at base.
void CopyRect(VIDEOREC* rec, uint8_t* base, int32_t dpitch, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const uint32_t W = rec->video->width, H = rec->video->height;
    // A rectangle thinner than two pixels is widened to two, so that its
    // change is not lost.
    if (w < 2) {
        w = 2;
        if (x + 2 > W) x = W - 2;
    }
    if (h < 2) {
        h = 2;
        if (y + 2 > H) y = H - 2;
    }
    // Smoothing writes the blend between a pixel and its right neighbour
    // after the neighbour: the column right of the rectangle blends with
    // its changed last pixel and is written again.
    if ((rec->flags & KVID_SMOOTH) && x + w < W) ++w;
    const int32_t P = static_cast<int32_t>(rec->decodeBuffer->pitch);
    uint8_t* src = rec->decodeBuffer->pixels;
    const bool interlace = (rec->flags & KVID_INTERLACE) != 0;
    const uint32_t parity = rec->parity;
    const bool fill = (rec->flags & KVID_FILL) != 0, smooth = (rec->flags & KVID_SMOOTH) != 0;
    const int32_t sw = static_cast<int32_t>(w), dw = 2 * sw;

    if (rec->smoothBuffer && smooth) {
        CopyRectBlended(rec, base, dpitch, x, y, w, h);
        return;
    }
    if (fill) {  // plain doubling, each source line twice
        if (!interlace) {
            // Normal steps repeat the source line, the alternate ones move on.
            Run(rec, doubleStream, base + 2 * y * dpitch + 2 * x, src + y * P + x, w, 2 * h, dpitch - dw, -sw, P - sw,
                0);
        } else {
            Run(rec, doubleStream, base + (2 * y + parity) * dpitch + 2 * x, src + y * P + x, w, h, 2 * dpitch - dw,
                P - sw, P - sw, 0);
        }
        return;
    }
    // Without fill: every source line once, to every other line.
    STREAM* program = smooth ? smoothStream : doubleStream;
    uint32_t units = smooth ? w - 1 : w;
    if (!interlace) {
        Run(rec, program, base + 2 * y * dpitch + 2 * x, src + y * P + x, units, h, 2 * dpitch - dw, P - sw, P - sw,
            0);
    } else {
        uint32_t j0 = (y & 1) == parity ? y : y + 1;
        uint32_t rows = j0 < y + h ? (y + h - j0 + 1) / 2 : 0;
        Run(rec, program, base + 2 * j0 * dpitch + 2 * x, src + j0 * P + x, units, rows, 4 * dpitch - dw,
            2 * P - sw, 2 * P - sw, 0);
    }
}

bool GrowRects(VIDEOREC* rec, uint32_t count) {
    if (count <= rec->rectCapacity) return true;
    uint32_t capacity = count < 16 ? 16 : count * 2;
    KRECT* fresh = static_cast<KRECT*>(KMemAlloc(capacity * sizeof(KRECT), kModule, __LINE__, 0));
    if (rec->rects) KMemFree(rec->rects, kModule, __LINE__, 0);
    rec->rects = fresh;
    rec->rectCapacity = capacity;
    return true;
}

void CopyChangedAreas(VIDEOREC* rec) {
    VIDLIBVIDEO* v = rec->video;
    HKRGN region = rec->regions[rec->parity];
    KRgnEmpty(region);
    while (smacker.toBufferRect(v, 0)) {
        KRECT r{static_cast<int32_t>(v->lastRectX), static_cast<int32_t>(v->lastRectY),
                static_cast<int32_t>(v->lastRectX + v->lastRectW), static_cast<int32_t>(v->lastRectY + v->lastRectH)};
        // Keep to the picture, whatever the library reports.
        if (r.right > static_cast<int32_t>(v->width)) r.right = static_cast<int32_t>(v->width);
        if (r.bottom > static_cast<int32_t>(v->height)) r.bottom = static_cast<int32_t>(v->height);
        KRgnMergeRect(region, &r, 0, KRGN_OR);
    }
    HKRGN list = region, merged = nullptr;
    if (rec->flags & KVID_INTERLACE) {
        // The previous frame's areas were written only on its own lines.
        HKRGN other = rec->regions[rec->parity ^ 1];
        if (KRgnCopy(region, &merged, 0)) {
            uint32_t n = 0;
            KRgnListRects(other, &n, nullptr);
            GrowRects(rec, n);
            KRgnListRects(other, &n, rec->rects);
            for (uint32_t i = 0; i < n; ++i) KRgnMergeRect(merged, &rec->rects[i], 0, KRGN_OR);
            list = merged;
        }
    }
    uint32_t count = 0;
    KRgnListRects(list, &count, nullptr);
    GrowRects(rec, count);
    KRgnListRects(list, &count, rec->rects);

    uint8_t* base = nullptr;
    int32_t pitch = 0;
    bool locked = false;
    if (rec->flags & KVID_TO_BUFFER) {
        pitch = rec->bufferWidth;
        base = rec->buffer;
    } else if (count > 0) {
        void* pixels = nullptr;
        if (currentDisplay->lock && currentDisplay->lock(0, nullptr, &pixels, &pitch, 0) && pixels) {
            base = static_cast<uint8_t*>(pixels);
            rec->locked = base;
            locked = true;
        }
    }
    if (base) {
        base += static_cast<intptr_t>(rec->originY + rec->yOffset) * pitch + rec->originX;
        for (uint32_t i = 0; i < count; ++i) {
            const KRECT& r = rec->rects[i];
            if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top) continue;
            CopyRect(rec, base, pitch, static_cast<uint32_t>(r.left), static_cast<uint32_t>(r.top),
                     static_cast<uint32_t>(r.right - r.left), static_cast<uint32_t>(r.bottom - r.top));
        }
    }
    if (locked) {
        currentDisplay->unlock(0, rec->locked, 0, nullptr);
        rec->locked = nullptr;
    }
    if (merged) KRgnFree(merged);
    if (rec->flags & KVID_INTERLACE) rec->parity ^= 1;
}

void TakePalette(VIDEOREC* rec) {
    const uint8_t* p = rec->video->palette;
    bool brighten = rec->doubled && !(rec->flags & KVID_FILL);
    for (int i = 0; i < 256; ++i) {
        uint8_t c[3] = {p[i * 3], p[i * 3 + 1], p[i * 3 + 2]};
        if (brighten) {
            // The dark lines between doubled lines halve the brightness.
            for (uint8_t& v : c) {
                int b = static_cast<int>(std::pow(v / 256.0, 0.8) * 256.0);
                v = static_cast<uint8_t>(b > 255 ? 255 : b);
            }
        }
        rec->palette[i] = KVIDPALENTRY{c[0], c[1], c[2], 0};
    }
}

}  // namespace

namespace {

// The palette's colours sorted into cubes of 16 levels per component,
// leaving out an entry equal to the one before it: the nearest colour to a
// blend is looked for in its own cube and, when that is empty, in the cubes
// around it.
struct ColorCubes {
    const KVIDPALENTRY* palette;
    uint16_t start[4097];
    uint16_t count[4096] = {};
    uint8_t members[256];

    static int CubeOf(int r, int g, int b) { return ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4); }

    bool Repeated(int i) const {
        return i > 0 && palette[i].red == palette[i - 1].red && palette[i].green == palette[i - 1].green &&
               palette[i].blue == palette[i - 1].blue;
    }

    explicit ColorCubes(const KVIDPALENTRY* colors) : palette(colors) {
        for (int i = 0; i < 256; ++i)
            if (!Repeated(i)) ++count[CubeOf(palette[i].red, palette[i].green, palette[i].blue)];
        start[0] = 0;
        for (int c = 0; c < 4096; ++c) start[c + 1] = static_cast<uint16_t>(start[c] + count[c]);
        uint16_t fillPos[4096];
        memcpy(fillPos, start, sizeof fillPos);
        for (int i = 0; i < 256; ++i)
            if (!Repeated(i))
                members[fillPos[CubeOf(palette[i].red, palette[i].green, palette[i].blue)]++] = static_cast<uint8_t>(i);
    }

    uint32_t Distance(int i, int r, int g, int b) const {
        return squares[palette[i].red - r + 255] + squares[palette[i].green - g + 255] +
               squares[palette[i].blue - b + 255];
    }

    // The nearest member of one cube, if nearer than *bestDistance.
    void BestInCube(int cube, int r, int g, int b, int* best, uint32_t* bestDistance) const {
        for (int k = start[cube]; k < start[cube + 1]; ++k) {
            uint32_t d = Distance(members[k], r, g, b);
            if (d < *bestDistance) {
                *bestDistance = d;
                *best = members[k];
            }
        }
    }

    // The entry nearest to (r, g, b), or -1 when neither its cube nor the
    // ones around it hold a colour.
    int Nearest(int r, int g, int b) const {
        int cube = CubeOf(r, g, b);
        int best = -1;
        uint32_t bestDistance = 0xFFFFFFFF;
        if (count[cube] == 1) return members[start[cube]];
        if (count[cube] > 1) {
            BestInCube(cube, r, g, b, &best, &bestDistance);
            return best;
        }
        int cr = r >> 4, cg = g >> 4, cb = b >> 4;
        for (int dr = -1; dr <= 1 && bestDistance >= 768; ++dr)
            for (int dg = -1; dg <= 1 && bestDistance >= 768; ++dg)
                for (int db = -1; db <= 1 && bestDistance >= 768; ++db) {
                    if (!dr && !dg && !db) continue;
                    int nr = cr + dr, ng = cg + dg, nb = cb + db;
                    if (nr < 0 || ng < 0 || nb < 0 || nr > 15 || ng > 15 || nb > 15) continue;
                    BestInCube((nr << 8) | (ng << 4) | nb, r, g, b, &best, &bestDistance);
                }
        return best;
    }
};

}  // namespace

void KVidBuildBlendTable(const KVIDPALENTRY* palette, uint8_t* table) {
    if (!palette || !table) return;
    InitModule();
    const ColorCubes cubes(palette);
    for (int a = 0; a < 256; ++a) {
        table[a + 256 * a] = static_cast<uint8_t>(a);
        for (int b = 0; b < a; ++b) {
            int best = cubes.Nearest((palette[a].red + palette[b].red) >> 1, (palette[a].green + palette[b].green) >> 1,
                                     (palette[a].blue + palette[b].blue) >> 1);
            uint8_t result = static_cast<uint8_t>(best >= 0 ? best : a);
            table[a + 256 * b] = result;
            table[b + 256 * a] = result;
        }
    }
}

bool KVidStartup(void* directSound) {
    if (!Startup()) return false;
    smacker.soundUseDirectSound(directSound);
    return true;
}

namespace {

// The destination and palette arguments of KVidPlayOpen.
bool DestinationValid(void* buffer, const KRECT* rect, const KVIDSIZE* bufferSize,
                      const KVIDPALRANGE* paletteRange, uint32_t flags) {
    if ((flags & KVID_TO_BUFFER) &&
        (!buffer || !bufferSize || bufferSize->width < 1 || bufferSize->height < 1))
        return false;
    if (paletteRange && (paletteRange->size != sizeof(KVIDPALRANGE) || paletteRange->start > 256 ||
                         paletteRange->count > 256 - paletteRange->start))
        return false;
    if (rect && (rect->left < 0 || rect->top < 0)) return false;
    return true;
}

// The flags with the user's video settings in place of the ones the caller
// leaves to them (the low and the doubling bits).
uint32_t WithUserSettings(uint32_t flags) {
    if (!(flags & (KVID_SETTING_LOW | KVID_SETTING_DOUBLE))) return flags;
    uint32_t mode = 0;
    if (!KRegQueryNumber("Video Player", "Mode", 0, &mode) || !(mode & SETTING_COUNTS)) mode = SETTING_DEFAULT;
    if (flags & KVID_SETTING_DOUBLE) flags = (flags & ~0x300u) | (mode & 0x300u);
    if (flags & KVID_SETTING_LOW) flags = (flags & ~0x7u) | (mode & 0x7u);
    return flags;
}

// Opens the video in the library. The library reads the file itself: a raw
// handle, also for a stored file inside an archive. Sets the error code on
// failure.
bool OpenInLibrary(VIDEOREC* rec, const char* file, uint32_t flags) {
    const char* libraryFile = file;
    if (!(flags & KVID_FILE_HANDLE)) {
        HKFILE f = nullptr;
        if (!KFileOpenFrom(nullptr, file, KFILE_DISK_FIRST | KFILE_RAW_HANDLE, &f)) return false;
        rec->file = KFileRawHandle(f);
        libraryFile = reinterpret_cast<const char*>(rec->file);
    }
    uint32_t libraryFlags = LIB_FILE_HANDLE;
    if (flags & KVID_LIB_0200) libraryFlags |= 0x200;
    if (flags & KVID_LIB_0400) libraryFlags |= 0x400;
    if (flags & KVID_LIB_0020) libraryFlags |= 0x20;
    if (flags & KVID_LIB_0040) libraryFlags |= 0x40;
    if (!(flags & KVID_NO_SOUND)) libraryFlags |= LIB_SOUND_TRACKS;
    rec->video = smacker.open(libraryFile, libraryFlags, 0);
    if (!rec->video) {
        KErrSetCode(ERROR_INVALID_DATA_CODE);
        return false;
    }
    return true;
}

// Places the video on its destination: doubled where there is room for it
// (with the buffer the library decodes into), centred if asked. Returns the
// flags as they hold for this video, or false (no memory) in *ok.
uint32_t PlaceVideo(VIDEOREC* rec, uint32_t flags, bool* ok) {
    *ok = true;
    const uint32_t W = rec->video->width, H = rec->video->height;
    uint32_t displayWidth = 640, displayHeight = 480;
    if (flags & KVID_TO_BUFFER) {
        displayWidth = static_cast<uint32_t>(rec->bufferWidth);
        displayHeight = static_cast<uint32_t>(rec->bufferHeight);
    } else if (currentDisplay->getMode) {
        currentDisplay->getMode(&displayWidth, &displayHeight, nullptr);
    }
    // Room left of the destination rectangle's origin.
    uint32_t roomWidth = displayWidth > static_cast<uint32_t>(rec->originX) ? displayWidth - rec->originX : 0;
    uint32_t roomHeight = displayHeight > static_cast<uint32_t>(rec->originY) ? displayHeight - rec->originY : 0;

    // Doubling needs twice the video's size, and rows the video programs hold.
    rec->doubled = (flags & KVID_DOUBLE) && roomWidth >= 2 * W && roomHeight >= 2 * H && W >= 2 && H >= 2 &&
                   W <= MAX_UNITS;
    if (!rec->doubled) flags &= ~KVID_DOUBLE;
    if (flags & KVID_CENTER) {
        uint32_t shown = H * (1 + rec->doubled);
        rec->yOffset = roomHeight > shown ? static_cast<int32_t>((roomHeight - shown) / 2) : 0;
    }
    if (rec->doubled) {
        rec->smoothBuffer = (flags & KVID_FILL) && (flags & KVID_SMOOTH) ? 1 : 0;
        rec->decodeBuffer = smacker.bufferOpen(nullptr, 0, W * (1 + rec->smoothBuffer), H, 0, 0);
        if (!rec->decodeBuffer) {
            *ok = false;
            return flags;
        }
        smacker.toBuffer(rec->video, 0, 0, rec->decodeBuffer->pitch, H, rec->decodeBuffer->pixels, 0);
    } else {
        flags &= ~(KVID_FILL | KVID_SMOOTH | KVID_INTERLACE);
        flags |= KVID_DIRECT;
    }
    return flags;
}

// The blend table of smoothing, and the display cleared and its palette's
// ends set to black and white as the flags ask.
void PrepareDisplay(VIDEOREC* rec, const KVIDPALRANGE* paletteRange) {
    const uint32_t flags = rec->flags;
    if (flags & KVID_SMOOTH) {
        rec->blend = static_cast<uint8_t*>(KMemAlloc(65536, kModule, __LINE__, KMEM_ZERO));
        if ((flags & KVID_KEEP_PALETTE) && currentDisplay && currentDisplay->systemPalette) {
            KVIDPALENTRY system[256];
            if (currentDisplay->systemPalette(system)) KVidBuildBlendTable(system, rec->blend);
        }
    }
    if ((flags & KVID_CLEAR) && (flags & KVID_TO_DISPLAY) && currentDisplay->clear) currentDisplay->clear(0);
    if (!paletteRange && !(flags & KVID_KEEP_PALETTE) && currentDisplay && currentDisplay->setPalette) {
        const KVIDPALENTRY black{0, 0, 0, 0}, white{255, 255, 255, 0};
        currentDisplay->setPalette(0, 1, &black, true);
        currentDisplay->setPalette(255, 1, &white, true);
    }
}

// Closes a record that failed to open, keeping the error code of the step
// that failed.
bool FailOpen(VIDEOREC* rec) {
    uint32_t error = KErrGetCode();
    CloseRecord(rec);
    KErrSetCode(error);
    return false;
}

}  // namespace

bool KVidPlayOpen(const char* file, void* buffer, const KRECT* rect, const KVIDSIZE* bufferSize,
                  const KVIDPALRANGE* paletteRange, uint32_t flags, VIDEOREC** handle) {
    if (!handle || !file || ((flags & KVID_FILE_HANDLE) == 0 && !*file)) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    *handle = nullptr;
    if (!DestinationValid(buffer, rect, bufferSize, paletteRange, flags)) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    flags = WithUserSettings(flags);
    if (!Startup()) return false;
    if (flags & KVID_TO_BUFFER) {
        flags &= ~(KVID_TO_DISPLAY | KVID_CENTER);
    } else {
        flags |= KVID_TO_DISPLAY;
        if (!currentDisplay || !currentDisplay->lock || !currentDisplay->unlock) {
            KErrSetCode(ERROR_NOT_READY_CODE);
            return false;
        }
    }

    VIDEOREC* rec = static_cast<VIDEOREC*>(KMemAlloc(sizeof(VIDEOREC), kVideoType, KERR_WHERE_OBJECT, KMEM_ZERO));
    rec->file = KOS_INVALID_FILE;
    rec->paletteStart = paletteRange ? paletteRange->start : 1;
    rec->paletteCount = paletteRange ? paletteRange->count : 254;
    KListAppend(&openVideos, &rec->link);
    if (flags & KVID_TO_BUFFER) {
        rec->buffer = static_cast<uint8_t*>(buffer);
        rec->bufferWidth = bufferSize->width;
        rec->bufferHeight = bufferSize->height;
    }
    if (rect) {
        rec->originX = rect->left;
        rec->originY = rect->top;
    }
    if (!OpenInLibrary(rec, file, flags)) return FailOpen(rec);
    bool placed;
    rec->flags = PlaceVideo(rec, flags, &placed);
    if (!placed) {
        KErrSetCode(KERR_NOT_ENOUGH_MEMORY);
        return FailOpen(rec);
    }
    PrepareDisplay(rec, paletteRange);
    if (!KRgnNew(&rec->regions[0], 0) || !KRgnNew(&rec->regions[1], 0)) return FailOpen(rec);
    *handle = rec;
    return true;
}

namespace {

// Decodes the frame straight into the destination (the caller's buffer or
// the locked display), centred horizontally; without a destination the
// frame is decoded all the same. Returns the library's skipped flag.
uint32_t DecodeToDestination(VIDEOREC* rec) {
    VIDLIBVIDEO* v = rec->video;
    uint8_t* pixels = nullptr;
    int32_t pitch = 0;
    uint32_t height = 0;
    bool locked = false;
    if (rec->flags & KVID_TO_BUFFER) {
        pixels = rec->buffer;
        pitch = rec->bufferWidth;
        height = static_cast<uint32_t>(rec->bufferHeight);
    } else {
        void* p = nullptr;
        uint32_t w = 640;
        height = 480;
        if (currentDisplay->getMode) currentDisplay->getMode(&w, &height, nullptr);
        locked = currentDisplay->lock(0, nullptr, &p, &pitch, 0) && p && pitch > 0;
        pixels = locked ? static_cast<uint8_t*>(p) : nullptr;
        rec->locked = pixels;
    }
    if (pixels) {
        // Centered horizontally on the destination.
        int32_t shown = pitch < 640 ? pitch : 640;
        int32_t x = shown > static_cast<int32_t>(v->width) ? (shown - static_cast<int32_t>(v->width)) / 2 : 0;
        smacker.toBuffer(v, static_cast<uint32_t>(rec->originX + x),
                         static_cast<uint32_t>(rec->originY + rec->yOffset), static_cast<uint32_t>(pitch), height,
                         pixels, 0);
    } else {
        smacker.toBuffer(v, 0, 0, 0, 0, nullptr, 0);  // decode without a destination
    }
    uint32_t skipped = smacker.doFrame(v);
    if (locked) currentDisplay->unlock(0, rec->locked, 0, nullptr);
    rec->locked = nullptr;
    return skipped;
}

}  // namespace

bool KVidPlayFrame(VIDEOREC* rec, bool force, uint32_t* decoded) {
    if (decoded) *decoded = 0;
    if (!rec) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    if (!IsOpen(rec)) {
        KErrSetCode(ERROR_INVALID_HANDLE_CODE);
        return false;
    }
    VIDLIBVIDEO* v = rec->video;
    if (!force && smacker.wait(v)) return true;

    bool newPalette = v->newPalette && !(rec->flags & KVID_KEEP_PALETTE);
    if (newPalette) {
        if (rec->decodeBuffer) smacker.bufferNewPalette(rec->decodeBuffer, v->palette, 0);
        TakePalette(rec);
        if ((rec->flags & KVID_CLEAR) && (rec->flags & KVID_TO_DISPLAY) && currentDisplay->clear)
            currentDisplay->clear(0);
        if (rec->flags & KVID_SMOOTH) KVidBuildBlendTable(rec->palette, rec->blend);
    }
    uint32_t skipped;
    if (rec->doubled) {
        skipped = smacker.doFrame(v);
        if (newPalette) SetPaletteRange(rec);
    } else {
        if (newPalette) SetPaletteRange(rec);
        skipped = DecodeToDestination(rec);
    }
    if (skipped) {  // lower the quality
        if (rec->flags & KVID_SMOOTH) rec->flags &= ~KVID_SMOOTH;
        else rec->flags |= KVID_INTERLACE;
    }
    if (rec->doubled && !skipped) CopyChangedAreas(rec);
    if (decoded) *decoded = skipped ? 0 : 1;
    if (v->frameNum + 1 < v->frames || (rec->flags & KVID_LOOP)) {
        smacker.nextFrame(v);
        return true;
    }
    CloseRecord(rec);
    return false;
}

bool KVidPlayStep() {
    if (!moduleReady) return false;
    bool playing = false;
    KLINK* l = KListFirst(&openVideos);
    while (l) {
        KLINK* next = KListNext(&openVideos, l);
        if (KVidPlayFrame(KLIST_RECORD(l, VIDEOREC, link), false, nullptr)) playing = true;
        l = next;
    }
    return playing;
}

bool KVidPlayClose(VIDEOREC* rec) {
    if (!rec) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    if (!IsOpen(rec)) {
        KErrSetCode(ERROR_INVALID_HANDLE_CODE);
        return false;
    }
    CloseRecord(rec);
    return true;
}

void KVidShutdown() {
    if (moduleReady) {
        while (KLINK* l = KListFirst(&openVideos)) {
            KErrLeak(kVideoType);
            CloseRecord(KLIST_RECORD(l, VIDEOREC, link));
        }
    }
    for (STREAM** s : {&smoothStream, &lineBlendStream, &doubleStream})
        if (*s) {
            KCodeFree(*s);
            *s = nullptr;
        }
    if (smackerModule) {
        KOsLibraryFree(smackerModule);
        smackerModule = nullptr;
        memset(&smacker, 0, sizeof smacker);
    }
}

void KVidSetDisplay(const KVIDDISPLAY* display) { currentDisplay = display ? display : &kDrawDisplay; }
const KVIDDISPLAY* KVidGetDisplay() { return currentDisplay; }

void KVidSetLibraryName(const char* name) {
    const char* n = name && *name && strlen(name) < sizeof libraryName ? name : kDefaultLibrary;
    strcpy(libraryName, n);
}

const uint8_t* KVidBlendTable(const VIDEOREC* rec) { return IsOpen(rec) ? rec->blend : nullptr; }
uint32_t KVidFlags(const VIDEOREC* rec) { return IsOpen(rec) ? rec->flags : 0; }
