// KCODE: the blit program compiler and its runner.
//
// Form of the generated code: each program is compiled into a short array of
// operations (load/combine/store with their operands resolved: pointer,
// displacement, index register, width, mask). The body is unrolled maxUnits
// times with the pointer advances folded into the displacements of each
// copy, and entered at the copy that leaves exactly the repetitions a row
// needs; the edge-mode head is unrolled three times the same way. A small
// interpreter runs these arrays.
//
// On top of that, the compiler recognises programs whose statements only
// combine S, D, registers and constants with & | ^ in one unit (every raster
// operation of KBLT, copies, fills). Such a program is, bit by bit, a fixed
// function of S and D once A, B and C are known; at the start of a run it is
// reduced to four words k0, kS, kD, kSD with
//     result = k0 ^ (S & kS) ^ (D & kD) ^ (S & D & kSD)
// and rows run through a word-at-a-time kernel specialised for the shape of
// those words (memcpy for a plain copy). Rows whose source and destination
// bytes overlap always take the interpreter, so both forms give the same
// bytes in every case.
//
// Rows longer than maxUnits body repetitions run through the unrolled body
// in several passes: the result is that of a row of that many units, and
// nothing outside the row is touched.
#include "kelda/graphics/kcode.h"

#include <atomic>
#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/klock.h"
#include "kelda/core/klist.h"
#include "kelda/core/kmem.h"
#include "kelda/core/os.h"

static_assert(sizeof(void*) == 4, "the run block holds 32-bit addresses");

static const char kStreamType[] = ".?AUSTREAM@@";
static const char kModule[] = "KCODE";

enum : uint8_t { K_LOAD, K_AND, K_OR, K_XOR, K_ADD, K_SUB, K_STORE_D, K_STORE_W };
enum : uint8_t { SRC_NONE, SRC_MEM, SRC_REG, SRC_CONST };
enum { P_S, P_D, P_T };        // pointers
enum { R_W, R_A, R_B, R_C };   // registers
static const uint8_t kNoIndex = 0xFF;

struct KCODEOP {
    uint8_t kind;
    uint8_t src;
    uint8_t width;   // bytes loaded or stored
    uint8_t which;   // pointer (memory) or register
    uint8_t index;   // register added to a memory address, or kNoIndex
    uint8_t shift;   // register byte: bit shift of the selected byte
    uint8_t code;    // what the interpreter does (OpCode)
    uint8_t storeShift;
    int32_t disp;    // memory: displacement from the pointer
    uint32_t imm;    // constant value, or the register mask
    // A statement of one term is run as one operation: its store.
    int32_t storeDisp;
    uint32_t storeImm;
    uint32_t storeWidth;
};

// Interpreter codes: a term (kind x operand source), a store, or a whole
// one-term statement (operand source x target).
enum : uint8_t { C_STORE_D = 18, C_STORE_W = 19, C_MOVE = 20 };
static inline uint8_t TermCode(uint8_t kind, uint8_t src) { return static_cast<uint8_t>(kind * 3 + (src - 1)); }
static inline uint8_t MoveCode(uint8_t src, bool toD) { return static_cast<uint8_t>(C_MOVE + (src - 1) * 2 + (toD ? 0 : 1)); }

// What the row kernels need to know about one compiled program.
struct PROGINFO {
    bool bitwise;     // only & | ^ over plain S, D, registers, constants
    bool usesS;
    uint32_t unit;    // the one unit of all statements (bitwise programs)
};

// The shapes of body programs that have a row function of their own.
enum : uint8_t { FORM_GENERIC, FORM_COPY, FORM_FILL };

struct STREAM {
    KLINK link;
    uint32_t flags;
    uint32_t maxUnits;
    // Edge mode: the head unrolled 3 times, entries for 0..3 repetitions.
    // Otherwise "W=0" and the head, run once per row.
    KCODEOP* head;
    KCODEOP* headPlain;    // one copy, unfused, for the row kernels
    uint32_t headPlainCount;
    uint32_t headCount;
    uint32_t headPer;      // operations of one head copy
    uint32_t headAdv[3];
    uint32_t headEntries[4];
    bool hasHead;
    // The body unrolled maxUnits times, entries for 0..maxUnits repetitions.
    KCODEOP* body;
    KCODEOP* bodyPlain;
    uint32_t bodyPlainCount;
    uint32_t bodyCount;
    uint32_t bodyPer;
    uint32_t bodyAdv[3];
    uint32_t* bodyEntries;
    PROGINFO headInfo, bodyInfo;
    bool kernels;          // rows may run through the bitwise kernels
    uint8_t form;
    uint8_t formReg;       // FORM_FILL: the register stored
    uint32_t formUnit;
};

// ---------------------------------------------------------------- streams

static KLIST compiledStreams;
static KLAZYLOCK streamLock;

static void InitStreams() { KListInit(&compiledStreams); }
static void StreamLockEnter() { KLazyLockEnter(&streamLock, InitStreams); }
static void StreamLockLeave() { KLazyLockLeave(&streamLock); }

static void ReleaseStream(STREAM* st) {
    if (st->head) KMemFree(st->head, kModule, __LINE__, 0);
    if (st->body) KMemFree(st->body, kModule, __LINE__, 0);
    if (st->headPlain) KMemFree(st->headPlain, kModule, __LINE__, 0);
    if (st->bodyPlain) KMemFree(st->bodyPlain, kModule, __LINE__, 0);
    if (st->bodyEntries) KMemFree(st->bodyEntries, kModule, __LINE__, 0);
    KMemFree(st, kStreamType, KERR_WHERE_OBJECT, 0);
}

// ---------------------------------------------------------------- compiler

static inline uint32_t UnitMask(uint32_t width) {
    return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

static const uint32_t kMaxProgramOps = 1024;
static const uint32_t kMaxUnrolledOps = 1u << 20;

// The compiler's working records: one operand with the operator before it,
// and one statement.
struct SOURCEOP {
    uint8_t kind;  // K_LOAD for the first term, else the operator
    uint8_t src;
    uint8_t which;
    uint8_t index;
    uint8_t byteNo;  // 0 none, 1..4
};
struct INST {
    const char* at;  // the statement's text
    uint32_t unit;
    bool targetD;
    uint8_t targetByte;  // W target: 0 whole unit, 1..4 one byte
};

struct Compiler {
    KCODEOP* ops;
    uint32_t count;
    uint32_t adv[3];
    PROGINFO info;
    bool wWritten;
    bool writesD;
    bool mixedUnits;
    uint32_t firstUnit;
    const char* error;
};

static bool Emit(Compiler& c, const KCODEOP& op, const char* at) {
    if (c.count >= kMaxProgramOps) {
        c.error = at;
        return false;
    }
    c.ops[c.count++] = op;
    return true;
}

static int RegisterOf(char ch) {
    switch (ch) {
    case 'W': return R_W;
    case 'A': return R_A;
    case 'B': return R_B;
    case 'C': return R_C;
    }
    return -1;
}

static int OperatorOf(char ch) {
    switch (ch) {
    case '&': return K_AND;
    case '|': return K_OR;
    case '^': return K_XOR;
    case '+': return K_ADD;
    case '-': return K_SUB;
    }
    return -1;
}

static bool IsByteDigit(char ch) { return ch >= '1' && ch <= '4'; }

// Turns one operand into an operation and notes what it touches.
static KCODEOP OperandOp(Compiler& c, const SOURCEOP& t, uint32_t unit) {
    KCODEOP op = {};
    op.kind = t.kind;
    op.src = t.src;
    op.which = t.which;
    op.index = t.index;
    op.width = static_cast<uint8_t>(unit);
    if (t.src == SRC_CONST) {
        op.imm = t.which ? UnitMask(unit) : 0;
    } else if (t.src == SRC_REG) {
        if (t.byteNo) {
            op.shift = static_cast<uint8_t>(8 * (t.byteNo - 1));
            op.imm = 0xFF;
            c.info.bitwise = false;
        } else {
            op.imm = UnitMask(unit);
        }
        if (t.which == R_W && !c.wWritten) c.info.bitwise = false;
    } else {
        // A byte number on a memory operand reads the one byte at that
        // distance from the address.
        if (t.byteNo) {
            op.disp = t.byteNo - 1;
            op.width = 1;
            c.info.bitwise = false;
        }
        if (t.index != kNoIndex || t.which == P_T) c.info.bitwise = false;
        if (t.index == kNoIndex && c.adv[t.which] < unit) c.adv[t.which] = unit;
        if (t.which == P_S) c.info.usesS = true;
    }
    if (t.kind == K_ADD || t.kind == K_SUB) c.info.bitwise = false;
    return op;
}

// Reads a statement's target (D, W, or W with a byte number) and its '='.
// Returns where the terms start, or null with the error's place in c.
static const char* ReadTarget(Compiler& c, const char* p, const char* end, INST* inst) {
    const char* q = p;
    if (*q == 'D') {
        inst->targetD = true;
        ++q;
    } else if (*q == 'W') {
        ++q;
        if (q < end && IsByteDigit(*q)) inst->targetByte = static_cast<uint8_t>(*q++ - '0');
    } else {
        c.error = p;  // 0, 1 and anything else can never be targets
        return nullptr;
    }
    if (q >= end || *q != '=') {
        c.error = q;
        return nullptr;
    }
    return q + 1;
}

// Reads one term's operand at q: 0 or 1; S, D or T with an optional
// register index and byte number; a register with an optional byte number.
// An operator or the end must follow. Returns the place after it, or null
// with the error's place in c.
static const char* ReadOperand(Compiler& c, const char* q, const char* end, SOURCEOP* t) {
    const char* at = q;
    char letter = *q++;
    if (letter == '0' || letter == '1') {
        t->src = SRC_CONST;
        t->which = letter == '1';
        if (q < end && OperatorOf(*q) < 0) {
            c.error = q;  // no index or byte number after 0 or 1
            return nullptr;
        }
    } else if (letter == 'S' || letter == 'D' || letter == 'T') {
        t->src = SRC_MEM;
        t->which = letter == 'S' ? P_S : letter == 'D' ? P_D : P_T;
        if (q < end && RegisterOf(*q) >= 0) t->index = static_cast<uint8_t>(RegisterOf(*q++));
        if (q < end && IsByteDigit(*q)) t->byteNo = static_cast<uint8_t>(*q++ - '0');
    } else if (RegisterOf(letter) >= 0) {
        t->src = SRC_REG;
        t->which = static_cast<uint8_t>(RegisterOf(letter));
        if (q < end && IsByteDigit(*q)) t->byteNo = static_cast<uint8_t>(*q++ - '0');
    } else {
        c.error = at;
        return nullptr;
    }
    if (q < end && OperatorOf(*q) < 0) {
        c.error = q;
        return nullptr;
    }
    return q;
}

// Emits the store of the computed value to the statement's target.
static bool EmitStore(Compiler& c, const INST& inst, const char* p, uint32_t unit) {
    KCODEOP store = {};
    store.width = static_cast<uint8_t>(unit);
    if (inst.targetD) {
        store.kind = K_STORE_D;
        store.which = P_D;
        if (c.adv[P_D] < unit) c.adv[P_D] = unit;
        c.writesD = true;
    } else {
        store.kind = K_STORE_W;
        store.which = R_W;
        if (inst.targetByte) {
            store.shift = static_cast<uint8_t>(8 * (inst.targetByte - 1));
            store.imm = 0xFF;
            c.info.bitwise = false;
        } else {
            store.imm = UnitMask(unit);
            c.wWritten = true;
        }
    }
    if (c.firstUnit == 0) c.firstUnit = unit;
    else if (c.firstUnit != unit) c.mixedUnits = true;
    return Emit(c, store, p);
}

// Parses one statement word [p, end) and emits its operations: a load of
// the first term, one operation per further term, the store.
static bool CompileStatement(Compiler& c, const char* p, const char* end, uint32_t unit) {
    INST inst = {p, unit, false, 0};
    const char* q = ReadTarget(c, p, end, &inst);
    if (!q) return false;
    bool first = true;
    for (;;) {
        SOURCEOP t = {};
        t.index = kNoIndex;
        if (first) {
            t.kind = K_LOAD;
        } else {
            if (q >= end) break;
            int o = OperatorOf(*q);
            if (o < 0) {
                c.error = q;
                return false;
            }
            t.kind = static_cast<uint8_t>(o);
            ++q;
        }
        if (q >= end) {
            c.error = q;  // a term is missing
            return false;
        }
        const char* at = q;
        q = ReadOperand(c, q, end, &t);
        if (!q) return false;
        if (!Emit(c, OperandOp(c, t, unit), at)) return false;
        first = false;
    }
    return EmitStore(c, inst, p, unit);
}

// Compiles one program text. hashUnit replaces a leading "#".
static bool CompileProgram(Compiler& c, const char* text, uint32_t hashUnit) {
    uint32_t unit = 4;
    const char* p = text;
    while (*p) {
        const char* end = p;
        while (*end && *end != ' ') ++end;
        size_t len = static_cast<size_t>(end - p);
        if (len == 0) {
            c.error = p;  // words are separated by single blanks
            return false;
        }
        if (len == 1 && *p == '#') {
            if (p != text) {
                c.error = p;
                return false;
            }
            unit = hashUnit;
        } else if (len == 1 && (*p == '1' || *p == '2' || *p == '4')) {
            unit = static_cast<uint32_t>(*p - '0');
        } else if (!CompileStatement(c, p, end, unit)) {
            return false;
        }
        if (!*end) break;
        p = end + 1;
        if (!*p) {
            c.error = end;  // a trailing blank
            return false;
        }
    }
    c.info.unit = c.firstUnit;
    if (c.mixedUnits || !c.writesD || c.count == 0) c.info.bitwise = false;
    return true;
}

static void InitCompiler(Compiler& c, KCODEOP* ops) {
    memset(&c, 0, sizeof c);
    c.ops = ops;
    c.info.bitwise = true;
}

// One copy of a program as the interpreter runs it: every one-term
// statement fused into a single operation. Returns the operations written.
static uint32_t Fuse(const Compiler& c, KCODEOP* out) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < c.count; ++i) {
        KCODEOP op = c.ops[i];
        const KCODEOP* next = i + 1 < c.count ? &c.ops[i + 1] : nullptr;
        if (op.kind == K_LOAD && next && (next->kind == K_STORE_D || next->kind == K_STORE_W)) {
            bool toD = next->kind == K_STORE_D;
            op.code = MoveCode(op.src, toD);
            op.storeDisp = next->disp;
            op.storeShift = next->shift;
            op.storeImm = next->imm;
            op.storeWidth = next->width;
            ++i;
        } else if (op.kind == K_STORE_D) {
            op.code = C_STORE_D;
        } else if (op.kind == K_STORE_W) {
            op.code = C_STORE_W;
        } else {
            op.code = TermCode(op.kind, op.src);
        }
        out[n++] = op;
    }
    return n;
}

// Lays out `copies` copies of a program, each copy's memory operands
// displaced by the pointer advances of the copies before it. *per receives
// the operations of one copy.
static KCODEOP* Unroll(const Compiler& c, uint32_t copies, uint32_t* per) {
    KCODEOP* one = static_cast<KCODEOP*>(KMemAlloc((c.count ? c.count : 1) * sizeof(KCODEOP), kModule, __LINE__, 0));
    uint32_t m = Fuse(c, one);
    uint32_t n = m * copies;
    KCODEOP* out = static_cast<KCODEOP*>(KMemAlloc(n ? n * sizeof(KCODEOP) : 1, kModule, __LINE__, KMEM_ZERO));
    for (uint32_t k = 0; k < copies; ++k) {
        for (uint32_t i = 0; i < m; ++i) {
            KCODEOP op = one[i];
            if (op.src == SRC_MEM || op.kind == K_STORE_D)
                op.disp += static_cast<int32_t>(k * c.adv[op.which]);
            if (op.code >= C_MOVE && ((op.code - C_MOVE) & 1) == 0)
                op.storeDisp += static_cast<int32_t>(k * c.adv[P_D]);
            out[k * m + i] = op;
        }
    }
    KMemFree(one, kModule, __LINE__, 0);
    *per = m;
    return out;
}

static KCODEOP* PlainCopy(const Compiler& c) {
    KCODEOP* out = static_cast<KCODEOP*>(KMemAlloc((c.count ? c.count : 1) * sizeof(KCODEOP), kModule, __LINE__, 0));
    if (c.count) memcpy(out, c.ops, c.count * sizeof(KCODEOP));
    return out;
}

// The body forms with a row function of their own: "D=S" and "D=A|B|C".
static void RecogniseForm(STREAM* st, const Compiler& c) {
    if (c.count != 2 || c.ops[1].kind != K_STORE_D) return;
    const KCODEOP& load = c.ops[0];
    if (load.kind != K_LOAD) return;
    if (load.src == SRC_MEM && load.which == P_S && load.index == kNoIndex && load.width == c.ops[1].width &&
        load.disp == 0) {
        st->form = FORM_COPY;
    } else if (load.src == SRC_REG && load.which != R_W && load.imm == UnitMask(load.width) && load.shift == 0) {
        st->form = FORM_FILL;
        st->formReg = load.which;
    } else {
        return;
    }
    st->formUnit = load.width;
}

// The stream of a compiled head and body: both unrolled for every count
// of units a row can start with, their plain copies for the interpreter,
// and the kernels and known forms where the flags leave them.
static STREAM* AssembleStream(const Compiler& hc, const Compiler& bc, uint32_t maxUnits, uint32_t flags,
                              bool hasHead) {
    bool edge = (flags & KCODE_EDGE) != 0;
    STREAM* st = static_cast<STREAM*>(KMemAlloc(sizeof(STREAM), kStreamType, KERR_WHERE_OBJECT, KMEM_ZERO));
    st->flags = flags;
    st->maxUnits = maxUnits;
    st->hasHead = hasHead;
    uint32_t headCopies = edge ? 3 : 1;
    st->head = Unroll(hc, headCopies, &st->headPer);
    st->headCount = st->headPer * headCopies;
    memcpy(st->headAdv, hc.adv, sizeof st->headAdv);
    for (uint32_t n = 0; n <= 3; ++n) st->headEntries[n] = n <= headCopies ? (headCopies - n) * st->headPer : 0;
    st->body = Unroll(bc, maxUnits, &st->bodyPer);
    st->bodyCount = st->bodyPer * maxUnits;
    memcpy(st->bodyAdv, bc.adv, sizeof st->bodyAdv);
    st->bodyEntries = static_cast<uint32_t*>(KMemAlloc((maxUnits + 1) * sizeof(uint32_t), kModule, __LINE__, 0));
    for (uint32_t n = 0; n <= maxUnits; ++n) st->bodyEntries[n] = (maxUnits - n) * st->bodyPer;
    st->headPlain = PlainCopy(hc);
    st->headPlainCount = hc.count;
    st->bodyPlain = PlainCopy(bc);
    st->bodyPlainCount = bc.count;
    st->headInfo = hc.info;
    st->bodyInfo = bc.info;
    if (!(flags & KCODE_INTERPRET)) {
        if (edge)
            st->kernels = hasHead && hc.info.bitwise && bc.info.bitwise && hc.info.unit == 1 &&
                          bc.info.unit == 4 && hc.info.usesS == bc.info.usesS;
        else
            st->kernels = !hasHead && bc.info.bitwise;
        if (!edge && !hasHead) RecogniseForm(st, bc);
    }
    return st;
}

bool KCodeBuild(const char* head, const char* body, const char** errorPosition, uint32_t maxUnits,
                uint32_t flags, STREAM** stream) {
    if (!body || !*body || !stream || maxUnits == 0 || maxUnits > KCODE_MAX_UNITS) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    bool edge = (flags & KCODE_EDGE) != 0;
    // The compiler's working arrays live only during this call.
    KCODEOP* work = static_cast<KCODEOP*>(KMemAlloc((2 * kMaxProgramOps + 2) * sizeof(KCODEOP), kModule, __LINE__, 0));
    KCODEOP* headOps = work;
    KCODEOP* bodyOps = work + kMaxProgramOps + 2;
    Compiler hc, bc;
    InitCompiler(hc, headOps);
    InitCompiler(bc, bodyOps);
    if (!edge) {
        // The work register is cleared at the start of every row.
        KCODEOP zero = {};
        zero.kind = K_LOAD;
        zero.src = SRC_CONST;
        zero.width = 4;
        hc.ops[hc.count++] = zero;
        KCODEOP store = {};
        store.kind = K_STORE_W;
        store.which = R_W;
        store.width = 4;
        store.imm = 0xFFFFFFFFu;
        hc.ops[hc.count++] = store;
    }
    bool hasHead = head && *head;
    if ((hasHead && !CompileProgram(hc, head, edge ? 1 : 4)) || !CompileProgram(bc, body, 4)) {
        const char* at = hc.error ? hc.error : bc.error;
        if (errorPosition) *errorPosition = at;
        KMemFree(work, kModule, __LINE__, 0);
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    if (static_cast<uint64_t>(bc.count) * maxUnits > kMaxUnrolledOps) {
        KMemFree(work, kModule, __LINE__, 0);
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }

    STREAM* st = AssembleStream(hc, bc, maxUnits, flags, hasHead);
    KMemFree(work, kModule, __LINE__, 0);

    StreamLockEnter();
    KListAppend(&compiledStreams, &st->link);
    StreamLockLeave();
    *stream = st;
    return true;
}

bool KCodeFree(STREAM* stream) {
    if (!stream) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    // Only streams of the list are released; anything else is refused.
    StreamLockEnter();
    bool known = false;
    for (KLINK* l = KListFirst(&compiledStreams); l && !known; l = KListNext(&compiledStreams, l))
        known = l == &stream->link;
    if (known) KListRemove(&stream->link);
    StreamLockLeave();
    if (!known) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    ReleaseStream(stream);
    return true;
}

void KCodeShutdown() {
    if (!KLazyLockMade(&streamLock)) return;
    StreamLockEnter();
    while (KLINK* link = KListFirst(&compiledStreams)) {
        KListRemove(link);
        KErrLeak(kStreamType);
        ReleaseStream(KLIST_RECORD(link, STREAM, link));
    }
    StreamLockLeave();
}

// ---------------------------------------------------------------- interpreter

static inline uint32_t Load(uintptr_t address, unsigned width) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(address);
    if (width == 1) return p[0];
    if (width == 2) {
        uint16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

static inline void Store(uintptr_t address, uint32_t value, unsigned width) {
    uint8_t* p = reinterpret_cast<uint8_t*>(address);
    if (width == 1) {
        p[0] = static_cast<uint8_t>(value);
    } else if (width == 2) {
        uint16_t v = static_cast<uint16_t>(value);
        memcpy(p, &v, 2);
    } else {
        memcpy(p, &value, 4);
    }
}

static void RunOps(const KCODEOP* op, const KCODEOP* end, const uintptr_t* base, uint32_t* reg) {
    uint32_t acc = 0;
#define KCODE_MEM (Load(base[op->which] + static_cast<uintptr_t>(op->disp) + \
                        (op->index != kNoIndex ? static_cast<uintptr_t>(reg[op->index]) : 0), op->width))
#define KCODE_REG ((reg[op->which] >> op->shift) & op->imm)
#define KCODE_TERM(kind, expr)                                                 \
    case kind * 3 + 0: { uint32_t v = KCODE_MEM; expr; break; }                \
    case kind * 3 + 1: { uint32_t v = KCODE_REG; expr; break; }                \
    case kind * 3 + 2: { uint32_t v = op->imm; expr; break; }
#define KCODE_TO_D(value) Store(base[P_D] + static_cast<uintptr_t>(op->storeDisp), value, op->storeWidth)
#define KCODE_TO_W(value) \
    reg[R_W] = (reg[R_W] & ~(op->storeImm << op->storeShift)) | (((value) & op->storeImm) << op->storeShift)
    for (; op < end; ++op) {
        switch (op->code) {
        KCODE_TERM(K_LOAD, acc = v)
        KCODE_TERM(K_AND, acc &= v)
        KCODE_TERM(K_OR, acc |= v)
        KCODE_TERM(K_XOR, acc ^= v)
        KCODE_TERM(K_ADD, acc += v)
        KCODE_TERM(K_SUB, acc -= v)
        case C_STORE_D: Store(base[P_D] + static_cast<uintptr_t>(op->disp), acc, op->width); break;
        case C_STORE_W: reg[R_W] = (reg[R_W] & ~(op->imm << op->shift)) | ((acc & op->imm) << op->shift); break;
        case C_MOVE + 0: KCODE_TO_D(KCODE_MEM); break;
        case C_MOVE + 1: KCODE_TO_W(KCODE_MEM); break;
        case C_MOVE + 2: KCODE_TO_D(KCODE_REG); break;
        case C_MOVE + 3: KCODE_TO_W(KCODE_REG); break;
        case C_MOVE + 4: KCODE_TO_D(op->imm); break;
        case C_MOVE + 5: KCODE_TO_W(op->imm); break;
        }
    }
#undef KCODE_MEM
#undef KCODE_REG
#undef KCODE_TERM
#undef KCODE_TO_D
#undef KCODE_TO_W
}

// Runs `copies` repetitions of an unrolled program from its entry point.
static void RunCopies(const KCODEOP* code, uint32_t count, uint32_t per, uint32_t total,
                      const uint32_t* adv, uint32_t copies, uintptr_t* ptr, uint32_t* reg) {
    if (copies == 0 || per == 0) {
        for (int x = 0; x < 3; ++x) ptr[x] += copies * adv[x];
        return;
    }
    uint32_t skip = total - copies;
    uintptr_t base[3];
    for (int x = 0; x < 3; ++x) base[x] = ptr[x] - skip * adv[x];
    RunOps(code + skip * per, code + count, base, reg);
    for (int x = 0; x < 3; ++x) ptr[x] += copies * adv[x];
}

static void RunBody(const STREAM* st, uint32_t units, uintptr_t* ptr, uint32_t* reg) {
    while (units) {
        uint32_t n = units < st->maxUnits ? units : st->maxUnits;
        RunCopies(st->body, st->bodyCount, st->bodyPer, st->maxUnits, st->bodyAdv, n, ptr, reg);
        units -= n;
    }
}

static void RunEdgeHead(const STREAM* st, uint32_t reps, uintptr_t* ptr, uint32_t* reg) {
    RunCopies(st->head, st->headCount, st->headPer, 3, st->headAdv, reps, ptr, reg);
}

static void InterpretRow(const STREAM* st, uint32_t width, uintptr_t* ptr, uint32_t* reg) {
    if (st->flags & KCODE_EDGE) {
        uint32_t lead = (4 - (ptr[P_D] & 3)) & 3;
        if (lead > width) lead = width;
        RunEdgeHead(st, lead, ptr, reg);
        uint32_t rest = width - lead;
        RunBody(st, rest / 4, ptr, reg);
        RunEdgeHead(st, rest % 4, ptr, reg);
    } else {
        RunOps(st->head, st->head + st->headCount, ptr, reg);
        for (int x = 0; x < 3; ++x) ptr[x] += st->headAdv[x];
        RunBody(st, width, ptr, reg);
    }
}

// ---------------------------------------------------------------- row kernels

// The program as a function of S and D: result = k0 ^ S&kS ^ D&kD ^ S&D&kSD,
// each word replicated to 32 bits from the program's unit.
struct KERNELK {
    uint32_t k0, kS, kD, kSD;
};

static uint32_t EvalBitwise(const KCODEOP* op, uint32_t count, uint32_t sv, uint32_t dv, const uint32_t* regs) {
    uint32_t reg[4] = {0, regs[1], regs[2], regs[3]};
    uint32_t acc = 0;
    for (const KCODEOP* end = op + count; op < end; ++op) {
        uint32_t v = 0;
        if (op->src == SRC_MEM) v = (op->which == P_S ? sv : dv) & UnitMask(op->width);
        else if (op->src == SRC_REG) v = reg[op->which] & op->imm;
        else if (op->src == SRC_CONST) v = op->imm;
        switch (op->kind) {
        case K_LOAD: acc = v; break;
        case K_AND: acc &= v; break;
        case K_OR: acc |= v; break;
        case K_XOR: acc ^= v; break;
        case K_STORE_D: dv = acc & UnitMask(op->width); break;
        case K_STORE_W: reg[R_W] = acc & op->imm; break;
        }
    }
    return dv;
}

static uint32_t Replicate(uint32_t v, uint32_t unit) {
    if (unit == 1) return (v & 0xFF) * 0x01010101u;
    if (unit == 2) return (v & 0xFFFF) * 0x00010001u;
    return v;
}

static KERNELK Reduce(const KCODEOP* ops, uint32_t count, uint32_t unit, const uint32_t* reg) {
    uint32_t r00 = EvalBitwise(ops, count, 0, 0, reg);
    uint32_t r10 = EvalBitwise(ops, count, ~0u, 0, reg);
    uint32_t r01 = EvalBitwise(ops, count, 0, ~0u, reg);
    uint32_t r11 = EvalBitwise(ops, count, ~0u, ~0u, reg);
    KERNELK k;
    k.k0 = Replicate(r00, unit);
    k.kS = Replicate(r00 ^ r10, unit);
    k.kD = Replicate(r00 ^ r01, unit);
    k.kSD = Replicate(r00 ^ r10 ^ r01 ^ r11, unit);
    return k;
}

static inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
static inline void Store32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// Bytes one at a time, byte i of the row taking byte (i mod 4) of the words.
static void BytesGeneric(uint8_t* d, const uint8_t* s, uint32_t n, uint32_t phase, const KERNELK& k, bool usesS) {
    for (uint32_t i = 0; i < n; ++i) {
        unsigned sh = 8 * ((phase + i) & 3);
        uint32_t sv = usesS ? s[i] : 0, dv = d[i];
        uint32_t r = (k.k0 >> sh) ^ (sv & (k.kS >> sh)) ^ (dv & (k.kD >> sh)) ^ (sv & dv & (k.kSD >> sh));
        d[i] = static_cast<uint8_t>(r);
    }
}

// Class of a coefficient word: 0 none, 1 all bits, 2 mixed.
static int ClassOf(uint32_t k) { return k == 0 ? 0 : k == ~0u ? 1 : 2; }

template <int CS, int CD, int CSD>
static inline uint32_t Combine(uint32_t sv, uint32_t dv, uint32_t k0, const KERNELK& k) {
    uint32_t r = k0;
    if (CS == 1) r ^= sv;
    if (CS == 2) r ^= sv & k.kS;
    if (CD == 1) r ^= dv;
    if (CD == 2) r ^= dv & k.kD;
    if (CSD == 1) r ^= sv & dv;
    if (CSD == 2) r ^= sv & dv & k.kSD;
    return r;
}

// Two words per step; K0 says whether k0 takes part at all.
template <int CS, int CD, int CSD, bool K0>
static void WordsKernel(uint8_t* d, const uint8_t* s, uint32_t n, const KERNELK& k) {
    const uint32_t k0 = K0 ? k.k0 : 0;
    const bool readS = CS || CSD, readD = CD || CSD;
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint32_t s0 = readS ? Load32(s + i) : 0, s1 = readS ? Load32(s + i + 4) : 0;
        uint32_t d0 = readD ? Load32(d + i) : 0, d1 = readD ? Load32(d + i + 4) : 0;
        Store32(d + i, Combine<CS, CD, CSD>(s0, d0, k0, k));
        Store32(d + i + 4, Combine<CS, CD, CSD>(s1, d1, k0, k));
    }
    if (i + 4 <= n) {
        uint32_t s0 = readS ? Load32(s + i) : 0, d0 = readD ? Load32(d + i) : 0;
        Store32(d + i, Combine<CS, CD, CSD>(s0, d0, k0, k));
        i += 4;
    }
    if (i < n) BytesGeneric(d + i, s + i, n - i, 0, k, readS);
}

typedef void (*WORDSKERNEL)(uint8_t*, const uint8_t*, uint32_t, const KERNELK&);

#define KCODE_K3(a, b, z) &WordsKernel<a, b, 0, z>, &WordsKernel<a, b, 1, z>, &WordsKernel<a, b, 2, z>
#define KCODE_K9(a, z) KCODE_K3(a, 0, z), KCODE_K3(a, 1, z), KCODE_K3(a, 2, z)
static const WORDSKERNEL kWordsKernels[2][27] = {
    {KCODE_K9(0, false), KCODE_K9(1, false), KCODE_K9(2, false)},
    {KCODE_K9(0, true), KCODE_K9(1, true), KCODE_K9(2, true)},
};
#undef KCODE_K9
#undef KCODE_K3

static void CopyWords(uint8_t* d, const uint8_t* s, uint32_t n, const KERNELK&) { memcpy(d, s, n); }

static WORDSKERNEL ChooseKernel(const KERNELK& k) {
    int cs = ClassOf(k.kS), cd = ClassOf(k.kD), csd = ClassOf(k.kSD);
    if (cs == 1 && cd == 0 && csd == 0 && k.k0 == 0) return CopyWords;
    return kWordsKernels[k.k0 != 0][cs * 9 + cd * 3 + csd];
}

struct RUNKERNEL {
    WORDSKERNEL words;
    KERNELK body, head;
    bool usesS;
};

// One row through the kernels; false when its source and destination bytes
// overlap (the interpreter then runs it).
static bool KernelRow(const STREAM* st, const RUNKERNEL& rk, uint32_t width, uintptr_t* ptr) {
    uint8_t* d = reinterpret_cast<uint8_t*>(ptr[P_D]);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(ptr[P_S]);
    bool edge = (st->flags & KCODE_EDGE) != 0;
    uint32_t bytes = edge ? width : width * st->bodyInfo.unit;
    if (rk.usesS && ptr[P_S] < ptr[P_D] + bytes && ptr[P_D] < ptr[P_S] + bytes) return false;
    if (edge) {
        uint32_t lead = (4 - (ptr[P_D] & 3)) & 3;
        if (lead > width) lead = width;
        uint32_t words = (width - lead) & ~3u;
        BytesGeneric(d, s, lead, 0, rk.head, rk.usesS);
        rk.words(d + lead, s + lead, words, rk.body);
        BytesGeneric(d + lead + words, s + lead + words, width - lead - words, 0, rk.head, rk.usesS);
    } else {
        rk.words(d, s, bytes, rk.body);
    }
    ptr[P_D] += bytes;
    if (rk.usesS) ptr[P_S] += bytes;
    return true;
}

// ---------------------------------------------------------------- running

int KCodeRun(STREAM* st, KCODEBLOCK* block) {
    if (!st || !block || block->size != sizeof(KCODEBLOCK)) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return 0;
    }
    uint32_t reg[4] = {0, block->a, block->b, block->c};
    uintptr_t ptr[3] = {block->s, block->d, block->t};
    RUNKERNEL rk = {};
    if (st->kernels) {
        rk.body = Reduce(st->bodyPlain, st->bodyPlainCount, st->bodyInfo.unit, reg);
        if (st->flags & KCODE_EDGE) rk.head = Reduce(st->headPlain, st->headPlainCount, 1, reg);
        rk.words = ChooseKernel(rk.body);
        rk.usesS = st->bodyInfo.usesS;
    }
    for (uint32_t rows = block->height; rows > 0; --rows) {
        if (!st->kernels || !KernelRow(st, rk, block->width, ptr)) InterpretRow(st, block->width, ptr, reg);
        if (rows == 1) break;
        bool alternate = (st->flags & KCODE_ALTERNATE) && (rows & 1);
        ptr[P_D] += static_cast<uintptr_t>(alternate ? block->altDstStep : block->dstStep);
        ptr[P_S] += static_cast<uintptr_t>(alternate ? block->altSrcStep : block->srcStep);
    }
    block->a = reg[R_A];
    block->b = reg[R_B];
    block->c = reg[R_C];
    return 1;
}

// ---------------------------------------------------------------- entries

static void BodyRows(const STREAM* st, uint8_t* d, const uint8_t* s, uint32_t units, uint32_t count,
                     int32_t dstPitch, int32_t srcPitch, uint32_t a, uint32_t b, uint32_t c) {
    for (uint32_t y = 0; y < count; ++y) {
        uint32_t reg[4] = {0, a, b, c};
        uintptr_t ptr[3] = {reinterpret_cast<uintptr_t>(s) + static_cast<uintptr_t>(y * srcPitch),
                            reinterpret_cast<uintptr_t>(d) + static_cast<uintptr_t>(y * dstPitch), 0};
        RunBody(st, units, ptr, reg);
    }
}

static void CopyRows(const STREAM* st, uint8_t* d, const uint8_t* s, uint32_t units, uint32_t count,
                     int32_t dstPitch, int32_t srcPitch, uint32_t, uint32_t, uint32_t) {
    uint32_t bytes = units * st->formUnit;
    uintptr_t da = reinterpret_cast<uintptr_t>(d), sa = reinterpret_cast<uintptr_t>(s);
    uintptr_t span = static_cast<uintptr_t>(bytes) * count;
    // Contiguous rows that do not overlap: one copy.
    if (dstPitch == static_cast<int32_t>(bytes) && srcPitch == dstPitch && (sa + span <= da || da + span <= sa)) {
        memcpy(d, s, span);
        return;
    }
    for (uint32_t y = 0; y < count; ++y) {
        uintptr_t dr = da + static_cast<uintptr_t>(y * dstPitch), sr = sa + static_cast<uintptr_t>(y * srcPitch);
        if (sr < dr + bytes && dr < sr + bytes)
            BodyRows(st, reinterpret_cast<uint8_t*>(dr), reinterpret_cast<const uint8_t*>(sr), units, 1, 0, 0, 0, 0, 0);
        else
            memcpy(reinterpret_cast<void*>(dr), reinterpret_cast<const void*>(sr), bytes);
    }
}

static void FillRows(const STREAM* st, uint8_t* d, const uint8_t*, uint32_t units, uint32_t count,
                     int32_t dstPitch, int32_t, uint32_t a, uint32_t b, uint32_t c) {
    uint32_t v = st->formReg == R_A ? a : st->formReg == R_B ? b : c;
    KERNELK k = {Replicate(v, st->formUnit), 0, 0, 0};
    for (uint32_t y = 0; y < count; ++y) {
        uint8_t* row = d + static_cast<intptr_t>(y) * dstPitch;
        WordsKernel<0, 0, 0, true>(row, row, units * st->formUnit, k);
    }
}

bool KCodeEntries(const STREAM* st, KCODEENTRIES* out) {
    if (!st || !out) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    out->maxUnits = st->maxUnits;
    out->entries = st->bodyEntries;
    out->code = st->body;
    out->rows = st->form == FORM_COPY ? CopyRows : st->form == FORM_FILL ? FillRows : BodyRows;
    return true;
}
