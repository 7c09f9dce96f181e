// The uninstall data file's reader.
#include "setup/install/uninst_data.h"

#include <cstring>

#include "setup/install/undo.h"

const char uninstallHeader[UNINSTALL_HEADER_SIZE] = {
    'K', 'o', 'r', 'v', 'a', 'n', 'i', 't', 'h', ' ', 'U', 'n', 'i', 'n', 's', 't',
    'a', 'l', 'l', ' ', 'D', 'a', 't', 'a', ' ', 'F', 'i', 'l', 'e', 0x1A, 0x00};

namespace {
struct Cursor {
    const uint8_t* data;
    uint32_t size;
    uint32_t at;
    bool number(uint32_t* v) {
        if (size - at < 4) return false;
        const uint8_t* p = data + at;
        *v = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        at += 4;
        return true;
    }
    bool block(UninstBytes* out) {
        uint32_t n = 0;
        if (!number(&n) || size - at < n) return false;
        out->data = n ? data + at : nullptr;
        out->size = n;
        at += n;
        return true;
    }
    bool text(UninstBytes* out) {
        if (!block(out)) return false;
        if (out->size && out->data[out->size - 1] == 0) --out->size;
        if (!out->size) out->data = nullptr;
        return true;
    }
};
}  // namespace

bool UninstOpen(UninstReader* reader, const uint8_t* data, uint32_t size) {
    if (!data || size < UNINSTALL_HEADER_SIZE || memcmp(data, uninstallHeader, UNINSTALL_HEADER_SIZE) != 0)
        return false;
    reader->data = data;
    reader->size = size;
    reader->at = UNINSTALL_HEADER_SIZE;
    return true;
}

UninstStatus UninstNext(UninstReader* reader, UninstRecord* record) {
    if (reader->at >= reader->size) return UNINST_END;
    Cursor c{reader->data, reader->size, reader->at};
    UninstRecord r;
    memset(&r, 0, sizeof r);
    r.offset = reader->at;
    if (!c.number(&r.kind)) return UNINST_CUT_SHORT;
    bool ok;
    switch (r.kind) {
    case UNDO_KIND_FILE:
    case UNDO_KIND_DIR:
    case UNDO_KIND_LINK:
        ok = c.text(&r.path);
        break;
    case UNDO_KIND_REGKEY:
        ok = c.number(&r.root) && c.text(&r.path) && c.number(&r.flags);
        break;
    case UNDO_KIND_REGVALUE:
        ok = c.number(&r.root) && c.text(&r.path) && c.text(&r.name) && c.number(&r.type) && c.block(&r.data);
        break;
    default:
        return UNINST_UNKNOWN_KIND;
    }
    if (!ok) return UNINST_CUT_SHORT;
    reader->at = c.at;
    *record = r;
    return UNINST_RECORD;
}
