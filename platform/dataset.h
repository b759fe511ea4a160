// The dataset layer: connections and queries with the names and behaviour of the
// window class library's ADO components, over providers chosen by the `Provider`
// property of the connection string (MSDASQL.1: ODBC; Microsoft.Jet.OLEDB.4.0:
// our Jet engine).
//
// Thread: the program's one thread. A TADOQuery keeps a pointer to its
// connection; a connection closed or freed first closes its queries (a freed
// one also leaves them without a connection). Every failure is raised as DatasetError
// (or DatabaseError, which carries the provider's diagnostics); nothing here
// prints or shows a box.
#pragma once

#include "platform/os/file.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tellavo::platform {

// A failure of the dataset layer; what() is the text the user would be told.
class DatasetError : public std::runtime_error {
  public:
    explicit DatasetError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// One diagnostic record of a database failure, as the driver gave it.
struct Diagnostic {
    QString sqlState;
    int nativeCode = 0;
    QString text;
};

// A failure reported by a database: the provider's diagnostics are kept for
// whoever catches it. sqlState(), nativeCode() and driverText() are those of
// the first record that is not a warning (class 01), else of the first;
// diagnostics() holds every record in the driver's order. Never holds a
// password.
class DatabaseError : public DatasetError {
  public:
    DatabaseError(const QString& text, QString sqlState, int nativeCode, QString driverText)
        : DatasetError(text),
          sqlState_(std::move(sqlState)),
          nativeCode_(nativeCode),
          driverText_(std::move(driverText)) {}
    DatabaseError(const QString& text, std::vector<Diagnostic> diagnostics)
        : DatasetError(text), diagnostics_(std::move(diagnostics)) {
        if (const Diagnostic* main = primary(diagnostics_)) {
            sqlState_ = main->sqlState;
            nativeCode_ = main->nativeCode;
            driverText_ = main->text;
        }
    }
    // The record that says what failed: the first that is not a warning.
    static const Diagnostic* primary(const std::vector<Diagnostic>& records) {
        for (const Diagnostic& d : records) {
            if (!d.sqlState.startsWith(QLatin1String("01")))
                return &d;
        }
        return records.empty() ? nullptr : &records.front();
    }
    const QString& sqlState() const { return sqlState_; }
    int nativeCode() const { return nativeCode_; }
    const QString& driverText() const { return driverText_; }
    const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }

  private:
    QString sqlState_;
    int nativeCode_ = 0;
    QString driverText_;
    std::vector<Diagnostic> diagnostics_;
};

// The kind of a column as the layer sees it; decides the text and boolean forms.
enum class FieldKind { Text, Boolean, Integer, Float, Currency, DateTime, Binary, Other };

struct ColumnMeta {
    QString name;
    FieldKind kind = FieldKind::Other;
};

class ProviderSession;  // platform/provider.h

// Commits a connection's provider has written, and lost: a group of
// statements whose commit failed, so that none of them is in the database.
struct CommitCounts {
    quint64 written = 0;
    quint64 lost = 0;
};
class TADOQuery;

// How a provider of database files (the Access one) reaches its file: through
// `env` (the system's when null; it must outlive the connection), waiting
// `lockWait` for a lock another program holds on the file (at each write, and
// in TADOConnection::AwaitLockFree).
struct FileAccess {
    os::Env* env = nullptr;
    os::LockWait lockWait = os::LockWait::unbounded();
    // While open, no other program may open the file for writing; an open
    // while one has it open for writing fails naming the file (Windows'
    // sharing rules; nothing is asked where the system has none).
    bool denyOtherWriters = false;
};

class TADOConnection {
  public:
    explicit TADOConnection(QString name);
    ~TADOConnection();
    TADOConnection(const TADOConnection&) = delete;
    TADOConnection& operator=(const TADOConnection&) = delete;

    const QString& Name() const { return name_; }
    // As set; while open after a connect whose `Persist Security Info` was
    // not true, without its Password property (as ADO does).
    QString ConnectionString() const;
    // Set while closed; raises DatasetError when the connection is open.
    void setConnectionString(const QString& text);
    bool Connected() const { return session_ != nullptr; }
    // true opens the connection (never a login prompt), false closes it.
    void setConnected(bool open);

    ProviderSession& session();  // raises DatasetError when closed
    // For a database whose provider groups statements into commits (the
    // Access one): writes what is pending (raises DatasetError when it
    // cannot), and a step run before each commit (for instance syncing a
    // counter the rows carry). Closing the connection commits first.
    void CommitPending();
    // Ends the open group of statements only (ProviderSession::commitGroup).
    void CommitGroup();
    void SetBeforeCommit(std::function<void()> hook);
    // What a person should know of how the provider writes (ProviderSession::setNotice).
    void SetNotice(std::function<void(const QString&)> notice);
    // Commits written and lost (none of a lost commit's statements is in the
    // database) since the connection opened; {0, 0} while closed.
    platform::CommitCounts CommitCounts() const;
    // Why the database would refuse every write to `table` (its reason, for
    // a person to read); empty when rows can be written, when the table does
    // not exist, and for a database that cannot tell before writing (ODBC).
    // Raises DatasetError when closed.
    QString WriteRefusal(const QString& table);
    // For the Access provider; set while closed, used by the next open.
    void setFileAccess(FileAccess access) { fileAccess_ = std::move(access); }
    const FileAccess& fileAccess() const { return fileAccess_; }
    // Waits as the file access says until no other program holds a lock on
    // the database file that would keep writes out; raises DatabaseError
    // naming the file when the wait runs out, DatasetError when closed.
    void AwaitLockFree();

  private:
    friend class TADOQuery;
    QString name_;
    QString connectionString_;
    std::unique_ptr<ProviderSession> session_;
    FileAccess fileAccess_;
    std::vector<TADOQuery*> queries_;               // closed with the connection
    std::optional<QString> shownConnectionString_;  // while open without persisting secrets
};

enum LocateOption { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = int;

class TADOQuery;

// A column of a query's current row (or of its pending row), by value. Text
// forms: NULL "", numbers in decimal, booleans "True"/"False", dates in the
// short date form (LC_TIME's or the installation's, see text_forms.h) with a
// four-digit year, then a blank and the long time form unless the time is
// midnight. Boolean forms: a boolean column its
// value (NULL false), a text column true exactly when its first character is
// T, t, Y or y; other kinds raise "<query>: Cannot access field '<name>' as
// type Boolean". Setting outside a pending row raises "<query>: Dataset not in
// edit or insert mode". A field of a closed query raises.
class TField {
  public:
    QString AsString() const;
    void setAsString(const QString& value);  // only on a pending row
    bool AsBoolean() const;
    void setAsBoolean(bool value);  // only on a pending row
    const QString& FieldName() const;
    FieldKind Kind() const;

  private:
    friend class TADOQuery;
    TField(TADOQuery* query, int column) : query_(query), column_(column) {}
    TADOQuery* query_;
    int column_;
};

class TADOQuery {
  public:
    TADOQuery(QString name, TADOConnection* connection);
    ~TADOQuery();
    TADOQuery(const TADOQuery&) = delete;
    TADOQuery& operator=(const TADOQuery&) = delete;

    const QString& Name() const { return name_; }
    TADOConnection* Connection() const { return connection_; }

    // Setting or clearing the statement closes the query.
    void setSQL(const QString& text);
    const QString& SQL() const { return sql_; }

    // Runs the statement and fetches every row; opens the connection first
    // when it is closed, as ExecSQL does.
    void Open();
    void Close();
    bool Active() const;
    void ExecSQL();  // runs a statement that returns no rows, at once

    // Both finish a pending row first. Next on the last row leaves it current
    // and turns Eof true; Eof is true at once for an empty result (and when
    // closed). RecordCount: the rows of the copy; raises when closed.
    void First();
    void Next();
    bool Eof() const;
    int RecordCount() const;
    // Where the query stands (current row, Eof), to come back to it after
    // reading other rows; GotoBookmark finishes a pending row first, as
    // setRecNo does, which makes row `recNo` (from 1) current, Eof false,
    // and raises when there is no such row.
    struct TBookmark {
        int row = 0;
        bool eof = true;
    };
    TBookmark GetBookmark() const;
    void GotoBookmark(const TBookmark& bookmark);
    void setRecNo(int recNo);

    // "<query name>: Field '<name>' not found" when the query lacks the column.
    TField FieldByName(const QString& name);

    // Finishes a pending row first (posted when any column was set, else
    // dropped; a failed post is raised). Then looks for a row whose column
    // equals the whole value (loCaseInsensitive: ignoring case; loPartialKey:
    // beginning with it); a NULL matches nothing. Of several, the first in the
    // order of the column (exact text, code unit by code unit), then the lowest
    // row. Found: that row becomes current, true. Not found or no such column:
    // false, current row unchanged. One key map per column and option, built on
    // first use and kept current by Post, so no call for a whole value scans
    // the rows (one for a partial key does).
    bool Locate(const QString& column, const QVariant& value, TLocateOptions options);
    // Whether a row of the copy holds the value in the column, compared as
    // Locate compares it (loPartialKey aside). Unlike Locate it leaves the
    // pending row and the current row as they are; the pending row is not
    // looked at. "<query name>: Field '<name>' not found" when the query
    // lacks the column.
    bool Contains(const QString& column, const QVariant& value, TLocateOptions options);
    void Insert();  // finishes a pending row, then begins a new one, every column missing
    // Writes the pending row to the database at once; it joins the copy (with
    // what the database filled in, where the provider gives it back) and becomes
    // current. A failure leaves it pending with its values. Nothing pending:
    // nothing happens.
    void Post();
    void Cancel();  // drops the pending row, if any
    bool Pending() const;

    const std::vector<ColumnMeta>& Columns() const;

  private:
    friend class TField;
    friend class TADOConnection;
    struct State;
    [[noreturn]] void fail(const QString& text) const;
    State& active(const char* operation);
    ProviderSession& openSession();
    void finishPending();
    QVariant value(int column) const;
    void setValue(int column, const QVariant& value);
    QString name_;
    TADOConnection* connection_;
    QString sql_;
    std::unique_ptr<State> state_;
};

}  // namespace tellavo::platform
