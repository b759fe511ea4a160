// The Jet 4 database engine's public face: open or create an Access 2000-2003
// .mdb file, read tables, insert rows, run the small Jet SQL the program
// sends, and check a file. Every write reaches the file before the call
// returns and leaves a valid file; what the engine cannot write exactly is
// refused, naming file, table, column and reason, before any byte changes.
//
// Thread: one thread per Database object. Other processes may read the file
// meanwhile; while a statement writes, the file holds an advisory lock. A
// commit that is cut off (a crash, a power cut) is rolled back by the next
// open from the journal beside the file (docs/jet_format.md).
#pragma once

#include "jet/jet_types.h"
#include "platform/os/file.h"

#include <QDateTime>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <functional>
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
    int precision = 18;       // Numeric (Decimal) only: digits in all
    int scale = 0;            // Numeric only: digits after the point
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

// How a database's file is opened and locked.
struct OpenAccess {
    os::LockWait lockWait = os::LockWait::unbounded();  // the first Database::setLockWait
    // While open, no other program may open the file for writing, and the
    // open fails naming the file while one has it open for writing (where
    // the system has such sharing rules: Windows).
    bool denyOtherWriters = false;
};

class Database {
  public:
    virtual ~Database() = default;

    // The file is reached through `env`, which must outlive the database.
    static std::unique_ptr<Database> open(const QString& path, os::Env& env = os::Env::system(),
                                          const OpenAccess& access = OpenAccess());
    static std::unique_ptr<Database> create(const QString& path,
                                            FileFormat format = FileFormat::Access2000,
                                            os::Env& env = os::Env::system());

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
    // The same for a select, one row at a time, none of them held: `row` is
    // given each row's values (its to keep or drop) after `columns` is given
    // the result's columns.
    virtual void selectEach(const QString& sql,
                            const std::function<void(const std::vector<ColumnInfo>&)>& columns,
                            const std::function<void(std::vector<QVariant>&&)>& row) = 0;
    virtual int execute(const QString& sql) = 0;

    // Grouped commits: consecutive statements share one commit of at most
    // `pageBudget` pages, committed once the group began `timeBound` ago
    // (checked as each statement ends), on commitPending(), and when the
    // object is destroyed. Other programs wait for the file's lock from the
    // group's first statement to its commit, and see only whole commits. A
    // refused statement in a group changes nothing; its earlier statements
    // stay. 0 pages: each statement commits alone (the default).
    virtual void setCommitGrouping(int pageBudget, std::chrono::milliseconds timeBound) = 0;
    // Commits the open group now. JetError when it cannot: then none of the
    // group's statements is in the file.
    virtual void commitPending() = 0;
    // Ends the open group only: commits it, or with shadow writes (below)
    // writes it into the copy, which stays open. JetError as commitPending.
    virtual void commitGroup() = 0;
    // Runs before each commit that writes pages, before any byte of it
    // reaches the file (for what must be durable before the rows that rely
    // on it); what it throws refuses the commit, as commitPending says.
    virtual void setBeforeCommit(std::function<void()> hook) = 0;
    // Shadow writes: from the next statement on, the statements write into a
    // copy beside the file (FILE.tellavo-shadow), and commitPending() puts it
    // in place with one atomic replace, so that every reader, ours or not,
    // finds the file whole as it was before or after, even after a power cut;
    // the groups above then only bound what is held in memory, and the
    // before-commit step runs before the copy is put in place and when
    // commitGroup() is called, not at each group. A file that cannot be replaced is written
    // through the journal instead, and the notice is told why, once. A copy
    // left by a writer that ended before putting it in place is removed by
    // the next writer.
    virtual void setShadowWrites(bool on) = 0;
    virtual void setNotice(std::function<void(const QString&)> notice) = 0;
    // Commits written, and commits lost (a group whose commit failed: none of
    // its statements is in the file), since the database was opened; a caller
    // that keeps its own record of what a group held tells by these whether
    // that group reached the file.
    struct CommitCounts {
        quint64 written = 0;
        quint64 lost = 0;
    };
    virtual CommitCounts commitCounts() const = 0;

    // How a statement reads a quoted date for a Date/Time column (the
    // user's short date form, with a time after it, say); nullopt when the
    // text is no date. Without a reader: the ISO form (2010-04-01 13:45:10).
    virtual void setDateReader(std::function<std::optional<QDateTime>(const QString&)> reader) = 0;

    // Why the engine would refuse every write to `table`, as the first write
    // would say it: a column or index kind it does not maintain (another sort
    // order among them), rules it cannot read, a relationship it cannot keep
    // (to a table the file lacks, say), or a table the checker finds damaged.
    // Empty when rows can be written, and when the file has no such table.
    // Whether the file itself may be written is not asked here.
    virtual QString writeRefusal(const QString& table) = 0;

    // How long a write waits for the file's lock while another program holds
    // it (without limit unless set); a wait that runs out refuses the
    // statement with a JetError naming the file.
    virtual void setLockWait(os::LockWait wait) = 0;
    // Waits, as setLockWait says, until no other program holds a lock on the
    // file that would keep this connection's writes out (any lock on any of
    // its bytes; for a file that may only be read, a write lock), and lets it
    // go again. JetError naming the file when the wait runs out.
    virtual void awaitLockFree() = 0;
};

struct CheckReport {
    QStringList faults;  // empty when the file is sound
    bool ok() const { return faults.isEmpty(); }
};

CheckReport checkDatabase(const QString& path, os::Env& env = os::Env::system());

// The rollback journal beside a file (FILE.tellavo-journal): whether a commit
// was cut off there and what opening the file would do about it.
struct JournalReport {
    enum State { None, Hot, Incomplete, Foreign } state = None;
    QString text;  // one line naming file and journal; empty for None
};
JournalReport journalBeside(const QString& path, os::Env& env = os::Env::system());
// What every open does first: rolls a hot journal back, sets aside one cut
// off before its commit began. Returns a line per thing done. JetError when
// the journal does not belong to the file (then set aside, never applied) or
// the file cannot be written.
QStringList recoverFile(const QString& path, os::Env& env = os::Env::system());

}  // namespace tellavo::jet
