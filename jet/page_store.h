// The seam between the engine's table code and its index code: the one place
// through which every page is read, written and allocated (the pager), and the
// description of a table's real index as the table definition holds it.
#pragma once

#include "jet/jet_types.h"

#include <QByteArray>

#include <vector>

namespace tellavo::jet {

// A usage map stored as a row of a page (the table definition points at them).
struct UsageMapRef {
    quint32 page = 0;
    quint8 row = 0;
};

class PageStore {
  public:
    virtual ~PageStore() = default;
    virtual QString fileName() const = 0;
    virtual quint32 pageCount() const = 0;
    // JetError when the page lies outside the file.
    virtual QByteArray readPage(quint32 page) = 0;
    virtual void writePage(quint32 page, const QByteArray& bytes) = 0;
    // A new page, recorded in the global usage map and in the usage map `owner`
    // (an index's own pages); its content is the caller's to write.
    virtual quint32 allocatePage(const UsageMapRef& owner) = 0;
};

struct IndexColumnSchema {
    int columnNumber = 0;  // the column's number in the table definition
    ColumnType type = ColumnType::LongInteger;
    bool ascending = true;
};

// A real index of a table definition.
struct RealIndexSchema {
    int number = 0;
    std::vector<IndexColumnSchema> columns;
    UsageMapRef ownedPages;
    quint32 rootPage = 0;
    quint8 flags = 0;                 // 0x01 unique, 0x02 ignore nulls, 0x08 required
    quint32 tableDefinitionPage = 0;  // the owning table's definition page
    bool unique() const { return (flags & 0x01) != 0; }
    bool ignoreNulls() const { return (flags & 0x02) != 0; }
};

}  // namespace tellavo::jet
