// The uninstall data file's framing: the header, the field readers and
// writers, the path rules and the record loop; the kinds' fields are the
// rows of uninst_kinds.cpp. Every field is checked against the end of the
// input before it is read.
#include "uninst/uninst_data.h"

#include <cstring>

#include "uninst/uninst_kinds.h"

const char uninstHeader[UNINST_HEADER_SIZE] = {'K', 'o', 'r', 'v', 'a', 'n', 'i', 't', 'h', ' ', 'U',
                                               'n', 'i', 'n', 's', 't', 'a', 'l', 'l', ' ', 'D', 'a',
                                               't', 'a', ' ', 'F', 'i', 'l', 'e', 0x1A, 0x00};

namespace {
// A component that Windows would read as "this folder" or "the parent":
// "." and "..", and any other run of dots and blanks (the system strips
// trailing dots and blanks, so ".. " names the parent too, and a component
// of blanks alone the folder before it).
bool DotComponent(const std::string& c) { return c.find_first_not_of(". ") == std::string::npos; }

// The components of rest (between backslashes or slashes, both separators
// to Windows): none empty, none of dots, no colon (a stream or a device).
bool PlainComponents(const std::string& rest) {
    size_t start = 0;
    for (;;) {
        size_t end = rest.find_first_of("\\/", start);
        std::string c = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (c.empty() || DotComponent(c) || c.find(':') != std::string::npos) return false;
        for (char ch : c)
            if (static_cast<unsigned char>(ch) < 0x20) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}
}  // namespace

// "X:\path" or "\\server\share\path", every component a plain name: no
// "." or "..", no empty server or share, no device paths ("\\.\",
// "\\?\"), nothing that leaves the folders the path names.
bool UninstAbsolutePath(const std::string& p) {
    if (p.size() >= 4 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
        p[2] == '\\')
        return PlainComponents(p.substr(3));
    if (p.size() < 3 || p[0] != '\\' || p[1] != '\\') return false;
    std::string rest = p.substr(2);
    size_t server = rest.find_first_of("\\/");
    if (server == std::string::npos || rest.find_first_of("\\/", server + 1) == std::string::npos) return false;
    if (rest.compare(0, server, "?") == 0) return false;
    return PlainComponents(rest);
}

bool UninstKeyPath(const std::string& k) { return !k.empty() && k.front() != '\\' && k.back() != '\\'; }

bool UninstDecoder::Number(uint32_t* v) {
    if (size_ - at_ < 4) return false;
    *v = data_[at_] | data_[at_ + 1] << 8 | data_[at_ + 2] << 16 | static_cast<uint32_t>(data_[at_ + 3]) << 24;
    at_ += 4;
    return true;
}

int UninstDecoder::Block(std::string* out) {
    uint32_t n = 0;
    if (!Number(&n) || size_ - at_ < n) return UNINST_E_SHORT;
    out->assign(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return UNINST_RECORD;
}

int UninstDecoder::String(std::string* out) {
    size_t start = at_;
    uint32_t n = 0;
    if (!Number(&n)) return UNINST_E_SHORT;
    at_ = start;
    // n counts the NUL, so 0 cannot be a string.
    if (n == 0 || n >= UNINST_STRING_LIMIT) return UNINST_E_STRING;
    int r = Block(out);
    if (r != UNINST_RECORD) return r;
    if (out->back() != '\0' || out->find('\0') != out->size() - 1) return UNINST_E_STRING;
    out->pop_back();
    return UNINST_RECORD;
}

int UninstDecoder::Next(UninstRecord* record) {
    if (error_) return error_;
    if (at_ == 0) {
        if (size_ < UNINST_HEADER_SIZE || memcmp(data_, uninstHeader, UNINST_HEADER_SIZE) != 0)
            return error_ = UNINST_E_HEADER;
        at_ = UNINST_HEADER_SIZE;
    }
    if (at_ == size_) return UNINST_END;
    *record = UninstRecord();
    record->offset = static_cast<uint32_t>(at_);
    if (!Number(&record->kind)) return error_ = UNINST_E_SHORT;
    const UninstKind* kind = UninstKindOf(record->kind);
    int r = kind ? kind->decode(this, record) : UNINST_E_KIND;
    if (r != UNINST_RECORD) return error_ = r;
    return UNINST_RECORD;
}

void UninstPutNumber(std::string* out, uint32_t v) {
    const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    out->append(bytes, 4);
}

void UninstPutBlock(std::string* out, const void* data, uint32_t length) {
    UninstPutNumber(out, length);
    if (length) out->append(static_cast<const char*>(data), length);
}

void UninstPutString(std::string* out, const std::string& s) {
    UninstPutBlock(out, s.c_str(), static_cast<uint32_t>(s.size() + 1));
}

bool UninstEncode(const UninstRecord& record, std::string* out) {
    const UninstKind* kind = UninstKindOf(record.kind);
    if (!kind) return false;
    UninstPutNumber(out, record.kind);
    kind->encode(record, out);
    return true;
}

int UninstDecodeAll(const unsigned char* data, size_t size, std::vector<UninstRecord>* records,
                    uint32_t* errorOffset) {
    UninstDecoder decoder(data, size);
    std::vector<UninstRecord> result;
    UninstRecord record;
    for (;;) {
        size_t before = decoder.Offset();
        int r = decoder.Next(&record);
        if (r == UNINST_END) break;
        if (r < 0) {
            if (errorOffset) *errorOffset = static_cast<uint32_t>(before);
            records->clear();
            return r;
        }
        result.push_back(record);
    }
    records->swap(result);
    return UNINST_END;
}

const char* UninstErrorText(int error) {
    switch (error) {
    case UNINST_E_HEADER: return "not an uninstall data file";
    case UNINST_E_SHORT: return "record cut short";
    case UNINST_E_KIND: return "unknown record kind";
    case UNINST_E_STRING: return "malformed string";
    case UNINST_E_ROOT: return "unknown registry root";
    case UNINST_E_PATH: return "path not absolute or malformed key path";
    case UNINST_E_UNCHECKED: return "no check of the setup for this data file";
    case UNINST_E_CHECK: return "content does not match the setup's check";
    }
    return "no error";
}

const char* UninstRootName(uint32_t root) {
    switch (root) {
    case 0x80000000u: return "HKEY_CLASSES_ROOT";
    case 0x80000001u: return "HKEY_CURRENT_USER";
    case 0x80000002u: return "HKEY_LOCAL_MACHINE";
    case 0x80000003u: return "HKEY_USERS";
    case 0x80000005u: return "HKEY_CURRENT_CONFIG";
    }
    return nullptr;
}

uint32_t UninstDword(const std::string& b) {
    if (b.size() < 4) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(b.data());
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
