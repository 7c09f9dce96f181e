// vidmake: writes videos for the project's own video library (smackw32.dll).
//
//   vidmake demo OUT [WIDTH HEIGHT [FRAMES [MS]]]
//       the demo video: a gradient, moving shapes, a palette change halfway
//       (default 320 x 240, 60 frames, 66 ms per frame)
//   vidmake recipe RECIPE OUT
//       a video from a text recipe (below)
//   vidmake info FILE
//       checks a video and prints its size, frames and timing
//   vidmake frame FILE N OUT.bmp
//       writes frame N (from 0) of a video as an 8-bit bitmap, to look at
//
// Recipe: one command per line, "#" starts a comment.
//   size W H                    picture size (default 320 240)
//   frames N                    frame count (default 30)
//   ms M                        milliseconds per frame (default 66)
//   background C | gradient     index C, or rows ramping from 1 to 254
//   palette F ramp R G B        from frame F: 1..254 ramp from black to R G B
//   palette F rainbow           from frame F: 1..254 run through the hues
//   shape box|disc C X Y W H DX DY
//                               a shape of index C moving DX, DY per frame,
//                               bouncing at the edges
//   picture FILE                an 8-bit bitmap (a path from the current
//                               directory): the picture every frame shows a
//                               part of, its palette the one of frame 0
//   view F X Y W                at frame F the part of the picture from X, Y
//                               of width W (and the picture's height in
//                               the video's proportion) fills the frame;
//                               between views it moves and grows evenly
//                               (the first view holds before, the last
//                               after); shapes are drawn over it
// Palette entry 0 is always black and 255 white.
#include "kelda/graphics/kbmp.h"
#include "kelda/graphics/vidlib.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Shape {
    bool disc;
    int color, x, y, w, h, dx, dy;
};

struct PaletteChange {
    uint32_t frame;
    bool rainbow;
    int r, g, b;
};

struct View {
    uint32_t frame;
    double x, y, w;
};

struct Recipe {
    uint32_t width = 320, height = 240, frames = 30, ms = 66;
    std::string picture;
    std::vector<View> views;
    int background = 0;
    bool gradient = false;
    std::vector<PaletteChange> palettes;
    std::vector<Shape> shapes;
};

void MakePalette(const PaletteChange& p, uint8_t* out) {
    for (int i = 0; i < 256; ++i) {
        double t = i == 0 ? 0.0 : (i - 1) / 253.0;
        double r, g, b;
        if (i == 0) {
            r = g = b = 0;
        } else if (i == 255) {
            r = g = b = 255;
        } else if (p.rainbow) {
            double h = t * 6.0;
            int sector = static_cast<int>(h) % 6;
            double f = h - std::floor(h);
            double v = 255, q = 255 * (1 - f), u = 255 * f;
            double table[6][3] = {{v, u, 0}, {q, v, 0}, {0, v, u}, {0, q, v}, {u, 0, v}, {v, 0, q}};
            r = table[sector][0];
            g = table[sector][1];
            b = table[sector][2];
        } else {
            r = p.r * t;
            g = p.g * t;
            b = p.b * t;
        }
        out[i * 3] = static_cast<uint8_t>(r);
        out[i * 3 + 1] = static_cast<uint8_t>(g);
        out[i * 3 + 2] = static_cast<uint8_t>(b);
    }
}

bool ParseRecipe(FILE* f, const char* name, Recipe* r) {
    char line[512];
    int lineNo = 0;
    while (fgets(line, sizeof line, f)) {
        ++lineNo;
        char* hash = strchr(line, '#');
        if (hash) *hash = 0;
        char word[32] = "", kind[32] = "";
        if (sscanf(line, "%31s", word) != 1) continue;
        bool ok = true;
        std::string w = word;
        if (w == "size") {
            ok = sscanf(line, "%*s %u %u", &r->width, &r->height) == 2;
        } else if (w == "frames") {
            ok = sscanf(line, "%*s %u", &r->frames) == 1;
        } else if (w == "ms") {
            ok = sscanf(line, "%*s %u", &r->ms) == 1;
        } else if (w == "background") {
            ok = sscanf(line, "%*s %31s", kind) == 1;
            if (ok && std::string(kind) == "gradient") r->gradient = true;
            else if (ok) {
                r->gradient = false;
                ok = sscanf(kind, "%d", &r->background) == 1 && r->background >= 0 && r->background < 256;
            }
        } else if (w == "palette") {
            PaletteChange p{};
            ok = sscanf(line, "%*s %u %31s", &p.frame, kind) == 2;
            if (ok && std::string(kind) == "rainbow") p.rainbow = true;
            else if (ok && std::string(kind) == "ramp")
                ok = sscanf(line, "%*s %*u %*s %d %d %d", &p.r, &p.g, &p.b) == 3 && p.r >= 0 && p.r < 256 &&
                     p.g >= 0 && p.g < 256 && p.b >= 0 && p.b < 256;
            else ok = false;
            if (ok) r->palettes.push_back(p);
        } else if (w == "shape") {
            Shape s{};
            ok = sscanf(line, "%*s %31s %d %d %d %d %d %d %d", kind, &s.color, &s.x, &s.y, &s.w, &s.h, &s.dx,
                        &s.dy) == 8 &&
                 (std::string(kind) == "box" || std::string(kind) == "disc") && s.color >= 0 && s.color < 256 &&
                 s.w > 0 && s.h > 0;
            s.disc = std::string(kind) == "disc";
            if (ok) r->shapes.push_back(s);
        } else if (w == "picture") {
            char file[400] = "";
            ok = sscanf(line, "%*s %399s", file) == 1;
            if (ok) r->picture = file;
        } else if (w == "view") {
            View v{};
            ok = sscanf(line, "%*s %u %lf %lf %lf", &v.frame, &v.x, &v.y, &v.w) == 4 && v.x >= 0 && v.y >= 0 &&
                 v.w >= 1 && (r->views.empty() || v.frame > r->views.back().frame);
            if (ok) r->views.push_back(v);
        } else {
            ok = false;
        }
        if (!ok) {
            fprintf(stderr, "vidmake: %s, line %d: cannot read \"%s\"\n", name, lineNo, word);
            return false;
        }
    }
    return true;
}

// Position of a bouncing coordinate after `frame` steps.
int Bounce(int start, int step, int frame, int room) {
    if (room <= 0) return 0;
    long long p = static_cast<long long>(start) + static_cast<long long>(step) * frame;
    long long period = 2LL * room;
    p %= period;
    if (p < 0) p += period;
    return static_cast<int>(p <= room ? p : period - p);
}

// The picture of a recipe: its pixels (top row first) and palette.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels, palette;  // palette: 768 bytes R G B
};

// An uncompressed 8-bit bitmap (BITMAPINFOHEADER or later, rows bottom-up
// or top-down).
bool LoadPicture(const std::string& path, Picture* p) {
    std::vector<uint8_t> d;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) d.insert(d.end(), buffer, buffer + n);
        fclose(f);
    }
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(d[at] | d[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M' || u32(14) < 40 || u16(28) != 8 || u32(30) != 0) {
        fprintf(stderr, "vidmake: %s is no uncompressed 8-bit bitmap\n", path.c_str());
        return false;
    }
    int32_t width = static_cast<int32_t>(u32(18)), height = static_cast<int32_t>(u32(22));
    bool bottomUp = height > 0;
    if (!bottomUp) height = -height;
    uint32_t colors = u32(46) ? u32(46) : 256, paletteAt = 14 + u32(14), bits = u32(10);
    size_t pitch = (static_cast<size_t>(width) + 3) & ~static_cast<size_t>(3);
    if (width < 1 || height < 1 || width > 4096 || height > 4096 || colors > 256 ||
        paletteAt + colors * 4 > d.size() || bits + pitch * height > d.size()) {
        fprintf(stderr, "vidmake: %s is damaged\n", path.c_str());
        return false;
    }
    p->width = width;
    p->height = height;
    p->palette.assign(768, 0);
    for (uint32_t i = 0; i < colors; ++i) {  // B G R and a spare byte
        p->palette[i * 3] = d[paletteAt + i * 4 + 2];
        p->palette[i * 3 + 1] = d[paletteAt + i * 4 + 1];
        p->palette[i * 3 + 2] = d[paletteAt + i * 4];
    }
    p->pixels.resize(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; ++y) {
        size_t row = bits + pitch * static_cast<size_t>(bottomUp ? height - 1 - y : y);
        memcpy(p->pixels.data() + static_cast<size_t>(y) * width, d.data() + row, static_cast<size_t>(width));
    }
    return true;
}

// The view of frame f: between the views around it, or the nearest one.
View ViewAt(const std::vector<View>& views, uint32_t f) {
    if (f <= views.front().frame) return views.front();
    for (size_t i = 1; i < views.size(); ++i) {
        if (f > views[i].frame) continue;
        const View& a = views[i - 1];
        const View& b = views[i];
        double t = static_cast<double>(f - a.frame) / (b.frame - a.frame);
        return View{f, a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.w + (b.w - a.w) * t};
    }
    return views.back();
}

bool Render(const Recipe& r, std::vector<std::vector<uint8_t>>* pictures, std::vector<std::vector<uint8_t>>* pals) {
    Picture picture;
    if (!r.picture.empty() && !LoadPicture(r.picture, &picture)) return false;
    if (r.width < 1 || r.width > VIDLIB_MAX_SIDE || r.height < 1 || r.height > VIDLIB_MAX_SIDE || r.frames < 1 ||
        r.frames > VIDLIB_MAX_FRAMES || r.ms < 1 || r.ms > VIDLIB_MAX_MS) {
        fprintf(stderr, "vidmake: size, frames or ms out of range\n");
        return false;
    }
    pictures->assign(r.frames, std::vector<uint8_t>(static_cast<size_t>(r.width) * r.height));
    pals->assign(r.frames, std::vector<uint8_t>());
    for (const PaletteChange& p : r.palettes) {
        if (p.frame >= r.frames) continue;
        (*pals)[p.frame].resize(768);
        MakePalette(p, (*pals)[p.frame].data());
    }
    if (!picture.palette.empty()) (*pals)[0] = picture.palette;
    if ((*pals)[0].empty()) {  // frame 0 always brings a palette
        (*pals)[0].resize(768);
        MakePalette(PaletteChange{0, false, 255, 255, 255}, (*pals)[0].data());
    }
    for (uint32_t f = 0; f < r.frames; ++f) {
        uint8_t* pic = (*pictures)[f].data();
        for (uint32_t y = 0; y < r.height; ++y) {
            int c = r.gradient ? 1 + static_cast<int>(y * 253 / (r.height > 1 ? r.height - 1 : 1)) : r.background;
            memset(pic + static_cast<size_t>(y) * r.width, c, r.width);
        }
        if (!picture.pixels.empty()) {
            // The view, sampled at the middle of each frame pixel; what lies
            // beyond the picture keeps the background.
            View v = r.views.empty() ? View{0, 0, 0, static_cast<double>(picture.width)} : ViewAt(r.views, f);
            double scale = v.w / r.width;
            for (uint32_t y = 0; y < r.height; ++y) {
                int sy = static_cast<int>(v.y + (y + 0.5) * scale);
                if (sy < 0 || sy >= picture.height) continue;
                for (uint32_t x = 0; x < r.width; ++x) {
                    int sx = static_cast<int>(v.x + (x + 0.5) * scale);
                    if (sx < 0 || sx >= picture.width) continue;
                    pic[static_cast<size_t>(y) * r.width + x] = picture.pixels[static_cast<size_t>(sy) * picture.width + sx];
                }
            }
        }
        for (const Shape& s : r.shapes) {
            int x0 = Bounce(s.x, s.dx, static_cast<int>(f), static_cast<int>(r.width) - s.w);
            int y0 = Bounce(s.y, s.dy, static_cast<int>(f), static_cast<int>(r.height) - s.h);
            for (int y = 0; y < s.h; ++y) {
                for (int x = 0; x < s.w; ++x) {
                    int px = x0 + x, py = y0 + y;
                    if (px < 0 || py < 0 || px >= static_cast<int>(r.width) || py >= static_cast<int>(r.height))
                        continue;
                    if (s.disc) {
                        double nx = (x + 0.5) / s.w * 2 - 1, ny = (y + 0.5) / s.h * 2 - 1;
                        if (nx * nx + ny * ny > 1) continue;
                    }
                    pic[static_cast<size_t>(py) * r.width + px] = static_cast<uint8_t>(s.color);
                }
            }
        }
    }
    return true;
}

bool Write(const Recipe& r, const char* out) {
    std::vector<std::vector<uint8_t>> pictures, pals;
    if (!Render(r, &pictures, &pals)) return false;
    std::vector<VIDLIBFRAMEIN> in(r.frames);
    for (uint32_t f = 0; f < r.frames; ++f)
        in[f] = VIDLIBFRAMEIN{pictures[f].data(), pals[f].empty() ? nullptr : pals[f].data()};
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!VidLibEncode(r.width, r.height, r.ms, in.data(), r.frames, &data, &size)) {
        fprintf(stderr, "vidmake: cannot encode the video\n");
        return false;
    }
    FILE* f = fopen(out, "wb");
    bool ok = f && fwrite(data, 1, size, f) == size;
    if (f && fclose(f) != 0) ok = false;
    VidLibFreeData(data);
    if (!ok) fprintf(stderr, "vidmake: cannot write %s\n", out);
    return ok;
}

Recipe Demo(uint32_t width, uint32_t height, uint32_t frames, uint32_t ms) {
    Recipe r;
    r.width = width;
    r.height = height;
    r.frames = frames;
    r.ms = ms;
    r.gradient = true;
    r.palettes.push_back(PaletteChange{0, false, 80, 160, 255});
    r.palettes.push_back(PaletteChange{frames / 2, true, 0, 0, 0});
    int w = static_cast<int>(width), h = static_cast<int>(height);
    r.shapes.push_back(Shape{false, 255, w / 10, h / 8, w / 6 + 1, h / 6 + 1, 3, 2});
    r.shapes.push_back(Shape{true, 200, w / 2, h / 3, w / 5 + 1, w / 5 + 1, -4, 3});
    r.shapes.push_back(Shape{true, 40, w / 4, h / 2, w / 8 + 1, w / 8 + 1, 5, -4});
    return r;
}

int Info(const char* name) {
    FILE* f = fopen(name, "rb");
    if (!f) {
        fprintf(stderr, "vidmake: cannot open %s\n", name);
        return 1;
    }
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    fclose(f);
    if (!VidLibCheck(data.data(), data.size())) {
        fprintf(stderr, "vidmake: %s is not a valid video\n", name);
        return 1;
    }
    auto u16 = [&](size_t at) { return data[at] | (data[at + 1] << 8); };
    auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | (u16(at + 2) << 16)); };
    uint32_t frames = u32(8), palettes = 0;
    for (uint32_t i = 0; i < frames; ++i)
        if (data[u32(32 + i * 8)] & VIDLIB_FRAME_PALETTE) ++palettes;
    printf("size %d %d\nframes %u\nms %u\npalettes %u\nbytes %u\n", u16(4), u16(6), frames, u32(12), palettes,
           static_cast<uint32_t>(data.size()));
    return 0;
}

uint32_t StillClock() { return 0; }  // no frame is ever late: none is skipped

int Frame(const char* name, const char* number, const char* out) {
    char* end = nullptr;
    unsigned long n = strtoul(number, &end, 10);
    VidLibSetClock(StillClock);
    VIDLIBVIDEO* v = *number && !*end ? SmackOpen(name, 0, 0) : nullptr;
    if (!v || n >= v->frames) {
        if (v) SmackClose(v);
        fprintf(stderr, "vidmake: %s has no frame %s\n", name, number);
        return 1;
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(v->width) * v->height);
    SmackToBuffer(v, 0, 0, v->width, v->height, pixels.data(), 0);
    for (unsigned long f = 0; f <= n; ++f) {
        SmackDoFrame(v);
        if (f < n) SmackNextFrame(v);
    }
    uint8_t palette[1024] = {};
    for (int i = 0; i < 256; ++i)  // the runtime's palettes: R G B and a spare byte
        for (int c = 0; c < 3; ++c) palette[i * 4 + c] = v->palette[i * 3 + c];
    bool ok = KBmpWriteFile(out, palette, pixels.data(), static_cast<int32_t>(v->width),
                            static_cast<int32_t>(v->height), 8);
    SmackClose(v);
    if (!ok) fprintf(stderr, "vidmake: cannot write %s\n", out);
    return ok ? 0 : 1;
}

int Usage() {
    fprintf(stderr,
            "usage: vidmake demo OUT [WIDTH HEIGHT [FRAMES [MS]]]\n"
            "       vidmake recipe RECIPE OUT\n"
            "       vidmake info FILE\n"
            "       vidmake frame FILE N OUT.bmp\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    std::string cmd = argv[1];
    if (cmd == "demo") {
        uint32_t w = 320, h = 240, frames = 60, ms = 66;
        if (argc == 5 || argc == 6 || argc == 7) {
            w = static_cast<uint32_t>(strtoul(argv[3], nullptr, 10));
            h = static_cast<uint32_t>(strtoul(argv[4], nullptr, 10));
            if (argc >= 6) frames = static_cast<uint32_t>(strtoul(argv[5], nullptr, 10));
            if (argc == 7) ms = static_cast<uint32_t>(strtoul(argv[6], nullptr, 10));
        } else if (argc != 3) {
            return Usage();
        }
        if (w < 8 || h < 8) {
            fprintf(stderr, "vidmake: the demo needs at least 8 x 8\n");
            return 1;
        }
        return Write(Demo(w, h, frames, ms), argv[2]) ? 0 : 1;
    }
    if (cmd == "recipe" && argc == 4) {
        FILE* f = fopen(argv[2], "r");
        if (!f) {
            fprintf(stderr, "vidmake: cannot open %s\n", argv[2]);
            return 1;
        }
        Recipe r;
        bool ok = ParseRecipe(f, argv[2], &r);
        fclose(f);
        return ok && Write(r, argv[3]) ? 0 : 1;
    }
    if (cmd == "info" && argc == 3) return Info(argv[2]);
    if (cmd == "frame" && argc == 5) return Frame(argv[2], argv[3], argv[4]);
    return Usage();
}
