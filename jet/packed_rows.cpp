/*
 * Encodes each row as a run of tagged values with no column offsets, and decodes a value by
 * walking that run from the row's start. Adding a row goes through putValue for each column into a
 * temporary block, which is then copied into space handed out by room. Reading goes the other way:
 * skipValue passes the columns before the wanted one, then readValue rebuilds it. putValue,
 * skipValue and readValue must agree byte for byte on every tag's layout, because a wrong step
 * makes all later columns of the row unreadable. The readers do no bounds checks and rely on
 * blocks written here.
 */
#include "jet/packed_rows.h"

#include <QByteArray>
#include <QDataStream>
#include <QDate>
#include <QDateTime>
#include <QIODevice>
#include <QTime>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tellavo::jet {

namespace {

// A value's first byte.
enum Tag : quint8 {
    kInvalid,
    kFalse,
    kTrue,
    kInt,        // zigzag varint
    kLongLong,   // zigzag varint
    kUInt,       // varint
    kULongLong,  // varint
    kDouble,     // 8 bytes
    kFloat,      // 4 bytes
    // The null tags carry no bytes. They are needed because a zero length under kLatin1 or kBytes
    // already means an empty value that is not null.
    kNullText,
    kLatin1,  // varint length, one byte a character
    kUtf16,   // varint length in code units, two bytes each
    kNullBytes,
    kBytes,  // varint length, bytes
    kNullDateTime,
    kDateTime,  // zigzag varint Julian day, varint ms of the day, time zone byte (+ zigzag offset)
    kNullDate,
    kDate,  // zigzag varint Julian day
    kNullTime,
    kTime,      // varint ms of the day
    kStreamed,  // varint length, the QVariant as QDataStream writes it
};

// The usual chunk size in bytes; room goes above it only for a block that would not fit.
constexpr size_t kChunk = 256 * 1024;

// Writes seven bits a byte, lowest first, with the high bit set on every byte but the last. 300
// becomes 0xAC 0x02, and zero still takes one byte.
void putVarint(QByteArray& out, quint64 v) {
    while (v >= 0x80) {
        out.append(char(quint8(v) | 0x80));
        v >>= 7;
    }
    out.append(char(v));
}

// Folds the sign into the lowest bit so that small negative numbers stay short as varints: 0, -1,
// 1, -2 become 0, 1, 2, 3. The right shift of v yields all ones for a negative number and zero
// otherwise.
quint64 zigzag(qint64 v) {
    return (quint64(v) << 1) ^ quint64(v >> 63);
}

// Undoes zigzag: for 3, the half is 1 and the low bit gives a mask of all ones, so the result is
// -2.
qint64 unzigzag(quint64 v) {
    return qint64(v >> 1) ^ -qint64(v & 1);
}

// Leaves p just past the varint, which is how the callers find the bytes that follow. The loop
// ends only at a byte without the high bit, so p must stand at the start of a varint.
quint64 getVarint(const char*& p) {
    quint64 v = 0;
    for (int shift = 0;; shift += 7) {
        const quint8 b = quint8(*p++);
        v |= quint64(b & 0x7F) << shift;
        if (!(b & 0x80))
            return v;
    }
}

// Copies the bytes in the machine's own order, so a block is meant for this process's memory and
// not for storage elsewhere.
template <typename T>
void putRaw(QByteArray& out, T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.append(b, sizeof(T));
}

// Values follow one another without padding, so p may be unaligned for T; memcpy reads it where a
// pointer cast could not.
template <typename T>
T getRaw(const char*& p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    p += sizeof(T);
    return v;
}

void putText(QByteArray& out, const QString& s) {
    if (s.isNull()) {
        out.append(char(kNullText));
        return;
    }
    // An empty text passes this test too, so it is stored as kLatin1 with length zero and kUtf16
    // never has a zero length.
    const bool narrow =
        std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x100; });
    out.append(char(narrow ? kLatin1 : kUtf16));
    putVarint(out, quint64(s.size()));
    if (narrow) {
        for (QChar c : s)
            out.append(char(c.unicode()));
    } else {
        out.append(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
    }
}

// The fallback for types without a tag of their own. The stream holds the variant's type as well
// as its value, and the length in front lets skipValue pass it without decoding.
void putStreamed(QByteArray& out, const QVariant& v) {
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << v;
    out.append(char(kStreamed));
    putVarint(out, quint64(bytes.size()));
    out.append(bytes);
}

void putValue(QByteArray& out, const QVariant& v) {
    if (!v.isValid()) {
        out.append(char(kInvalid));
        return;
    }
    // Each integer width has its own tag although the varints look alike, since the tag is all
    // that tells readValue which type to return.
    switch (v.typeId()) {
        case QMetaType::Bool:
            out.append(char(v.toBool() ? kTrue : kFalse));
            return;
        case QMetaType::Int:
            out.append(char(kInt));
            putVarint(out, zigzag(v.toInt()));
            return;
        case QMetaType::LongLong:
            out.append(char(kLongLong));
            putVarint(out, zigzag(v.toLongLong()));
            return;
        case QMetaType::UInt:
            out.append(char(kUInt));
            putVarint(out, v.toUInt());
            return;
        case QMetaType::ULongLong:
            out.append(char(kULongLong));
            putVarint(out, v.toULongLong());
            return;
        case QMetaType::Double:
            out.append(char(kDouble));
            putRaw(out, v.toDouble());
            return;
        case QMetaType::Float:
            out.append(char(kFloat));
            putRaw(out, v.toFloat());
            return;
        case QMetaType::QString:
            putText(out, *static_cast<const QString*>(v.constData()));
            return;
        case QMetaType::QByteArray: {
            const auto& b = *static_cast<const QByteArray*>(v.constData());
            if (b.isNull()) {
                out.append(char(kNullBytes));
                return;
            }
            out.append(char(kBytes));
            putVarint(out, quint64(b.size()));
            out.append(b);
            return;
        }
        case QMetaType::QDateTime: {
            const auto& d = *static_cast<const QDateTime*>(v.constData());
            if (d.isNull()) {
                out.append(char(kNullDateTime));
                return;
            }
            const Qt::TimeSpec zone = d.timeSpec();
            // Leaving the switch here sends the value to putStreamed: the compact form has room
            // for a fixed offset but not for a named time zone, nor for an invalid date and time.
            if (!d.isValid() ||
                (zone != Qt::LocalTime && zone != Qt::UTC && zone != Qt::OffsetFromUTC))
                break;
            out.append(char(kDateTime));
            putVarint(out, zigzag(d.date().toJulianDay()));
            putVarint(out, quint64(d.time().msecsSinceStartOfDay()));
            out.append(char(zone));
            if (zone == Qt::OffsetFromUTC)
                putVarint(out, zigzag(d.offsetFromUtc()));
            return;
        }
        case QMetaType::QDate: {
            const auto& d = *static_cast<const QDate*>(v.constData());
            if (d.isNull()) {
                out.append(char(kNullDate));
                return;
            }
            out.append(char(kDate));
            putVarint(out, zigzag(d.toJulianDay()));
            return;
        }
        case QMetaType::QTime: {
            const auto& t = *static_cast<const QTime*>(v.constData());
            if (t.isNull()) {
                out.append(char(kNullTime));
                return;
            }
            if (!t.isValid())
                break;
            out.append(char(kTime));
            putVarint(out, quint64(t.msecsSinceStartOfDay()));
            return;
        }
        default:
            break;
    }
    putStreamed(out, v);
}

// Steps over one value.
void skipValue(const char*& p) {
    switch (quint8(*p++)) {
        case kInt:
        case kLongLong:
        case kUInt:
        case kULongLong:
        case kDate:
        case kTime:
            (void)getVarint(p);
            return;
        case kDouble:
            p += 8;
            return;
        case kFloat:
            p += 4;
            return;
        case kLatin1:
        case kBytes:
        case kStreamed: {
            const quint64 n = getVarint(p);
            p += n;
            return;
        }
        case kUtf16: {
            const quint64 n = getVarint(p);
            p += 2 * n;
            return;
        }
        case kDateTime: {
            (void)getVarint(p);
            (void)getVarint(p);
            // The offset is present only for this zone kind, just as putValue writes it.
            if (quint8(*p++) == Qt::OffsetFromUTC)
                (void)getVarint(p);
            return;
        }
        // A new tag that carries bytes needs a case above; here it would be passed as a single
        // byte.
        default:  // the tag alone
            return;
    }
}

// Takes the pointer by value, so the caller's position does not move.
QVariant readValue(const char* p) {
    switch (quint8(*p++)) {
        case kInvalid:
            return {};
        case kFalse:
            return QVariant(false);
        case kTrue:
            return QVariant(true);
        case kInt:
            return QVariant(int(unzigzag(getVarint(p))));
        case kLongLong:
            return QVariant(qlonglong(unzigzag(getVarint(p))));
        case kUInt:
            return QVariant(uint(getVarint(p)));
        case kULongLong:
            return QVariant(qulonglong(getVarint(p)));
        case kDouble:
            return QVariant(getRaw<double>(p));
        case kFloat:
            return QVariant(getRaw<float>(p));
        case kNullText:
            return QVariant(QString());
        case kLatin1: {
            const qsizetype n = qsizetype(getVarint(p));
            return QVariant(n == 0 ? QString(QLatin1String("")) : QString::fromLatin1(p, n));
        }
        case kUtf16: {
            const qsizetype n = qsizetype(getVarint(p));
            QString s(n, Qt::Uninitialized);
            std::memcpy(s.data(), p, size_t(n) * 2);
            return QVariant(s);
        }
        case kNullBytes:
            return QVariant(QByteArray());
        case kBytes: {
            const qsizetype n = qsizetype(getVarint(p));
            return QVariant(n == 0 ? QByteArray("") : QByteArray(p, n));
        }
        case kNullDateTime:
            return QVariant(QDateTime());
        case kDateTime: {
            const QDate date = QDate::fromJulianDay(unzigzag(getVarint(p)));
            const QTime time = QTime::fromMSecsSinceStartOfDay(int(getVarint(p)));
            const auto zone = Qt::TimeSpec(quint8(*p++));
            const int offset = zone == Qt::OffsetFromUTC ? int(unzigzag(getVarint(p))) : 0;
            return QVariant(QDateTime(date, time, zone, offset));
        }
        case kNullDate:
            return QVariant(QDate());
        case kDate:
            return QVariant(QDate::fromJulianDay(unzigzag(getVarint(p))));
        case kNullTime:
            return QVariant(QTime());
        case kTime:
            return QVariant(QTime::fromMSecsSinceStartOfDay(int(getVarint(p))));
        case kStreamed: {
            const qsizetype n = qsizetype(getVarint(p));
            // Wraps the block's bytes without copying them; the wrapper is used only while this
            // case runs.
            QByteArray bytes = QByteArray::fromRawData(p, n);
            QDataStream stream(bytes);
            QVariant v;
            stream >> v;
            return v;
        }
        default:
            throw std::logic_error("a packed row holds a value of no known form");
    }
}

}  // namespace

// Reads walk as many values as the count says, so changing it with rows present would run past the
// end of their blocks or cut them short.
void PackedRows::setColumnCount(size_t columns) {
    if (!rows_.empty())
        throw std::logic_error("the column count of packed rows is set before the first row");
    columns_ = columns;
}

// Hands out the next bytes of the last chunk. When the rest is too small, it stays unused and a
// new chunk begins: with 262,100 of 262,144 bytes used, a 60-byte block starts a new one. Growing
// chunks_ moves only the owning pointers, so addresses already in rows_ stay valid.
char* PackedRows::room(size_t bytes) {
    if (chunks_.empty() || chunkSize_ - chunkUsed_ < bytes) {
        // A row larger than a chunk gets one of its own.
        chunkSize_ = std::max(kChunk, bytes);
        chunks_.push_back(std::make_unique<char[]>(chunkSize_));
        chunkBytes_ += chunkSize_;
        chunkUsed_ = 0;
    }
    char* at = chunks_.back().get() + chunkUsed_;
    chunkUsed_ += bytes;
    return at;
}

// Encodes into a temporary block first because the size is known only afterwards, and room needs
// it to keep the row in one piece.
void PackedRows::append(const std::vector<QVariant>& values) {
    QByteArray block;
    block.reserve(qsizetype(columns_) * 8);
    for (size_t c = 0; c < columns_; ++c)
        putValue(block, c < values.size() ? values[c] : QVariant());
    char* at = room(size_t(block.size()));
    std::memcpy(at, block.constData(), size_t(block.size()));
    rows_.push_back(at);
}

// The cost grows with the column's position, as every earlier value is stepped over; row is
// cheaper for reading a whole row.
QVariant PackedRows::value(size_t row, size_t column) const {
    const char* p = rows_[row];
    for (size_t c = 0; c < column; ++c)
        skipValue(p);
    return readValue(p);
}

std::vector<QVariant> PackedRows::row(size_t row) const {
    std::vector<QVariant> out;
    out.reserve(columns_);
    const char* p = rows_[row];
    for (size_t c = 0; c < columns_; ++c) {
        out.push_back(readValue(p));
        // readValue moved only its own copy of the pointer, so the same value is now stepped over
        // to reach the next.
        skipValue(p);
    }
    return out;
}

// Counts whole chunks and reserved capacity, not just the bytes in use: a single short row already
// counts a full chunk of 262,144 bytes.
size_t PackedRows::heldBytes() const {
    return chunkBytes_ + rows_.capacity() * sizeof(const char*) +
           chunks_.capacity() * sizeof(chunks_[0]);
}

}  // namespace tellavo::jet
