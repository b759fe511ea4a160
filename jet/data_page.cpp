/*
 * Reads, measures and lays out data pages, with no state kept between calls. A row's length is not
 * stored: it ends where the row before it starts, and row 0 ends at the page's end. To add a row,
 * a caller takes the rows with dataPageRows, places the new one with addDataPageRow and has
 * buildDataPage write the page afresh. Row pointers name a row by its number, so slots are reused
 * but not removed or reordered.
 */
#include "jet/data_page.h"

#include "jet/bytes.h"

namespace tellavo::jet {

std::vector<RowSlot> dataPageRows(const QByteArray& page, const QString& where, bool shallow) {
    if (page.size() != kPageSize || uchar(page[0]) != 0x01)
        throw JetError(QStringLiteral("%1: not a data page").arg(where));
    const int n = getU16(page, 12);
    // Checked before any slot is read, as a wrong count would lead past the end of the page.
    if (kDataPageHeader + 2 * n > kPageSize)
        throw JetError(QStringLiteral("%1: row count %2 does not fit the page").arg(where).arg(n));
    std::vector<RowSlot> rows;
    rows.reserve(n);
    int end = kPageSize;
    for (int i = 0; i < n; ++i) {
        const quint16 raw = getU16(page, kDataPageHeader + 2 * i);
        const int start = raw & kRowOffsetMask;
        // Starts may only fall from row to row and must stay clear of the slots. A start equal to
        // `end` is a row without bytes, as deleted ones are. With starts 4000 and 3900, row 0 has
        // 96 bytes and row 1 has 100.
        if (start < kDataPageHeader + 2 * n || start > end)
            throw JetError(QStringLiteral("%1: row %2 has offset %3 outside its place on the page")
                               .arg(where)
                               .arg(i)
                               .arg(start));
        rows.push_back({quint16(raw & ~kRowOffsetMask),
                        shallow ? QByteArray::fromRawData(page.constData() + start, end - start)
                                : page.mid(start, end - start)});
        end = start;
    }
    return rows;
}

// Reads just the row's own slot and the one before it, so faults in other slots go unnoticed here.
QByteArray dataPageRow(const QByteArray& page, int row, quint16* flags, const QString& where,
                       bool shallow) {
    if (page.size() != kPageSize || uchar(page[0]) != 0x01)
        throw JetError(QStringLiteral("%1: not a data page").arg(where));
    const int n = getU16(page, 12);
    if (row < 0 || row >= n || kDataPageHeader + 2 * n > kPageSize)
        throw JetError(
            QStringLiteral("%1: no row %2 (the page has %3)").arg(where).arg(row).arg(n));
    const quint16 raw = getU16(page, kDataPageHeader + 2 * row);
    const int start = raw & kRowOffsetMask;
    const int end =
        row == 0 ? kPageSize : (getU16(page, kDataPageHeader + 2 * (row - 1)) & kRowOffsetMask);
    // The end comes from a slot that was not checked itself, and 13 bits reach up to 8191, hence
    // the extra test against the page size.
    if (start < kDataPageHeader + 2 * n || start > end || end > kPageSize)
        throw JetError(QStringLiteral("%1: row %2 has offset %3 outside its place on the page")
                           .arg(where)
                           .arg(row)
                           .arg(start));
    if (flags)
        *flags = quint16(raw & ~kRowOffsetMask);
    return shallow ? QByteArray::fromRawData(page.constData() + start, end - start)
                   : page.mid(start, end - start);
}

// The gap between the slots and the lowest row; bytes still held by deleted rows do not count. Two
// rows, the lowest at 3900, give 3900 - 18 = 3882. The page is not checked.
int dataPageFreeSpace(const QByteArray& page) {
    const int n = getU16(page, 12);
    int low = kPageSize;
    if (n > 0)
        low = getU16(page, kDataPageHeader + 2 * (n - 1)) & kRowOffsetMask;
    return low - (kDataPageHeader + 2 * n);
}

namespace {

bool isDeleted(quint16 flags) {
    // Both bits are needed: a row with only one of them is still in use and keeps its bytes.
    return (flags & (kRowDeleted | kRowPointer)) == (kRowDeleted | kRowPointer);
}

}  // namespace

int dataPageRoom(const QByteArray& page) {
    const int n = getU16(page, 12);
    if (kDataPageHeader + 2 * n > kPageSize)
        return -1;
    int used = kDataPageHeader + 2 * n;
    bool freeSlot = false;
    int end = kPageSize;
    for (int i = 0; i < n; ++i) {
        const quint16 raw = getU16(page, kDataPageHeader + 2 * i);
        const int start = raw & kRowOffsetMask;
        if (start > end)
            return -1;
        if (isDeleted(quint16(raw & ~kRowOffsetMask)))
            freeSlot = true;
        else
            used += end - start;
        end = start;
    }
    // A deleted row's slot is already counted, so only a new slot costs 2 bytes more. Rows of 100
    // and 50 bytes leave 4096 - 170 = 3926; with the second deleted it is 4096 - 118 = 3978.
    if (!freeSlot) {
        if (n >= kMaxRowsPerPage)
            return -1;
        used += 2;
    }
    return kPageSize - used;
}

// With row 1 of three deleted, the new row becomes row 1 and the others keep their numbers.
// Whether it fits is not checked here.
int addDataPageRow(std::vector<RowSlot>& rows, quint16 flags, const QByteArray& bytes) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (isDeleted(rows[i].flags)) {
            rows[i] = {flags, bytes};
            return int(i);
        }
    rows.push_back({flags, bytes});
    return int(rows.size()) - 1;
}

bool buildDataPage(QByteArray& page, quint32 tdefPage, const std::vector<RowSlot>& rows) {
    // A deleted row keeps its slot, so the rows after it keep their numbers,
    // but not its bytes.
    int total = kDataPageHeader + 2 * int(rows.size());
    for (const auto& r : rows)
        if (!isDeleted(r.flags))
            total += r.bytes.size();
    // Returns before `page` is touched, so the caller still has the old page when the rows do not
    // fit.
    if (total > kPageSize || rows.size() > size_t(kMaxRowsPerPage))
        return false;
    // Built in a separate buffer, because rows read with `shallow` point into the old page. They
    // must not be used once `page` has been replaced.
    QByteArray out(kPageSize, '\0');
    out[0] = 0x01;
    out[1] = 0x01;
    putU16(out, 2, quint16(kPageSize - total));
    putU32(out, 4, tdefPage);
    // Bytes 8 to 11 are carried over from a page that was already a data page; on a new one they
    // stay zero.
    if (page.size() == kPageSize && uchar(page[0]) == 0x01)
        out.replace(8, 4, page.constData() + 8, 4);
    putU16(out, 12, quint16(rows.size()));
    int end = kPageSize;
    for (size_t i = 0; i < rows.size(); ++i) {
        // A deleted row gets the start of the row before it, so the length of the next row still
        // comes out right.
        const int size = isDeleted(rows[i].flags) ? 0 : int(rows[i].bytes.size());
        const int start = end - size;
        out.replace(start, size, rows[i].bytes.constData(), size);
        // The start is at most 4096, which fits in the low 13 bits and leaves the flag bits free.
        putU16(out, kDataPageHeader + 2 * int(i), quint16(start | rows[i].flags));
        end = start;
    }
    page = out;
    return true;
}

}  // namespace tellavo::jet
