// Enforced relationships (referential integrity) between the tables of a
// file, kept as Jet keeps them. Jet records an enforced relationship in the
// two table definitions: a relationship index (logical index kind 0x02) on
// the referenced table, over its unique key, and one on the referencing
// table, over the columns that refer to it; each names the other table's
// definition page and index, and the referenced side's says whether a change
// of its key cascades to the referencing rows (and whether deleting its row
// deletes them or sets them NULL). A relationship without referential
// integrity (MSysRelationships grbit 0x02) has no such indexes and restricts
// no write. The referencing side's index bears the relationship's name.
//
// The calls below read rows and indexes through the engine's pager, inside
// its statement, and refuse with JetError naming the file, the relationship,
// its tables and columns and the reason; they write nothing themselves.
#pragma once

#include "jet/table.h"

#include <vector>

namespace tellavo::jet {

struct Relationship {
    QString name;
    Table* referenced = nullptr;   // the table whose key rows refer to
    Table* referencing = nullptr;  // the table whose rows refer to it
    const RealIndexSchema* referencedIndex = nullptr;
    const RealIndexSchema* referencingIndex = nullptr;
    // Schema column indexes, in index column order, pairwise matched.
    std::vector<int> referencedColumns, referencingColumns;
    bool cascadeUpdates = false;
    bool cascadeDeletes = false;
    bool cascadeNull = false;
    // "file: relationship R (Child.a -> Parent.x)"
    QString where() const;
};

// The enforced relationships `t` takes part in, on either side. JetError
// when a relationship index names a table or index the file lacks, or the two
// indexes do not pair up: the engine does not write such a table.
std::vector<Relationship> relationshipsOf(Tables& e, Table& t);

// A row of `t` (new: `before` null; changed: its old values) must find the
// row it refers to in each referenced table, unless all its referring
// columns are NULL. Only relationships whose key the change touches are
// looked at.
void requireReferencedRows(Tables& e, Table& t, const std::vector<Relationship>& rels,
                           const std::vector<QVariant>* before, const std::vector<QVariant>& after);

// A changed row of `t` whose key other rows refer to: refused when the
// relationship does not cascade updates; else the changes those rows take.
struct CascadedUpdate {
    Table* table = nullptr;
    RowPointer row;
    std::vector<std::pair<int, QVariant>> sets;  // by schema column
    QString relationship;                        // Relationship::where()
};
std::vector<CascadedUpdate> referringRowUpdates(Tables& e, Table& t,
                                                const std::vector<Relationship>& rels,
                                                const std::vector<QVariant>& before,
                                                const std::vector<QVariant>& after);

// For the checker: each enforced relationship of the file against the rows,
// one fault per row that refers to a key its referenced table lacks, or per
// relationship the engine cannot follow.
void checkRelationships(Tables& e, QStringList& faults);

// A relationship the engine is making (Engine::planRelationships).
struct NewRelationship {
    RelationshipDef def;  // name set; columns in the referenced index's order
    QString referencedName;
    quint32 referencedPage = 0;
    int referencedRealIndex = -1;      // -1: not enforced, no indexes
    int referencedLogicalNumber = 0;   // the number its new index takes there
    int referencingLogicalNumber = 0;  // the number of the new table's index
    quint32 grbit = 0;                 // as MSysRelationships records it
};

}  // namespace tellavo::jet
