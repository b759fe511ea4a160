// The checker: every table's rows, counters, usage maps and indexes against
// each other, each fault one line naming file, table and page.
#include "jet/check.h"

#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/index/index.h"
#include "jet/packed_rows.h"
#include "jet/pager.h"
#include "jet/relationships.h"
#include "jet/rows.h"
#include "jet/usage_map.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <set>

namespace tellavo::jet {

namespace {

constexpr int kMaxAuditFaultsPerIndex = 20;

// The texts Access wrote keys for, by the text as keyed (trailing blanks
// do not count), with those keys.
const QHash<QString, QByteArray>& accessKeysByText() {
    static const QHash<QString, QByteArray> byText = [] {
        QHash<QString, QByteArray> out;
        for (const AccessTextKey& k : accessWrittenTextKeys())
            out.insert(k.text, k.key);
        return out;
    }();
    return byText;
}

QString withoutTrailingBlanks(QString text) {
    text.truncate(std::min<qsizetype>(text.size(), 255));
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

// The key encoder the index checks rely on must give the keys Access wrote.
void checkEncoderAgainstAccess(const QString& path, QStringList& faults) {
    RealIndexSchema text;
    text.columns.push_back({1, ColumnType::Text, true});
    for (const AccessTextKey& k : accessWrittenTextKeys()) {
        QByteArray ours;
        try {
            ours = encodeIndexKey(text, {k.text});
        } catch (const JetError& e) {
            ours = e.text().toUtf8();
        }
        if (ours != k.key)
            faults << QStringLiteral(
                          "%1: the engine keys the text \"%2\" as %3 where Access wrote %4, so "
                          "its index checks cannot be trusted")
                          .arg(path, k.text, QString::fromLatin1(ours.toHex(' ')),
                               QString::fromLatin1(k.key.toHex(' ')));
    }
}

// The decoded rows' values of the columns the indexes key, each row packed;
// `slotOf` gives a column's place in a row.
struct KeptValues {
    const PackedRows& values;
    const std::vector<int>& slotOf;
    QVariant at(size_t row, int column) const { return values.value(row, size_t(slotOf[column])); }
};

// Every stored entry against the row it points at: by the rules of the key
// form (auditIndexKey, which does not use the encoder), and, for a text
// Access wrote a key for, against that key. Entries that point at no row
// are the tree check's to report.
// `read` holds the entries when the tree check has read them already.
void auditEntries(Tables& e, const TableSchema& s, const RealIndexSchema& r,
                  const KeptValues& values, const std::vector<RowPointer>& pointers,
                  const std::vector<IndexEntry>* read, QStringList& faults) {
    std::vector<IndexEntry> walked;
    if (!read) {
        try {
            walked = IndexTree(e.pager(), r).entries();
        } catch (const JetError&) {
            return;  // the tree check reports unreadable pages
        }
        read = &walked;
    }
    const std::vector<IndexEntry>& stored = *read;
    // The rows by where the indexes point, as positions in `pointers`.
    auto placeOf = [](RowPointer p) { return (quint64(p.page) << 8) | p.row; };
    std::vector<quint32> byPlace(pointers.size());
    for (size_t i = 0; i < byPlace.size(); ++i)
        byPlace[i] = quint32(i);
    std::sort(byPlace.begin(), byPlace.end(),
              [&](quint32 a, quint32 b) { return placeOf(pointers[a]) < placeOf(pointers[b]); });
    const bool oneAscendingText =
        r.columns.size() == 1 && r.columns[0].ascending &&
        (r.columns[0].type == ColumnType::Text || r.columns[0].type == ColumnType::Memo);
    QStringList names;
    for (const auto& ic : r.columns)
        names << s.columns[s.columnIndexByNumber(ic.columnNumber)].name;
    int found = 0;
    auto note = [&](const IndexEntry& entry, const QString& text) {
        if (found++ < kMaxAuditFaultsPerIndex)
            faults << QStringLiteral("%1, index %2, entry for row %3:%4: %5")
                          .arg(s.where())
                          .arg(r.number)
                          .arg(entry.row.page)
                          .arg(entry.row.row)
                          .arg(text);
    };
    for (const IndexEntry& entry : stored) {
        // Of rows that claim the same place, the last read.
        const quint64 place = placeOf(entry.row);
        auto at = std::upper_bound(byPlace.begin(), byPlace.end(), place,
                                   [&](quint64 p, quint32 k) { return p < placeOf(pointers[k]); });
        if (at == byPlace.begin() || placeOf(pointers[*(at - 1)]) != place)
            continue;
        --at;
        std::vector<QVariant> kv;
        for (const auto& ic : r.columns)
            kv.push_back(values.at(*at, s.columnIndexByNumber(ic.columnNumber)));
        for (const QString& f : auditIndexKey(r, kv, entry.key, names))
            note(entry, f);
        if (oneAscendingText && kv[0].typeId() == QMetaType::QString) {
            const auto known = accessKeysByText().find(withoutTrailingBlanks(kv[0].toString()));
            if (known != accessKeysByText().end() && *known != entry.key)
                note(entry, QStringLiteral("the key is %1, but Access keys this text as %2")
                                .arg(QString::fromLatin1(entry.key.toHex(' ')),
                                     QString::fromLatin1(known->toHex(' '))));
        }
    }
    if (found > kMaxAuditFaultsPerIndex)
        faults << QStringLiteral("%1, index %2: ... and %3 more entry key faults")
                      .arg(s.where())
                      .arg(r.number)
                      .arg(found - kMaxAuditFaultsPerIndex);
}

void checkTable(Tables& e, const CatalogEntry& entry, QStringList& faults,
                std::set<quint32>& usedPages,
                const std::vector<std::pair<quint32, quint32>>& dataPageOwners,
                const std::set<quint32>& freePages) {
    Table* tp = nullptr;
    try {
        tp = &e.table(entry.name);
    } catch (const JetError& err) {
        faults << err.text();
        return;
    }
    Table& t = *tp;
    const TableSchema& s = t.schema;
    for (quint32 p : s.definitionPages)
        usedPages.insert(p);
    // Usage maps against the data pages that name this table.
    std::set<quint32> owned, freeSpace;
    try {
        for (quint32 p : e.pager().usageMapPages(s.ownedPages))
            owned.insert(p);
        if (s.freePages.page != 0)
            for (quint32 p : e.pager().usageMapPages(s.freePages))
                freeSpace.insert(p);
    } catch (const JetError& err) {
        faults << err.text();
        return;
    }
    for (const auto& [page, tdef] : dataPageOwners)
        if (tdef == s.page && !owned.count(page) &&
            !freePages.count(page))  // freed pages keep old bytes
            faults << QStringLiteral("%1: data page %2 is not in the table's usage map")
                          .arg(s.where())
                          .arg(page);
    for (quint32 p : owned) {
        usedPages.insert(p);
        auto it = std::lower_bound(dataPageOwners.begin(), dataPageOwners.end(),
                                   std::make_pair(p, quint32(0)));
        if (it == dataPageOwners.end() || it->first != p || it->second != s.page)
            faults << QStringLiteral(
                          "%1: its usage map names page %2, which is not one of its data pages")
                          .arg(s.where())
                          .arg(p);
    }
    for (quint32 p : freeSpace)
        if (!owned.count(p))
            faults << QStringLiteral("%1: its free-space map names page %2, which it does not own")
                          .arg(s.where())
                          .arg(p);

    // Rows: each decodes; overflow rows are reached once. Each row is decoded
    // once and dropped: only the values of the columns the indexes key are
    // kept (packed, `kept` values a row), with the highest value of each
    // AutoNumber column.
    std::vector<int> keptColumns;  // column indexes, ascending
    for (const auto& r : s.realIndexes)
        for (const auto& ic : r.columns)
            if (indexColumnTypeSupported(ic.type))
                keptColumns.push_back(s.columnIndexByNumber(ic.columnNumber));
    std::sort(keptColumns.begin(), keptColumns.end());
    keptColumns.erase(std::unique(keptColumns.begin(), keptColumns.end()), keptColumns.end());
    std::vector<int> slotOf(s.columns.size(), -1);
    for (size_t k = 0; k < keptColumns.size(); ++k)
        slotOf[keptColumns[k]] = int(k);
    const size_t kept = keptColumns.size();
    std::vector<size_t> counters;  // AutoNumber LongInteger columns
    for (size_t c = 0; c < s.columns.size(); ++c)
        if (s.columns[c].autoNumber() && s.columns[c].type == ColumnType::LongInteger)
            counters.push_back(c);
    std::vector<qint64> highest(counters.size(), 0);
    QStringList rowFaults, decodeFaults;
    std::vector<std::pair<quint32, int>> direct, viaPointer;  // sorted after the rows
    PackedRows values(kept);
    std::vector<QVariant> keptRow(kept);
    std::vector<RowPointer> pointers;
    // The stored count is only a hint: the file may lie, but no page holds
    // more rows than its slots.
    const size_t rowsHinted =
        std::min<size_t>(s.rowCount, size_t(e.pager().pageCount()) * kMaxRowsPerPage);
    pointers.reserve(rowsHinted);
    values.reserve(rowsHinted);
    size_t rowsHeld = 0;
    visitRows(e.pager(), t, &rowFaults, [&](const StoredRow& r) {
        ++rowsHeld;
        if (r.place == r.pointer)
            direct.push_back({r.pointer.page, r.pointer.row});
        else
            viaPointer.push_back({r.place.page, r.place.row});
        const QString where =
            QStringLiteral("%1, page %2, row %3").arg(s.where()).arg(r.place.page).arg(r.place.row);
        std::vector<QVariant> row;
        try {
            row = rowValues(e.pager(), t, r.bytes, where);
        } catch (const JetError& err) {
            decodeFaults << err.text();
            return;
        }
        for (size_t i = 0; i < counters.size(); ++i) {
            const QVariant& v = row[counters[i]];
            if (v.isValid())
                highest[i] = std::max<qint64>(highest[i], v.toInt());
        }
        for (size_t k = 0; k < kept; ++k)
            keptRow[k] = std::move(row[keptColumns[k]]);
        values.append(keptRow);
        pointers.push_back(r.pointer);
    });
    faults << rowFaults;
    for (auto* places : {&direct, &viaPointer}) {
        std::sort(places->begin(), places->end());
        places->erase(std::unique(places->begin(), places->end()), places->end());
    }
    const auto holds = [](const std::vector<std::pair<quint32, int>>& places,
                          std::pair<quint32, int> p) {
        return std::binary_search(places.begin(), places.end(), p);
    };
    // Overflow rows (0x8000 alone) are rows to readers that do not follow
    // pointers: each must be the target of one pointer.
    for (quint32 p : t.dataPages) {
        std::vector<RowSlot> onPage;
        try {
            onPage = dataPageRows(e.pager().readPage(p), s.where());
        } catch (const JetError&) {
            continue;  // reported with the rows
        }
        for (size_t i = 0; i < onPage.size(); ++i)
            if (onPage[i].flags == kRowDeleted && !holds(viaPointer, {p, int(i)}))
                faults << QStringLiteral(
                              "%1, page %2, row %3: an overflow row no pointer leads to, which "
                              "readers that do not follow pointers show as a row")
                              .arg(s.where())
                              .arg(p)
                              .arg(i);
    }
    for (const auto& p : viaPointer)
        if (holds(direct, p))
            faults << QStringLiteral(
                          "%1, page %2, row %3: an overflow row not marked deleted, so it is read "
                          "twice")
                          .arg(s.where())
                          .arg(p.first)
                          .arg(p.second);
    faults << decodeFaults;
    // Jet keeps the counts of user tables; those of its own tables lag.
    if (s.tableType == 0x4E && rowsHeld != s.rowCount)
        faults << QStringLiteral("%1: the definition counts %2 rows, the pages hold %3")
                      .arg(s.where())
                      .arg(s.rowCount)
                      .arg(rowsHeld);
    for (size_t i = 0; i < counters.size(); ++i)
        if (highest[i] > qint64(s.autoNumber))
            faults << QStringLiteral(
                          "%1: the next AutoNumber would be %2, but a row already holds %3")
                          .arg(s.where(s.columns[counters[i]]))
                          .arg(qint64(s.autoNumber) + 1)
                          .arg(highest[i]);
    const KeptValues rowsKept{values, slotOf};
    // Indexes: exactly one entry per row, encoded as the engine encodes it,
    // and each stored key sound for its row by the key form's own rules.
    for (const auto& r : s.realIndexes) {
        try {
            for (quint32 p : e.pager().usageMapPages(r.ownedPages))
                usedPages.insert(p);
        } catch (const JetError& err) {
            faults << err.text();
        }
        bool supported = true;
        for (const auto& ic : r.columns)
            supported = supported && indexColumnTypeSupported(ic.type);
        if (!supported)
            continue;
        std::vector<IndexEntry> expected;
        expected.reserve(pointers.size());
        bool keyed = true;
        for (size_t i = 0; i < pointers.size(); ++i) {
            std::vector<QVariant> kv;
            bool allNull = true;
            for (const auto& ic : r.columns) {
                kv.push_back(rowsKept.at(i, s.columnIndexByNumber(ic.columnNumber)));
                allNull = allNull && !kv.back().isValid();
            }
            if (r.ignoreNulls() && allNull)
                continue;
            try {
                expected.push_back({encodeIndexKey(r, kv), pointers[i]});
            } catch (const JetError&) {
                // A character whose sort code the engine does not know: the
                // entries cannot be listed (the engine never writes such
                // keys); the audit below still reads every stored key.
                keyed = false;
                break;
            }
        }
        std::vector<IndexEntry> stored;
        bool read = false;
        if (keyed) {
            try {
                const QString filePrefix = s.file + QStringLiteral(": ");
                const QStringList found =
                    IndexTree(e.pager(), r).check(std::move(expected), &stored);
                read = true;
                for (QString f : found) {
                    if (f.startsWith(filePrefix))
                        f = f.mid(filePrefix.size());
                    faults << QStringLiteral("%1, %2").arg(s.where(), f);
                }
            } catch (const JetError& err) {
                faults << QStringLiteral("%1, index %2: %3")
                              .arg(s.where())
                              .arg(r.number)
                              .arg(err.text());
            }
        }
        auditEntries(e, s, r, rowsKept, pointers, read ? &stored : nullptr, faults);
    }
}

// Which table each data page names, for the tables defined at `tablePages`.
std::vector<std::pair<quint32, quint32>> dataPageOwners(Tables& e,
                                                        const std::set<quint32>& tablePages) {
    std::vector<std::pair<quint32, quint32>> owners;
    for (quint32 p = 1; p < e.pager().pageCount(); ++p) {
        const QByteArray pg = e.pager().readPage(p);
        if (uchar(pg[0]) == 0x01) {
            const quint32 tdef = getU32(pg, 4);
            if (tablePages.count(tdef))
                owners.emplace_back(p, tdef);
        }
    }
    return owners;
}

std::set<quint32> globalFreePages(Tables& e) {
    std::set<quint32> freePages;
    for (quint32 p : e.pager().usageMapPages(Pager::kGlobalMap))
        freePages.insert(p);
    return freePages;
}

}  // namespace

QStringList checkFilePages(Tables& e) {
    QStringList faults;
    const qint64 size = QFileInfo(e.path()).size();
    if (size % kPageSize != 0)
        faults << QStringLiteral(
                      "%1: the file is %2 bytes, not a whole number of %3-byte pages: it was cut "
                      "short or written in part")
                      .arg(e.path())
                      .arg(size)
                      .arg(kPageSize);
    // A page past the end that a map names would be given to it once the
    // file grows into it, whatever the new page holds.
    auto pastEnd = [&](const QString& where, const UsageMapRef& map) {
        std::vector<quint32> beyond;
        try {
            (void)jet::usageMapPages(e.pager(), map, &beyond);
        } catch (const JetError&) {
            return;  // the table's pass reports it
        }
        if (beyond.size() == 1)
            faults << QStringLiteral(
                          "%1: its usage map names page %2, past the end of the file (%3 pages)")
                          .arg(where)
                          .arg(beyond.front())
                          .arg(e.pager().pageCount());
        else if (beyond.size() > 1)
            faults << QStringLiteral(
                          "%1: its usage map names %2 pages past the end of the file (%3 pages), "
                          "from page %4")
                          .arg(where)
                          .arg(beyond.size())
                          .arg(e.pager().pageCount())
                          .arg(beyond.front());
    };
    const auto catalog = e.catalog();
    for (const auto& c : catalog) {
        const TableSchema* s = nullptr;
        try {
            s = &e.table(c.name).schema;
        } catch (const JetError&) {
            continue;  // the table's pass reports it
        }
        pastEnd(s->where(), s->ownedPages);
        if (s->freePages.page != 0)
            pastEnd(s->where() + QStringLiteral(", free-space map"), s->freePages);
        for (const auto& r : s->realIndexes)
            pastEnd(QStringLiteral("%1, index %2").arg(s->where()).arg(r.number), r.ownedPages);
    }
    return faults;
}

QStringList checkOneTable(Tables& e, const QString& name) {
    // The check reads every page of the table once or twice; the pages are
    // not kept for it (the writes that follow read the few they need).
    struct ReadsNotKept {
        Pager& pager;
        const bool was;
        ~ReadsNotKept() { pager.setKeepingReads(was); }
    } notKept{e.pager(), e.pager().setKeepingReads(false)};
    QStringList faults = checkFilePages(e);
    try {
        const auto entry = std::find_if(e.catalog().begin(), e.catalog().end(), [&](const auto& c) {
            return c.name.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (entry == e.catalog().end())
            throw JetError(QStringLiteral("%1: no table %2").arg(e.path(), name));
        std::set<quint32> used;
        checkTable(e, *entry, faults, used, dataPageOwners(e, {entry->page}), globalFreePages(e));
    } catch (const JetError& err) {
        faults << err.text();
    }
    return faults;
}

CheckReport checkDatabase(const QString& path, os::Env& env) {
    CheckReport report;
    std::unique_ptr<Database> db;
    try {
        db = Database::open(path, env);
    } catch (const JetError& e) {
        report.faults << e.text();
        return report;
    }
    auto& e = dynamic_cast<Tables&>(*db);  // every open database is an engine
    checkEncoderAgainstAccess(path, report.faults);
    try {
        report.faults << checkFilePages(e);
        std::set<quint32> tablePages;
        for (const auto& c : e.catalog())
            tablePages.insert(c.page);
        tablePages.insert(2);
        const auto owners = dataPageOwners(e, tablePages);
        std::set<quint32> used{0, 1};
        const std::set<quint32> freePages = globalFreePages(e);
        for (const auto& c : e.catalog())
            checkTable(e, c, report.faults, used, owners, freePages);
        checkRelationships(e, report.faults);
        // The global map records free pages: none of them may be in use.
        for (quint32 p : freePages)
            if (used.count(p))
                report.faults << QStringLiteral(
                                     "%1: page %2 is in use but the global usage map calls it free")
                                     .arg(path)
                                     .arg(p);
    } catch (const JetError& err) {
        report.faults << err.text();
    }
    return report;
}

}  // namespace tellavo::jet
