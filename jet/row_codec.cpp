/*
 * Turns stored Jet rows into QVariant values and back, in two stages each way. Reading runs
 * through decodeRow, which cuts a row into one raw value per schema column, and then decodeValue,
 * which interprets one such value by column type and fetches long values from other pages when
 * needed. Writing runs the other way: encodeValue checks and encodes a single value, and encodeRow
 * lays the encoded values out as row bytes. Between the stages a Yes/No column lives entirely in
 * the null flag, with no bytes of its own. Malformed rows and unacceptable values end in a
 * JetError naming the place.
 */
#include "jet/row_codec.h"

#include "jet/bytes.h"
#include "jet/data_page.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace tellavo::jet {

// A type number read from a file may match no enumerator; it then falls past the switch and is
// shown as its number, so error messages still say something useful.
QString columnTypeName(ColumnType t) {
    switch (t) {
        case ColumnType::Boolean:
            return QStringLiteral("Yes/No");
        case ColumnType::Byte:
            return QStringLiteral("Byte");
        case ColumnType::Integer:
            return QStringLiteral("Integer");
        case ColumnType::LongInteger:
            return QStringLiteral("Long Integer");
        case ColumnType::Currency:
            return QStringLiteral("Currency");
        case ColumnType::Single:
            return QStringLiteral("Single");
        case ColumnType::Double:
            return QStringLiteral("Double");
        case ColumnType::DateTime:
            return QStringLiteral("Date/Time");
        case ColumnType::Binary:
            return QStringLiteral("Binary");
        case ColumnType::Text:
            return QStringLiteral("Text");
        case ColumnType::Ole:
            return QStringLiteral("OLE Object");
        case ColumnType::Memo:
            return QStringLiteral("Memo");
        case ColumnType::Guid:
            return QStringLiteral("Replication ID");
        case ColumnType::Numeric:
            return QStringLiteral("Decimal");
    }
    return QStringLiteral("type %1").arg(int(t));
}

namespace {

QString typeName(ColumnType t) {
    return columnTypeName(t);
}

// A Decimal's 16 value bytes hold a 128-bit integer as four 32-bit words,
// each little-endian, the most significant word first; the sign is the
// byte before them (0x80 negative). The column's scale places the point.
using Words = std::array<quint32, 4>;  // least significant first

// The decimal digits of `w`, most significant first ("0" for zero).
QString wordsToDigits(Words w) {
    // Long division of the whole 128-bit number by ten, once per digit, from the top word down.
    // The remainder is at most 9, so each partial quotient fits 32 bits. For 2^32 (words 0, 1, 0,
    // 0) the first pass carries remainder 1 into the lowest word, leaves 429496729 there and
    // yields the digit 6. Digits come out last first, hence the prepend.
    QString digits;
    for (;;) {
        quint64 rest = 0;
        bool zero = true;
        for (int i = 3; i >= 0; --i) {
            const quint64 cur = (rest << 32) | w[size_t(i)];
            w[size_t(i)] = quint32(cur / 10);
            rest = cur % 10;
            zero = zero && w[size_t(i)] == 0;
        }
        digits.prepend(QChar(u'0' + int(rest)));
        if (zero)
            return digits;
    }
}

// false when the number does not fit 128 bits.
bool digitsToWords(const QString& digits, Words& w) {
    // Multiplies the number so far by ten and adds the next digit, so "42" goes 4, then 4 * 10 +
    // 2. The carry between words is at most 9; one left after the top word means overflow, and `w`
    // is then only partly computed. The digits must be plain 0 to 9, since nothing here checks
    // them; an empty string gives zero.
    w = {0, 0, 0, 0};
    for (const QChar c : digits) {
        quint64 carry = quint64(c.unicode() - u'0');
        for (size_t i = 0; i < 4; ++i) {
            const quint64 cur = quint64(w[i]) * 10 + carry;
            w[i] = quint32(cur);
            carry = cur >> 32;
        }
        if (carry != 0)
            return false;
    }
    return true;
}

}  // namespace

// Needs at least 17 bytes in `b`; decodeValue checks that before calling. The words lie most
// significant first, so the least significant one is read from offset 13.
QString decimalText(const QByteArray& b, int scale) {
    Words w;
    for (size_t i = 0; i < 4; ++i)
        w[i] = getU32(b, 1 + 4 * (3 - int(i)));
    QString digits = wordsToDigits(w);
    // Pads with zeros until at least one digit stands before the point: digits "5" at scale 2
    // become "005" and then "0.05".
    if (scale > 0) {
        if (digits.size() <= scale)
            digits.prepend(QString(scale - digits.size() + 1, u'0'));
        digits.insert(digits.size() - scale, u'.');
    }
    // A zero with its sign bit set prints without a minus.
    const bool zero = std::all_of(w.begin(), w.end(), [](quint32 x) { return x == 0; });
    if ((uchar(b[0]) & 0x80) && !zero)
        digits.prepend(u'-');
    return digits;
}

// The value read is digits * 10^-scale, with the sign apart. "1.5e3" gives digits "15" and scale 1
// - 3 = -2, which is 1500, so a negative scale is normal and callers must handle it.
std::optional<DecimalForm> readDecimalForm(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral(R"(^\s*([+-]?)([0-9]*)(?:\.([0-9]*))?(?:[eE]([+-]?[0-9]{1,4}))?\s*$)"));
    const QRegularExpressionMatch m = form.match(text);
    // The pattern makes the digits on both sides of the point optional, so that "5." and ".5"
    // pass; a lone "." or an empty string matches as well and has to be refused here.
    if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty()))
        return std::nullopt;
    DecimalForm d;
    d.negative = m.captured(1) == QLatin1String("-");
    d.digits = m.captured(2) + m.captured(3);
    d.scale = int(m.captured(3).size()) - m.captured(4).toInt();
    // Leading zeros can go without touching the scale, which counts from the right. One digit
    // stays, so zero is "0" and not an empty string.
    while (d.digits.size() > 1 && d.digits.front() == u'0')
        d.digits.remove(0, 1);
    return d;
}

namespace {

// The pointer-and-size constructor copies the bytes, where plain assignment would share a buffer
// that may be only a view into a row.
QByteArray deepCopy(const QByteArray& b) {
    return QByteArray(b.constData(), b.size());
}

// Follows the 12-byte header a row keeps for a Memo or OLE value: length and kind in the first
// four bytes, a row pointer in the next four. The data sits inline after the header, in a single
// row elsewhere, or in a chain of rows.
QByteArray readLongValue(PageStore& store, const TableSchema& t, const ColumnSchema& c,
                         const QByteArray& raw) {
    const QString where = t.where(c);
    if (raw.size() < 12)
        throw JetError(QStringLiteral("%1: long value header of %2 bytes is too short")
                           .arg(where)
                           .arg(raw.size()));
    const quint32 lenFlags = getU32(raw, 0);
    // The top two bits give the kind and the other 30 the length: 0x80000005 is five bytes stored
    // inline. A 30-bit length fits an int, so the casts below cannot turn negative.
    const quint32 len = lenFlags & 0x3FFFFFFF;
    const quint32 kind = lenFlags & 0xC0000000;
    if (kind == 0x80000000) {
        if (int(len) > raw.size() - 12)
            throw JetError(QStringLiteral("%1: inline long value of %2 bytes runs past its row")
                               .arg(where)
                               .arg(len));
        return raw.mid(12, int(len));
    }
    // Checked before the first page is read, so a damaged length cannot set off a huge read.
    if (len > 256u * 1024 * 1024)
        throw JetError(QStringLiteral("%1: long value of %2 bytes is beyond what the engine reads")
                           .arg(where)
                           .arg(len));
    RowPointer ptr = pointerFromU32(getU32(raw, 4));
    if (kind == 0x40000000) {
        const QByteArray page = store.readPage(ptr.page);
        const QByteArray row = dataPageRow(page, ptr.row, nullptr,
                                           QStringLiteral("%1: page %2").arg(where).arg(ptr.page));
        // The row may be longer than the stated length, and the surplus is cut off; a shorter one
        // is an error rather than a silently truncated value.
        if (quint32(row.size()) < len)
            throw JetError(
                QStringLiteral("%1: long value row on page %2 is shorter than its length")
                    .arg(where)
                    .arg(ptr.page));
        return row.left(int(len));
    }
    if (kind != 0)
        throw JetError(QStringLiteral("%1: long value has unknown kind").arg(where));
    QByteArray out;
    // Holds each pointer already followed. The length alone would not end a looping chain, since
    // rows with nothing after their 4-byte pointer add no data.
    std::set<quint32> seen;
    while (quint32(out.size()) < len) {
        if (ptr.page == 0)
            throw JetError(QStringLiteral("%1: long value chain ends after %2 of %3 bytes")
                               .arg(where)
                               .arg(out.size())
                               .arg(len));
        if (!seen.insert(pointerToU32(ptr)).second)
            throw JetError(
                QStringLiteral("%1: long value chain loops at page %2").arg(where).arg(ptr.page));
        const QByteArray page = store.readPage(ptr.page);
        const QByteArray row = dataPageRow(page, ptr.row, nullptr,
                                           QStringLiteral("%1: page %2").arg(where).arg(ptr.page));
        if (row.size() < 4)
            throw JetError(QStringLiteral("%1: long value chain row on page %2 is too short")
                               .arg(where)
                               .arg(ptr.page));
        // Each chain row begins with the pointer to the next one, and its data follows. The
        // pointer moves on only after the checks above, whose messages name the page just read.
        ptr = pointerFromU32(getU32(row, 0));
        out.append(row.mid(4));
    }
    // The last row of a chain may bring more bytes than the length asks for.
    out.truncate(int(len));
    return out;
}

}  // namespace

// A row is a 2-byte column count, the fixed-size values, the variable values, a table of their
// offsets with its count, and the null mask at the very end; parsing therefore works backwards
// from the end. Results stand in schema order. With `shallow` the values point into `row`, which
// must then stay alive and unchanged for as long as they are used.
RawRow decodeRow(const TableSchema& t, const QByteArray& row, const QString& where, bool shallow) {
    RawRow out(t.columns.size());
    if (row.size() < 2)
        throw JetError(
            QStringLiteral("%1: row of %2 bytes is too short").arg(where).arg(row.size()));
    const int numCols = getU16(row, 0);
    const int maskLen = (numCols + 7) / 8;
    if (maskLen + 2 > row.size())
        throw JetError(QStringLiteral("%1: row of %2 bytes cannot hold its null mask")
                           .arg(where)
                           .arg(row.size()));
    const int maskAt = row.size() - maskLen;
    auto present = [&](int number) -> bool {
        // A row may state fewer columns than the schema has. Its mask has no bits for the rest, so
        // they count as absent instead of being read past the mask.
        if (number >= numCols)
            return false;
        return (uchar(row[maskAt + number / 8]) >> (number % 8)) & 1;
    };
    int varCount = 0;
    // With no variable columns the fixed values may reach right up to the mask; otherwise the
    // limit moves down to the start of the offset table.
    int varTableAt = maskAt;
    if (t.hasVarColumns) {
        if (maskAt - 2 < 2)
            throw JetError(QStringLiteral("%1: row too short for its variable columns").arg(where));
        varCount = getU16(row, maskAt - 2);
        // The table has one entry more than there are variable columns, the extra one being the
        // end of the last value. With the mask at 50 and two columns, the count is at 48, the
        // first column's offset at 46, the second's at 44 and the end at 42, where the table
        // starts.
        varTableAt = maskAt - 2 - 2 * (varCount + 1);
        if (varCount > 4096 || varTableAt < 2)
            throw JetError(QStringLiteral("%1: row's table of %2 variable columns does not fit")
                               .arg(where)
                               .arg(varCount));
    }
    for (size_t i = 0; i < t.columns.size(); ++i) {
        const ColumnSchema& c = t.columns[i];
        RawValue& v = out[i];
        const bool bit = present(c.number);
        // For a Yes/No column the mask bit is the value itself: set means true, clear means false.
        if (c.isBool()) {
            v.null = !bit;
            continue;
        }
        if (!bit)
            continue;
        if (c.fixed()) {
            const int at = 2 + c.fixedOffset;
            if (at + c.length > varTableAt)
                throw JetError(
                    QStringLiteral("%1: column %2 lies outside the row").arg(where, c.name));
            v.null = false;
            v.bytes = shallow ? QByteArray::fromRawData(row.constData() + at, c.length)
                              : row.mid(at, c.length);
        } else {
            // The mask can mark a column present while the row's table has no entry for it; such a
            // column is left without a value rather than read beyond the table.
            if (c.varIndex >= varCount)
                continue;
            const int s = getU16(row, maskAt - 4 - 2 * c.varIndex),
                      e = getU16(row, maskAt - 6 - 2 * c.varIndex);
            // Offsets count from the start of the row, so none may fall inside the 2-byte column
            // count. Equal start and end are valid and give an empty value that is not null.
            if (s < 2 || e < s || e > varTableAt)
                throw JetError(QStringLiteral("%1: column %2 has offsets %3..%4 outside the row")
                                   .arg(where, c.name)
                                   .arg(s)
                                   .arg(e));
            v.null = false;
            v.bytes =
                shallow ? QByteArray::fromRawData(row.constData() + s, e - s) : row.mid(s, e - s);
        }
    }
    return out;
}

// Builds the layout decodeRow reads. `raw` must hold one entry for each schema column, in the same
// order; its size is not checked here.
QByteArray encodeRow(const TableSchema& t, const RawRow& raw) {
    int numCols = t.maxCols;
    int fixedLen = 0;
    int varCount = 0;
    bool hasVar = false;
    for (const auto& c : t.columns) {
        numCols = std::max(numCols, c.number + 1);
        // The fixed area reaches to the furthest end of a fixed column, whatever order the schema
        // lists them in: offset 4 with length 8 makes it at least 12 bytes. Gaps and null columns
        // stay zero.
        if (c.fixed() && !c.isBool())
            fixedLen = std::max(fixedLen, c.fixedOffset + c.length);
        if (!c.fixed()) {
            hasVar = true;
            varCount = std::max(varCount, c.varIndex + 1);
        }
    }
    const int maskLen = (numCols + 7) / 8;
    QByteArray row(2 + fixedLen, '\0');
    putU16(row, 0, quint16(numCols));
    QByteArray mask(maskLen, '\0');
    // Indexed by variable index, since the values must be laid out in that order and not in schema
    // order. The pointers refer into `raw`.
    std::vector<const RawValue*> vars(varCount, nullptr);
    for (size_t i = 0; i < t.columns.size(); ++i) {
        const ColumnSchema& c = t.columns[i];
        const RawValue& v = raw[i];
        // Column number 10 is bit 2 of mask byte 1. A true Yes/No value has its null flag clear,
        // so this same line stores it.
        if (!v.null)
            mask[c.number / 8] = char(uchar(mask[c.number / 8]) | (1u << (c.number % 8)));
        if (c.isBool() || v.null)
            continue;
        // Padded or cut to exactly the column's length, so the replacement cannot change the row's
        // size and shift what follows.
        if (c.fixed())
            row.replace(2 + c.fixedOffset, c.length, v.bytes.leftJustified(c.length, '\0', true));
        else
            vars[c.varIndex] = &v;
    }
    if (hasVar) {
        std::vector<int> off(varCount + 1);
        for (int k = 0; k < varCount; ++k) {
            // A null or missing variable column still gets an offset, equal to the next one, so
            // its length is zero and the later columns keep their places.
            off[k] = row.size();
            if (vars[k])
                row.append(vars[k]->bytes);
        }
        off[varCount] = row.size();
        // For two variable columns the table is 8 bytes: the end offset at 0, the second column's
        // at 2, the first's at 4 and the count at 6.
        QByteArray table(2 * (varCount + 1) + 2, '\0');
        // Stored last to first, then the count.
        for (int k = 0; k <= varCount; ++k)
            putU16(table, 2 * (varCount - k), quint16(off[k]));
        putU16(table, 2 * (varCount + 1), quint16(varCount));
        row.append(table);
    }
    row.append(mask);
    return row;
}

// The whole part counts days from 30 December 1899, and the fraction is the time of day, counted
// forward even for negative numbers: -1.25 is 29 December 1899 at 06:00, not 18:00 on the 28th.
QDateTime dateFromJet(double d) {
    static const QDate epoch(1899, 12, 30);
    // Infinities, NaN and far-off numbers give an invalid QDateTime, and are caught before the
    // conversions to integers, which could not represent them.
    if (!std::isfinite(d) || std::fabs(d) > 3.0e6)
        return {};
    const double days = std::trunc(d);
    double frac = std::fabs(d - days);
    qint64 ms = qint64(std::llround(frac * 86400000.0));
    qint64 dayCount = qint64(days);
    if (ms >= 86400000) {
        ms -= 86400000;
        dayCount += d < 0 ? -1 : 1;
    }
    return QDateTime(epoch.addDays(dayCount), QTime::fromMSecsSinceStartOfDay(int(ms)), Qt::UTC);
}

// Before the epoch the time is subtracted, because dateFromJet takes the fraction by its size: 29
// December 1899 at 06:00 is -1 - 0.25 = -1.25. Date and time are used as `dt` holds them, with no
// change of time zone.
double dateToJet(const QDateTime& dt) {
    static const QDate epoch(1899, 12, 30);
    const qint64 days = epoch.daysTo(dt.date());
    const double frac = dt.time().msecsSinceStartOfDay() / 86400000.0;
    return days >= 0 ? double(days) + frac : double(days) - frac;
}

// Takes one raw value from decodeRow. NULL becomes an invalid QVariant, except that a Yes/No
// column yields true or false in every case. `store` is used only for Memo and OLE values.
QVariant decodeValue(PageStore& store, const TableSchema& t, const ColumnSchema& c,
                     const RawValue& raw) {
    if (c.isBool())
        return QVariant(!raw.null);
    if (raw.null)
        return QVariant();
    const QByteArray& b = raw.bytes;
    // A minimum only; surplus bytes are ignored. The fixed-size cases call it before they index
    // into the value.
    auto needLen = [&](int n) {
        if (b.size() < n)
            throw JetError(
                QStringLiteral("%1: value of %2 bytes is too short").arg(t.where(c)).arg(b.size()));
    };
    switch (c.type) {
        case ColumnType::Byte:
            needLen(1);
            return QVariant(int(uchar(b[0])));
        case ColumnType::Integer:
            needLen(2);
            return QVariant(int(qint16(getU16(b, 0))));
        case ColumnType::LongInteger:
            needLen(4);
            return QVariant(int(qint32(getU32(b, 0))));
        case ColumnType::Currency: {
            needLen(8);
            // Currency is a signed 64-bit count of ten-thousandths: 125000 is 12.5.
            const qint64 v = qint64(quint64(getU32(b, 0)) | (quint64(getU32(b, 4)) << 32));
            return QVariant(double(v) / 10000.0);
        }
        case ColumnType::Single: {
            needLen(4);
            const quint32 u = getU32(b, 0);
            float f;
            // The bits are gathered into an integer and then copied into the float, which converts
            // nothing and needs no alignment of the row bytes.
            std::memcpy(&f, &u, 4);
            return QVariant(double(f));
        }
        case ColumnType::Double:
        case ColumnType::DateTime: {
            needLen(8);
            const quint64 u = quint64(getU32(b, 0)) | (quint64(getU32(b, 4)) << 32);
            double d;
            std::memcpy(&d, &u, 8);
            if (c.type == ColumnType::Double)
                return QVariant(d);
            return QVariant(dateFromJet(d));
        }
        case ColumnType::Text:
            return QVariant(decodeText(b));
        case ColumnType::Memo:
            return QVariant(decodeText(readLongValue(store, t, c, b)));
        case ColumnType::Ole:
            return QVariant(deepCopy(readLongValue(store, t, c, b)));
        case ColumnType::Binary:
            return QVariant(QByteArray(b.constData(), b.size()));  // b may point into its row
        case ColumnType::Guid: {
            needLen(16);
            // The first three GUID fields are stored with their low byte first, while fromRfc4122
            // wants the high byte first, so they are reversed and the last eight bytes taken as
            // they are. Starting from a QByteArray makes each + append a byte; two plain chars
            // would be added as numbers.
            return QVariant(QUuid::fromRfc4122(QByteArray(1, b[3]) + b[2] + b[1] + b[0] + b[5] +
                                               b[4] + b[7] + b[6] + b.mid(8, 8))
                                .toString(QUuid::WithBraces)
                                .toUpper());
        }
        case ColumnType::Numeric:
            needLen(17);
            return QVariant(decimalText(b, c.misc >> 8).toDouble());
        case ColumnType::Boolean:
            break;
    }
    // Reached for a type number outside the enumeration: the caller gets a copy of the undecoded
    // bytes.
    return QVariant(QByteArray(b.constData(), b.size()));
}

// The counterpart of decodeValue, giving one entry for encodeRow. The type of the QVariant must
// suit the column: text is not parsed into a number or a date, except for Decimal and Replication
// ID columns.
RawValue encodeValue(const TableSchema& t, const ColumnSchema& c, const QVariant& v) {
    auto wrongKind = [&](const QString& why) {
        return JetError(QStringLiteral("%1: %2").arg(t.where(c), why));
    };
    const bool isNull = !v.isValid() || v.isNull();
    // The null flag carries the answer, so true becomes "not null" and both false and NULL become
    // "null". A NULL written to a Yes/No column therefore reads back as false.
    if (c.isBool()) {
        if (isNull)
            return {true, {}};
        if (v.typeId() == QMetaType::Bool)
            return {!v.toBool(), {}};
        if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong) {
            const qlonglong n = v.toLongLong();
            if (n == 0 || n == -1 || n == 1)
                return {n == 0, {}};
        }
        throw wrongKind(
            QStringLiteral("a Yes/No column takes true or false, not %1").arg(v.toString()));
    }
    if (isNull)
        return {true, {}};
    const int id = v.typeId();
    // Bool is listed here, yet each use below excludes it, so true is not stored as 1 in a number
    // column.
    const bool numeric = id == QMetaType::Int || id == QMetaType::LongLong ||
                         id == QMetaType::UInt || id == QMetaType::ULongLong ||
                         id == QMetaType::Double || id == QMetaType::Float ||
                         id == QMetaType::Short || id == QMetaType::UShort || id == QMetaType::Bool;
    auto integer = [&](qlonglong lo, qlonglong hi) -> qlonglong {
        if (!numeric || id == QMetaType::Bool)
            throw wrongKind(QStringLiteral("a %1 column takes a number, not %2")
                                .arg(typeName(c.type), v.toString()));
        // Tested before the conversion, which would lose the fraction without a word: 3.0 passes
        // and 3.5 is refused. NaN fails too, as it does not equal itself.
        if (id == QMetaType::Double || id == QMetaType::Float) {
            const double d = v.toDouble();
            if (d != std::trunc(d))
                throw wrongKind(QStringLiteral("a %1 column takes a whole number, not %2")
                                    .arg(typeName(c.type))
                                    .arg(d));
        }
        const qlonglong n = v.toLongLong();
        if (n < lo || n > hi)
            throw wrongKind(QStringLiteral("%1 lies outside the range of a %2 column")
                                .arg(n)
                                .arg(typeName(c.type)));
        return n;
    };
    RawValue out{false, {}};
    QByteArray& b = out.bytes;
    switch (c.type) {
        case ColumnType::Byte:
            b = QByteArray(1, char(integer(0, 255)));
            return out;
        case ColumnType::Integer: {
            b = QByteArray(2, '\0');
            putU16(b, 0, quint16(qint16(integer(-32768, 32767))));
            return out;
        }
        case ColumnType::LongInteger: {
            b = QByteArray(4, '\0');
            putU32(b, 0, quint32(qint32(integer(-2147483648LL, 2147483647LL))));
            return out;
        }
        case ColumnType::Currency:
        case ColumnType::Single:
        case ColumnType::Double: {
            if (!numeric || id == QMetaType::Bool)
                throw wrongKind(QStringLiteral("a %1 column takes a number, not %2")
                                    .arg(typeName(c.type), v.toString()));
            const double d = v.toDouble();
            if (!std::isfinite(d))
                throw wrongKind(QStringLiteral("%1 cannot be stored").arg(d));
            if (c.type == ColumnType::Single) {
                // Must come before the narrowing, since converting a double beyond float's range
                // is undefined.
                if (std::fabs(d) > double(std::numeric_limits<float>::max()))
                    throw wrongKind(
                        QStringLiteral("%1 lies outside the range of a Single column").arg(d));
                const float f = float(d);
                quint32 u;
                std::memcpy(&u, &f, 4);
                b = QByteArray(4, '\0');
                putU32(b, 0, u);
                return out;
            }
            quint64 u;
            if (c.type == ColumnType::Currency) {
                // Keeps the scaled amount within 64 bits: 9.2e14 * 10000 is 9.2e18, just under the
                // signed limit of about 9.22e18.
                if (std::fabs(d) > 9.2e14)
                    throw wrongKind(
                        QStringLiteral("%1 lies outside the range of a Currency column").arg(d));
                // Rounded to the nearest ten-thousandth, so 1.23456 is stored as 12346 and reads
                // back as 1.2346.
                u = quint64(qint64(std::llround(d * 10000.0)));
            } else {
                std::memcpy(&u, &d, 8);
            }
            b = QByteArray(8, '\0');
            putU32(b, 0, quint32(u));
            putU32(b, 4, quint32(u >> 32));
            return out;
        }
        case ColumnType::DateTime: {
            // Stays invalid unless the value is a date, so the check below also refuses every
            // other type, text included. A date without a time means midnight.
            QDateTime dt;
            if (id == QMetaType::QDateTime)
                dt = v.toDateTime();
            else if (id == QMetaType::QDate)
                dt = QDateTime(v.toDate(), QTime(0, 0), Qt::UTC);
            if (!dt.isValid())
                throw wrongKind(
                    QStringLiteral("a Date/Time column takes a date, not %1").arg(v.toString()));
            const double d = dateToJet(dt);
            quint64 u;
            std::memcpy(&u, &d, 8);
            b = QByteArray(8, '\0');
            putU32(b, 0, quint32(u));
            putU32(b, 4, quint32(u >> 32));
            return out;
        }
        case ColumnType::Text: {
            if (id != QMetaType::QString)
                throw wrongKind(QStringLiteral("a Text column takes text, not a value of type %1")
                                    .arg(QString::fromLatin1(v.typeName())));
            const QString s = v.toString();
            // The column's length is in bytes at two per character, so 100 allows 50 characters.
            // The limit applies to the characters, whether or not the text is then compressed.
            const int maxChars = c.length / 2;
            if (s.size() > maxChars)
                throw wrongKind(
                    QStringLiteral("text of %1 characters is longer than the column's %2")
                        .arg(s.size())
                        .arg(maxChars));
            b = encodeText(s, c.compressed());
            return out;
        }
        case ColumnType::Binary: {
            if (id != QMetaType::QByteArray)
                throw wrongKind(QStringLiteral("a Binary column takes bytes"));
            b = v.toByteArray();
            if (b.size() > c.length)
                throw wrongKind(QStringLiteral("%1 bytes are more than the column's %2")
                                    .arg(b.size())
                                    .arg(c.length));
            return out;
        }
        case ColumnType::Memo:
        case ColumnType::Ole: {
            QByteArray data;
            if (c.type == ColumnType::Memo) {
                if (id != QMetaType::QString)
                    throw wrongKind(QStringLiteral("a Memo column takes text"));
                data = encodeText(v.toString(), c.compressed() && v.toString().size() <= 1024);
            } else {
                if (id != QMetaType::QByteArray)
                    throw wrongKind(QStringLiteral("an OLE Object column takes bytes"));
                data = v.toByteArray();
            }
            // Kept inside the row only; longer values would need long-value pages.
            if (data.size() > 1024)
                throw wrongKind(
                    QStringLiteral("a long value of %1 bytes is more than the engine writes (1024)")
                        .arg(data.size()));
            // The header readLongValue expects: the length with the inline bit, then eight zero
            // bytes in place of a pointer. Five bytes of data give 0x80000005 and 17 bytes in all.
            b = QByteArray(12, '\0');
            putU32(b, 0, quint32(data.size()) | 0x80000000u);
            b.append(data);
            return out;
        }
        case ColumnType::Guid: {
            // Only the braced form, as Jet writes and reads it.
            const QString text = id == QMetaType::QUuid     ? v.toUuid().toString(QUuid::WithBraces)
                                 : id == QMetaType::QString ? v.toString().trimmed()
                                                            : QString();
            // fromString returns the null GUID on failure, but that is also a legitimate value;
            // comparing the text tells the two apart. Values of other types arrive as empty text
            // and fail the brace test.
            const QUuid uuid = QUuid::fromString(text);
            if (!text.startsWith(u'{') ||
                (uuid.isNull() && text.compare(QUuid().toString(QUuid::WithBraces)) != 0))
                throw wrongKind(QStringLiteral("a Replication ID column takes a GUID in braces, "
                                               "not %1")
                                    .arg(v.toString()));
            const QByteArray r = uuid.toRfc4122();  // the first three fields big-endian
            b = QByteArray(16, '\0');
            // Reverses the first three fields into the stored order, undoing what decodeValue does
            // when reading.
            const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
            for (int i = 0; i < 16; ++i)
                b[i] = r[order[i]];
            return out;
        }
        case ColumnType::Numeric: {
            // One number holds both: 0x0412 means precision 18 (the low byte) and scale 4.
            const int precision = c.misc & 0xFF, scale = c.misc >> 8;
            std::optional<DecimalForm> form;
            if (id == QMetaType::QString)
                form = readDecimalForm(v.toString());
            else if (numeric && id != QMetaType::Bool)
                form = readDecimalForm(id == QMetaType::Double || id == QMetaType::Float
                                           ? QString::number(v.toDouble(), 'g', 15)
                                           : QString::number(v.toLongLong()));
            if (!form)
                throw wrongKind(
                    QStringLiteral("a Decimal column takes a number, not %1").arg(v.toString()));
            QString digits = form->digits;
            // Brings the digits to the column's scale by adding zeros: 12.5 at scale 4 goes from
            // "125" to "125000". The limit of 40 stops an exponent such as 1e4000 from building a
            // very long string; a nonzero number needing more zeros would not fit 128 bits anyway.
            if (form->scale < scale) {
                if (scale - form->scale > 40)
                    throw wrongKind(QStringLiteral("%1 has more digits than the column's "
                                                   "precision of %2")
                                        .arg(v.toString())
                                        .arg(precision));
                digits += QString(scale - form->scale, u'0');
            } else if (form->scale > scale) {
                // Digits past the column's scale are rounded, half away from zero.
                const int drop = form->scale - scale;
                // The first dropped digit decides. If more digits are dropped than exist, the
                // value is under half a unit and becomes zero: 0.004 at scale 1. If just as many
                // are dropped, it can still round up: 0.06 at scale 1 leaves "0" and then becomes
                // 0.1.
                const bool up = drop <= digits.size() && digits[digits.size() - drop] >= u'5';
                digits.chop(std::min<qsizetype>(drop, digits.size()));
                if (digits.isEmpty())
                    digits = QStringLiteral("0");
                if (up) {
                    // Carries through trailing nines: 1.995 at scale 2 goes from "199" to "200".
                    // When all digits are nines a new leading 1 is needed, as in 9.996, where
                    // "999" becomes "1000".
                    int i = int(digits.size()) - 1;
                    while (i >= 0 && digits[i] == u'9')
                        digits[i--] = u'0';
                    if (i < 0)
                        digits.prepend(u'1');
                    else
                        digits[i] = QChar(digits[i].unicode() + 1);
                }
            }
            // Padding a zero gives "000"; cutting it back to "0" lets the precision and sign tests
            // recognise it.
            while (digits.size() > 1 && digits.front() == u'0')
                digits.remove(0, 1);
            Words w;
            // Precision counts all digits at the column's scale, fraction included: with precision
            // 5 and scale 2, 1234.5 becomes "123450", six digits, and is refused. The second test
            // also fills `w`, which is used only if both pass.
            if ((digits != QLatin1String("0") && digits.size() > precision) ||
                !digitsToWords(digits, w))
                throw wrongKind(
                    QStringLiteral("%1 has more digits than the column's precision of %2")
                        .arg(v.toString())
                        .arg(precision));
            b = QByteArray(17, '\0');
            // The sign is dropped when rounding has left zero, as with -0.001 at scale 2.
            b[0] = char(form->negative && digits != QLatin1String("0") ? 0x80 : 0x00);
            for (size_t i = 0; i < 4; ++i)
                putU32(b, 1 + 4 * (3 - int(i)), w[i]);
            return out;
        }
        case ColumnType::Boolean:
            break;
    }
    // Yes/No columns have returned or thrown long before this, so only a type number outside the
    // enumeration gets here. Unlike decodeValue, which hands back raw bytes, writing refuses it.
    throw wrongKind(QStringLiteral("the engine does not write %1 columns").arg(typeName(c.type)));
}

}  // namespace tellavo::jet
