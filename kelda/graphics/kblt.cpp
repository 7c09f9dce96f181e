// KBLT: raster operations over 8-bit pixels through compiled KCODE programs.
//
// The program of a raster operation comes from the published 32-bit code of
// its index: the low word encodes an operand template, a bias into it and up
// to five operators (not, xor, or, and) applied in reverse Polish order, plus
// a final not. The operators are turned into one left-to-right statement
// "D=...", with the work register W holding the one sub-expression that
// cannot be written as a chain (the templates with an early operator).
#include "kelda/graphics/kblt.h"

#include <atomic>
#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/klock.h"
#include "kelda/core/os.h"
#include "kelda/graphics/kcode.h"

// The published operation codes, by index.
static const uint32_t kRopCodes[256] = {
    0x00000042, 0x00010289, 0x00020C89, 0x000300AA, 0x00040C88, 0x000500A9, 0x00060865, 0x000702C5,
    0x00080F08, 0x00090245, 0x000A0329, 0x000B0B2A, 0x000C0324, 0x000D0B25, 0x000E08A5, 0x000F0001,
    0x00100C85, 0x001100A6, 0x00120868, 0x001302C8, 0x00140869, 0x001502C9, 0x00165CCA, 0x00171D54,
    0x00180D59, 0x00191CC8, 0x001A06C5, 0x001B0768, 0x001C06CA, 0x001D0766, 0x001E01A5, 0x001F0385,
    0x00200F09, 0x00210248, 0x00220326, 0x00230B24, 0x00240D55, 0x00251CC5, 0x002606C8, 0x00271868,
    0x00280369, 0x002916CA, 0x002A0CC9, 0x002B1D58, 0x002C0784, 0x002D060A, 0x002E064A, 0x002F0E2A,
    0x0030032A, 0x00310B28, 0x00320688, 0x00330008, 0x003406C4, 0x00351864, 0x003601A8, 0x00370388,
    0x0038078A, 0x00390604, 0x003A0644, 0x003B0E24, 0x003C004A, 0x003D18A4, 0x003E1B24, 0x003F00EA,
    0x00400F0A, 0x00410249, 0x00420D5D, 0x00431CC4, 0x00440328, 0x00450B29, 0x004606C6, 0x0047076A,
    0x00480368, 0x004916C5, 0x004A0789, 0x004B0605, 0x004C0CC8, 0x004D1954, 0x004E0645, 0x004F0E25,
    0x00500325, 0x00510B26, 0x005206C9, 0x00530764, 0x005408A9, 0x00550009, 0x005601A9, 0x00570389,
    0x00580785, 0x00590609, 0x005A0049, 0x005B18A9, 0x005C0649, 0x005D0E29, 0x005E1B29, 0x005F00E9,
    0x00600365, 0x006116C6, 0x00620786, 0x00630608, 0x00640788, 0x00650606, 0x00660046, 0x006718A8,
    0x006858A6, 0x00690145, 0x006A01E9, 0x006B178A, 0x006C01E8, 0x006D1785, 0x006E1E28, 0x006F0C65,
    0x00700CC5, 0x00711D5C, 0x00720648, 0x00730E28, 0x00740646, 0x00750E26, 0x00761B28, 0x007700E6,
    0x007801E5, 0x00791786, 0x007A1E29, 0x007B0C68, 0x007C1E24, 0x007D0C69, 0x007E0955, 0x007F03C9,
    0x008003E9, 0x00810975, 0x00820C49, 0x00831E04, 0x00840C48, 0x00851E05, 0x008617A6, 0x008701C5,
    0x008800C6, 0x00891B08, 0x008A0E06, 0x008B0666, 0x008C0E08, 0x008D0668, 0x008E1D7C, 0x008F0CE5,
    0x00900C45, 0x00911E08, 0x009217A9, 0x009301C4, 0x009417AA, 0x009501C9, 0x00960169, 0x0097588A,
    0x00981888, 0x00990066, 0x009A0709, 0x009B07A8, 0x009C0704, 0x009D07A6, 0x009E16E6, 0x009F0345,
    0x00A000C9, 0x00A11B05, 0x00A20E09, 0x00A30669, 0x00A41885, 0x00A50065, 0x00A60706, 0x00A707A5,
    0x00A803A9, 0x00A90189, 0x00AA0029, 0x00AB0889, 0x00AC0744, 0x00AD06E9, 0x00AE0B06, 0x00AF0229,
    0x00B00E05, 0x00B10665, 0x00B21974, 0x00B30CE8, 0x00B4070A, 0x00B507A9, 0x00B616E9, 0x00B70348,
    0x00B8074A, 0x00B906E6, 0x00BA0B09, 0x00BB0226, 0x00BC1CE4, 0x00BD0D7D, 0x00BE0269, 0x00BF08C9,
    0x00C000CA, 0x00C11B04, 0x00C21884, 0x00C3006A, 0x00C40E04, 0x00C50664, 0x00C60708, 0x00C707AA,
    0x00C803A8, 0x00C90184, 0x00CA0749, 0x00CB06E4, 0x00CC0020, 0x00CD0888, 0x00CE0B08, 0x00CF0224,
    0x00D00E0A, 0x00D1066A, 0x00D20705, 0x00D307A4, 0x00D41D78, 0x00D50CE9, 0x00D616EA, 0x00D70349,
    0x00D80745, 0x00D906E8, 0x00DA1CE9, 0x00DB0D75, 0x00DC0B04, 0x00DD0228, 0x00DE0268, 0x00DF08C8,
    0x00E003A5, 0x00E10185, 0x00E20746, 0x00E306EA, 0x00E40748, 0x00E506E5, 0x00E61CE8, 0x00E70D79,
    0x00E81D74, 0x00E95CE6, 0x00EA02E9, 0x00EB0849, 0x00EC02E8, 0x00ED0848, 0x00EE0086, 0x00EF0A08,
    0x00F00021, 0x00F10885, 0x00F20B05, 0x00F3022A, 0x00F40B0A, 0x00F50225, 0x00F60265, 0x00F708C5,
    0x00F802E5, 0x00F90845, 0x00FA0089, 0x00FB0A09, 0x00FC008A, 0x00FD0A0A, 0x00FE02A9, 0x00FF0062,
};

// Operand templates of the low word; '*' marks where the first operator
// applies. The two cyclic templates are written out to six operands.
static const char* const kTemplates[8] = {
    "SPDD", "SPDSPDSP", "SDPSDPSD", "", "", "SSP*DS", "SSP*PDS", "SSD*PDS",
};

// Reverse Polish evaluation into left-to-right chains.
struct ITEM {
    char text[96];
    bool leaf;
    bool inverted;  // a pending not; pairs of nots cancel
};

static bool Append(char* dst, uint32_t size, const char* a) {
    size_t n = strlen(dst), m = strlen(a);
    if (n + m + 1 > size) return false;
    memcpy(dst + n, a, m + 1);
    return true;
}

// The operands of a ROP code in the order its template gives them from the
// bias (P, the pattern, as C), and where the first operator goes (-1: after
// all of them). False when the template has too few.
static bool RopOperands(uint32_t code, int binary, char* operands, int* early) {
    const char* tmpl = kTemplates[(code >> 2) & 7];
    uint32_t bias = code & 3;
    int count = 0;
    uint32_t skipped = 0;
    *early = -1;
    for (const char* t = tmpl; *t && count < binary + 1; ++t) {
        if (*t == '*') {
            if (skipped >= bias) *early = count;
            continue;
        }
        if (skipped < bias) {
            ++skipped;
            continue;
        }
        operands[count++] = *t == 'P' ? 'C' : *t;
    }
    return count == binary + 1;
}

// An item's pending not, written out.
static bool Settle(ITEM& it) {
    if (!it.inverted) return true;
    it.inverted = false;
    it.leaf = false;
    return Append(it.text, sizeof it.text, "^1");
}

// The expression of a ROP program, built on a stack: operands are pushed in
// order, each operator takes the top one (not) or two. Where both sides are
// expressions the lower one goes to W first, in the statement pre (once).
struct RopExpression {
    const char* operands;
    int next = 0;
    ITEM stack[8];
    int depth = 0;
    char pre[96] = "";
    bool wBusy = false;

    void Push(int upto) {
        while (next < upto) {
            ITEM& it = stack[depth++];
            it.text[0] = operands[next++];
            it.text[1] = 0;
            it.leaf = true;
            it.inverted = false;
        }
    }

    bool Apply(int op) {
        static const char kOp[4] = {0, '^', '|', '&'};
        if (op == 0) {
            if (depth < 1) return false;
            stack[depth - 1].inverted = !stack[depth - 1].inverted;
            return true;
        }
        if (depth < 2) return false;
        ITEM b = stack[--depth];
        ITEM& a = stack[depth - 1];
        if (!Settle(a) || !Settle(b)) return false;
        char o[2] = {kOp[op], 0};
        ITEM r;
        r.text[0] = 0;
        r.leaf = false;
        r.inverted = false;
        const ITEM* first = &a;
        const ITEM* second = &b;
        if (!b.leaf && a.leaf) {
            first = &b;
            second = &a;
        } else if (!b.leaf && !a.leaf) {
            if (wBusy) return false;
            wBusy = true;
            strcpy(pre, "W=");
            if (!Append(pre, sizeof pre, a.text)) return false;
            if (!Append(r.text, sizeof r.text, b.text) || !Append(r.text, sizeof r.text, o) ||
                !Append(r.text, sizeof r.text, "W"))
                return false;
            a = r;
            return true;
        }
        if (!Append(r.text, sizeof r.text, first->text) || !Append(r.text, sizeof r.text, o) ||
            !Append(r.text, sizeof r.text, second->text))
            return false;
        a = r;
        return true;
    }
};

bool KBltRopProgram(uint32_t index, char* buffer, uint32_t size) {
    if (!buffer || index > 255) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    uint32_t code = kRopCodes[index] & 0xFFFF;
    int ops[5], binary = 0;
    for (int i = 0; i < 5; ++i) {
        ops[i] = (code >> (6 + 2 * i)) & 3;
        if (ops[i]) ++binary;
    }
    char operands[8];
    int early;
    if (!RopOperands(code, binary, operands, &early)) return false;

    RopExpression e;
    e.operands = operands;
    e.Push(early >= 0 ? early : binary + 1);
    for (int i = 0; i < 5; ++i) {
        if (!e.Apply(ops[i])) return false;
        if (i == 0) e.Push(binary + 1);
    }
    if ((code >> 5) & 1)
        if (!e.Apply(0)) return false;
    if (e.depth != 1 || !Settle(e.stack[0])) return false;
    buffer[0] = 0;
    return Append(buffer, size, "# ") && (!e.pre[0] || (Append(buffer, size, e.pre) && Append(buffer, size, " "))) &&
           Append(buffer, size, "D=") && Append(buffer, size, e.stack[0].text);
}

// ---------------------------------------------------------------- cache

static const uint32_t kRopUnits = 160;
static std::atomic<STREAM*> ropStreams[256];
static std::atomic<STREAM*> copyStream, fillStream;
static KCODEENTRIES copyEntries, fillEntries;
static std::atomic<uint32_t> compileCount;
static KLAZYLOCK cacheLock;

static void CacheLockEnter() { KLazyLockEnter(&cacheLock); }
static void CacheLockLeave() { KLazyLockLeave(&cacheLock); }

// The precompiled copy and fill programs, built on first use.
static bool FastPrograms() {
    if (fillStream.load(std::memory_order_acquire)) return true;
    CacheLockEnter();
    bool ok = true;
    if (!fillStream.load(std::memory_order_relaxed)) {
        STREAM* copy = nullptr;
        STREAM* fill = nullptr;
        ok = KCodeBuild(nullptr, "4 D=S", nullptr, kRopUnits, 0, &copy) &&
             KCodeBuild(nullptr, "4 D=A", nullptr, kRopUnits, 0, &fill);
        if (ok) {
            KCodeEntries(copy, &copyEntries);
            KCodeEntries(fill, &fillEntries);
            copyStream.store(copy, std::memory_order_release);
            fillStream.store(fill, std::memory_order_release);
        } else {
            if (copy) KCodeFree(copy);
        }
    }
    CacheLockLeave();
    return ok;
}

// The cache slot of an operation; the first use compiles it under the lock,
// so that racing threads compile it once.
static STREAM* RopStream(uint32_t index) {
    STREAM* st = ropStreams[index].load(std::memory_order_acquire);
    if (st) return st;
    CacheLockEnter();
    st = ropStreams[index].load(std::memory_order_relaxed);
    if (!st) {
        char text[256];
        if (KBltRopProgram(index, text, sizeof text) &&
            KCodeBuild(text, text, nullptr, kRopUnits, KCODE_EDGE, &st)) {
            compileCount.fetch_add(1);
            ropStreams[index].store(st, std::memory_order_release);
        } else {
            st = nullptr;
        }
    }
    CacheLockLeave();
    return st;
}

uint32_t KBltCompileCount() { return compileCount.load(); }

void KBltShutdown() {
    if (!KLazyLockMade(&cacheLock)) return;
    CacheLockEnter();
    for (auto& slot : ropStreams)
        if (STREAM* st = slot.exchange(nullptr)) KCodeFree(st);
    if (STREAM* st = copyStream.exchange(nullptr)) KCodeFree(st);
    if (STREAM* st = fillStream.exchange(nullptr)) KCodeFree(st);
    CacheLockLeave();
}

// ---------------------------------------------------------------- blit

static bool ReadsSource(uint32_t index) { return ((index >> 2) & 0x33) != (index & 0x33); }

int KBltBlit(void* dst, const void* src, int32_t widthBytes, int32_t heightRows, int32_t dstPitch,
             int32_t srcPitch, uint32_t color, uint32_t rop) {
    if (widthBytes < 1 || heightRows < 1) return 1;
    uint32_t index = (rop >> 16) & 0xFF;
    if (!dst || (!src && ReadsSource(index))) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return 0;
    }
    // Blackness, whiteness and the inverted pattern are pattern copies.
    if (index == 0x00) color = 0, index = 0xF0;
    else if (index == 0xFF) color = 0xFFFFFFFFu, index = 0xF0;
    else if (index == 0x0F) color = ~color, index = 0xF0;

    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    bool aligned = (reinterpret_cast<uintptr_t>(d) & 3) == 0 && (widthBytes & 3) == 0;
    if (aligned && (index == 0xCC || index == 0xF0) && FastPrograms()) {
        const KCODEENTRIES& e = index == 0xCC ? copyEntries : fillEntries;
        const STREAM* st =
            index == 0xCC ? copyStream.load(std::memory_order_relaxed) : fillStream.load(std::memory_order_relaxed);
        e.rows(st, d, s, static_cast<uint32_t>(widthBytes) / 4, static_cast<uint32_t>(heightRows), dstPitch,
               srcPitch, color, 0, 0);
        return 1;
    }

    STREAM* st = RopStream(index);
    if (!st) {
        KErrSetCode(KERR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    KCODEBLOCK block = {};
    block.size = sizeof block;
    block.width = static_cast<uint32_t>(widthBytes);
    block.height = static_cast<uint32_t>(heightRows);
    // Operations that do not read the source get the destination as source,
    // so that no program ever reads through a null address.
    if (!s) s = d, srcPitch = dstPitch;
    block.dstStep = dstPitch - widthBytes;
    block.srcStep = srcPitch - widthBytes;
    block.d = KCodeAddress(d);
    block.s = KCodeAddress(s);
    block.c = (color & 0xFF) * 0x01010101u;  // the pattern byte in every byte
    return KCodeRun(st, &block);
}
