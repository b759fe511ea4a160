// The engine behind Database: the catalog and the running of statements
// (reads, inserts, updates with their cascades, the key maps, new tables and
// files in create.cpp and relationship_create.cpp). Tables, their rows and
// the checker are the lower files' (table.h, rows.h, check.h). Internal; the
// public face is database.h.
#pragma once

#include "jet/database.h"
#include "jet/pager.h"
#include "jet/sql.h"
#include "jet/table.h"
#include "jet/table_def.h"

#include <QDateTime>
#include <QHash>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace tellavo::jet {

struct NewRelationship;
class TableRules;

class Engine : public Database, public Tables {
  public:
    explicit Engine(std::unique_ptr<Pager> pager, bool loadCatalog = true);

    QString path() const override { return pager_->fileName(); }
    QStringList tableNames() const override;
    void createTable(const TableDef& table) override;
    std::vector<ColumnInfo> columns(const QString& table) override;
    RowSet readAll(const QString& table) override;
    std::vector<QVariant> insertRow(
        const QString& table, const std::vector<std::pair<QString, QVariant>>& values) override;
    RowSet select(const QString& sql) override;
    void selectEach(const QString& sql,
                    const std::function<void(const std::vector<ColumnInfo>&)>& columns,
                    const std::function<void(std::vector<QVariant>&&)>& row) override;
    int execute(const QString& sql) override;
    void setCommitGrouping(int pageBudget, std::chrono::milliseconds timeBound) override;
    void commitPending() override;
    void commitGroup() override;
    void setBeforeCommit(std::function<void()> hook) override;
    void setShadowWrites(bool on) override { pager_->setShadowWrites(on); }
    void setNotice(std::function<void(const QString&)> notice) override {
        pager_->setNotice(std::move(notice));
    }
    void setLockWait(os::LockWait wait) override { pager_->setLockWait(std::move(wait)); }
    void awaitLockFree() override { pager_->awaitLockFree(); }
    CommitCounts commitCounts() const override {
        return {pager_->groupsWritten(), pager_->groupsLost()};
    }
    void setDateReader(std::function<std::optional<QDateTime>(const QString&)> reader) override;
    QString writeRefusal(const QString& table) override;

    // For the checker and tests.
    using StoredRow = jet::StoredRow;
    using Table = jet::Table;
    using CatalogEntry = jet::CatalogEntry;
    Pager& pager() override { return *pager_; }
    const std::vector<CatalogEntry>& catalog() const override { return catalog_; }
    Table& table(const QString& name) override;
    // Every live row (rows.h).
    std::vector<StoredRow> storedRows(Table& t, QStringList* pageFaults = nullptr);
    // The same, each row's bytes pointing into its page for the call only.
    void visitRows(Table& t, QStringList* pageFaults,
                   const std::function<void(const StoredRow&)>& visit);
    std::vector<QVariant> rowValues(Table& t, const QByteArray& bytes, const QString& where);
    // The table's property block (its LvProp value), empty when it has none.
    QByteArray propertyBlock(Table& t);
    // Before the first write to a table on this connection, and again once
    // another program wrote the file: the checker's pass over the table,
    // whose verdict is kept until then. A table found damaged is refused
    // (JetError naming the fault).
    void refuseDamaged(Table& t);

    // Builds a new file's system tables (used by Database::create).
    void initialiseNewFile(FileFormat format);

  private:
    // Every row of a table, decoded one at a time and handed to `row`;
    // `columns` first, with the rows the table may hold.
    void eachRow(const QString& table,
                 const std::function<void(const std::vector<ColumnInfo>&, size_t)>& columns,
                 const std::function<void(std::vector<QVariant>&&)>& row);
    void loadCatalog();
    void refuseUnwritable(Table& t);
    // What refuseUnwritable says of the table's definition, whether or not
    // the file may be written.
    void refuseUnwritableForm(Table& t);
    // The table's property rules; JetError when they stop every write.
    const TableRules& rulesFor(Table& t);
    std::vector<QVariant> insertInto(Table& t,
                                     const std::vector<std::pair<QString, QVariant>>& values);
    void setCounters(Table& t, quint32 rowCount, quint32 autoNumber);
    QVariant literalFor(const TableSchema& s, const ColumnSchema& c, const SqlLiteral& l);
    int update(const SqlStatement& st);
    int updateLocked(const SqlStatement& st);  // inside a statement; commits
    struct KeyChange {
        int col;
        QString from, to;
        bool hadFrom, hasTo;
        RowPointer ptr;
    };
    // Sets columns of one row: relationships kept (checked, then cascaded
    // into the rows that refer to it), indexes updated. `changes` gathers the
    // key-map changes of the statement's own table (depth 0), `cascaded` the
    // tables cascades changed.
    void changeRow(Table& t, RowPointer ptr, const std::vector<std::pair<int, QVariant>>& sets,
                   int depth, std::vector<KeyChange>& changes, std::set<Table*>& cascaded);
    std::vector<RowPointer> matchRows(Table& t, int col, const QVariant& value);
    QHash<QString, std::vector<RowPointer>>& keyMap(Table& t, int col);
    // Another program may write the file between our statements: what the
    // engine holds (counters, page lists, key maps) is re-read then.
    void refreshAfterBegin();
    void refreshForRead();
    quint32 createTableRaw(const TableDef& def, quint8 tableType,
                           const std::vector<std::optional<NewRelationshipIndex>>& links = {});
    // New relationships of a new table (relationship_create.cpp): checked
    // and planned before the statement (their indexes added to `full`), then
    // written into the referenced tables' definitions, MSysRelationships and
    // the catalog once the new table's definition page is known.
    std::vector<NewRelationship> planRelationships(
        const TableDef& def, TableDef& full,
        std::vector<std::optional<NewRelationshipIndex>>& links);
    void writeRelationships(const std::vector<NewRelationship>& plan, const QString& table,
                            quint32 tableDefinitionPage, const QVariant& now);

    std::unique_ptr<Pager> pager_;
    std::vector<CatalogEntry> catalog_;
    std::map<quint32, std::unique_ptr<Table>> tables_;
    quint64 generation_ = 0;
    std::map<quint32, QStringList> checked_;  // by definition page: faults, empty when sound
    std::function<std::optional<QDateTime>(const QString&)> dateReader_;
    // Whether the pager may take `page`, which the global map calls free.
    bool mayReuse(quint32 page);
    std::optional<std::set<quint32>> claimed_;  // pages the tables keep, read once per catalog
    bool reuseBlocked_ = false;
};

}  // namespace tellavo::jet
