// New relationships, made with the table that refers to another: Access's
// records of them. An enforced relationship adds a relationship index to
// each table: on the new table over its referring columns (named as the
// relationship), and on the referenced table beside its unique key (named
// ".rB", ".rC", ..., sharing that key's real index); each names the other.
// Every relationship has one MSysRelationships row per column and a catalog
// row (type 8) under the Relationships container.
#include "jet/engine.h"
#include "jet/index/index.h"
#include "jet/relationships.h"
#include "jet/row_codec.h"

#include <algorithm>
#include <set>

namespace tellavo::jet {

namespace {

// Bits of the `grbit` value stored with each relationship, combined by OR: an enforced one-to-one
// relationship that cascades deletes has 0x1001.
constexpr quint32 kNoIntegrity = 0x02, kOneToOne = 0x01, kCascadeUpdates = 0x100,
                  kCascadeDeletes = 0x1000;
constexpr int kMaxNameLength = 64;

// The pointer leads into `t.columns`, and is nullptr when no name matches in any case.
const ColumnDef* columnOf(const TableDef& t, const QString& name) {
    for (const auto& c : t.columns)
        if (c.name.compare(name, Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

// Used in two ways: a result smaller than its input shows a repeated name, and two equal results
// mean the same columns in any order and case, as with (ID, Name) and (name, id).
std::set<QString> sortedFolded(const std::vector<QString>& names) {
    std::set<QString> out;
    for (const auto& n : names)
        out.insert(n.toCaseFolded());
    return out;
}

}  // namespace

// Checks every relationship of the new table and works out the numbers both sides will carry,
// without writing a page itself. The new table's relationship indexes are appended to
// `full.indexes`, with `links` kept parallel to it. writeRelationships later stores the plan, once
// the new table's definition page is known. When `def` has no relationships, `full` and `links`
// stay as they were.
std::vector<NewRelationship> Engine::planRelationships(
    const TableDef& def, TableDef& full, std::vector<std::optional<NewRelationshipIndex>>& links) {
    std::vector<NewRelationship> plan;
    if (def.relationships.empty())
        return plan;
    // Names already taken by relationships of the file.
    std::set<QString> taken;
    // A relationship over several columns has several rows here, which the set folds into one
    // name. The name is taken from the first column of the row.
    for (const auto& r : readAll(QStringLiteral("MSysRelationships")).rows)
        if (!r.empty())
            taken.insert(r[0].toString().toCaseFolded());
    // Index names count as taken too, because an enforced relationship gives its name to an index
    // of the new table.
    for (const auto& x : def.indexes)
        taken.insert(x.name.toCaseFolded());
    // The file's schema does not change during planning, so two relationships to the same table
    // would get the same number without this running count.
    std::map<quint32, int> nextLogical;  // per referenced table
    // The table's ordinary indexes have no link; each relationship index added below brings its
    // own entry.
    links.assign(full.indexes.size(), std::nullopt);
    for (const RelationshipDef& r : def.relationships) {
        NewRelationship p;
        p.def = r;
        // The default joins the two table names: Orders referring to Customers gives
        // CustomersOrders.
        if (p.def.name.isEmpty())
            p.def.name = r.referencedTable + def.name;
        const QString where =
            QStringLiteral("%1: table %2, relationship %3").arg(path(), def.name, p.def.name);
        if (p.def.name.size() > kMaxNameLength)
            throw JetError(QStringLiteral("%1: a relationship name has at most %2 characters")
                               .arg(where)
                               .arg(kMaxNameLength));
        // The insert tests and reserves in one step, so two relationships of the same definition
        // cannot share a name either.
        if (!taken.insert(p.def.name.toCaseFolded()).second)
            throw JetError(QStringLiteral("%1: the name is taken by another relationship or index")
                               .arg(where));
        const CatalogEntry* parentEntry = nullptr;
        for (const auto& e : catalog_)
            if (e.user() && e.name.compare(r.referencedTable, Qt::CaseInsensitive) == 0)
                parentEntry = &e;
        if (!parentEntry)
            throw JetError(
                QStringLiteral("%1: no table %2 to refer to").arg(where, r.referencedTable));
        Table& parent = table(parentEntry->name);
        const TableSchema& ps = parent.schema;
        p.referencedName = ps.name;
        p.referencedPage = ps.page;
        if (r.columns.empty() || r.columns.size() > 10)
            throw JetError(QStringLiteral("%1: a relationship has 1 to 10 columns").arg(where));
        std::vector<QString> mine, theirs;
        for (const auto& [here, there] : r.columns) {
            const ColumnDef* c = columnOf(def, here);
            const ColumnSchema* pc = ps.column(there);
            if (!c)
                throw JetError(QStringLiteral("%1: no column %2").arg(where, here));
            if (!pc)
                throw JetError(
                    QStringLiteral("%1: table %2 has no column %3").arg(where, ps.name, there));
            if (c->type != pc->type)
                throw JetError(QStringLiteral("%1: column %2 is not of the kind of %3.%4")
                                   .arg(where, here, ps.name, pc->name));
            if (!indexColumnTypeSupported(c->type))
                throw JetError(QStringLiteral("%1: the engine does not keep a relationship over "
                                              "column %2")
                                   .arg(where, here));
            // The spelling of each table's own definition is kept, not that of the request; the
            // exact comparison further down relies on it.
            mine.push_back(c->name);
            theirs.push_back(pc->name);
        }
        // Each side is tested by itself: naming one referenced column for two referring ones is
        // refused as well.
        if (sortedFolded(mine).size() != mine.size() ||
            sortedFolded(theirs).size() != theirs.size())
            throw JetError(QStringLiteral("%1: a column is named twice").arg(where));
        // A unique index over exactly the referring columns means at most one referring row per
        // key, which makes the relationship one-to-one.
        for (const auto& x : def.indexes) {
            std::vector<QString> cols;
            for (const auto& c : x.columns)
                cols.push_back(c.first);
            if ((x.unique || x.primaryKey) && sortedFolded(cols) == sortedFolded(mine))
                p.grbit |= kOneToOne;
        }
        // Without enforcement no index is made on either side, so the plan ends here with no index
        // numbers set. Cascades work through those indexes and are refused.
        if (!r.enforced) {
            if (r.cascadeUpdates || r.cascadeDeletes)
                throw JetError(
                    QStringLiteral("%1: only an enforced relationship cascades").arg(where));
            p.grbit |= kNoIntegrity;
            plan.push_back(std::move(p));
            continue;
        }
        // The referenced columns must be exactly a unique index of that table.
        const RealIndexSchema* key = nullptr;
        // Column order does not matter for the match. If several unique indexes qualify, the last
        // one is used.
        for (const auto& ri : ps.realIndexes) {
            std::vector<QString> cols;
            for (const auto& ic : ri.columns)
                cols.push_back(ps.columns[ps.columnIndexByNumber(ic.columnNumber)].name);
            if (ri.unique() && sortedFolded(cols) == sortedFolded(theirs))
                key = &ri;
        }
        if (!key)
            throw JetError(
                QStringLiteral("%1: table %2 has no unique index over exactly %3")
                    .arg(where, ps.name,
                         QStringList(theirs.begin(), theirs.end()).join(QStringLiteral(", "))));
        refuseUnwritable(parent);
        // Its definition takes one more index: it must end where its length says.
        const QByteArray d = readDefinitionBytes(*pager_, ps);
        // At least two bytes must remain after the index names for the closing FF FF.
        if (ps.definitionLength < ps.indexNamesEnd + 2 || !d.endsWith("\xff\xff"))
            throw JetError(QStringLiteral("%1: the definition of table %2 does not end where its "
                                          "length says, so the engine does not add to it")
                               .arg(where, ps.name));
        // The new table's index lists its columns in the order of that key.
        IndexDef x;
        x.name = p.def.name;
        std::vector<std::pair<QString, QString>> ordered;
        // For a key over (A, B) and a request of y to B, x to A, the result is x to A, y to B.
        // Later code pairs the columns of the two indexes purely by position, so this order must
        // hold.
        for (const auto& ic : key->columns) {
            const QString& there = ps.columns[ps.columnIndexByNumber(ic.columnNumber)].name;
            for (size_t i = 0; i < theirs.size(); ++i)
                if (theirs[i] == there) {
                    ordered.emplace_back(mine[i], there);
                    x.columns.emplace_back(mine[i], true);
                }
        }
        // The stored MSysRelationships rows thereby follow the key's order as well.
        p.def.columns = ordered;
        p.referencedRealIndex = key->number;
        auto next = nextLogical.find(ps.page);
        if (next == nextLogical.end()) {
            // One past the highest number is used, not the count, since numbers may have gaps: 0,
            // 1 and 4 give 5.
            int n = 0;
            for (const auto& l : ps.logicalIndexes)
                n = std::max(n, l.number + 1);
            next = nextLogical.emplace(ps.page, n).first;
        }
        p.referencedLogicalNumber = next->second++;
        // The number is the position the index is about to take, so it must be read before the
        // push: with two indexes present it is 2.
        p.referencingLogicalNumber = int(full.indexes.size());
        full.indexes.push_back(x);
        NewRelationshipIndex link;
        // Type 2 says that the other table is the referenced one. The partner entry made in
        // writeRelationships carries 1, and relationshipsOf rejects a pair whose types are equal.
        link.relatedTableType = 2;
        link.relatedIndex = p.referencedLogicalNumber;
        link.relatedTablePage = ps.page;
        link.cascadeUpdates = r.cascadeUpdates;
        link.cascadeDeletes = r.cascadeDeletes;
        // Pushed together with the index above so that both vectors stay the same length.
        links.push_back(link);
        if (r.cascadeUpdates)
            p.grbit |= kCascadeUpdates;
        if (r.cascadeDeletes)
            p.grbit |= kCascadeDeletes;
        plan.push_back(std::move(p));
    }
    return plan;
}

// Stores a plan from planRelationships, with `tdef` as the new table's definition page. For each
// relationship the referenced table's definition is extended if it is enforced, then the column
// rows are inserted, then the catalog row.
void Engine::writeRelationships(const std::vector<NewRelationship>& plan, const QString& tableName,
                                quint32 tdef, const QVariant& now) {
    if (plan.empty())
        return;
    // The Relationships container, and the synthetic ids (counting up from
    // the smallest integer) that objects without pages take.
    Table& cat = *tables_.at(2);
    const TableSchema& cs = cat.schema;
    const int idCol = cs.columnIndex(QStringLiteral("Id")),
              nameCol = cs.columnIndex(QStringLiteral("Name")),
              typeCol = cs.columnIndex(QStringLiteral("Type"));
    // The start is one below the smallest 32-bit integer, so the first increment gives
    // -2147483648. It takes a 64-bit variable to hold that start.
    qint64 container = -1, lastSynthetic = std::numeric_limits<qint32>::min() - qint64(1);
    for (const auto& r : storedRows(cat)) {
        const std::vector<QVariant> v = rowValues(cat, r.bytes, cs.where());
        const qint32 id = v[idCol].toInt();
        // Only negative ids belong to the synthetic range; the highest of them is where counting
        // goes on.
        if (id < 0)
            lastSynthetic = std::max<qint64>(lastSynthetic, id);
        if (v[typeCol].toInt() == 3 && v[nameCol].toString() == QLatin1String("Relationships"))
            container = id;
    }
    if (container < 0)
        throw JetError(
            QStringLiteral("%1: the catalog has no Relationships container").arg(path()));
    for (const NewRelationship& p : plan) {
        if (p.referencedRealIndex >= 0) {
            // The referenced table's side, after its other indexes.
            const TableSchema s = readTableSchema(*pager_, p.referencedPage, p.referencedName);
            QString name;
            // The first free name wins: with .rB present, the new index becomes .rC. Names are
            // compared in any case.
            for (QChar c = u'B'; name.isEmpty() && c <= u'z'; c = QChar(c.unicode() + 1)) {
                const QString n = QStringLiteral(".r") + c;
                if (std::none_of(s.logicalIndexes.begin(), s.logicalIndexes.end(),
                                 [&](const LogicalIndexSchema& l) {
                                     return l.name.compare(n, Qt::CaseInsensitive) == 0;
                                 }))
                    name = n;
            }
            NewRelationshipIndex link;
            // The mirror of the link planned for the new table: type 1 says that the other table,
            // at `tdef`, is the referencing one.
            link.relatedTableType = 1;
            link.relatedIndex = p.referencingLogicalNumber;
            link.relatedTablePage = tdef;
            link.cascadeUpdates = p.def.cascadeUpdates;
            link.cascadeDeletes = p.def.cascadeDeletes;
            const QByteArray definition = definitionWithLogicalIndex(
                s, readDefinitionBytes(*pager_, s),
                relationshipIndexBlock(p.referencedLogicalNumber, p.referencedRealIndex, link),
                name);
            std::vector<quint32> pages = s.definitionPages;
            // The pages in use keep their places at the front, and new ones are added only when
            // the longer definition no longer fits.
            while (int(pages.size()) < definitionPagesNeeded(int(definition.size())))
                pages.push_back(allocateUnownedPage(*pager_));
            const std::vector<QByteArray> bytes = definitionPageBytes(definition, pages);
            for (size_t i = 0; i < bytes.size(); ++i)
                pager_->writePage(pages[i], bytes[i]);
        }
        Table& rel = table(QStringLiteral("MSysRelationships"));
        const int n = int(p.def.columns.size());
        // Each row repeats the column count and carries its own position from 0: two columns give
        // (2, 0) and (2, 1).
        for (int i = 0; i < n; ++i)
            insertInto(rel, {{QStringLiteral("szRelationship"), p.def.name},
                             {QStringLiteral("grbit"), int(p.grbit)},
                             {QStringLiteral("ccolumn"), n},
                             {QStringLiteral("icolumn"), i},
                             {QStringLiteral("szObject"), tableName},
                             {QStringLiteral("szColumn"), p.def.columns[i].first},
                             {QStringLiteral("szReferencedObject"), p.referencedName},
                             {QStringLiteral("szReferencedColumn"), p.def.columns[i].second}});
        // Tested before the increment below, so that the ids handed out stay negative and each
        // relationship gets the next one.
        if (lastSynthetic + 1 >= 0)
            throw JetError(QStringLiteral("%1: the catalog has no free object id").arg(path()));
        insertInto(cat, {{QStringLiteral("Id"), int(++lastSynthetic)},
                         {QStringLiteral("ParentId"), int(container)},
                         {QStringLiteral("Name"), p.def.name},
                         {QStringLiteral("Type"), 8},
                         {QStringLiteral("DateCreate"), now},
                         {QStringLiteral("DateUpdate"), now},
                         {QStringLiteral("Flags"), 0}});
    }
}

}  // namespace tellavo::jet
