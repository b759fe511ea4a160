// Where a table's rows live in its data pages: every live row read through
// its overflow pointer, a new row placed, a row rewritten in its place or
// moved when it outgrows its page (its place then keeps an overflow pointer to
// it). Pages are read and written through the pager, inside its statement;
// the table's page list and room are kept up to date.
#pragma once

#include "jet/table.h"

#include <functional>

namespace tellavo::jet {

// The row that the pointer row at `at` leads to (its slot flags have
// kRowPointer; `pointer` is its bytes), read through the pager. JetError,
// naming the pointer row, when the pointer is too short, names a page that is
// not a data page of the table, or leads to another pointer.
// `shallow`: `bytes` point into `page`.
struct OverflowRow {
    RowPointer place;
    QByteArray page;
    QByteArray bytes;
};
OverflowRow followPointer(Pager& pager, const TableSchema& s, RowPointer at,
                          const QByteArray& pointer, bool shallow = false);

// Reads the table's data pages (those its usage map records that are data
// pages of it) and the room each has.
void loadDataPages(Pager& pager, Table& t);
// Every live row, in page order. `pageFaults` gathers rows it cannot follow
// instead of throwing, when given.
std::vector<StoredRow> storedRows(Pager& pager, Table& t, QStringList* pageFaults = nullptr);
// The same, each row's bytes pointing into its page for the call only.
void visitRows(Pager& pager, Table& t, QStringList* pageFaults,
               const std::function<void(const StoredRow&)>& visit);
// A row's values, by schema column (long values read through the pager).
std::vector<QVariant> rowValues(Pager& pager, Table& t, const QByteArray& bytes,
                                const QString& where);

// Writes a data page of the table, keeping its room up to date.
void putDataPage(Pager& pager, Table& t, quint32 page, const QByteArray& bytes);
// Places a new row (slot flags `flags`) in a data page of the table other
// than `avoidPage` (0: any): the first with room for it (the space rows left
// when they moved or were deleted is used again), else a new page.
RowPointer placeRow(Pager& pager, Table& t, const QByteArray& bytes, quint16 flags,
                    quint32 avoidPage);
// Rewrites the row `pointer` leads to (through its overflow pointer, if any).
void rewriteRow(Pager& pager, Table& t, RowPointer pointer, const QByteArray& bytes);

}  // namespace tellavo::jet
