/*
 * Turns the bytes of a table definition into a TableSchema, and builds such bytes for a new table
 * or for one more logical index. The layout has no directory: header, real index entries, column
 * blocks, column names, real index blocks, logical index blocks and index names follow one
 * another, so a section is found only by walking those before it. Reading joins the page chain
 * into one buffer first; writing makes one buffer that definitionPageBytes then cuts into pages.
 * The offsets kept in the schema tie the two together, and hold only for the definition they were
 * read from.
 */
#include "jet/table_def.h"

#include "jet/bytes.h"
#include "jet/text.h"

#include <algorithm>

namespace tellavo::jet {

namespace {

constexpr int kTdefHeader = 8;       // type, 1, free space, next page
// The last header field is the free-pages pointer, four bytes at 59, hence 59 + 4 = 63.
constexpr int kTdefBlock = 63;       // through the free-pages map pointer
constexpr int kRealIndexCount = 12;  // per real index, before the columns
constexpr int kColumnBlock = 25;
constexpr int kRealIndexBlock = 52;
constexpr int kLogicalIndexBlock = 28;
constexpr quint32 kTdefUnknown = 0x0659;
// Shared by reader and builder, so that buildTableDefinition does not produce a chain that
// readTableSchema would refuse.
constexpr int kMaxDefinitionPages = 64;

// Zero means the type is stored as variable-length: buildTableDefinition both counts variable
// columns and chooses a column's flags by that test.
int fixedSize(ColumnType t) {
    switch (t) {
        case ColumnType::Boolean:
            return 1;
        case ColumnType::Byte:
            return 1;
        case ColumnType::Integer:
            return 2;
        case ColumnType::LongInteger:
            return 4;
        case ColumnType::Currency:
            return 8;
        case ColumnType::Single:
            return 4;
        case ColumnType::Double:
            return 8;
        case ColumnType::DateTime:
            return 8;
        case ColumnType::Guid:
            return 16;
        case ColumnType::Numeric:
            return 17;
        default:
            return 0;
    }
}

}  // namespace

QString TableSchema::where() const {
    return QStringLiteral("%1: table %2").arg(file, name);
}
QString TableSchema::where(const ColumnSchema& c) const {
    return QStringLiteral("%1: table %2, column %3").arg(file, name, c.name);
}
// The pointer leads into the columns vector, so it does not outlive the schema or a change to that
// vector.
const ColumnSchema* TableSchema::column(const QString& n) const {
    const int i = columnIndex(n);
    return i < 0 ? nullptr : &columns[i];
}
// Takes the first match and gives -1 when there is none, so test the result before using it as an
// index.
int TableSchema::columnIndex(const QString& n) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name.compare(n, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}
// A column's number need not be its position: with numbers 0, 2 and 3, number 2 is found at index
// 1.
int TableSchema::columnIndexByNumber(int number) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].number == number)
            return int(i);
    return -1;
}

// Joins the chain of pages, then parses the joined bytes with one running offset, and puts the
// columns in number order at the end. A broken definition ends in a JetError that names file,
// table and first page; no half-read schema is returned.
TableSchema readTableSchema(PageStore& store, quint32 page, const QString& name) {
    TableSchema t;
    t.file = store.fileName();
    t.name = name;
    t.page = page;
    const QString where =
        QStringLiteral("%1: table %2, definition page %3").arg(t.file, name).arg(page);
    // The definition: the first page whole, each following page after its header.
    QByteArray def;
    quint32 p = page;
    while (p != 0) {
        // The search for a page already visited catches a loop at once; the count also stops a
        // long chain that never repeats.
        if (int(t.definitionPages.size()) >= kMaxDefinitionPages ||
            std::find(t.definitionPages.begin(), t.definitionPages.end(), p) !=
                t.definitionPages.end())
            throw JetError(QStringLiteral("%1: the chain of definition pages loops").arg(where));
        const QByteArray pg = store.readPage(p);
        if (uchar(pg[0]) != 0x02)
            throw JetError(
                QStringLiteral("%1: page %2 is not a table definition page").arg(where).arg(p));
        t.definitionPages.push_back(p);
        def.append(t.definitionPages.size() == 1 ? pg : pg.mid(kTdefHeader));
        // The next page's number is at offset 4 of each page's own header, and zero ends the
        // chain. It is read from the page, not from the joined bytes, where later headers are
        // gone.
        p = getU32(pg, 4);
    }
    try {
        t.rowCount = getU32(def, 16);
        t.autoNumber = getU32(def, 20);
        t.tableType = uchar(def[40]);
        t.maxCols = getU16(def, 41);
        t.numVarCols = getU16(def, 43);
        const int numCols = getU16(def, 45);
        const quint32 numIdx = getU32(def, 47);
        const quint32 numReal = getU32(def, 51);
        // Checked before the counts are used in offsets: 1000 real indexes put the first column
        // block at 63 + 12000 = 12063 at most.
        if (numCols > 4096 || numIdx > 1000 || numReal > 1000 || numReal > numIdx + 1000)
            throw JetError(QStringLiteral("%1: implausible counts (%2 columns, %3 indexes)")
                               .arg(where)
                               .arg(numCols)
                               .arg(numIdx));
        const quint32 owned = getU32(def, 55), freeMap = getU32(def, 59);
        // A usage map pointer packs the page into the upper 24 bits and the row into the low byte:
        // 0x00012305 is page 0x123, row 5.
        t.ownedPages = {owned >> 8, quint8(owned & 0xFF)};
        t.freePages = {freeMap >> 8, quint8(freeMap & 0xFF)};
        // Steps over the entries kept per real index; with two real indexes the column blocks
        // start at 63 + 24 = 87.
        int at = kTdefBlock + kRealIndexCount * int(numReal);
        for (int i = 0; i < numCols; ++i, at += kColumnBlock) {
            ColumnSchema c;
            // Testing for the whole block once covers the field reads below, which stay inside its
            // 25 bytes.
            if (at + kColumnBlock > def.size())
                throw JetError(
                    QStringLiteral("%1: column %2 runs past the definition").arg(where).arg(i));
            c.type = ColumnType(uchar(def[at]));
            c.number = getU16(def, at + 5);
            c.varIndex = getU16(def, at + 7);
            c.misc = getU16(def, at + 11);
            c.miscExt = getU16(def, at + 13);
            c.flags = uchar(def[at + 15]);
            c.miscFlags = uchar(def[at + 16]);
            c.fixedOffset = getU16(def, at + 21);
            c.length = getU16(def, at + 23);
            t.columns.push_back(c);
        }
        // Names carry no column number and are matched to the blocks by position alone, so the
        // columns must still be in stored order here. The length before each name counts bytes,
        // not characters.
        for (auto& c : t.columns) {
            const int len = getU16(def, at);
            if (at + 2 + len > def.size())
                throw JetError(
                    QStringLiteral("%1: a column name runs past the definition").arg(where));
            c.name = textFromUcs2(def, at + 2, len);
            at += 2 + len;
        }
        for (quint32 i = 0; i < numReal; ++i, at += kRealIndexBlock) {
            RealIndexSchema r;
            r.number = int(i);
            r.tableDefinitionPage = page;
            if (at + kRealIndexBlock > def.size())
                throw JetError(
                    QStringLiteral("%1: index %2 runs past the definition").arg(where).arg(i));
            // An index block has ten slots of three bytes, a column number and an order byte: slot
            // 2 has its number at block offset 10 and its order at 12. An unused slot is skipped
            // rather than ending the scan, so a used slot after it still counts.
            for (int k = 0; k < 10; ++k) {
                const quint16 col = getU16(def, at + 4 + 3 * k);
                if (col == 0xFFFF)
                    continue;
                IndexColumnSchema ic;
                ic.columnNumber = col;
                ic.ascending = uchar(def[at + 6 + 3 * k]) == 0x01;  // 0x00 descending
                // Looks the column up by number, as the columns are not sorted yet. Refusing an
                // unknown number here means that, for a schema read this way, columnIndexByNumber
                // finds the columns of its indexes.
                auto it = std::find_if(t.columns.begin(), t.columns.end(),
                                       [&](const ColumnSchema& c) { return c.number == col; });
                if (it == t.columns.end())
                    throw JetError(
                        QStringLiteral("%1: index %2 names column number %3, which the table lacks")
                            .arg(where)
                            .arg(i)
                            .arg(col));
                ic.type = it->type;
                r.columns.push_back(ic);
            }
            const quint32 um = getU32(def, at + 34);
            r.ownedPages = {um >> 8, quint8(um & 0xFF)};
            r.rootPage = getU32(def, at + 38);
            r.flags = uchar(def[at + 46]);
            t.realIndexes.push_back(r);
        }
        for (quint32 i = 0; i < numIdx; ++i, at += kLogicalIndexBlock) {
            LogicalIndexSchema l;
            if (at + kLogicalIndexBlock > def.size())
                throw JetError(
                    QStringLiteral("%1: index %2 runs past the definition").arg(where).arg(i));
            l.number = int(getU32(def, at + 4));
            l.realNumber = int(getU32(def, at + 8));
            l.relatedTableType = uchar(def[at + 12]);
            l.relatedIndex = int(getU32(def, at + 13));
            l.relatedTablePage = getU32(def, at + 17);
            l.type = uchar(def[at + 23]);
            // The cascade bits are taken only from relationship blocks; in byte 22, bit 0x01 is
            // cascading deletes and bit 0x02 is cascading to NULL, so 0x03 sets both.
            if (l.type == 0x02) {
                l.cascadeUpdates = (uchar(def[at + 21]) & 0x01) != 0;
                l.cascadeDeletes = (uchar(def[at + 22]) & 0x01) != 0;
                l.cascadeNull = (uchar(def[at + 22]) & 0x02) != 0;
            } else {
                l.relatedIndex = -1;  // others leave other bytes there
            }
            // Real indexes are numbered by their position, so this check makes realNumber a valid
            // index into realIndexes.
            if (l.realNumber < 0 || quint32(l.realNumber) >= numReal)
                throw JetError(
                    QStringLiteral("%1: index %2 names real index %3, which the table lacks")
                        .arg(where)
                        .arg(i)
                        .arg(l.realNumber));
            t.logicalIndexes.push_back(l);
        }
        // This is the place where definitionWithLogicalIndex puts a new block: after the last
        // block and before the first index name.
        t.logicalIndexesEnd = at;
        for (auto& l : t.logicalIndexes) {
            const int len = getU16(def, at);
            if (at + 2 + len > def.size())
                throw JetError(
                    QStringLiteral("%1: an index name runs past the definition").arg(where));
            l.name = textFromUcs2(def, at + 2, len);
            at += 2 + len;
        }
        t.indexNamesEnd = at;
        // The stored length is cut to the bytes at hand and then raised to the end of the names.
        // With 5000 joined bytes, a stored 9000 becomes 5000; a stored 100 with names ending at
        // 700 becomes 700. Thus readDefinitionBytes cannot cut away what was parsed here.
        t.definitionLength = int(std::min<quint32>(getU32(def, 8), quint32(def.size())));
        if (t.definitionLength < at)
            t.definitionLength = at;
    } catch (const JetError& e) {
        // Errors raised in this block already start with the table and page; those from elsewhere
        // get that prefix here, once.
        if (e.text().startsWith(where))
            throw;
        throw JetError(QStringLiteral("%1: %2").arg(where, e.text()));
    }
    for (const auto& c : t.columns) {
        // Boolean columns are exempt because they have no place among a row's fixed bytes;
        // buildTableDefinition leaves their offset at zero.
        if (c.fixed() && !c.isBool() && (c.fixedOffset + c.length > 0xFFFF || c.length <= 0))
            throw JetError(
                QStringLiteral("%1: column %2 has a bad fixed place").arg(where, c.name));
        // A number at or past maxCols is still accepted up to 4096: with maxCols 5, number 9
        // passes and 5000 is refused.
        if (c.number >= t.maxCols && t.maxCols > 0 && c.number > 4096)
            throw JetError(QStringLiteral("%1: column %2 has a bad number").arg(where, c.name));
    }
    t.hasVarColumns = std::any_of(t.columns.begin(), t.columns.end(),
                                  [](const ColumnSchema& c) { return !c.fixed(); });
    // Sorting waits until here because names were paired with blocks by position. From now on a
    // column's index in this vector is its position in number order, and equal numbers keep their
    // stored order.
    std::stable_sort(
        t.columns.begin(), t.columns.end(),
        [](const ColumnSchema& a, const ColumnSchema& b) { return a.number < b.number; });
    return t;
}
// Gives each index of the new table a real index of its own, with the same number as its logical
// index, and numbers the columns by their position in the TableDef. The layout must hold a usage
// map and a root page for each index, since at() throws when one is missing; relationshipIndexes
// may be shorter or empty.
QByteArray buildTableDefinition(const QString& file, const NewTableLayout& layout) {
    const TableDef& def = layout.def;
    const QString where = QStringLiteral("%1: table %2").arg(file, def.name);
    const int numCols = int(def.columns.size());
    const int numIdx = int(def.indexes.size());
    // Bytes not set below stay zero, among them the row count at 16 and the last AutoNumber at 20,
    // so the table starts with no rows and no number given.
    QByteArray d(kTdefBlock, '\0');
    d[0] = 0x02;
    d[1] = 0x01;
    putU32(d, 12, kTdefUnknown);
    bool hasAuto = std::any_of(def.columns.begin(), def.columns.end(),
                               [](const ColumnDef& c) { return c.autoNumber; });
    d[24] = hasAuto ? 0x01 : 0x00;
    d[40] = char(layout.tableType);
    // The header needs this count before the column blocks are made. It uses the same test as the
    // loop below, so varIdx ends at numVar.
    int numVar = 0;
    for (const auto& c : def.columns)
        if (fixedSize(c.type) == 0)
            ++numVar;
    putU16(d, 41, quint16(numCols));
    putU16(d, 43, quint16(numVar));
    putU16(d, 45, quint16(numCols));
    putU32(d, 47, quint32(numIdx));
    putU32(d, 51, quint32(numIdx));
    // The reverse of the unpacking in readTableSchema. A page number must fit in 24 bits, as the
    // shift drops higher ones.
    putU32(d, 55, (layout.ownedPages.page << 8) | layout.ownedPages.row);
    putU32(d, 59, (layout.freePages.page << 8) | layout.freePages.row);
    d.append(QByteArray(kRealIndexCount * numIdx, '\0'));
    // Running places for the two kinds of storage. For Long Integer, Text, Double: the first gets
    // fixed offset 0, the Text gets variable slot 0, and the Double gets fixed offset 4 and notes
    // slot 1 as the next one.
    int fixedOff = 0, varIdx = 0;
    for (int i = 0; i < numCols; ++i) {
        const ColumnDef& c = def.columns[i];
        QByteArray b(kColumnBlock, '\0');
        b[0] = char(quint8(c.type));
        putU32(b, 1, kTdefUnknown);
        putU16(b, 5, quint16(i));
        putU16(b, 9, quint16(i));
        const int fs = fixedSize(c.type);
        quint8 flags = 0x02;  // may be null
        if (c.autoNumber) {
            if (c.type != ColumnType::LongInteger)
                throw JetError(
                    QStringLiteral("%1, column %2: only a Long Integer column can be an AutoNumber")
                        .arg(where, c.name));
            flags |= 0x04;
        }
        if (c.type == ColumnType::Text || c.type == ColumnType::Memo)
            putU16(b, 11, 0x0409);  // General sort order
        if (fs > 0) {
            flags |= 0x01;
            // A Boolean is flagged as fixed but does not advance fixedOff, so the next fixed
            // column starts where it would without it.
            if (c.type == ColumnType::Boolean) {
                putU16(b, 23, 1);
            } else {
                putU16(b, 21, quint16(fixedOff));
                putU16(b, 23, quint16(fs));
                fixedOff += fs;
            }
            putU16(b, 7, quint16(varIdx));  // as written by others: the next var slot
        } else {
            putU16(b, 7, quint16(varIdx++));
            if (c.type == ColumnType::Text) {
                if (c.maxChars < 1 || c.maxChars > 255)
                    throw JetError(
                        QStringLiteral("%1, column %2: a Text column holds 1 to 255 characters")
                            .arg(where, c.name));
                // The length is in bytes, two for each character, so the limit of 255 characters
                // gives 510.
                putU16(b, 23, quint16(c.maxChars * 2));
                if (layout.compressText)
                    b[16] = 0x01;
            } else if (c.type == ColumnType::Binary) {
                putU16(b, 23, 255);
            } else if (c.type == ColumnType::Memo && layout.compressText) {
                b[16] = 0x01;
            }
        }
        // Precision and scale share bytes 11 and 12 with the sort order of Text and Memo; a column
        // has one type, so the two uses do not meet.
        if (c.type == ColumnType::Numeric) {
            if (c.precision < 1 || c.precision > 28 || c.scale < 0 || c.scale > c.precision)
                throw JetError(QStringLiteral("%1, column %2: a Decimal column has a precision of "
                                              "1 to 28 and a scale of 0 up to its precision")
                                   .arg(where, c.name));
            b[11] = char(c.precision);
            b[12] = char(c.scale);
        }
        b[15] = char(flags);
        d.append(b);
    }
    // The names must follow in the order of the blocks, because the reader pairs them by position.
    // The length is two bytes per UTF-16 unit, so "Id" is written with length 4.
    for (const auto& c : def.columns) {
        QByteArray n(2, '\0');
        putU16(n, 0, quint16(c.name.size() * 2));
        d.append(n);
        d.append(encodeText(c.name, false));
    }
    for (int i = 0; i < numIdx; ++i) {
        const IndexDef& x = def.indexes[i];
        QByteArray b(kRealIndexBlock, '\0');
        putU32(b, 0, kTdefUnknown);
        if (x.columns.empty() || x.columns.size() > 10)
            throw JetError(
                QStringLiteral("%1, index %2: an index has 1 to 10 columns").arg(where, x.name));
        for (int k = 0; k < 10; ++k) {
            if (k < int(x.columns.size())) {
                int num = -1;
                // The position found here serves as the column number, since the blocks above were
                // numbered by position.
                for (int j = 0; j < numCols; ++j)
                    if (def.columns[j].name.compare(x.columns[k].first, Qt::CaseInsensitive) == 0)
                        num = j;
                if (num < 0)
                    throw JetError(QStringLiteral("%1, index %2: no column %3")
                                       .arg(where, x.name, x.columns[k].first));
                putU16(b, 4 + 3 * k, quint16(num));
                b[6 + 3 * k] = x.columns[k].second ? 0x01 : 0x00;
            } else {
                // Unused slots need this mark: left at zero, a slot would name column 0.
                putU16(b, 4 + 3 * k, 0xFFFF);
            }
        }
        const UsageMapRef um = layout.indexOwnedPages.at(i);
        putU32(b, 34, (um.page << 8) | um.row);
        putU32(b, 38, layout.indexRoots.at(i));
        // Bit 0x01 makes the index unique and 0x08 makes it refuse NULL. A primary key gets both,
        // 0x89; a unique index gets 0x81 and a plain one 0x80.
        quint8 flags = 0x80;
        if (x.unique || x.primaryKey)
            flags |= 0x01;
        if (x.primaryKey)
            flags |= 0x08;
        b[46] = char(flags);
        d.append(b);
    }
    for (int i = 0; i < numIdx; ++i) {
        // The size is tested first because the list may have fewer entries than there are indexes;
        // an index past its end is an ordinary one.
        const auto* link = size_t(i) < layout.relationshipIndexes.size() &&
                                   layout.relationshipIndexes[i].has_value()
                               ? &*layout.relationshipIndexes[i]
                               : nullptr;
        if (link) {
            d.append(relationshipIndexBlock(i, i, *link));
            continue;
        }
        QByteArray b(kLogicalIndexBlock, '\0');
        putU32(b, 0, kTdefUnknown);
        putU32(b, 4, quint32(i));
        putU32(b, 8, quint32(i));
        // Reads back as a related index of -1, which means no related index.
        putU32(b, 13, 0xFFFFFFFFu);
        b[23] = def.indexes[i].primaryKey ? 0x01 : 0x00;
        d.append(b);
    }
    for (const auto& x : def.indexes) {
        QByteArray n(2, '\0');
        putU16(n, 0, quint16(x.name.size() * 2));
        d.append(n);
        d.append(encodeText(x.name, false));
    }
    // These two closing bytes lie after the last name, so on reading they fall between
    // indexNamesEnd and definitionLength and are kept when the definition is rewritten.
    d.append(char(0xFF));
    d.append(char(0xFF));
    if (definitionPagesNeeded(int(d.size())) > kMaxDefinitionPages)
        throw JetError(QStringLiteral("%1: its definition of %2 bytes needs more than %3 pages")
                           .arg(where)
                           .arg(d.size())
                           .arg(kMaxDefinitionPages));
    // Written last, when the size is final; readDefinitionBytes later cuts the page padding off by
    // this length.
    putU32(d, 8, quint32(d.size()));
    return d;
}

// Goes by the page list in the schema instead of following the chain again, so the schema must
// match the file as it is now. The result has the same offsets as the buffer readTableSchema
// parsed, which definitionWithLogicalIndex depends on.
QByteArray readDefinitionBytes(PageStore& store, const TableSchema& s) {
    QByteArray def;
    for (quint32 p : s.definitionPages) {
        const QByteArray pg = store.readPage(p);
        def.append(def.isEmpty() ? pg : pg.mid(kTdefHeader));
    }
    def.truncate(s.definitionLength);
    return def;
}

// Only the logical count grows, so the block must name a real index the table already has. The
// schema's offsets do not fit the result: read the schema again before adding another index.
QByteArray definitionWithLogicalIndex(const TableSchema& s, QByteArray definition,
                                      const QByteArray& block, const QString& name) {
    QByteArray n(2, '\0');
    putU16(n, 0, quint16(name.size() * 2));
    n.append(encodeText(name, false));
    // The name goes in before the block because it lies further back. With blocks ending at 500
    // and names at 540, inserting at 540 leaves 500 valid; the other order would move the end of
    // the names by 28.
    definition.insert(s.indexNamesEnd, n);
    definition.insert(s.logicalIndexesEnd, block);
    putU32(definition, 47, getU32(definition, 47) + 1);
    putU32(definition, 8, quint32(definition.size()));
    return definition;
}

// The division rounds up: kPageSize bytes need one page and a single byte more needs two, as each
// further page gives up 8 bytes to its header.
int definitionPagesNeeded(int definitionBytes) {
    if (definitionBytes <= kPageSize)
        return 1;
    const int rest = definitionBytes - kPageSize, per = kPageSize - kTdefHeader;
    return 1 + (rest + per - 1) / per;
}

// Entry i of the result is the content for pages[i]. Pages beyond those needed are left out, so
// the result can be shorter than the list.
std::vector<QByteArray> definitionPageBytes(const QByteArray& definition,
                                            const std::vector<quint32>& pages) {
    std::vector<QByteArray> out;
    int at = 0;
    for (size_t i = 0; i < pages.size() && (i == 0 || at < definition.size()); ++i) {
        QByteArray pg;
        if (i == 0) {
            pg = definition.left(kPageSize);
        } else {
            pg = QByteArray(kTdefHeader, '\0');
            pg[0] = 0x02;
            pg[1] = 0x01;
            pg.append(definition.mid(at, kPageSize - kTdefHeader));
        }
        // Counts definition bytes only; the header of a later page is made here and is not part of
        // the definition.
        at += pg.size() - (i == 0 ? 0 : kTdefHeader);
        // Free space as Access counts it: what the page leaves, less 8.
        putU16(pg, 2, quint16(std::max(0, kPageSize - int(pg.size()) - 8)));
        // Clears the link that the first page may carry over from an existing definition. The link
        // is set once a following page is made, so the last page keeps zero and ends the chain.
        putU32(pg, 4, 0);
        // Padding has to wait until the free space above is worked out from the unpadded size.
        pg.append(QByteArray(kPageSize - pg.size(), '\0'));
        if (!out.empty())
            putU32(out.back(), 4, pages[i]);
        out.push_back(pg);
    }
    if (at < definition.size())
        throw JetError(QStringLiteral("a definition of %1 bytes given %2 pages")
                           .arg(definition.size())
                           .arg(pages.size()));
    return out;
}

// Writes the fields at the offsets readTableSchema takes them from. The two numbers are separate
// so that a relationship can use a real index with another number. Bit 0x02 of byte 22, cascading
// to NULL, stays clear because NewRelationshipIndex has no such setting.
QByteArray relationshipIndexBlock(int number, int realNumber, const NewRelationshipIndex& link) {
    QByteArray b(kLogicalIndexBlock, '\0');
    putU32(b, 0, kTdefUnknown);
    putU32(b, 4, quint32(number));
    putU32(b, 8, quint32(realNumber));
    b[12] = char(link.relatedTableType);
    putU32(b, 13, quint32(link.relatedIndex));
    putU32(b, 17, link.relatedTablePage);
    b[21] = link.cascadeUpdates ? 0x01 : 0x00;
    b[22] = link.cascadeDeletes ? 0x01 : 0x00;
    b[23] = 0x02;
    return b;
}

}  // namespace tellavo::jet
