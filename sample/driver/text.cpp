/*
 * Converts text between UTF-8 and UTF-16 and turns ODBC string arguments into UTF-8 std::strings.
 * Both converters work through one code point at a time and put U+FFFD in place of what they
 * cannot decode, so they do not fail on bad input. Wide arguments are first gathered as UTF-16
 * units and then pass through utf16ToUtf8, while narrow ones are copied byte for byte without a
 * check.
 */
#include "sample/driver/text.h"

#include <sqlext.h>

namespace tellavo::sample {

std::u16string utf8ToUtf16(const std::string& s) {
    std::u16string out;
    out.reserve(s.size());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Stays in force for bytes that cannot start a sequence: stray continuation bytes, C0, C1
        // and F5 upwards.
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c < 0xE0) {
            len = 2;
        } else if (c >= 0xE0 && c < 0xF0) {
            len = 3;
        } else if (c >= 0xF0 && c < 0xF5) {
            len = 4;
        }
        if (len > 1) {
            bool ok = i + len <= n;
            // Keeps the payload bits of the lead byte. For C3 A9 the mask is 1F, which leaves 3,
            // and the loop makes (3 << 6) | 29 = E9, "é".
            char32_t v = c & (0x7F >> len);
            for (std::size_t k = 1; ok && k < len; ++k) {
                const unsigned char d = static_cast<unsigned char>(s[i + k]);
                ok = (d & 0xC0) == 0x80;
                v = (v << 6) | (d & 0x3F);
            }
            // Refuses overlong forms: E0 80 80 decodes to 0, below the 0x800 a three-byte sequence
            // must reach.
            const char32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
            if (ok && v >= minimum && v <= 0x10FFFF && !(v >= 0xD800 && v < 0xE000)) {
                cp = v;
            } else {
                // Only the lead byte is skipped, so good text after it survives: E2 82 41 gives
                // two U+FFFD and then "A".
                len = 1;
            }
        }
        i += len;
        if (cp >= 0x10000) {
            // U+1F600 becomes F600 here, which splits into D83D and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf16ToUtf8(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string narrowArg(const SQLCHAR* s, SQLINTEGER length) {
    if (s == nullptr) {
        return {};
    }
    const char* p = reinterpret_cast<const char*>(s);
    if (length == SQL_NTS) {
        return std::string(p);
    }
    // A negative length other than SQL_NTS gives an empty string.
    return length > 0 ? std::string(p, static_cast<std::size_t>(length)) : std::string();
}

std::string wideArg(const SQLWCHAR* s, SQLINTEGER length) {
    if (s == nullptr) {
        return {};
    }
    std::u16string w;
    if (length == SQL_NTS) {
        for (const SQLWCHAR* p = s; *p != 0; ++p) {
            w += static_cast<char16_t>(*p);
        }
    } else {
        // The length counts 16-bit units, not bytes.
        for (SQLINTEGER i = 0; i < length; ++i) {
            w += static_cast<char16_t>(s[i]);
        }
    }
    return utf16ToUtf8(w);
}

}  // namespace tellavo::sample
