// Test helpers for the index code: page stores over a file's bytes or over
// memory, and a reader of the index descriptions in a table definition.
#pragma once

#include "jet/page_store.h"
#include "testing/outside_readers.h"
#include "testing/sample_files.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace tellavo::jet::test {

// Pages held in memory; starts empty or as a copy of a file. Counts writes
// and allocations so tests can tell that nothing was written.
class MemoryPageStore : public PageStore {
  public:
    MemoryPageStore() { pages_.push_back(QByteArray(kPageSize, '\0')); }
    static MemoryPageStore fromFile(const QString& path);

    QString fileName() const override { return name_; }
    quint32 pageCount() const override { return quint32(pages_.size()); }
    QByteArray readPage(quint32 page) override;
    void writePage(quint32 page, const QByteArray& bytes) override;
    quint32 allocatePage(const UsageMapRef& owner) override;

    int writes = 0;
    int allocations = 0;
    std::vector<QByteArray> pages_;
    QString name_ = QStringLiteral("memory");
};

struct TableIndexes {
    quint32 definitionPage = 0;
    quint32 rowCount = 0;
    QStringList columnNames;                // by column number
    std::map<int, ColumnType> columnTypes;  // column number -> type
    std::map<int, QString> columnByNumber;  // column number -> name
    std::vector<RealIndexSchema> indexes;
};

// Every table definition in the file (first pages of type 0x02).
std::vector<TableIndexes> readTableDefinitions(PageStore& store);
// The table definition whose columns are exactly `columns` (in any order)
// and that counts `rows` rows.
const TableIndexes* findTable(const std::vector<TableIndexes>& tables, const QStringList& columns,
                              size_t rows);
// The definition of the table named `table`, by the page MSysObjects names
// (tables of one shape cannot be told apart otherwise); null when absent.
const TableIndexes* findTableNamed(const std::vector<TableIndexes>& tables, const QString& file,
                                   const QString& table);

// Rows as mdb-export prints them (testing/outside_readers.h).
using Export = tellavo::testing::TableText;
using tellavo::testing::mdbExport;
using tellavo::testing::sharedJet;  // empty when the folder is absent

}  // namespace tellavo::jet::test
