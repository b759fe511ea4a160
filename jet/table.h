// A table of an open file as the engine holds it, its stored rows and the
// catalog's entries, and the open file's tables as the code that works on
// tables reaches them (the checker, relationships). The engine (engine.h)
// holds them.
#pragma once

#include "jet/table_def.h"

#include <QHash>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

namespace tellavo::jet {

class Pager;
class TableRules;

struct StoredRow {
    RowPointer pointer;  // where the indexes point
    RowPointer place;    // where its bytes are
    QByteArray bytes;
};

struct Table {
    TableSchema schema;
    std::vector<quint32> dataPages;  // owned data pages, ascending
    std::map<quint32, int> room;     // by data page: bytes a new row may take there
    std::map<int, QHash<QString, std::vector<RowPointer>>> keyMaps;  // by column index
    std::shared_ptr<const TableRules> rules;                         // read on first write
};

struct CatalogEntry {
    QString name;
    quint32 page = 0;
    quint32 flags = 0;
    int type = 0;
    QByteArray properties;  // the LvProp field as stored in the row (empty when NULL)
    bool user() const { return type == 1 && (flags & 0x80000002u) == 0; }
};

// The tables of an open file.
class Tables {
  public:
    virtual ~Tables() = default;
    virtual QString path() const = 0;
    virtual Pager& pager() = 0;
    virtual const std::vector<CatalogEntry>& catalog() const = 0;
    // JetError when the file has no such table.
    virtual Table& table(const QString& name) = 0;
};

}  // namespace tellavo::jet
