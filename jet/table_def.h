// Table definitions (TDEF pages, possibly chained): reading a table's
// definition, and building the definition page of a new table. A row's bytes
// and values are row_codec.h's. Internal to the engine.
#pragma once

#include "jet/database.h"
#include "jet/page_store.h"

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
    quint8 type = 0;  // 0x01 primary key, 0x02 foreign key
    quint32 relatedTablePage = 0;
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
    std::vector<RealIndexSpec> realIndexes;
    std::vector<LogicalIndexSchema> logicalIndexes;

    QString where() const;  // "file: table T"
    QString where(const ColumnSchema& c) const;
    const ColumnSchema* column(const QString& name) const;  // any case
    int columnIndex(const QString& name) const;
    int columnIndexByNumber(int number) const;
};

// Reads the definition of the table whose first TDEF page is `page`.
TableSchema readTableSchema(PageStore& store, quint32 page, const QString& name);

// The bytes of a table definition page for a new table (one page), with its
// usage maps and index roots already placed by the caller.
struct NewTableLayout {
    TableDef def;
    quint8 tableType = 0x4E;
    UsageMapRef ownedPages;
    UsageMapRef freePages;
    std::vector<UsageMapRef> indexOwnedPages;  // per real index
    std::vector<quint32> indexRoots;
    bool compressText = true;
};
QByteArray buildTableDefinition(const QString& file, const NewTableLayout& layout);

}  // namespace tellavo::jet
