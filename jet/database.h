// The Jet 4 database engine's public face: open or create an Access 2000-2003
// .mdb file, read tables, insert rows, run the small Jet SQL the program
// sends, and check a file. Every write reaches the file before the call
// returns and leaves a valid file; what the engine cannot write exactly is
// refused, naming file, table, column and reason, before any byte changes.
//
// Thread: one thread per Database object. Other processes may read the file
// meanwhile; while a statement writes, the file holds an advisory lock.
#pragma once

#include "jet/jet_types.h"

#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

namespace tellavo::jet {

struct ColumnInfo {
    QString name;
    ColumnType type = ColumnType::Text;
    int number = 0;     // column number in the table definition
    int maxLength = 0;  // bytes for Text (characters * 2), size for fixed columns
    bool autoNumber = false;
};

struct ColumnDef {
    QString name;
    ColumnType type = ColumnType::Text;
    int maxChars = 255;       // Text only
    bool autoNumber = false;  // LongInteger only
};

struct IndexDef {
    QString name;
    std::vector<std::pair<QString, bool>> columns;  // column name, ascending
    bool primaryKey = false;
    bool unique = false;
};

// A relationship from columns of a new table to the unique key of a table
// already in the file. Enforced (referential integrity), each row of the new
// table must refer to a row there (or hold NULL in every column of the
// relationship), and the key may change only where no row refers to it or
// the change cascades.
struct RelationshipDef {
    QString name;  // empty: the referenced table's name, then the new table's
    QString referencedTable;
    std::vector<std::pair<QString, QString>> columns;  // column here, column there
    bool enforced = true;
    bool cascadeUpdates = false;
    bool cascadeDeletes = false;  // recorded; the engine deletes no rows
};

// A column's properties, kept in the table's property block and enforced
// on every write: DefaultValue (an expression: a constant, Date(), Now() or
// Time()), Required, AllowZeroLength (Text and Memo; not stored when unset,
// which allows zero-length text), ValidationRule and ValidationText. Empty
// texts are not stored.
struct ColumnProperties {
    QString column;
    QString defaultValue;
    bool required = false;
    std::optional<bool> allowZeroLength;
    QString validationRule;
    QString validationText;
};

struct TableDef {
    QString name;
    std::vector<ColumnDef> columns;
    std::vector<IndexDef> indexes;
    std::vector<RelationshipDef> relationships = {};
    std::vector<ColumnProperties> properties{};  // by column name
    // The table's own rule over its columns, and the text of its refusal.
    QString validationRule{};
    QString validationText{};
};

// Rows of a select, values in column order.
struct RowSet {
    std::vector<ColumnInfo> columns;
    std::vector<std::vector<QVariant>> rows;
};

enum class FileFormat { Access2000, Access2003 };

class Database {
  public:
    virtual ~Database() = default;

    static std::unique_ptr<Database> open(const QString& path);
    static std::unique_ptr<Database> create(const QString& path,
                                            FileFormat format = FileFormat::Access2000);

    virtual QString path() const = 0;
    virtual QStringList tableNames() const = 0;  // user tables
    virtual void createTable(const TableDef& table) = 0;
    virtual std::vector<ColumnInfo> columns(const QString& table) = 0;
    virtual RowSet readAll(const QString& table) = 0;

    // Inserts a row; columns not named take their defaults (the column's
    // DefaultValue, else NULL, No, or the next AutoNumber). The row must keep
    // the table's properties (Required, AllowZeroLength, validation rules) and
    // index rules (see docs/jet_format.md). Returns the row as stored, in
    // column order.
    virtual std::vector<QVariant> insertRow(
        const QString& table, const std::vector<std::pair<QString, QVariant>>& values) = 0;

    // Jet SQL: "select * from T" gives rows; "update T set C = v, ... where C = v"
    // returns the number of rows changed (kept to the same rules as inserts for
    // the columns it sets, and to the table's rule). Syntax errors name their
    // position.
    virtual RowSet select(const QString& sql) = 0;
    virtual int execute(const QString& sql) = 0;
};

struct CheckReport {
    QStringList faults;  // empty when the file is sound
    bool ok() const { return faults.isEmpty(); }
};

CheckReport checkDatabase(const QString& path);

}  // namespace tellavo::jet
