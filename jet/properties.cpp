/*
 * Translates between the stored bytes of a property block and the PropertyBlock structure, and
 * looks entries up in it. Parsing walks the chunks in stored order and keeps the latest name pool
 * at hand, because a property carries only an index into it. Building goes the other way: names
 * are gathered while the maps are encoded, and the finished pool is then placed ahead of them.
 * Reading takes more types than writing does, so a block that parses cannot in every case be built
 * again. Failures are JetErrors that begin with the caller's `where`, while a lookup without a
 * match gives nullptr.
 */
#include "jet/properties.h"

#include "jet/bytes.h"
#include "jet/row_codec.h"

#include <cstring>

namespace tellavo::jet {

namespace {

constexpr quint16 kNamePool = 0x80;
constexpr quint16 kTableMap = 0x00;
constexpr quint16 kColumnMap = 0x01;
// An empty name takes only two bytes, so a long chunk could otherwise fill the vector with a great
// many entries.
constexpr int kMaxNames = 4096;

// `end` is the exclusive limit of the enclosing chunk or name part. `at` moves only on success: a
// count of 10 at offset 6 gives five UTF-16 units and leaves `at` at 18.
QString readName(const QByteArray& b, int& at, int end, const QString& where) {
    if (at + 2 > end)
        throw JetError(
            QStringLiteral("%1: a name at offset %2 runs past its chunk").arg(where).arg(at));
    const int len = getU16(b, at);
    // An odd count cannot be whole two-byte units, so it is refused along with one that overruns.
    if (len % 2 != 0 || at + 2 + len > end)
        throw JetError(QStringLiteral("%1: a name of %2 bytes at offset %3 runs past its chunk")
                           .arg(where)
                           .arg(len)
                           .arg(at));
    const QString s = textFromUcs2(b, at + 2, len);
    at += 2 + len;
    return s;
}

// Sizes are tested as minimums: a Long Integer stored in six bytes is read from its first four. A
// value too short for its type comes back as a QByteArray, so callers cannot assume the variant's
// kind from `type` alone.
QVariant readValue(ColumnType type, const QByteArray& v) {
    auto need = [&](int n) { return v.size() >= n; };
    switch (type) {
        case ColumnType::Boolean:
            if (need(1))
                return QVariant(v[0] != 0);
            break;
        case ColumnType::Byte:
            if (need(1))
                return QVariant(int(uchar(v[0])));
            break;
        case ColumnType::Integer:
            // The step through qint16 keeps the sign: FF FF becomes -1, not 65535.
            if (need(2))
                return QVariant(int(qint16(getU16(v, 0))));
            break;
        case ColumnType::LongInteger:
            if (need(4))
                return QVariant(int(qint32(getU32(v, 0))));
            break;
        case ColumnType::Single:
            if (need(4)) {
                const quint32 u = getU32(v, 0);
                float f;
                // Copying the bits reinterprets them as a float without breaking the aliasing
                // rules.
                std::memcpy(&f, &u, 4);
                return QVariant(double(f));
            }
            break;
        case ColumnType::Double:
        case ColumnType::Currency:
            if (need(8)) {
                // The low half comes first. Currency is an integer count of ten-thousandths, so a
                // stored 12345 becomes 1.2345.
                const quint64 u = quint64(getU32(v, 0)) | (quint64(getU32(v, 4)) << 32);
                if (type == ColumnType::Currency)
                    return QVariant(double(qint64(u)) / 10000.0);
                double d;
                std::memcpy(&d, &u, 8);
                return QVariant(d);
            }
            break;
        case ColumnType::Text:
        case ColumnType::Memo:
            return QVariant(decodeText(v));
        default:
            return QVariant(v);
    }
    return QVariant(v);  // too short for its type: kept as bytes
}

// Single, Double and Currency end at the JetError below although readValue decodes them, so
// changing a block that holds one means extending this switch first. Text and binary kinds also
// require the variant to be exactly a QString or a QByteArray; nothing is converted.
QByteArray writeValue(const Property& p, const QString& where) {
    QByteArray b;
    switch (p.type) {
        case ColumnType::Boolean:
            return QByteArray(1, p.value.toBool() ? char(1) : char(0));
        case ColumnType::Byte:
            return QByteArray(1, char(uchar(p.value.toInt())));
        case ColumnType::Integer:
            b = QByteArray(2, '\0');
            putU16(b, 0, quint16(qint16(p.value.toInt())));
            return b;
        case ColumnType::LongInteger:
            b = QByteArray(4, '\0');
            putU32(b, 0, quint32(qint32(p.value.toInt())));
            return b;
        case ColumnType::Text:
        case ColumnType::Memo:
            if (p.value.typeId() != QMetaType::QString)
                break;
            return encodeText(p.value.toString(), false);
        case ColumnType::Binary:
        case ColumnType::Ole:
            if (p.value.typeId() != QMetaType::QByteArray)
                break;
            return p.value.toByteArray();
        default:
            break;
    }
    throw JetError(QStringLiteral("%1: property %2 of this kind is not one the engine writes")
                       .arg(where, p.name));
}

}  // namespace

// With duplicate names the first wins. The pointer leads into `properties` and is void once that
// vector changes.
const Property* PropertyMap::find(const QString& n) const {
    for (const auto& p : properties)
        if (p.name.compare(n, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

// The table's map is told apart by its flag, not by its empty name.
const PropertyMap* PropertyBlock::table() const {
    for (const auto& m : maps)
        if (!m.column)
            return &m;
    return nullptr;
}

const PropertyMap* PropertyBlock::column(const QString& n) const {
    for (const auto& m : maps)
        if (m.column && m.name.compare(n, Qt::CaseInsensitive) == 0)
            return &m;
    return nullptr;
}

PropertyBlock parsePropertyBlock(const QByteArray& b, const QString& where) {
    PropertyBlock out;
    if (b.isEmpty())
        return out;
    // The explicit length 4 is needed because the mark ends in a NUL, which a plain C string would
    // drop.
    if (b.size() < 4 || b.left(4) != QByteArray("MR2\0", 4))
        throw JetError(
            QStringLiteral("%1: the property block does not start with its Jet 4 mark").arg(where));
    std::vector<QString> names;
    bool havePool = false;
    int at = 4;
    while (at < b.size()) {
        if (at + 6 > b.size())
            throw JetError(QStringLiteral("%1: the property chunk at offset %2 is cut short")
                               .arg(where)
                               .arg(at));
        const quint32 len = getU32(b, at);
        const quint16 kind = getU16(b, at + 4);
        // The length includes the 6-byte header. Refusing less than 6 also guarantees progress,
        // since a length of 0 would leave `at` in place for ever. Comparing with the bytes that
        // remain avoids an overflow in `at + len`.
        if (len < 6 || len > quint32(b.size() - at))
            throw JetError(QStringLiteral("%1: the property chunk at offset %2 claims %3 bytes")
                               .arg(where)
                               .arg(at)
                               .arg(len));
        const int end = at + int(len);
        int p = at + 6;
        if (kind == kNamePool) {
            // A later pool replaces the earlier one, so indexes always refer to the pool read
            // last.
            names.clear();
            while (p < end) {
                if (names.size() >= size_t(kMaxNames))
                    throw JetError(QStringLiteral("%1: the property name pool is implausibly long")
                                       .arg(where));
                names.push_back(readName(b, p, end, where));
            }
            havePool = true;
        } else if (kind == kTableMap || kind == kColumnMap) {
            // The flag is used rather than `names.empty()` because a pool without names is still a
            // valid pool for maps without properties.
            if (!havePool)
                throw JetError(
                    QStringLiteral("%1: property values at offset %2 come before the name pool")
                        .arg(where)
                        .arg(at));
            PropertyMap map;
            map.column = kind == kColumnMap;
            // A chunk that is only a header still yields a map, with no name and no properties.
            if (p < end) {
                if (p + 4 > end)
                    throw JetError(QStringLiteral("%1: the map name at offset %2 is cut short")
                                       .arg(where)
                                       .arg(p));
                const quint32 nameLen = getU32(b, p);
                if (nameLen < 4 || nameLen > quint32(end - p))
                    throw JetError(QStringLiteral("%1: the map name at offset %2 claims %3 bytes")
                                       .arg(where)
                                       .arg(p)
                                       .arg(nameLen));
                const int nameEnd = p + int(nameLen);
                int q = p + 4;
                // Four bytes of length and two of count make 6 for an empty name; a column called
                // ID has 4 + 2 + 4 = 10.
                if (nameLen > 6)
                    map.name = readName(b, q, nameEnd, where);
                // Continuing from the declared end, not from `q`, skips spare bytes after the
                // name.
                p = nameEnd;
            }
            while (p < end) {
                if (p + 8 > end)
                    throw JetError(QStringLiteral("%1: the property at offset %2 is cut short")
                                       .arg(where)
                                       .arg(p));
                const int plen = getU16(b, p);
                const int nameIdx = getU16(b, p + 4);
                const int size = getU16(b, p + 6);
                // The 8 header bytes and the value must fit in the entry, so a Long Integer needs
                // at least 12. The lower bound of 8 also keeps the loop moving.
                if (plen < 8 || p + plen > end || 8 + size > plen)
                    throw JetError(QStringLiteral("%1: the property at offset %2 claims %3 bytes "
                                                  "(value %4)")
                                       .arg(where)
                                       .arg(p)
                                       .arg(plen)
                                       .arg(size));
                if (nameIdx >= int(names.size()))
                    throw JetError(
                        QStringLiteral("%1: the property at offset %2 names pool entry %3 of %4")
                            .arg(where)
                            .arg(p)
                            .arg(nameIdx)
                            .arg(names.size()));
                Property prop;
                prop.flag = uchar(b[p + 2]);
                prop.type = ColumnType(uchar(b[p + 3]));
                prop.name = names[size_t(nameIdx)];
                prop.value = readValue(prop.type, b.mid(p + 8, size));
                map.properties.push_back(std::move(prop));
                // The entry's own length decides the step, so bytes beyond the value are passed
                // over.
                p += plen;
            }
            out.maps.push_back(std::move(map));
        }
        // Other kinds hold nothing the engine uses; they are skipped.
        at = end;
    }
    return out;
}

QByteArray buildPropertyBlock(const PropertyBlock& block, const QString& where) {
    std::vector<QString> names;
    // The match is exact, unlike the lookups: names that differ only in case get separate pool
    // entries and keep their spelling.
    auto indexOf = [&](const QString& n) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == n)
                return int(i);
        names.push_back(n);
        return int(names.size() - 1);
    };
    auto name = [](const QString& n) {
        QByteArray b(2, '\0');
        putU16(b, 0, quint16(n.size() * 2));
        return b + encodeText(n, false);
    };
    auto chunk = [](quint16 kind, const QByteArray& body) {
        QByteArray b(6, '\0');
        putU32(b, 0, quint32(6 + body.size()));
        putU16(b, 4, kind);
        return b + body;
    };
    QByteArray maps;
    for (const auto& m : block.maps) {
        // Four bytes are held open for the length of the name part.
        QByteArray body(4, '\0');
        body += name(m.name);
        // This has to come before any property is appended, while `body` holds just the name part.
        putU32(body, 0, quint32(body.size()));
        for (const auto& p : m.properties) {
            const QByteArray v = writeValue(p, where);
            // Both the value size and the entry length are 16-bit fields. The largest value
            // allowed, 0xFFF0, gives an entry of 0xFFF8 bytes, which still fits.
            if (v.size() > 0xFFF0)
                throw JetError(
                    QStringLiteral("%1: property %2 is too long to store").arg(where, p.name));
            QByteArray e(8, '\0');
            putU16(e, 0, quint16(8 + v.size()));
            e[2] = char(p.flag);
            e[3] = char(quint8(p.type));
            putU16(e, 4, quint16(indexOf(p.name)));
            putU16(e, 6, quint16(v.size()));
            body += e + v;
        }
        maps += chunk(m.column ? kColumnMap : kTableMap, body);
    }
    QByteArray pool;
    for (const auto& n : names)
        pool += name(n);
    // The pool is complete only after the last map is encoded, yet it must come first, since
    // parsePropertyBlock refuses maps that precede it.
    return QByteArray("MR2\0", 4) + chunk(kNamePool, pool) + maps;
}

}  // namespace tellavo::jet
