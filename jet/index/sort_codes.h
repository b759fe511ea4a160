// Internal to the index code: the codes Access's General sort order (sort
// order 1033, version 0, the Jet 4 default) gives each UTF-16 code unit in a
// text index key. The data is sort_codes.inc, generated from the sort order
// tables by tools/generate_sort_codes.cpp.
#pragma once

#include <QtGlobal>

#include <array>

namespace tellavo::jet {

enum class SortKind : quint8 {
    Ignored,        // no codes at all
    Simple,         // inline codes only
    International,  // inline codes and an extra code
    Unprintable,    // a code in the unprintable section only
    Modifier,       // adds its code to the last extra code
    Flagged,        // inline codes, perhaps an extra code, and a flag
    Surrogate,      // inline codes and an extra code worked out by rule
    Unknown,        // no code known: a key holding it is refused
};

// One code unit's codes. Inline codes are `code` written big-endian in
// `codeLength` bytes; for Unprintable and Modifier `code` is that one byte.
struct SortCode {
    SortKind kind = SortKind::Unknown;
    quint8 codeLength = 0;
    quint8 extraLength = 0;
    quint8 flag = 0;  // Flagged: 2 or 3
    quint32 code = 0;
    quint16 extra = 0;
};

// The codes of U+0000..U+00FF, the common case, looked up without a search.
extern const std::array<SortCode, 256> kLatin1SortCodes;
SortCode sortCodeAbove00FF(char16_t unit);

inline SortCode sortCodeOf(char16_t unit) {
    return unit < 0x100 ? kLatin1SortCodes[unit] : sortCodeAbove00FF(unit);
}

// Writes `length` bytes of `value`, most significant first, at `out`.
inline void putCodeBytes(char* out, quint32 value, int length) {
    for (int i = length - 1; i >= 0; --i) {
        *out++ = char((value >> (8 * i)) & 0xFF);
    }
}

}  // namespace tellavo::jet
