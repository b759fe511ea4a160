/*
 * Resolves enforced relationships from the paired index entries of two tables and applies their
 * rules to row changes. relationshipsOf turns each pair into a Relationship, and that list goes to
 * requireReferencedRows for the referring side of a change and to referringRowUpdates for the
 * referenced side. Those two search index trees, while checkRelationships compares the stored rows
 * themselves. A null is an invalid QVariant throughout. A Relationship points into the schemas of
 * both tables, so it must not outlive them or a change to their index lists.
 */
#include "jet/relationships.h"

#include "jet/index/index.h"
#include "jet/pager.h"
#include "jet/rows.h"

#include <set>

namespace tellavo::jet {

namespace {

QString columnList(const Table& t, const std::vector<int>& cols) {
    QStringList names;
    for (int c : cols)
        names << t.schema.columns[c].name;
    return names.join(QStringLiteral(", "));
}

QString valueList(const std::vector<QVariant>& values) {
    QStringList out;
    for (const auto& v : values)
        out << (v.isValid() ? v.toString() : QStringLiteral("NULL"));
    return out.join(QStringLiteral(", "));
}

// Indexes store column numbers, while row values are addressed by position; this maps one to the
// other and keeps the key's order.
std::vector<int> indexColumns(const TableSchema& s, const RealIndexSchema& r) {
    std::vector<int> out;
    for (const auto& ic : r.columns)
        out.push_back(s.columnIndexByNumber(ic.columnNumber));
    return out;
}

// The values come out in the order of `cols`, which is what lets the two sides of a relationship
// be matched by position.
std::vector<QVariant> pick(const std::vector<QVariant>& row, const std::vector<int>& cols) {
    std::vector<QVariant> out;
    for (int c : cols)
        out.push_back(row[c]);
    return out;
}

// Only a key that is null throughout is exempt from the rules. A two-column reference of (5, NULL)
// is still looked up.
bool allNull(const std::vector<QVariant>& values) {
    for (const auto& v : values)
        if (v.isValid())
            return false;
    return true;
}

// The key `values` have in `index`, a failure naming the relationship.
QByteArray keyIn(const Relationship& rel, const RealIndexSchema& index,
                 const std::vector<QVariant>& values) {
    // The error of the encoder does not know the relationship, so it is rethrown with that in
    // front.
    try {
        return encodeIndexKey(index, values);
    } catch (const JetError& e) {
        throw JetError(QStringLiteral("%1: %2").arg(rel.where(), e.text()));
    }
}

// Relationship entries name the other table by its definition page. Only catalog rows of type 1
// are considered, and nullptr means that none has this page.
Table* tableAtPage(Tables& e, quint32 page) {
    for (const auto& c : e.catalog())
        if (c.type == 1 && c.page == page)
            return &e.table(c.name);
    return nullptr;
}

}  // namespace

// Both tables and both column lists must be filled in before this is called.
QString Relationship::where() const {
    return QStringLiteral("%1: relationship %2 (%3.%4 -> %5.%6)")
        .arg(referencing->schema.file, name, referencing->schema.name,
             columnList(*referencing, referencingColumns), referenced->schema.name,
             columnList(*referenced, referencedColumns));
}

// Any entry that cannot be matched with its partner throws, so the caller gets either the full
// list or an error, never a partial one.
std::vector<Relationship> relationshipsOf(Tables& e, Table& t) {
    std::vector<Relationship> out;
    for (const auto& l : t.schema.logicalIndexes) {
        if (!l.relationship())
            continue;
        const QString where =
            QStringLiteral("%1, relationship index %2").arg(t.schema.where(), l.name);
        Table* other = tableAtPage(e, l.relatedTablePage);
        if (!other)
            throw JetError(QStringLiteral("%1: it names definition page %2, which is no table of "
                                          "the file; the engine does not write the table")
                               .arg(where)
                               .arg(l.relatedTablePage));
        // The partner is found by its logical number, not by its place in the list.
        const LogicalIndexSchema* peer = nullptr;
        for (const auto& o : other->schema.logicalIndexes)
            if (o.number == l.relatedIndex)
                peer = &o;
        // The two entries must name each other: if index 3 here points to index 1 there, index 1
        // must point back to this table's page and to index 3. Their types must also be 1 and 2,
        // one each, or it would be unclear which table refers to which.
        if (!peer || !peer->relationship() || peer->relatedTablePage != t.schema.page ||
            peer->relatedIndex != l.number || peer->relatedTableType == l.relatedTableType ||
            (l.relatedTableType != 1 && l.relatedTableType != 2))
            throw JetError(QStringLiteral("%1: its partner, index %2 of table %3, does not name it "
                                          "back; the engine does not write the table")
                               .arg(where)
                               .arg(l.relatedIndex)
                               .arg(other->schema.name));
        // relatedTableType: 1 when the other table is the referencing one.
        const bool tReferenced = l.relatedTableType == 1;
        const LogicalIndexSchema& referencedL = tReferenced ? l : *peer;
        const LogicalIndexSchema& referencingL = tReferenced ? *peer : l;
        Relationship r;
        r.referenced = tReferenced ? &t : other;
        r.referencing = tReferenced ? other : &t;
        // The relationship's name is that of the index on the referencing side; the referenced
        // side has only a generated one such as .rB.
        r.name = referencingL.name;
        r.referencedIndex = &r.referenced->schema.realIndexes.at(referencedL.realNumber);
        r.referencingIndex = &r.referencing->schema.realIndexes.at(referencingL.realNumber);
        r.referencedColumns = indexColumns(r.referenced->schema, *r.referencedIndex);
        r.referencingColumns = indexColumns(r.referencing->schema, *r.referencingIndex);
        // Both entries carry the cascade settings; those of the referenced side are the ones that
        // count here.
        r.cascadeUpdates = referencedL.cascadeUpdates;
        r.cascadeDeletes = referencedL.cascadeDeletes;
        r.cascadeNull = referencedL.cascadeNull;
        if (r.referencedColumns.size() != r.referencingColumns.size() ||
            r.referencedColumns.empty())
            throw JetError(
                QStringLiteral("%1: its two indexes have different columns; the engine does not "
                               "write the table")
                    .arg(r.where()));
        bool seen = false;  // a table related to itself holds both indexes
        // In that case the loop meets the pair once from each end, and both resolve to the same
        // two indexes.
        for (const auto& o : out)
            seen = seen || (o.referencedIndex == r.referencedIndex &&
                            o.referencingIndex == r.referencingIndex);
        if (!seen)
            out.push_back(std::move(r));
    }
    return out;
}

// `before` is null when there is no earlier row to compare with, and the reference is then looked
// up in any case.
void requireReferencedRows(Tables& e, Table& t, const std::vector<Relationship>& rels,
                           const std::vector<QVariant>* before,
                           const std::vector<QVariant>& after) {
    for (const auto& rel : rels) {
        if (rel.referencing != &t)
            continue;
        const std::vector<QVariant> values = pick(after, rel.referencingColumns);
        if (allNull(values))
            continue;
        // A reference that does not change is not looked up again. Encoded keys are compared
        // rather than variants, so equality means what it means in the index.
        if (before && keyIn(rel, *rel.referencingIndex, pick(*before, rel.referencingColumns)) ==
                          keyIn(rel, *rel.referencingIndex, values))
            continue;
        // Encoded for the referenced index, since that is the tree searched.
        const QByteArray key = keyIn(rel, *rel.referencedIndex, values);
        if (IndexTree(e.pager(), *rel.referencedIndex).find(key).empty())
            throw JetError(QStringLiteral("%1: table %2 has no row with %3 = %4 for the row to "
                                          "refer to")
                               .arg(rel.where(), rel.referenced->schema.name,
                                    columnList(*rel.referenced, rel.referencedColumns),
                                    valueList(values)));
    }
}

// Works out which referring rows must follow a changed key and changes none of them itself; the
// caller gets the list to apply.
std::vector<CascadedUpdate> referringRowUpdates(Tables& e, Table& t,
                                                const std::vector<Relationship>& rels,
                                                const std::vector<QVariant>& before,
                                                const std::vector<QVariant>& after) {
    std::vector<CascadedUpdate> out;
    for (const auto& rel : rels) {
        if (rel.referenced != &t)
            continue;
        const std::vector<QVariant> oldKey = pick(before, rel.referencedColumns),
                                    newKey = pick(after, rel.referencedColumns);
        // A null key has no rows referring to it, and an unchanged key leaves the referring rows
        // as they are.
        if (allNull(oldKey) ||
            keyIn(rel, *rel.referencedIndex, oldKey) == keyIn(rel, *rel.referencedIndex, newKey))
            continue;
        // The old values are encoded for the other table's index, which works because both indexes
        // list matching columns in the same order.
        const std::vector<RowPointer> rows = IndexTree(e.pager(), *rel.referencingIndex)
                                                 .find(keyIn(rel, *rel.referencingIndex, oldKey));
        if (rows.empty())
            continue;
        // A key that no row refers to has been passed over by now, so it can change even without
        // cascading.
        if (!rel.cascadeUpdates)
            throw JetError(QStringLiteral("%1: %2 row(s) of table %3 refer to %4 = %5, and the "
                                          "relationship does not cascade updates")
                               .arg(rel.where())
                               .arg(rows.size())
                               .arg(rel.referencing->schema.name,
                                    columnList(t, rel.referencedColumns), valueList(oldKey)));
        for (RowPointer p : rows) {
            CascadedUpdate u;
            u.table = rel.referencing;
            u.row = p;
            u.relationship = rel.where();
            // If key 5 becomes 7 and three rows refer to it, the result is three updates, each
            // setting the referring column to 7.
            for (size_t i = 0; i < rel.referencingColumns.size(); ++i)
                u.sets.emplace_back(rel.referencingColumns[i], newKey[i]);
            out.push_back(std::move(u));
        }
    }
    return out;
}

// Gathers problems in `faults` instead of stopping at the first: a JetError is recorded and the
// check moves on to the next table or relationship.
void checkRelationships(Tables& e, QStringList& faults) {
    for (const auto& c : e.catalog()) {
        if (c.type != 1)
            continue;
        std::vector<Relationship> rels;
        try {
            Table& t = e.table(c.name);
            // Both tables of a relationship list it, so only the referencing one keeps it here;
            // otherwise each fault would be reported twice.
            for (auto& r : relationshipsOf(e, t))
                if (r.referencing == &t)
                    rels.push_back(std::move(r));
        } catch (const JetError& err) {
            faults << err.text();
            continue;
        }
        for (const auto& rel : rels) {
            try {
                // All referenced keys are held in memory, so that each table is read once rather
                // than searched for every referring row.
                std::set<QByteArray> keys;
                for (const auto& row : storedRows(e.pager(), *rel.referenced)) {
                    const auto v = rowValues(e.pager(), *rel.referenced, row.bytes, rel.where());
                    keys.insert(keyIn(rel, *rel.referencedIndex, pick(v, rel.referencedColumns)));
                }
                for (const auto& row : storedRows(e.pager(), *rel.referencing)) {
                    const auto v =
                        pick(rowValues(e.pager(), *rel.referencing, row.bytes, rel.where()),
                             rel.referencingColumns);
                    // The referring values are encoded for the referenced index, because only keys
                    // of the same encoding can be compared with the set.
                    if (!allNull(v) && !keys.count(keyIn(rel, *rel.referencedIndex, v)))
                        faults << QStringLiteral(
                                      "%1: the row at page %2, row %3 refers to %4 = "
                                      "%5, which table %6 lacks")
                                      .arg(rel.where())
                                      .arg(row.pointer.page)
                                      .arg(row.pointer.row)
                                      .arg(columnList(*rel.referenced, rel.referencedColumns),
                                           valueList(v), rel.referenced->schema.name);
                }
            } catch (const JetError& err) {
                // Faults already found for this relationship stay in the list.
                faults << err.text();
            }
        }
    }
}

}  // namespace tellavo::jet
