// Archived names are 8-bit Windows-1252 (the scripts that name them are
// Windows-1252 text); names on the build machine are UTF-8. These convert
// between the two. Header only: the zaf tool and the package checker share it.
#pragma once
#include <cstdint>
#include <string>

namespace cp1252 {

// The characters of 0x80 to 0x9F; 0 where Windows-1252 has none.
inline const uint16_t* HighTable() {
    static const uint16_t table[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
        0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
    };
    return table;
}

// UTF-8 to Windows-1252. False (out untouched past what was converted) when
// the text is not valid UTF-8 or holds a character Windows-1252 lacks.
inline bool FromUtf8(const std::string& in, std::string* out) {
    out->clear();
    for (size_t i = 0; i < in.size();) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        uint32_t code;
        size_t length;
        if (c < 0x80) { code = c; length = 1; }
        else if ((c & 0xE0) == 0xC0) { code = c & 0x1F; length = 2; }
        else if ((c & 0xF0) == 0xE0) { code = c & 0x0F; length = 3; }
        else if ((c & 0xF8) == 0xF0) { code = c & 0x07; length = 4; }
        else return false;
        if (i + length > in.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            unsigned char d = static_cast<unsigned char>(in[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            code = (code << 6) | (d & 0x3F);
        }
        // Overlong forms would let one name pass as another.
        static const uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length]) return false;
        i += length;
        if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
            out->push_back(static_cast<char>(code));
            continue;
        }
        int found = -1;
        for (int k = 0; k < 32; ++k) {
            if (HighTable()[k] && HighTable()[k] == code) found = k;
        }
        if (found < 0) return false;
        out->push_back(static_cast<char>(0x80 + found));
    }
    return true;
}

// Windows-1252 to UTF-8 (for messages and for finding the file a name came
// from); bytes without a character become U+FFFD.
inline std::string ToUtf8(const std::string& in) {
    std::string out;
    for (unsigned char c : in) {
        uint32_t code = c < 0x80 || c >= 0xA0 ? c : HighTable()[c - 0x80];
        if (!code && c) code = 0xFFFD;
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

}  // namespace cp1252
