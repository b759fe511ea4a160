/*
 * Holds a database file's pages in memory and reads table and index descriptions straight from
 * their bytes. readTableDefinitions works through any PageStore and joins definitions that run
 * over several pages before it parses them. Its result is then searched by shape with findTable or
 * by name with findTableNamed; both return pointers into the caller's vector, which must outlive
 * them and stay unchanged.
 */
#include "testing/jet/index_support.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <set>

namespace tellavo::jet::test {

MemoryPageStore MemoryPageStore::fromFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw JetError(QStringLiteral("cannot open %1").arg(path));
    const QByteArray all = f.readAll();
    MemoryPageStore store;
    // The constructor puts in one zeroed page; left there, it would shift every page number of the
    // file by one.
    store.pages_.clear();
    store.name_ = path;
    for (qsizetype at = 0; at + kPageSize <= all.size(); at += kPageSize)
        store.pages_.push_back(all.mid(at, kPageSize));
    return store;
}

QByteArray MemoryPageStore::readPage(quint32 page) {
    if (page >= pages_.size())
        throw JetError(QStringLiteral("%1: page %2 lies outside the file").arg(name_).arg(page));
    return pages_[page];
}

void MemoryPageStore::writePage(quint32 page, const QByteArray& bytes) {
    // Takes whole pages that already exist, so a write can neither grow the store nor change a
    // page's size. A refused write is not counted.
    if (page >= pages_.size() || bytes.size() != kPageSize)
        throw JetError(QStringLiteral("%1: bad write of page %2").arg(name_).arg(page));
    pages_[page] = bytes;
    ++writes;
}

// Ignores the owner and updates no usage map. The new page goes at the end, so a store of 5 pages
// returns 5, and it counts as an allocation, not as a write.
quint32 MemoryPageStore::allocatePage(const UsageMapRef&) {
    pages_.push_back(QByteArray(kPageSize, '\0'));
    ++allocations;
    return quint32(pages_.size() - 1);
}

namespace {

quint32 u32(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(b.constData()) + at);
}
quint16 u16(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(b.constData()) + at);
}

}  // namespace

std::vector<TableIndexes> readTableDefinitions(PageStore& store) {
    // Continuation pages carry the same type byte as first pages. This pass collects each page
    // that another names as its next, so that the second pass starts only at the heads of chains.
    std::set<quint32> continuation;
    for (quint32 p = 1; p < store.pageCount(); ++p) {
        const QByteArray page = store.readPage(p);
        if (page[0] == char(0x02) && u32(page, 4) != 0)
            continuation.insert(u32(page, 4));
    }
    std::vector<TableIndexes> tables;
    for (quint32 p = 1; p < store.pageCount(); ++p) {
        QByteArray def = store.readPage(p);
        if (def[0] != char(0x02) || continuation.count(p))
            continue;
        std::set<quint32> seen{p};
        // insert reports false for a page already seen, which ends the walk if a chain leads back
        // into itself.
        for (quint32 next = u32(def, 4); next != 0 && seen.insert(next).second;) {
            const QByteArray more = store.readPage(next);
            // Drops the continuation page's own 8-byte header, so that offsets run on across the
            // join.
            def.append(more.mid(8));
            next = u32(more, 4);
        }
        TableIndexes t;
        t.definitionPage = p;
        t.rowCount = u32(def, 16);
        const int numCols = u16(def, 45);
        const int numReal = int(u32(def, 51));
        // The counts decide all offsets below, so a page with counts out of range is skipped
        // before any are used.
        if (numCols <= 0 || numCols > 255 || numReal < 0 || numReal > 64)
            continue;
        // With 2 real indexes the column entries start at 63 + 24 = 87; with 3 columns of 25 bytes
        // the names follow at 162.
        qsizetype at = 63 + 12 * numReal;
        std::vector<std::pair<int, ColumnType>> cols;
        for (int c = 0; c < numCols; ++c, at += 25)
            cols.push_back({u16(def, at + 5), ColumnType(quint8(def[at]))});
        for (int c = 0; c < numCols; ++c) {
            // The length is in bytes and the text is UTF-16: "ID" has length 4, gives 2 characters
            // and moves `at` on by 6. Names come in the order of the column entries, so position c
            // joins the two.
            const int len = u16(def, at);
            const QString name = QString::fromUtf16(
                reinterpret_cast<const char16_t*>(def.constData() + at + 2), len / 2);
            at += 2 + len;
            t.columnNames << name;
            t.columnTypes[cols[size_t(c)].first] = cols[size_t(c)].second;
            t.columnByNumber[cols[size_t(c)].first] = name;
        }
        for (int i = 0; i < numReal; ++i, at += 52) {
            RealIndexSchema desc;
            desc.number = i;
            desc.tableDefinitionPage = p;
            // An index has ten slots of three bytes, a column number and a flag byte. An unused
            // slot holds 0xFFFF, which is -1 once read as signed.
            for (int k = 0; k < 10; ++k) {
                const qint16 num = qint16(u16(def, at + 4 + 3 * k));
                const quint8 flags = quint8(def[at + 4 + 3 * k + 2]);
                if (num == -1)
                    continue;
                IndexColumnSchema col;
                col.columnNumber = num;
                col.type = t.columnTypes.count(num) ? t.columnTypes[num] : ColumnType::Binary;
                col.ascending = (flags & 0x01) != 0;
                desc.columns.push_back(col);
            }
            desc.ownedPages.row = quint8(def[at + 34]);
            // One four-byte value holds both parts, the row in the low byte and the page in the
            // upper three: 0x00000501 is row 1 of page 5.
            desc.ownedPages.page = u32(def, at + 34) >> 8;
            desc.rootPage = u32(def, at + 38);
            desc.flags = quint8(def[at + 46]);
            t.indexes.push_back(desc);
        }
        tables.push_back(std::move(t));
    }
    return tables;
}

const TableIndexes* findTable(const std::vector<TableIndexes>& tables, const QStringList& columns,
                              size_t rows) {
    // Sorting copies of both lists makes the order of columns irrelevant. If several tables fit,
    // the first is returned.
    QStringList want = columns;
    want.sort();
    for (const TableIndexes& t : tables) {
        QStringList have = t.columnNames;
        have.sort();
        if (have == want && t.rowCount == rows)
            return &t;
    }
    return nullptr;
}

const TableIndexes* findTableNamed(const std::vector<TableIndexes>& tables, const QString& file,
                                   const QString& table) {
    const Export objects = mdbExport(file, QStringLiteral("MSysObjects"));
    const qsizetype idAt = objects.columns.indexOf(QStringLiteral("Id"));
    const qsizetype nameAt = objects.columns.indexOf(QStringLiteral("Name"));
    const qsizetype typeAt = objects.columns.indexOf(QStringLiteral("Type"));
    for (const QStringList& row : objects.rows) {
        if (row.at(nameAt) != table || row.at(typeAt) != QStringLiteral("1"))
            continue;
        // The low three bytes of the Id are the definition page, so 0x0F000005 gives page 5.
        // Reading 64 bits first lets a negative Id wrap to its unsigned form.
        const quint32 page = quint32(row.at(idAt).toLongLong()) & 0x00FFFFFF;
        for (const TableIndexes& t : tables)
            if (t.definitionPage == page)
                return &t;
    }
    return nullptr;
}

}  // namespace tellavo::jet::test
