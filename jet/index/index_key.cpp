// Entry keys: each column of the index contributes a flag byte and its key
// form, in the order of the index's columns. Multi-byte numbers are written
// big-endian so that byte order is value order.
#include "jet/index/index_key.h"
#include "jet/index/index.h"

#include <QDateTime>

#include <cmath>
#include <cstring>

namespace tellavo::jet {
namespace {

constexpr quint8 kAscStart = 0x7F;
constexpr quint8 kAscNull = 0x00;
constexpr quint8 kDescStart = 0x80;
constexpr quint8 kDescNull = 0xFF;
constexpr quint8 kTextFinal = 0x00;

QString columnLabel(const IndexColumnSchema& column) {
    return QStringLiteral("index column %1").arg(column.columnNumber);
}

[[noreturn]] void wrongKind(const IndexColumnSchema& column, const QVariant& value,
                            const char* expected) {
    throw JetError(QStringLiteral("Cannot key %1: a value of type %2 where %3 is expected")
                       .arg(columnLabel(column), QString::fromLatin1(value.typeName()),
                            QString::fromLatin1(expected)));
}

bool isNumeric(const QVariant& v) {
    switch (v.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Double:
        case QMetaType::Float:
            return true;
        default:
            return false;
    }
}

qint64 integerValue(const IndexColumnSchema& column, const QVariant& value, qint64 lo, qint64 hi,
                    const char* expected) {
    if (!isNumeric(value))
        wrongKind(column, value, expected);
    bool ok = false;
    qint64 n = 0;
    if (value.metaType().id() == QMetaType::Double || value.metaType().id() == QMetaType::Float) {
        const double d = value.toDouble();
        if (!std::isfinite(d) || d != std::floor(d))
            wrongKind(column, value, expected);
        if (d < double(lo) || d > double(hi))
            ok = false;
        else {
            n = qint64(d);
            ok = true;
        }
    } else {
        n = value.toLongLong(&ok);
        if (value.metaType().id() == QMetaType::ULongLong && value.toULongLong() > quint64(hi))
            ok = false;
    }
    if (!ok || n < lo || n > hi)
        throw JetError(
            QStringLiteral("Cannot key %1: %2 is out of range for %3")
                .arg(columnLabel(column), value.toString(), QString::fromLatin1(expected)));
    return n;
}

void appendBigEndian(QByteArray& out, quint64 bits, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((bits >> (8 * i)) & 0xFF));
}

void invert(QByteArray& out, qsizetype from) {
    for (qsizetype i = from; i < out.size(); ++i)
        out[i] = char(~quint8(out[i]));
}

// Two's complement integer: sign bit flipped, so negatives sort first.
void appendInteger(QByteArray& out, qint64 n, int bytes, bool ascending) {
    const qsizetype start = out.size();
    const quint64 signBit = quint64(1) << (8 * bytes - 1);
    appendBigEndian(out, quint64(n) ^ signBit, bytes);
    if (!ascending)
        invert(out, start);
}

// IEEE floating point: positives get the sign bit flipped, negatives are
// inverted whole, so the bytes order as the values do.
void appendFloating(QByteArray& out, quint64 bits, int bytes, bool ascending) {
    const qsizetype start = out.size();
    const quint64 signBit = quint64(1) << (8 * bytes - 1);
    const bool negative = (bits & signBit) != 0;
    if (!negative)
        bits ^= signBit;
    appendBigEndian(out, bits, bytes);
    if (negative == ascending)
        invert(out, start);
}

quint64 doubleBits(double d) {
    quint64 bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// Days since 1899-12-30 with the time as fraction; before that day the
// fraction counts away from zero, as Jet stores dates.
double oleDate(const QDateTime& dt) {
    static const QDate epoch(1899, 12, 30);
    const qint64 days = epoch.daysTo(dt.date());
    const double fraction = dt.time().msecsSinceStartOfDay() / 86400000.0;
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

double numericValue(const IndexColumnSchema& column, const QVariant& value, const char* expected) {
    if (!isNumeric(value))
        wrongKind(column, value, expected);
    const double d = value.toDouble();
    if (!std::isfinite(d))
        throw JetError(QStringLiteral("Cannot key %1: %2 is not a finite number")
                           .arg(columnLabel(column), value.toString()));
    return d;
}

}  // namespace

bool indexColumnTypeSupported(ColumnType type) {
    switch (type) {
        case ColumnType::Boolean:
        case ColumnType::Byte:
        case ColumnType::Integer:
        case ColumnType::LongInteger:
        case ColumnType::Currency:
        case ColumnType::Single:
        case ColumnType::Double:
        case ColumnType::DateTime:
        case ColumnType::Text:
        case ColumnType::Memo:
            return true;
        default:
            return false;
    }
}

bool indexHoldsRow(const RealIndexSchema& desc, const std::vector<QVariant>& values) {
    if (!desc.ignoreNulls())
        return true;
    for (size_t i = 0; i < desc.columns.size() && i < values.size(); ++i) {
        if (desc.columns[i].type == ColumnType::Boolean || !values[i].isNull())
            return true;
    }
    return false;
}

QByteArray encodeIndexKey(const RealIndexSchema& desc, const std::vector<QVariant>& values) {
    if (values.size() != desc.columns.size())
        throw JetError(QStringLiteral("Cannot key index %1: %2 values for %3 columns")
                           .arg(desc.number)
                           .arg(values.size())
                           .arg(desc.columns.size()));
    QByteArray out;
    out.reserve(64);
    for (size_t i = 0; i < values.size(); ++i) {
        const IndexColumnSchema& column = desc.columns[i];
        const QVariant& value = values[i];
        const bool asc = column.ascending;
        if (!indexColumnTypeSupported(column.type))
            throw JetError(QStringLiteral("Cannot key %1: column type 0x%2 is not indexed by "
                                          "this engine")
                               .arg(columnLabel(column))
                               .arg(quint8(column.type), 2, 16, QLatin1Char('0')));
        if (column.type == ColumnType::Boolean) {
            // Yes/No is never NULL in a key: NULL counts as No.
            bool yes = false;
            if (!value.isNull()) {
                if (value.metaType().id() == QMetaType::Bool)
                    yes = value.toBool();
                else if (isNumeric(value))
                    yes = value.toDouble() != 0;
                else
                    wrongKind(column, value, "Yes/No");
            }
            out.append(char(asc ? kAscStart : kDescStart));
            out.append(char(yes == asc ? 0x00 : 0xFF));
            continue;
        }
        if (value.isNull()) {
            out.append(char(asc ? kAscNull : kDescNull));
            continue;
        }
        out.append(char(asc ? kAscStart : kDescStart));
        switch (column.type) {
            case ColumnType::Byte: {
                const qsizetype start = out.size();
                out.append(char(integerValue(column, value, 0, 255, "Byte")));
                if (!asc)
                    invert(out, start);
                break;
            }
            case ColumnType::Integer:
                appendInteger(out, integerValue(column, value, -32768, 32767, "Integer"), 2, asc);
                break;
            case ColumnType::LongInteger:
                appendInteger(
                    out, integerValue(column, value, -2147483648LL, 2147483647LL, "Long Integer"),
                    4, asc);
                break;
            case ColumnType::Currency: {
                const double d = numericValue(column, value, "Currency");
                const double scaled = std::round(d * 10000.0);
                if (std::fabs(scaled) >= 9.2e18)
                    throw JetError(QStringLiteral("Cannot key %1: %2 is out of range for Currency")
                                       .arg(columnLabel(column), value.toString()));
                appendInteger(out, qint64(scaled), 8, asc);
                break;
            }
            case ColumnType::Single: {
                const float f = float(numericValue(column, value, "Single"));
                quint32 bits = 0;
                std::memcpy(&bits, &f, sizeof bits);
                appendFloating(out, bits, 4, asc);
                break;
            }
            case ColumnType::Double:
                appendFloating(out, doubleBits(numericValue(column, value, "Double")), 8, asc);
                break;
            case ColumnType::DateTime: {
                double d = 0;
                if (value.metaType().id() == QMetaType::QDateTime) {
                    const QDateTime dt = value.toDateTime();
                    if (!dt.isValid())
                        wrongKind(column, value, "Date/Time");
                    d = oleDate(dt);
                } else if (value.metaType().id() == QMetaType::QDate) {
                    d = oleDate(QDateTime(value.toDate(), QTime(0, 0)));
                } else {
                    wrongKind(column, value, "Date/Time");
                }
                appendFloating(out, doubleBits(d), 8, asc);
                break;
            }
            case ColumnType::Text:
            case ColumnType::Memo:
                if (value.metaType().id() != QMetaType::QString)
                    wrongKind(column, value, "Text");
                appendTextKey(out, value.toString(), asc, column.columnNumber);
                break;
            default:
                break;
        }
    }
    if (out.size() > kMaxIndexKeyBytes)
        throw JetError(QStringLiteral("Cannot key index %1: the key is %2 bytes, more than the "
                                      "%3 an index page entry may hold")
                           .arg(desc.number)
                           .arg(out.size())
                           .arg(kMaxIndexKeyBytes));
    out.squeeze();  // a key is kept, often with many others
    return out;
}

bool indexKeyIsNull(const RealIndexSchema& desc, const QByteArray& key) {
    qsizetype pos = 0;
    bool allNull = true;
    for (const IndexColumnSchema& column : desc.columns) {
        if (pos >= key.size())
            return false;
        const quint8 flag = quint8(key[pos++]);
        if (column.type == ColumnType::Boolean) {
            ++pos;
            allNull = false;
            continue;
        }
        if (flag == kAscNull || flag == kDescNull)
            continue;
        allNull = false;
        switch (column.type) {
            case ColumnType::Byte:
                pos += 1;
                break;
            case ColumnType::Integer:
                pos += 2;
                break;
            case ColumnType::LongInteger:
            case ColumnType::Single:
                pos += 4;
                break;
            case ColumnType::Currency:
            case ColumnType::Double:
            case ColumnType::DateTime:
                pos += 8;
                break;
            default: {
                // No byte of a text's codes is 0x00, so ascending text ends
                // at its first 0x00. Descending text is inverted up to an
                // inverted 0x00 (0xFF, which no inverted code is) and a 0x00
                // follows.
                const quint8 end = column.ascending ? kTextFinal : quint8(~kTextFinal);
                while (pos < key.size() && quint8(key[pos]) != end)
                    ++pos;
                pos += column.ascending ? 1 : 2;
                break;
            }
        }
    }
    return allNull;
}

}  // namespace tellavo::jet
