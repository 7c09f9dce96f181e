// VIDLIB decoding core: checks a whole video at open, keeps the picture of
// the frames decoded so far and copies each frame's changed rectangles to
// the caller's destination, in step with a millisecond clock.
#include "kelda/graphics/vidlib.h"

#include <cstdlib>
#include <cstring>

namespace {

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

struct VRect {
    uint32_t x, y, w, h;
};

enum : uint32_t { MAX_PENDING = 32, MAX_REPORT = MAX_PENDING + 1 };

struct VidState {
    uint8_t* data;
    uint32_t size;
    uint8_t* picture;  // width x height
    uint8_t* dst;
    uint32_t dstLeft, dstTop, dstPitch, dstHeight;
    uint32_t dueTime;  // when the current frame is due
    bool prevSkipped;
    VRect pending[MAX_PENDING];  // changes of skipped frames, not yet copied
    uint32_t pendingCount;
    VRect report[MAX_REPORT];    // what the last decoded frame changed
    uint32_t reportCount, reportNext;
};

VIDLIBCLOCK clockSource = nullptr;
void* soundObject = nullptr;

uint32_t Now() { return clockSource ? clockSource() : VidLibSystemClock(); }

// Walks one frame chunk. Checks every size against the chunk and the frame;
// with a picture, applies the rectangles to it; with a sink, lists the first
// rectCapacity of them and counts them all in *rectCount.
// Returns false for a damaged chunk (the picture may then be partly
// changed, never outside its bounds).
bool WalkFrame(const uint8_t* p, uint32_t n, uint32_t width, uint32_t height, uint8_t* picture,
               VRect* rects, uint32_t* rectCount, uint32_t rectCapacity) {
    uint32_t pos = 0;
    if (n < 1) return false;
    uint8_t flags = p[pos++];
    if (flags & ~VIDLIB_FRAME_PALETTE) return false;
    if (flags & VIDLIB_FRAME_PALETTE) {
        if (n - pos < 768) return false;
        pos += 768;
    }
    if (n - pos < 2) return false;
    uint32_t count = Get16(p + pos);
    pos += 2;
    if (rectCount) *rectCount = 0;
    for (uint32_t r = 0; r < count; ++r) {
        if (n - pos < 8) return false;
        uint32_t x = Get16(p + pos), y = Get16(p + pos + 2), w = Get16(p + pos + 4), h = Get16(p + pos + 6);
        pos += 8;
        if (w == 0 || h == 0 || x >= width || y >= height || w > width - x || h > height - y) return false;
        for (uint32_t row = 0; row < h; ++row) {
            uint8_t* out = picture ? picture + static_cast<size_t>(y + row) * width + x : nullptr;
            uint32_t done = 0;
            while (done < w) {
                if (pos >= n) return false;
                uint32_t c = p[pos++];
                if (c < 128) {
                    uint32_t len = c + 1;
                    if (len > w - done || n - pos < len) return false;
                    if (out) memcpy(out + done, p + pos, len);
                    pos += len;
                    done += len;
                } else {
                    uint32_t len = c - 127;
                    if (len > w - done || pos >= n) return false;
                    if (out) memset(out + done, p[pos], len);
                    pos += 1;
                    done += len;
                }
            }
        }
        if (rects && *rectCount < rectCapacity) rects[*rectCount] = VRect{x, y, w, h};
        if (rectCount) ++*rectCount;
    }
    return pos == n;
}

const uint8_t* Chunk(const VidState* s, uint32_t frame, uint32_t* size) {
    const uint8_t* entry = s->data + VIDLIB_HEADER_SIZE + static_cast<size_t>(frame) * 8;
    *size = Get32(entry + 4);
    return s->data + Get32(entry);
}

// Loads the palette information of the current frame into the record.
void LoadFrameHeader(VIDLIBVIDEO* v) {
    VidState* s = static_cast<VidState*>(v->state);
    uint32_t size;
    const uint8_t* p = Chunk(s, v->frameNum, &size);
    v->newPalette = (p[0] & VIDLIB_FRAME_PALETTE) ? 1 : 0;
    if (v->newPalette) memcpy(v->palette, p + 1, 768);
}

void AddPending(VidState* s, const VRect& r) {
    if (s->pendingCount < MAX_PENDING) {
        s->pending[s->pendingCount++] = r;
        return;
    }
    // Too many: keep one bounding box of everything.
    uint32_t x0 = r.x, y0 = r.y, x1 = r.x + r.w, y1 = r.y + r.h;
    for (uint32_t i = 0; i < s->pendingCount; ++i) {
        const VRect& q = s->pending[i];
        if (q.x < x0) x0 = q.x;
        if (q.y < y0) y0 = q.y;
        if (q.x + q.w > x1) x1 = q.x + q.w;
        if (q.y + q.h > y1) y1 = q.y + q.h;
    }
    s->pending[0] = VRect{x0, y0, x1 - x0, y1 - y0};
    s->pendingCount = 1;
}

void CopyToDestination(const VIDLIBVIDEO* v, const VRect& r) {
    const VidState* s = static_cast<const VidState*>(v->state);
    if (!s->dst) return;
    uint64_t left = static_cast<uint64_t>(s->dstLeft) + r.x;
    if (left >= s->dstPitch) return;
    uint64_t w = r.w;
    if (left + w > s->dstPitch) w = s->dstPitch - left;
    for (uint32_t row = 0; row < r.h; ++row) {
        uint64_t y = static_cast<uint64_t>(s->dstTop) + r.y + row;
        if (y >= s->dstHeight) break;
        memcpy(s->dst + y * s->dstPitch + left, s->picture + static_cast<size_t>(r.y + row) * v->width + r.x,
               static_cast<size_t>(w));
    }
}

void FreeVideo(VIDLIBVIDEO* v) {
    if (!v) return;
    VidState* s = static_cast<VidState*>(v->state);
    if (s) {
        free(s->data);
        free(s->picture);
        free(s);
    }
    free(v);
}

}  // namespace

bool VidLibCheck(const uint8_t* data, size_t size) {
    if (!data || size < VIDLIB_HEADER_SIZE || size > VIDLIB_MAX_FILE) return false;
    if (memcmp(data, "KVV1", 4) != 0) return false;
    uint32_t width = Get16(data + 4), height = Get16(data + 6);
    uint32_t frames = Get32(data + 8), ms = Get32(data + 12);
    if (width < 1 || width > VIDLIB_MAX_SIDE || height < 1 || height > VIDLIB_MAX_SIDE) return false;
    if (frames < 1 || frames > VIDLIB_MAX_FRAMES || ms < 1 || ms > VIDLIB_MAX_MS) return false;
    if (Get32(data + 16) != 0 || Get32(data + 20) != VIDLIB_HEADER_SIZE || Get32(data + 28) != 0) return false;
    if (Get32(data + 24) != size) return false;
    uint64_t tableEnd = VIDLIB_HEADER_SIZE + static_cast<uint64_t>(frames) * 8;
    if (tableEnd > size) return false;
    for (uint32_t f = 0; f < frames; ++f) {
        const uint8_t* entry = data + VIDLIB_HEADER_SIZE + static_cast<size_t>(f) * 8;
        uint64_t off = Get32(entry), len = Get32(entry + 4);
        if (off < tableEnd || off > size || len > size - off) return false;
        if (!WalkFrame(data + off, static_cast<uint32_t>(len), width, height, nullptr, nullptr, nullptr, 0))
            return false;
    }
    return true;
}

bool VidLibReadFile(const char* nameOrHandle, bool isHandle, uint8_t** data, uint32_t* size) {
    void* file = VidLibFileOpen(nameOrHandle, isHandle);
    if (!file) return false;
    uint8_t header[VIDLIB_HEADER_SIZE];
    bool ok = VidLibFileRead(file, header, sizeof header);
    uint32_t total = ok ? (header[24] | (header[25] << 8) | (header[26] << 16) | (static_cast<uint32_t>(header[27]) << 24)) : 0;
    uint8_t* buffer = nullptr;
    if (ok && total >= VIDLIB_HEADER_SIZE && total <= VIDLIB_MAX_FILE) {
        buffer = static_cast<uint8_t*>(malloc(total));
        if (buffer) {
            memcpy(buffer, header, sizeof header);
            ok = VidLibFileRead(file, buffer + sizeof header, total - VIDLIB_HEADER_SIZE);
        }
    } else {
        ok = false;
    }
    if (!isHandle) VidLibFileClose(file);
    if (!ok || !buffer) {
        free(buffer);
        return false;
    }
    *data = buffer;
    *size = total;
    return true;
}

extern "C" {

VIDLIBVIDEO* VIDLIB_API SmackOpen(const char* name, uint32_t flags, uint32_t extraBuffers) {
    if (!name) return nullptr;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!VidLibReadFile(name, (flags & VIDLIB_OPEN_HANDLE) != 0, &data, &size)) return nullptr;
    if (!VidLibCheck(data, size)) {
        free(data);
        return nullptr;
    }
    VIDLIBVIDEO* v = static_cast<VIDLIBVIDEO*>(calloc(1, sizeof(VIDLIBVIDEO)));
    VidState* s = static_cast<VidState*>(calloc(1, sizeof(VidState)));
    if (!v || !s) {
        free(v);
        free(s);
        free(data);
        return nullptr;
    }
    v->state = s;
    s->data = data;
    s->size = size;
    v->version = 1;
    v->width = Get16(data + 4);
    v->height = Get16(data + 6);
    v->frames = Get32(data + 8);
    v->msPerFrame = Get32(data + 12);
    v->openFlags = flags;
    s->picture = static_cast<uint8_t*>(calloc(static_cast<size_t>(v->width) * v->height, 1));
    if (!s->picture) {
        FreeVideo(v);
        return nullptr;
    }
    LoadFrameHeader(v);
    s->dueTime = Now();
    return v;
}

void VIDLIB_API SmackClose(VIDLIBVIDEO* video) { FreeVideo(video); }

uint32_t VIDLIB_API SmackDoFrame(VIDLIBVIDEO* v) {
    if (!v) return 0;
    VidState* s = static_cast<VidState*>(v->state);
    uint32_t size;
    const uint8_t* p = Chunk(s, v->frameNum, &size);
    VRect rects[MAX_REPORT];
    uint32_t count = 0;
    // Checked at open; a failure here would mean the data changed.
    if (!WalkFrame(p, size, v->width, v->height, s->picture, rects, &count, MAX_REPORT)) count = 0;
    // A new palette changes the whole picture, and so does a frame of more
    // rectangles than the list holds.
    bool whole = v->newPalette || count > MAX_REPORT;
    if (whole) {
        rects[0] = VRect{0, 0, v->width, v->height};
        count = 1;
    }
    int32_t late = static_cast<int32_t>(Now() - s->dueTime);
    bool skip = !s->prevSkipped && v->frames > 1 && late >= static_cast<int32_t>(v->msPerFrame);
    s->reportCount = s->reportNext = 0;
    if (skip) {
        for (uint32_t i = 0; i < count; ++i) AddPending(s, rects[i]);
        s->prevSkipped = true;
        ++v->skippedFrames;
        return VIDLIB_SKIPPED;
    }
    if (whole || s->pendingCount + count > MAX_REPORT) {
        // The whole picture, or the kept changes of a skipped frame and
        // this frame's do not fit the list.
        s->report[0] = VRect{0, 0, v->width, v->height};
        s->reportCount = 1;
    } else {
        for (uint32_t i = 0; i < s->pendingCount; ++i) s->report[s->reportCount++] = s->pending[i];
        for (uint32_t i = 0; i < count; ++i) s->report[s->reportCount++] = rects[i];
    }
    s->pendingCount = 0;
    for (uint32_t i = 0; i < s->reportCount; ++i) CopyToDestination(v, s->report[i]);
    s->prevSkipped = false;
    return 0;
}

void VIDLIB_API SmackNextFrame(VIDLIBVIDEO* v) {
    if (!v) return;
    VidState* s = static_cast<VidState*>(v->state);
    v->frameNum = v->frameNum + 1 < v->frames ? v->frameNum + 1 : 0;
    s->dueTime += v->msPerFrame;
    LoadFrameHeader(v);
}

uint32_t VIDLIB_API SmackGoto(VIDLIBVIDEO* v, uint32_t frame) {
    if (!v || frame >= v->frames) return 0;
    VidState* s = static_cast<VidState*>(v->state);
    memset(s->picture, 0, static_cast<size_t>(v->width) * v->height);
    uint8_t palette[768] = {};
    for (uint32_t f = 0; f < frame; ++f) {
        uint32_t size;
        const uint8_t* p = Chunk(s, f, &size);
        if (p[0] & VIDLIB_FRAME_PALETTE) memcpy(palette, p + 1, 768);
        WalkFrame(p, size, v->width, v->height, s->picture, nullptr, nullptr, 0);
    }
    memcpy(v->palette, palette, 768);
    v->frameNum = frame;
    LoadFrameHeader(v);
    // The next decoded frame brings the whole picture.
    s->pendingCount = 0;
    AddPending(s, VRect{0, 0, v->width, v->height});
    s->prevSkipped = false;
    s->dueTime = Now();
    return 1;
}

uint32_t VIDLIB_API SmackWait(VIDLIBVIDEO* v) {
    if (!v) return 0;
    VidState* s = static_cast<VidState*>(v->state);
    return static_cast<int32_t>(Now() - s->dueTime) < 0 ? 1 : 0;
}

void VIDLIB_API SmackToBuffer(VIDLIBVIDEO* v, uint32_t left, uint32_t top, uint32_t pitch, uint32_t destHeight,
                              void* buffer, uint32_t flags) {
    if (!v) return;
    VidState* s = static_cast<VidState*>(v->state);
    s->dst = static_cast<uint8_t*>(buffer);
    s->dstLeft = left;
    s->dstTop = top;
    s->dstPitch = pitch;
    s->dstHeight = destHeight;
}

uint32_t VIDLIB_API SmackToBufferRect(VIDLIBVIDEO* v, uint32_t surface) {
    if (!v) return 0;
    VidState* s = static_cast<VidState*>(v->state);
    if (s->reportNext >= s->reportCount) return 0;
    const VRect& r = s->report[s->reportNext++];
    v->lastRectX = r.x;
    v->lastRectY = r.y;
    v->lastRectW = r.w;
    v->lastRectH = r.h;
    return 1;
}

VIDLIBBUFFER* VIDLIB_API SmackBufferOpen(void* window, uint32_t blitType, uint32_t width, uint32_t height,
                                         uint32_t zoomWidth, uint32_t zoomHeight) {
    if (width < 1 || height < 1 || width > 2 * VIDLIB_MAX_SIDE || height > 2 * VIDLIB_MAX_SIDE) return nullptr;
    VIDLIBBUFFER* b = static_cast<VIDLIBBUFFER*>(calloc(1, sizeof(VIDLIBBUFFER)));
    if (!b) return nullptr;
    b->width = width;
    b->height = height;
    b->pitch = (width + 3) & ~3u;
    b->blitType = blitType;
    b->pixels = static_cast<uint8_t*>(calloc(static_cast<size_t>(b->pitch) * height, 1));
    if (!b->pixels) {
        free(b);
        return nullptr;
    }
    return b;
}

void VIDLIB_API SmackBufferNewPalette(VIDLIBBUFFER* buffer, const void* palette, uint32_t paletteType) {
    if (buffer && palette) memcpy(buffer->palette, palette, 768);
}

void VIDLIB_API SmackBufferClose(VIDLIBBUFFER* buffer) {
    if (!buffer) return;
    free(buffer->pixels);
    free(buffer);
}

uint32_t VIDLIB_API SmackSoundUseDirectSound(void* directSound) {
    soundObject = directSound;
    return 1;
}

uint32_t VIDLIB_API SmackVolumePan(VIDLIBVIDEO* video, uint32_t track, uint32_t volume, uint32_t pan) { return 1; }

}  // extern "C"

const VIDLIBEXPORT* VidLibExports(uint32_t* count) {
    static const VIDLIBEXPORT table[] = {
        {"_SmackBufferClose@4", reinterpret_cast<void*>(&SmackBufferClose)},
        {"_SmackBufferNewPalette@12", reinterpret_cast<void*>(&SmackBufferNewPalette)},
        {"_SmackBufferOpen@24", reinterpret_cast<void*>(&SmackBufferOpen)},
        {"_SmackClose@4", reinterpret_cast<void*>(&SmackClose)},
        {"_SmackDoFrame@4", reinterpret_cast<void*>(&SmackDoFrame)},
        {"_SmackGoto@8", reinterpret_cast<void*>(&SmackGoto)},
        {"_SmackNextFrame@4", reinterpret_cast<void*>(&SmackNextFrame)},
        {"_SmackOpen@12", reinterpret_cast<void*>(&SmackOpen)},
        {"_SmackSoundUseDirectSound@4", reinterpret_cast<void*>(&SmackSoundUseDirectSound)},
        {"_SmackToBuffer@28", reinterpret_cast<void*>(&SmackToBuffer)},
        {"_SmackToBufferRect@8", reinterpret_cast<void*>(&SmackToBufferRect)},
        {"_SmackVolumePan@16", reinterpret_cast<void*>(&SmackVolumePan)},
        {"_SmackWait@4", reinterpret_cast<void*>(&SmackWait)},
    };
    if (count) *count = sizeof(table) / sizeof(table[0]);
    return table;
}

void* VidLibResolve(const char* name) {
    uint32_t count;
    const VIDLIBEXPORT* table = VidLibExports(&count);
    for (uint32_t i = 0; name && i < count; ++i)
        if (strcmp(table[i].name, name) == 0) return table[i].function;
    return nullptr;
}

void VidLibSetClock(VIDLIBCLOCK clock) { clockSource = clock; }
void* VidLibSoundObject() { return soundObject; }
