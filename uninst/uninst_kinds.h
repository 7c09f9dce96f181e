// The record kinds of the uninstall data file, one row each: what the setup
// writes (the encoder of the kind's fields), what the uninstaller reads (the
// decoder with its checks), how the removal takes it back and how
// tools/uninstdump prints it. A new kind is one row here and its four
// functions; the encoder, the decoder, the removal and the dump walk this
// table and hold no list of kinds of their own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "uninst/uninst_data.h"

class UninstRemoval;  // the removal under way (uninst_remove.cpp)

struct UninstKind {
    uint32_t kind;     // the record's kind number
    const char* name;  // its word in uninstdump's lines
    // The fields after the kind number, appended to out as the file holds them.
    void (*encode)(const UninstRecord& record, std::string* out);
    // The fields after the kind number, checked: UNINST_RECORD or an error.
    int (*decode)(UninstDecoder* in, UninstRecord* record);
    // Removed in the second pass, deepest first, once everything else has
    // gone (directories); false: in the first, newest first.
    bool deferred;
    // The field the progress shows while the record is taken back.
    const std::string UninstRecord::*shown;
    void (*remove)(UninstRemoval* removal, const UninstRecord& record);
    // uninstdump's fields after "kind name ".
    std::string (*print)(const UninstRecord& record);
};

extern const UninstKind uninstKinds[];
extern const size_t uninstKindCount;
// The row of a kind number; null for a kind the table does not hold.
const UninstKind* UninstKindOf(uint32_t kind);

// The removers of the rows (uninst_remove.cpp).
void UninstRemovePath(UninstRemoval* removal, const UninstRecord& record);
void UninstRemoveDir(UninstRemoval* removal, const UninstRecord& record);
void UninstRemoveKey(UninstRemoval* removal, const UninstRecord& record);
void UninstRemoveValue(UninstRemoval* removal, const UninstRecord& record);
