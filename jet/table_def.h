// Table definitions (TDEF pages, possibly chained): reading a table's
// definition, and building the definition page of a new table. A row's bytes
// and values are row_codec.h's. Internal to the engine.
#pragma once

#include "jet/database.h"
#include "jet/page_store.h"

#include <optional>
#include <vector>

namespace tellavo::jet {

struct ColumnSchema {
    QString name;
    ColumnType type = ColumnType::Text;
    int number = 0;
    int varIndex = 0;
    int fixedOffset = 0;
    int length = 0;
    quint8 flags = 0;
    quint8 miscFlags = 0;
    quint16 misc = 0;
    quint16 miscExt = 0;
    bool fixed() const { return flags & 0x01; }
    bool autoNumber() const { return flags & 0x04; }
    bool compressed() const { return miscFlags & 0x01; }
    bool isBool() const { return type == ColumnType::Boolean; }
};

struct LogicalIndexSchema {
    QString name;
    int number = 0;
    int realNumber = 0;
    quint8 type = 0;  // 0x01 primary key, 0x02 relationship (foreign key)
    // A relationship index: which side this table is (1 the referenced
    // table, 2 the referencing one), the other table's definition page and
    // its logical index number there (-1 for none), and what the referenced
    // side does when its key changes or its row goes.
    quint8 relatedTableType = 0;
    int relatedIndex = -1;
    quint32 relatedTablePage = 0;
    bool cascadeUpdates = false;
    bool cascadeDeletes = false;
    bool cascadeNull = false;
    bool relationship() const { return type == 0x02 && relatedIndex >= 0; }
};

struct TableSchema {
    QString file;
    QString name;
    quint32 page = 0;
    std::vector<quint32> definitionPages;
    quint32 rowCount = 0;
    quint32 autoNumber = 0;  // the last AutoNumber given
    quint8 tableType = 0;
    int maxCols = 0;
    int numVarCols = 0;
    UsageMapRef ownedPages;
    UsageMapRef freePages;
    std::vector<ColumnSchema> columns;  // by column number
    bool hasVarColumns = false;
    std::vector<RealIndexSchema> realIndexes;
    std::vector<LogicalIndexSchema> logicalIndexes;  // in the order the definition holds them
    // Offsets in the whole definition (pages joined, see readTableSchema):
    // where the logical index blocks end (their names follow) and where the
    // names end; the definition's length.
    int logicalIndexesEnd = 0;
    int indexNamesEnd = 0;
    int definitionLength = 0;

    QString where() const;  // "file: table T"
    QString where(const ColumnSchema& c) const;
    const ColumnSchema* column(const QString& name) const;  // any case
    int columnIndex(const QString& name) const;
    int columnIndexByNumber(int number) const;
};

// Reads the definition of the table whose first TDEF page is `page`.
TableSchema readTableSchema(PageStore& store, quint32 page, const QString& name);
// The whole definition: the first page whole, each following page without
// its 8-byte header, cut to the length the definition gives.
QByteArray readDefinitionBytes(PageStore& store, const TableSchema& s);

// The pages of a definition laid onto `pages` (the first is the table's
// definition page): each page holds as much as fits, the first page whole,
// each following one after its own header; every page names the next.
// `pages` must be enough (definitionPagesNeeded).
int definitionPagesNeeded(int definitionBytes);
std::vector<QByteArray> definitionPageBytes(const QByteArray& definition,
                                            const std::vector<quint32>& pages);

// `definition` (the table's, see readDefinitionBytes) with one more logical
// index: its block after the others, its name after theirs.
QByteArray definitionWithLogicalIndex(const TableSchema& s, QByteArray definition,
                                      const QByteArray& block, const QString& name);

// A relationship index of a new table (see LogicalIndexSchema).
struct NewRelationshipIndex {
    quint8 relatedTableType = 2;
    int relatedIndex = 0;
    quint32 relatedTablePage = 0;
    bool cascadeUpdates = false;
    bool cascadeDeletes = false;
};
// The 28-byte logical index block of a relationship index.
QByteArray relationshipIndexBlock(int number, int realNumber, const NewRelationshipIndex& link);

// The definition of a new table (its length is that of the bytes; lay it
// onto pages with definitionPageBytes), with its usage maps and index roots
// already placed by the caller.
struct NewTableLayout {
    TableDef def;
    quint8 tableType = 0x4E;
    UsageMapRef ownedPages;
    UsageMapRef freePages;
    std::vector<UsageMapRef> indexOwnedPages;  // per real index
    std::vector<quint32> indexRoots;
    // Per index of def.indexes: set for a relationship index.
    std::vector<std::optional<NewRelationshipIndex>> relationshipIndexes;
    bool compressText = true;
};
QByteArray buildTableDefinition(const QString& file, const NewTableLayout& layout);

}  // namespace tellavo::jet
