#include "jet/header.h"

#include "jet/bytes.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace tellavo::jet {

namespace {

constexpr int kHeaderMaskAt = 0x18;
constexpr int kHeaderMaskLen = 128;

void rc4(const uchar* key, int keyLen, uchar* data, int len) {
    uchar s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = uchar(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % keyLen]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    for (int n = 0, i = 0, j = 0; n < len; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        data[n] ^= s[(s[i] + s[j]) & 0xFF];
    }
}

}  // namespace

QByteArray unmaskHeader(const QByteArray& page0) {
    QByteArray out = page0;
    static const uchar key[4] = {0xC7, 0xDA, 0x39, 0x6B};
    if (out.size() >= kHeaderMaskAt + kHeaderMaskLen)
        rc4(key, 4, reinterpret_cast<uchar*>(out.data()) + kHeaderMaskAt, kHeaderMaskLen);
    return out;
}

void checkHeaderPage(const QString& path, const QByteArray& page0) {
    if (page0.size() < kPageSize)
        throw JetError(
            QStringLiteral("%1: not an Access database (shorter than one page)").arg(path));
    if (page0.mid(0, 4) != QByteArray("\x00\x01\x00\x00", 4))
        throw JetError(
            QStringLiteral("%1: not an Access database (no database page at the start)").arg(path));
    const QByteArray id = page0.mid(4, 15);
    if (id == "Standard ACE DB")
        throw JetError(QStringLiteral("%1: an Access 2007 or later (.accdb) database, which the "
                                      "engine does not read or write")
                           .arg(path));
    if (id != "Standard Jet DB")
        throw JetError(
            QStringLiteral("%1: not an Access database (unknown format name)").arg(path));
    const int version = uchar(page0[0x14]);
    if (version == 0)
        throw JetError(
            QStringLiteral(
                "%1: an Access 97 (Jet 3) database, which the engine does not read or write")
                .arg(path));
    if (version != 1)
        throw JetError(
            QStringLiteral("%1: database format version %2 is not Access 2000-2003 (Jet 4)")
                .arg(path)
                .arg(version));
    const QByteArray h = unmaskHeader(page0);
    if (getU32(h, 0x3E) != 0)
        throw JetError(
            QStringLiteral("%1: the database is encrypted, which the engine does not read or write")
                .arg(path));
    // The password is masked once more with the creation date.
    quint64 u = quint64(getU32(h, 0x72)) | (quint64(getU32(h, 0x76)) << 32);
    double created;
    std::memcpy(&created, &u, 8);
    quint32 dateMask =
        std::isfinite(created) && std::fabs(created) < 2.0e9 ? quint32(qint32(created)) : 0;
    uchar mask[4] = {uchar(dateMask), uchar(dateMask >> 8), uchar(dateMask >> 16),
                     uchar(dateMask >> 24)};
    for (int i = 0; i < 40; ++i) {
        const uchar b = uchar(h[0x42 + i]) ^ mask[i % 4];
        if (b != 0)
            throw JetError(
                QStringLiteral("%1: the database has a password, which the engine does not support")
                    .arg(path));
    }
}

}  // namespace tellavo::jet
