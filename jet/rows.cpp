/*
 * Finds, reads, places and rewrites a table's rows through the pager, which supplies and takes
 * whole pages. Reading walks the table's sorted page list and resolves pointer rows on the way.
 * Writing unpacks a page into row slots, changes one, and stores the page if it can be built
 * again, else moves the row to another page and leaves a pointer. The page list and the room per
 * page live in the Table and are loaded on first need; page writes go through one helper that
 * refreshes the room.
 */
#include "jet/rows.h"

#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/pager.h"
#include "jet/row_codec.h"

#include <algorithm>

namespace tellavo::jet {

// Goes one step from a pointer row to the row it names. The errors carry the place of the pointer
// row, since that is the one the caller asked for. With `shallow`, the returned bytes are usable
// only while the returned page is kept.
OverflowRow followPointer(Pager& pager, const TableSchema& s, RowPointer at,
                          const QByteArray& pointer, bool shallow) {
    const QString where = QStringLiteral("%1, page %2").arg(s.where()).arg(at.page);
    if (pointer.size() < 4)
        throw JetError(
            QStringLiteral("%1, row %2: overflow pointer too short").arg(where).arg(at.row));
    OverflowRow out;
    out.place = pointerFromU32(getU32(pointer, 0));
    out.page = pager.readPage(out.place.page);
    // A data page starts with byte 0x01 and holds its table's page number at offset 4. Without the
    // second test a bad pointer could return a row of another table.
    if (uchar(out.page[0]) != 0x01 || getU32(out.page, 4) != s.page)
        throw JetError(QStringLiteral("%1, row %2: overflow pointer names page %3, "
                                      "not a data page of the table")
                           .arg(where)
                           .arg(at.row)
                           .arg(out.place.page));
    quint16 flags = 0;
    out.bytes = dataPageRow(out.page, out.place.row, &flags, where,
                            shallow);  // `where` names the pointer's page
    // Only kRowPointer is refused here. kRowDeleted alone is normal on the target, because that is
    // how placed overflow rows are flagged.
    if (flags & kRowPointer)
        throw JetError(QStringLiteral("%1, row %2: overflow pointer leads to another pointer")
                           .arg(where)
                           .arg(at.row));
    return out;
}

// Rebuilds both the page list and the room map. The list is swapped in last, so if a read throws
// on the first load the list stays empty and the next caller loads again.
void loadDataPages(Pager& pager, Table& t) {
    std::vector<quint32> pages;
    t.room.clear();
    for (quint32 p : pager.usageMapPages(t.schema.ownedPages)) {
        const QByteArray pg = pager.readPage(p);
        if (uchar(pg[0]) == 0x01 && getU32(pg, 4) == t.schema.page) {
            pages.push_back(p);
            t.room[p] = dataPageRoom(pg);
        }
    }
    std::sort(pages.begin(), pages.end());
    t.dataPages = std::move(pages);
}

// An empty page list counts as not loaded yet. `visit` must not place rows in the same table: a
// new page would be inserted into the list this loop is walking.
void visitRows(Pager& pager, Table& t, QStringList* faults,
               const std::function<void(const StoredRow&)>& visit) {
    if (t.dataPages.empty())
        loadDataPages(pager, t);
    for (quint32 p : t.dataPages) {
        const QString where = QStringLiteral("%1, page %2").arg(t.schema.where()).arg(p);
        std::vector<RowSlot> rows;
        // This read stands outside the try, so its errors reach the caller even when `faults` is
        // given.
        const QByteArray page = pager.readPage(p);  // the rows point into it
        try {
            rows = dataPageRows(page, where, true);
        } catch (const JetError& e) {
            // With `faults`, a page whose slots cannot be unpacked is skipped whole, while a bad
            // pointer further down costs just its own row.
            if (!faults)
                throw;
            *faults << e.text();
            continue;
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            const RowSlot& r = rows[i];
            // Tested before kRowPointer, so it passes over overflow rows (kRowDeleted alone),
            // which are reached through their pointers instead and would otherwise be visited
            // twice, and also abandoned ones that carry both flags.
            if (r.flags & kRowDeleted)
                continue;
            StoredRow sr;
            OverflowRow reached;  // its page outlives the visit
            sr.pointer = {p, quint8(i)};
            sr.place = sr.pointer;
            if (r.flags & kRowPointer) {
                try {
                    reached = followPointer(pager, t.schema, sr.pointer, r.bytes, true);
                    sr.place = reached.place;
                    sr.bytes = reached.bytes;
                } catch (const JetError& e) {
                    if (!faults)
                        throw;
                    *faults << e.text();
                    continue;
                }
            } else {
                sr.bytes = r.bytes;
            }
            visit(sr);
        }
    }
}

std::vector<StoredRow> storedRows(Pager& pager, Table& t, QStringList* faults) {
    std::vector<StoredRow> out;
    // The bytes are copied by address and length because the visited ones point into a page that
    // is gone after the call; copying the QByteArray itself would keep that pointer.
    visitRows(pager, t, faults, [&](const StoredRow& r) {
        out.push_back({r.pointer, r.place, QByteArray(r.bytes.constData(), r.bytes.size())});
    });
    return out;
}

std::vector<QVariant> rowValues(Pager& pager, Table& t, const QByteArray& bytes,
                                const QString& where) {
    const RawRow raw = decodeRow(t.schema, bytes, where, true);
    std::vector<QVariant> v;
    v.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
        v.push_back(decodeValue(pager, t.schema, t.schema.columns[i], raw[i]));
    return v;
}

// Does not touch `dataPages`, so a caller that writes a new page must add it to the list itself.
void putDataPage(Pager& pager, Table& t, quint32 page, const QByteArray& bytes) {
    pager.writePage(page, bytes);
    t.room[page] = dataPageRoom(bytes);
}

// As Jet does: a row goes into the first data page of the table with room
// for it (the space rows left when they moved or were deleted is used
// again), and only when none has room into a new page, which is a page the
// file has freed before it is one the file grows by.
RowPointer placeRow(Pager& pager, Table& t, const QByteArray& bytes, quint16 flags,
                    quint32 avoidPage) {
    if (t.dataPages.empty())
        loadDataPages(pager, t);
    // The recorded room is a quick filter that saves reading full pages. buildDataPage has the
    // last word, and when it refuses, the changed copy is dropped unwritten and the search goes
    // on.
    for (const auto& [p, room] : t.room) {
        if (p == avoidPage || room < bytes.size())
            continue;
        QByteArray pg = pager.readPage(p);
        auto rows = dataPageRows(pg, QStringLiteral("%1, page %2").arg(t.schema.where()).arg(p));
        const int n = addDataPageRow(rows, flags, bytes);
        if (buildDataPage(pg, t.schema.page, rows)) {
            const quint32 at = p;  // the map's entry changes below
            putDataPage(pager, t, at, pg);
            return {at, quint8(n)};
        }
    }
    const quint32 page = pager.allocatePage(t.schema.ownedPages);
    if (t.schema.freePages.page != 0)
        pager.usageMapAdd(t.schema.freePages, page);
    QByteArray pg;
    if (!buildDataPage(pg, t.schema.page, {{flags, bytes}}))
        throw JetError(QStringLiteral("%1: a row of %2 bytes does not fit a page")
                           .arg(t.schema.where())
                           .arg(bytes.size()));
    putDataPage(pager, t, page, pg);
    // Keeps the list sorted, which the page order of visitRows rests on: with pages 5 and 9, a new
    // page 7 goes between them.
    t.dataPages.insert(std::upper_bound(t.dataPages.begin(), t.dataPages.end(), page), page);
    return {page, 0};
}

// Three outcomes: the row is rewritten where its bytes lie, an overflow row moves on to another
// page, or a plain row moves out for the first time. `ptr` stays the row's address in all of them.
void rewriteRow(Pager& pager, Table& t, RowPointer ptr, const QByteArray& bytes) {
    const QString where = QStringLiteral("%1, page %2").arg(t.schema.where()).arg(ptr.page);
    QByteArray pg = pager.readPage(ptr.page);
    auto rows = dataPageRows(pg, where);
    if (ptr.row >= rows.size())
        throw JetError(QStringLiteral("%1: no row %2").arg(where).arg(ptr.row));
    RowSlot& slot = rows[ptr.row];
    if (slot.flags & kRowPointer) {
        const RowPointer target = followPointer(pager, t.schema, ptr, slot.bytes).place;
        QByteArray tp = pager.readPage(target.page);
        auto trows =
            dataPageRows(tp, QStringLiteral("%1, page %2").arg(t.schema.where()).arg(target.page));
        const QByteArray old = trows[target.row].bytes;
        trows[target.row].bytes = bytes;
        if (buildDataPage(tp, t.schema.page, trows)) {
            putDataPage(pager, t, target.page, tp);
            return;
        }
        // The new copy is placed before the old one is given up, as its address is needed for the
        // pointer. The target page is avoided because it has just proved too small.
        const RowPointer moved = placeRow(pager, t, bytes, kRowDeleted, target.page);
        // The old overflow row stays behind with its bytes, now deleted
        // (both flags: a lone 0x8000 is an overflow row, read as live by
        // readers that do not follow pointers).
        tp = pager.readPage(target.page);
        // Unpacked again to drop the oversized bytes put into `trows` above; with them the page
        // could not be built.
        trows =
            dataPageRows(tp, QStringLiteral("%1, page %2").arg(t.schema.where()).arg(target.page));
        trows[target.row].flags = kRowDeleted | kRowPointer;
        if (!buildDataPage(tp, t.schema.page, trows))
            throw JetError(
                QStringLiteral("%1: cannot mark the old overflow row deleted").arg(where));
        putDataPage(pager, t, target.page, tp);
        // Read only now, because placeRow avoids the target page but may have put the moved row
        // into the pointer's own page. Writing the earlier copy back would lose it.
        pg = pager.readPage(ptr.page);
        rows = dataPageRows(pg, where);
        putU32(rows[ptr.row].bytes, 0, pointerToU32(moved));
        if (!buildDataPage(pg, t.schema.page, rows))
            throw JetError(QStringLiteral("%1: cannot rewrite the overflow pointer").arg(where));
        putDataPage(pager, t, ptr.page, pg);
        return;
    }
    slot.bytes = bytes;
    if (buildDataPage(pg, t.schema.page, rows)) {
        putDataPage(pager, t, ptr.page, pg);
        return;
    }
    // Grown out of its page: the row moves, its place keeps a pointer to it.
    const RowPointer moved = placeRow(pager, t, bytes, kRowDeleted, ptr.page);
    // The slot number must not change, so the pointer takes over the row's own slot.
    pg = pager.readPage(ptr.page);
    rows = dataPageRows(pg, where);
    QByteArray p(4, '\0');
    putU32(p, 0, pointerToU32(moved));
    rows[ptr.row] = {kRowPointer, p};
    if (!buildDataPage(pg, t.schema.page, rows))
        throw JetError(QStringLiteral("%1: cannot leave an overflow pointer").arg(where));
    putDataPage(pager, t, ptr.page, pg);
}

}  // namespace tellavo::jet
