// Text as Jet stores it in rows, definitions and properties.
#pragma once

#include <QByteArray>
#include <QString>

namespace tellavo::jet {

// Text: two bytes per character (UCS-2), or compressed (after 0xFF 0xFE, one
// byte per character, a zero byte switching to and from two-byte ones).
// `bytes` of UCS-2 at `at` of `b`; JetError when they run past its end.
QString textFromUcs2(const QByteArray& b, int at, int bytes);
QString decodeText(const QByteArray& b);
// Compressed when `compress`, `s` is not empty and each character lies in
// U+0001..U+00FF.
QByteArray encodeText(const QString& s, bool compress);

}  // namespace tellavo::jet
