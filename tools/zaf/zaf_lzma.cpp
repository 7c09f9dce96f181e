// The LZMA writer of the zaf tool (see zaf_lzma.h).
#include "tools/zaf/zaf_lzma.h"

#include "kelda/core/zaf_codec.h"
#include "kelda/core/zaf_format.h"

#ifdef _WIN32

bool ZafLzmaAvailable() { return false; }
std::vector<uint8_t> ZafLzmaStream(const uint8_t*, uint32_t, int, int, int, const std::vector<uint8_t>*) { return {}; }
bool ZafLzmaPut(HZAFAPI, const char*, uint32_t, const std::vector<uint8_t>&, ZafLzmaMode, const std::vector<uint8_t>*,
                uint32_t*) {
    return false;
}
std::vector<uint8_t> ZafLzmaChoosePreset(const std::vector<const std::vector<uint8_t>*>&) { return {}; }

#else

#include <lzma.h>

#include <cstring>

namespace {
const uint32_t kSector = 4096;

// The stored size of data with one of the sector methods, as ZafApiPut
// builds it: the sector offset table and each sector compressed or, when
// that does not shorten it, as it is.
uint64_t SectorImageSize(const uint8_t* data, uint32_t size, uint32_t method) {
    if (size < 4) return size;
    uint32_t sectors = (size + kSector - 1) / kSector;
    uint64_t total = (static_cast<uint64_t>(sectors) + 1) * 4;
    std::vector<uint8_t> work(ZAF_IMPLODE_WORK_SIZE), out(kSector);
    for (uint32_t i = 0; i < sectors; ++i) {
        uint32_t full = size - i * kSector < kSector ? size - i * kSector : kSector;
        uint32_t packed = full;
        bool shorter = method == ZAFAPI_IMPLODE ? ZafImplode(work.data(), data + i * kSector, full, out.data(), &packed)
                                                : ZafPack(data + i * kSector, full, out.data(), &packed);
        total += shorter && packed < full ? packed : full;
    }
    return total;
}
}  // namespace

bool ZafLzmaAvailable() { return true; }

std::vector<uint8_t> ZafLzmaStream(const uint8_t* data, uint32_t size, int lc, int lp, int pb,
                                   const std::vector<uint8_t>* preset) {
    lzma_options_lzma o;
    if (lzma_lzma_preset(&o, 9 | LZMA_PRESET_EXTREME)) return {};
    o.lc = lc;
    o.lp = lp;
    o.pb = pb;
    uint64_t reach = static_cast<uint64_t>(size) + (preset ? preset->size() : 0);
    uint32_t dict = 4096;
    while (dict < reach && dict < (64u << 20)) dict <<= 1;
    o.dict_size = dict;
    lzma_stream s = LZMA_STREAM_INIT;
    // A stream is only kept when it is shorter than the data: room for the
    // data's size is enough (and keeps a 32-bit zaf's memory for big files
    // at the file, this buffer and the encoder).
    std::vector<uint8_t> out(static_cast<size_t>(size) + 13);
    size_t at = 0;
    if (preset) {
        // The raw coder takes a preset; the header is written here.
        o.preset_dict = preset->data();
        o.preset_dict_size = static_cast<uint32_t>(preset->size());
        lzma_filter f[2] = {{LZMA_FILTER_LZMA1, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_raw_encoder(&s, f) != LZMA_OK) return {};
        out[0] = static_cast<uint8_t>(lc + 9 * (lp + 5 * pb));
        for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<uint8_t>(dict >> (8 * i));
        at = 13;
    } else if (lzma_alone_encoder(&s, &o) != LZMA_OK) {
        return {};
    }
    s.next_in = data;
    s.avail_in = size;
    s.next_out = out.data() + at;
    s.avail_out = out.size() - at;
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    size_t n = at + s.total_out;
    lzma_end(&s);
    if (r != LZMA_STREAM_END || n < 13) return {};  // LZMA_BUF_ERROR: not shorter
    out.resize(n);
    // The encoder writes "size unknown"; the archive's form carries the size.
    for (int i = 0; i < 8; ++i) out[5 + i] = static_cast<uint8_t>(static_cast<uint64_t>(size) >> (8 * i));
    return out;
}

std::vector<uint8_t> ZafLzmaChoosePreset(const std::vector<const std::vector<uint8_t>*>& files) {
    // Small files gain from what their neighbours share (the words of a
    // documentation set, a library's tables); large ones carry their own.
    const size_t kSmall = 1u << 20;
    uint64_t total = 0;
    size_t count = 0;
    for (const std::vector<uint8_t>* f : files) {
        if (f->size() >= 64 && f->size() <= kSmall) {
            total += f->size();
            ++count;
        }
    }
    if (count < 8 || total < (256u << 10)) return {};
    // A quarter of them, at most 2 MiB (each file's stream copies it).
    const size_t kBudget = total / 4 < (2u << 20) ? static_cast<size_t>(total / 4) : (2u << 20);
    // Every k-th small file whole, in the archive's order, up to the budget.
    size_t stride = static_cast<size_t>((total + kBudget - 1) / kBudget);
    if (stride < 2) stride = 2;
    std::vector<uint8_t> preset;
    size_t seen = 0;
    for (const std::vector<uint8_t>* f : files) {
        if (f->size() < 64 || f->size() > kSmall) continue;
        if (seen++ % stride != stride - 1) continue;
        size_t take = kBudget - preset.size() < f->size() ? kBudget - preset.size() : f->size();
        preset.insert(preset.end(), f->begin(), f->begin() + take);
        if (preset.size() == kBudget) break;
    }
    return preset;
}

bool ZafLzmaPut(HZAFAPI h, const char* name, uint32_t flags, const std::vector<uint8_t>& data, ZafLzmaMode mode,
                const std::vector<uint8_t>* preset, uint32_t* method) {
    flags &= ~(ZAFAPI_IMPLODE | ZAFAPI_PACK);
    uint32_t size = static_cast<uint32_t>(data.size());
    std::vector<uint8_t> stream = size >= 4 ? ZafLzmaStream(data.data(), size) : std::vector<uint8_t>();
    int props[3] = {3, 0, 2};
    if (mode == ZAF_LZMA_BEST && !stream.empty()) {
        // Two more literal and position contexts: 16-bit samples (lp 2) and
        // none at all, which small and structured files prefer.
        const int variants[2][3] = {{0, 2, 2}, {0, 0, 0}};
        for (const int* v : variants) {
            std::vector<uint8_t> other = ZafLzmaStream(data.data(), size, v[0], v[1], v[2]);
            if (!other.empty() && other.size() < stream.size()) {
                stream.swap(other);
                memcpy(props, v, sizeof props);
            }
        }
    }
    // From the preset dictionary, with the contexts that won without it
    // (the window holds preset and file: up to the 64 MiB bound).
    bool fromPreset = false;
    if (preset && !preset->empty() && !stream.empty() && size + preset->size() <= (64u << 20)) {
        std::vector<uint8_t> other = ZafLzmaStream(data.data(), size, props[0], props[1], props[2], preset);
        if (!other.empty() && other.size() < stream.size()) {
            stream.swap(other);
            fromPreset = true;
        }
    }
    uint64_t best = size;
    *method = 0;
    if (!stream.empty() && stream.size() < best) {
        best = stream.size();
        *method = ZAF_FILE_LZMA;
    }
    if (mode == ZAF_LZMA_BEST) {
        for (uint32_t m : {ZAFAPI_PACK, ZAFAPI_IMPLODE}) {
            uint64_t n = SectorImageSize(data.data(), size, m);
            if (n < best) {
                best = n;
                *method = m;
            }
        }
    }
    if (*method == ZAF_FILE_LZMA)
        return ZafApiPutLzma(h, name, flags | (fromPreset ? static_cast<uint32_t>(ZAF_FILE_LZMA_PRESET) : 0u), stream.data(),
                             static_cast<uint32_t>(stream.size()), size);
    return ZafApiPut(h, name, flags | *method, data.data(), size);
}

#endif
