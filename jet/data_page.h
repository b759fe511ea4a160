// Data pages (type 0x01): the header, the table of row slots, and the rows,
// laid out from the end of the page towards its start, row 0 at the very end.
//
// Header (little-endian): type, 0x01, free space (2), table definition page
// (4), 4 bytes kept as found, row count (2), then one slot (2) per row: the
// row's start offset in the low 13 bits, its flags above.
#pragma once

#include "jet/jet_types.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace tellavo::jet {

// Row slot flags of a data page's offset table: 0x4000 alone, a pointer to
// the row's present place; 0x8000 alone, that overflow row (reached through
// its pointer only); both, a deleted row.
constexpr quint16 kRowDeleted = 0x8000;
constexpr quint16 kRowPointer = 0x4000;
constexpr quint16 kRowOffsetMask = 0x1FFF;
constexpr int kDataPageHeader = 14;  // type, 1, free space, tdef page, 4 unknown, row count
constexpr int kMaxRowsPerPage = 255;

struct RowSlot {
    quint16 flags = 0;  // kRowDeleted | kRowPointer
    QByteArray bytes;
};

// The rows of a data page, in row-number order. JetError when the offset
// table does not describe rows inside the page.
// `shallow`: the rows point into `page`, which must outlive them.
std::vector<RowSlot> dataPageRows(const QByteArray& page, const QString& where,
                                  bool shallow = false);
// Lays out rows afresh on a data page of table `tdefPage`; false when they do
// not fit. Row numbers are kept; a deleted row (both flags) keeps its slot and
// no bytes.
bool buildDataPage(QByteArray& page, quint32 tdefPage, const std::vector<RowSlot>& rows);
int dataPageFreeSpace(const QByteArray& page);
// The bytes a new row may take on the page once it is laid out afresh
// (deleted rows give up their bytes, and the first one its slot); -1 when no
// row can be added (255 rows, or an offset table that is not sound).
int dataPageRoom(const QByteArray& page);
// Adds a row to a page's rows, in the first deleted row's slot or else in a
// new one; returns its row number. The page is laid out by buildDataPage.
int addDataPageRow(std::vector<RowSlot>& rows, quint16 flags, const QByteArray& bytes);
// Bytes of row `row` of a data page (slot flags in *flags).
QByteArray dataPageRow(const QByteArray& page, int row, quint16* flags, const QString& where,
                       bool shallow = false);

// Row pointers as Jet stores them: row number in the low byte, page above.
inline RowPointer pointerFromU32(quint32 v) {
    return {v >> 8, quint8(v & 0xFF)};
}
inline quint32 pointerToU32(RowPointer p) {
    return (p.page << 8) | p.row;
}

}  // namespace tellavo::jet
