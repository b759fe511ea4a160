/*
 * Reads and writes 16-bit and 32-bit numbers byte by byte, lowest byte first, so the result
 * depends on neither the machine's byte order nor alignment. Each accessor checks its range before
 * touching the block.
 */
#include "jet/bytes.h"

namespace tellavo::jet {

namespace {

// A range ending exactly at the block's end passes: 2 bytes at offset 6 of 8.
void need(const QByteArray& b, int at, int n) {
    if (at < 0 || n < 0 || at + n > b.size())
        throw JetError(
            QStringLiteral("read of %1 bytes at offset %2 runs past the end of a %3-byte block")
                .arg(n)
                .arg(at)
                .arg(b.size()));
}

}  // namespace

quint16 getU16(const QByteArray& b, int at) {
    need(b, at, 2);
    auto p = reinterpret_cast<const uchar*>(b.constData()) + at;
    return quint16(p[0] | (p[1] << 8));
}
quint32 getU32(const QByteArray& b, int at) {
    need(b, at, 4);
    auto p = reinterpret_cast<const uchar*>(b.constData()) + at;
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}
void putU16(QByteArray& b, int at, quint16 v) {
    need(b, at, 2);
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
void putU32(QByteArray& b, int at, quint32 v) {
    need(b, at, 4);
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

}  // namespace tellavo::jet
