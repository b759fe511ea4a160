/*
 * Turns integer text into a signed 32-bit number in one pass from left to right: leading spaces,
 * one sign, a hex prefix, then digits up to the very end. Text with no digits, with any other
 * character (a trailing space too) or out of range throws ConvertError quoting the whole input.
 */
#include "settings/registry_store.h"

namespace tellavo::settings {

qint32 StrToInt(const QString& text) {
    const auto fail = [&]() -> ConvertError {
        return ConvertError(QStringLiteral("''%1'' is not a valid integer value").arg(text));
    };
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ') {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && text[i] == u'$') {
        hex = true;
        ++i;
    } else if (i < n && (text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // Stops "", "-" and "0x", which would otherwise come out as 0.
    if (i >= n) {
        throw fail();
    }
    quint64 value = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int d = -1;
        if (c >= u'0' && c <= u'9') {
            d = c - u'0';
        } else if (hex && c >= u'a' && c <= u'f') {
            d = c - u'a' + 10;
        } else if (hex && c >= u'A' && c <= u'F') {
            d = c - u'A' + 10;
        }
        if (d < 0) {
            throw fail();
        }
        value = value * (hex ? 16 : 10) + static_cast<quint64>(d);
        // Checked after each digit, so the 64-bit product cannot wrap however long the text is.
        if (value > 0xFFFFFFFFull) {
            throw fail();
        }
    }
    if (hex) {
        // Hex digits are taken as a bit pattern: $FFFFFFFF gives -1, and -$FFFFFFFF gives 1.
        const auto bits = static_cast<qint32>(static_cast<quint32>(value));
        // Negating the lowest number gives itself, as the 32-bit arithmetic does.
        return negative ? static_cast<qint32>(0u - static_cast<quint32>(bits)) : bits;
    }
    if (negative) {
        if (value > 2147483648ull) {
            throw fail();
        }
        return static_cast<qint32>(0u - static_cast<quint32>(value));
    }
    if (value > 2147483647ull) {
        throw fail();
    }
    return static_cast<qint32>(value);
}

}  // namespace tellavo::settings
