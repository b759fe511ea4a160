/*
 * Converts Jet text between stored bytes and QString. decodeText picks the form from the first two
 * bytes and leaves the uncompressed one to textFromUcs2, which also reads a slice of a larger
 * block. encodeText goes the other way, choosing one form for the whole string.
 */
#include "jet/text.h"

#include "jet/jet_types.h"

#include <algorithm>

namespace tellavo::jet {

QString textFromUcs2(const QByteArray& b, int at, int bytes) {
    if (at < 0 || bytes < 0 || at + bytes > b.size())
        throw JetError(
            QStringLiteral("text of %1 bytes at offset %2 runs past the end of its block")
                .arg(bytes)
                .arg(at));
    // An odd last byte is dropped by the halving; characters are built low byte first, whatever
    // the host's byte order.
    QString s(bytes / 2, Qt::Uninitialized);
    const uchar* p = reinterpret_cast<const uchar*>(b.constData()) + at;
    QChar* out = s.data();
    for (int i = 0; i < bytes / 2; ++i)
        out[i] = QChar(quint16(p[2 * i] | (p[2 * i + 1] << 8)));
    return s;
}

QString decodeText(const QByteArray& b) {
    if (b.size() >= 2 && uchar(b[0]) == 0xFF && uchar(b[1]) == 0xFE) {
        // Compressed: one byte per character, a zero byte switches to and
        // from two-byte characters.
        QString s(b.size(), Qt::Uninitialized);
        QChar* out = s.data();
        qsizetype n = 0;
        const uchar* p = reinterpret_cast<const uchar*>(b.constData());
        bool compressed = true;
        int i = 2;
        while (i < b.size()) {
            // Tested in both modes: FF FE 41 00 34 12 00 42 gives "A", U+1234 and "B", the zeros
            // only switching.
            if (p[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                out[n++] = QChar(p[i++]);
            } else {
                if (i + 1 >= b.size())
                    break;
                out[n++] = QChar(quint16(p[i] | (p[i + 1] << 8)));
                i += 2;
            }
        }
        s.resize(n);
        return s;
    }
    return textFromUcs2(b, 0, b.size() & ~1);
}

QByteArray encodeText(const QString& s, bool compress) {
    // Zero is excluded because decodeText would take it for a switch. No switches are written, so
    // one character above U+00FF makes the whole string two-byte.
    if (compress && !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) {
            return c.unicode() >= 1 && c.unicode() <= 0xFF;
        })) {
        QByteArray out;
        out.reserve(2 + s.size());
        out.append(char(0xFF));
        out.append(char(0xFE));
        for (QChar c : s)
            out.append(char(c.unicode()));
        return out;
    }
    QByteArray out(s.size() * 2, '\0');
    for (int i = 0; i < s.size(); ++i) {
        out[2 * i] = char(s[i].unicode() & 0xFF);
        out[2 * i + 1] = char(s[i].unicode() >> 8);
    }
    return out;
}

}  // namespace tellavo::jet
