// The setup's bitmap-font renderer (file format in font.h).
//
// Glyphs are written straight into the target's memory without per-pixel
// clipping. What keeps every write inside the image: fonts are checked at
// load (every glyph lies within its line, dy + h <= H, and its pixel codes
// within the file); the margins are clamped to the image; a text is drawn
// only when its first line fits between the margins, and each further line
// only when it fits above the bottom margin; lines are broken before the
// right margin; and no line is ever placed left of where it starts.
#include "kelda/graphics/font.h"

#include <cstdio>
#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/kmem.h"
#include "kelda/core/os.h"

const char FNT_MODULE[] = "FONT";

namespace {

const uint32_t kDamaged = 13;                 // the system's "The data is invalid."
const char kInvalidChar[] = "Invalid char in string: '%c' (%d)\n";
const uint32_t kInvalidCharString = 300;

struct Renderer {
    TFont* font = nullptr;
    uint8_t tables[6][8];
    int current = 0, previous = 0;  // table indexes (class - 2)
    int32_t penX = 0, penY = 0;
    int32_t left = 0, top = 0, right = 32767, bottom = 32767;
    int32_t charSpacing = 1, lineSpacing = 3;
    uint32_t align = TEXT_ALIGN_DEFAULT;
    bool wordWrap = false;
    uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0, rowLength = 0;
    // Colour switches inside the text being drawn that were ignored because
    // the grayed table was current; each one swallows one later "back".
    int ignoredSwitches = 0;
};

Renderer g;
TFontFatal fatalHandler;

void ResetTables() {
    for (int k = 0; k < 6; ++k)
        for (int s = 0; s < 8; ++s) g.tables[k][s] = static_cast<uint8_t>(10 + 8 * k + s);
}

struct TablesInit {
    TablesInit() { ResetTables(); }
} tablesInit;

void ReportInvalidChar(uint8_t c) {
    char format[128];
    if (!KOsLoadString(kInvalidCharString, format, sizeof format) || !strstr(format, "%c"))
        snprintf(format, sizeof format, "%s", kInvalidChar);
    char text[160];
    snprintf(text, sizeof text, format, c, c);
    if (fatalHandler) {
        fatalHandler(text);
        return;
    }
    KOsReportBox("ERROR", text, 0);
    KOsTerminate(1);
}

const uint8_t* GlyphOf(uint8_t c) {
    TFont* f = g.font;
    if (c < f->first || c > f->last || !f->glyphs[c - f->first]) {
        ReportInvalidChar(c);
        return nullptr;
    }
    return f->glyphs[c - f->first];
}

// How far character c moves a pen standing at x (tabs depend on x).
int32_t Advance(uint8_t c, int32_t x) {
    switch (c) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
    case 10: case 12: case 13: case 18: case 19: case 26:
        return 0;
    case 9: {
        int32_t stop = 2 * g.font->nominal;
        if (stop <= 0) return 0;
        int32_t from = x - g.left;
        int32_t q = from >= 0 ? from / stop : -((-from + stop - 1) / stop);
        return g.left + (q + 1) * stop - x;
    }
    case 32:
        return g.font->nominal / 2;
    default: {
        const uint8_t* glyph = GlyphOf(c);
        return glyph ? glyph[2] + glyph[0] + g.charSpacing : 0;
    }
    }
}

// Characters that separate words when wrapping by words.
bool Separator(uint8_t c) {
    return c < 8 || c == 9 || c == 13 || c == 18 || c == 19 || c == 26 || c == 32;
}

struct Line {
    const uint8_t* end;   // the characters to draw end here
    const uint8_t* next;  // the next line starts here
    int32_t width;
    bool last;            // end of text or end of page
};

// Finds where the line starting at s ends when the pen stands at x.
Line FindLine(const uint8_t* s, int32_t x) {
    Line line;
    const int32_t start = x;
    const uint8_t* p = s;
    for (;;) {
        uint8_t c = *p;
        if (c == 0 || c == 12) {
            line.end = line.next = p;
            line.last = true;
            break;
        }
        if (c == 10) {
            line.end = p;
            line.next = p + 1;
            line.last = false;
            break;
        }
        if (!g.wordWrap || Separator(c)) {
            int32_t advance = Advance(c, x);
            if (!g.wordWrap && x + advance > g.right) {
                line.end = line.next = p;
                line.last = false;
                break;
            }
            x += advance;
            ++p;
            continue;
        }
        // A word: it goes on this line only if it ends within the margin.
        bool fits = x <= g.right;
        const uint8_t* q = p;
        int32_t wx = x;
        while (fits && *q && *q != 10 && *q != 12 && !Separator(*q)) {
            wx += Advance(*q, wx);
            ++q;
        }
        if (!fits || wx > g.right) {
            line.end = line.next = p;
            line.last = false;
            break;
        }
        x = wx;
        p = q;
    }
    line.width = x - start;
    return line;
}

int32_t MeasureRun(const uint8_t* p, const uint8_t* end, int32_t x) {
    int32_t start = x;
    for (; p < end; ++p) x += Advance(*p, x);
    return x - start;
}

void DrawGlyph(const uint8_t* glyph, int32_t x, int32_t y) {
    uint32_t w = glyph[0], h = glyph[1];
    int32_t left = x + glyph[2];
    // Lines are broken before the right margin; this guards the rare moves
    // (tabs after an alignment code) that could still pass it.
    if (left < g.left || left + static_cast<int32_t>(w) > g.right + 1) return;
    const uint8_t* table = g.tables[g.current];
    uint8_t* origin = g.pixels + static_cast<intptr_t>(y + glyph[3]) * g.rowLength + left;
    const uint8_t* code = glyph + FNT_GLYPH_HEADER_SIZE;
    uint32_t total = w * h, done = 0, column = 0, row = 0;
    while (done < total) {
        uint32_t b = *code++;
        uint32_t skip = b >> 3, shade = b & 7;
        done += skip;
        column += skip;
        while (column >= w && w) {
            column -= w;
            ++row;
        }
        if (skip && !shade) continue;
        if (done >= total) break;
        origin[static_cast<intptr_t>(row) * g.rowLength + column] = table[shade];
        ++done;
        if (++column == w) {
            column = 0;
            ++row;
        }
    }
}

void SwitchColor(uint8_t c) {
    if (g.current == TEXT_GRAYED - 2) {
        if (c == 1 && g.ignoredSwitches == 0) {
            g.current = g.previous;
        } else if (c == 1) {
            --g.ignoredSwitches;
        } else {
            ++g.ignoredSwitches;
        }
        return;
    }
    if (c == 1) {
        g.current = g.previous;
    } else {
        g.previous = g.current;
        g.current = c - 2;
    }
}

void DrawLine(const uint8_t* p, const uint8_t* end, int32_t x, int32_t y) {
    for (; p < end; ++p) {
        uint8_t c = *p;
        if (c >= 1 && c <= 7) {
            SwitchColor(c);
        } else if (c == 18 || c == 19) {
            int32_t rest = MeasureRun(p + 1, end, x);
            int32_t to = c == 18 ? g.right - rest : x + (g.right - x - rest) / 2;
            if (to > x) x = to;
        } else if (c == 9 || c == 32 || c == 13 || c == 26) {
            x += Advance(c, x);
        } else {
            const uint8_t* glyph = GlyphOf(c);
            if (!glyph) return;
            DrawGlyph(glyph, x, y);
            x += glyph[2] + glyph[0] + g.charSpacing;
        }
    }
    g.penX = x;
}

// Walks the pixel codes of a glyph; false when they run past limit.
bool GlyphCodesFit(const uint8_t* code, const uint8_t* limit, uint32_t total) {
    uint32_t done = 0;
    while (done < total) {
        if (code >= limit) return false;
        uint32_t b = *code++;
        done += b >> 3;
        if ((b >> 3) && !(b & 7)) continue;
        if (done >= total) break;
        ++done;
    }
    return true;
}

}  // namespace

TFont* font_adopt(uint8_t* data, uint32_t size) {
    if (size < FNT_HEADER_SIZE || data[5] < data[4]) {
        KMemFree(data, FNT_MODULE, __LINE__, 0);
        KErrSetCode(kDamaged);
        return nullptr;
    }
    uint32_t count = data[5] - data[4] + 1u;
    uint8_t lineHeight = data[7];
    bool ok = FNT_HEADER_SIZE + 4 * count <= size;
    const uint8_t** glyphs =
        static_cast<const uint8_t**>(KMemAlloc(count * sizeof(uint8_t*), FNT_MODULE, __LINE__, KMEM_ZERO));
    for (uint32_t i = 0; ok && i < count; ++i) {
        const uint8_t* entry = data + FNT_HEADER_SIZE + 4 * i;
        uint32_t offset = entry[0] | entry[1] << 8 | entry[2] << 16 | static_cast<uint32_t>(entry[3]) << 24;
        if (offset == 0) continue;
        if (offset > size || size - offset < FNT_GLYPH_HEADER_SIZE) {
            ok = false;
            break;
        }
        const uint8_t* glyph = data + offset;
        if (glyph[3] + glyph[1] > lineHeight ||
            !GlyphCodesFit(glyph + FNT_GLYPH_HEADER_SIZE, data + size, glyph[0] * glyph[1])) {
            ok = false;
            break;
        }
        glyphs[i] = glyph;
    }
    if (!ok) {
        KMemFree(glyphs, FNT_MODULE, __LINE__, 0);
        KMemFree(data, FNT_MODULE, __LINE__, 0);
        KErrSetCode(kDamaged);
        return nullptr;
    }
    TFont* font = static_cast<TFont*>(KMemAlloc(sizeof(TFont), FNT_MODULE, __LINE__, KMEM_ZERO));
    font->data = data;
    font->size = size;
    font->first = data[4];
    font->last = data[5];
    font->nominal = data[6];
    font->height = lineHeight;
    font->glyphs = glyphs;
    return font;
}

TFont* font_from_memory(const uint8_t* data, uint32_t size) {
    if (!data || size > FNT_LARGEST_FILE) {
        KErrSetCode(data ? kDamaged : KERR_INVALID_PARAMETER);
        return nullptr;
    }
    uint8_t* copy = static_cast<uint8_t*>(KMemAlloc(size ? size : 1, FNT_MODULE, __LINE__, 0));
    memcpy(copy, data, size);
    return font_adopt(copy, size);
}

void font_free(TFont* font) {
    if (!font) return;
    if (g.font == font) g.font = nullptr;
    KMemFree(font->glyphs, FNT_MODULE, __LINE__, 0);
    KMemFree(font->data, FNT_MODULE, __LINE__, 0);
    KMemFree(font, FNT_MODULE, __LINE__, 0);
}

void font_select(TFont* font) {
    if (font == g.font) return;
    g.font = font;
    g.current = g.previous = TEXT_NORMAL - 2;
    g.charSpacing = 1;
    g.lineSpacing = 3;
    g.align = TEXT_ALIGN_DEFAULT;
    g.left = 0;
    g.top = 0;
    g.right = 32767;
    g.bottom = 32767;
}

TFont* font_current() { return g.font; }

void text_color(int code) {
    if (code == 1) {
        g.current = g.previous;
    } else if (code >= 2 && code <= 7) {
        g.previous = g.current;
        g.current = code - 2;
    }
}

uint8_t* text_color_tables() { return &g.tables[0][0]; }
void text_reset_colors() { ResetTables(); }

int32_t char_width(uint8_t c) {
    if (!g.font) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return 0;
    }
    if (c == 9) return 2 * g.font->nominal;
    return Advance(c, 0);
}

int32_t text_width(const char* text) {
    if (!text || !g.font) return 0;
    int32_t widest = 0, line = 0;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) {
        if (*p == 10) {
            line = 0;
            continue;
        }
        line += char_width(*p);
        if (line > widest) widest = line;
    }
    return widest;
}

void text_set_target(uint8_t* pixels, int32_t width, int32_t height, int32_t rowLength) {
    if (!pixels || width <= 0 || height <= 0 || rowLength < width) {
        g.pixels = nullptr;
        g.width = g.height = g.rowLength = 0;
        return;
    }
    g.pixels = pixels;
    g.width = width;
    g.height = height;
    g.rowLength = rowLength;
}

void text_set_margins(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    g.left = left;
    g.top = top;
    g.right = right;
    g.bottom = bottom;
}

void text_set_align(uint32_t flags) { g.align = flags; }
void text_set_wrap(bool wordWrap) { g.wordWrap = wordWrap; }

void text_draw(int32_t x, int32_t y, const char* text) {
    if (!text || !g.font || !g.pixels) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return;
    }
    if (g.left < 0) g.left = 0;
    if (g.top < 0) g.top = 0;
    if (g.right >= g.width) g.right = g.width - 1;
    if (g.bottom >= g.height) g.bottom = g.height - 1;
    const int32_t lineHeight = g.font->height;
    if (x < g.left || y < g.top || x > g.right || y + lineHeight > g.bottom) return;

    g.ignoredSwitches = 0;
    g.penX = x;
    g.penY = y;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    for (;;) {
        Line line = FindLine(p, g.penX);
        int32_t start = g.penX;
        if (g.align & TEXT_CENTER)
            start += (g.right - start - line.width) / 2;
        else if (g.align & TEXT_RIGHT)
            start = g.right - line.width;
        if (start < g.penX) start = g.penX;
        DrawLine(p, line.end, start, g.penY);
        if (line.last) break;
        p = line.next;
        g.penX = g.left;
        g.penY += lineHeight + g.lineSpacing;
        if (g.penY + lineHeight > g.bottom) break;
    }
}

TFontFatal font_set_fatal(TFontFatal handler) {
    TFontFatal old = fatalHandler;
    fatalHandler = handler;
    return old;
}
