// The seam between the dataset layer and the databases behind it. A provider
// opens a session from an OLE DB connection string; the session runs
// statements and writes rows inserted through a query. The layer keeps the
// client-side copy; a session keeps no rows of its own.
//
// Thread: the program's one thread. Every failure is raised as DatasetError or
// DatabaseError and never carries a password.
#pragma once

#include "jet/packed_rows.h"
#include "platform/dataset.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tellavo::platform {

using jet::PackedRows;

// The whole result of a statement, values in column order, each row packed
// (a session adds each row as it fetches it). A NULL is an invalid QVariant;
// Text is QString, Boolean bool, Integer qlonglong or int, Float and Currency
// double, DateTime QDateTime, Binary QByteArray.
struct ResultSet {
    std::vector<ColumnMeta> columns;
    PackedRows rows;
    // What a provider needs later to write a row inserted through the query
    // that holds this result (for instance the base table); opaque to the layer.
    std::shared_ptr<const void> insertTarget;
};

// One value per column of the result; nullopt for a column the caller never
// set, which the database fills with its default.
using PendingValues = std::vector<std::optional<QVariant>>;

class ProviderSession {
  public:
    virtual ~ProviderSession() = default;

    // Runs a statement that returns rows and fetches every row.
    virtual ResultSet open(const QString& sql) = 0;
    // Runs a statement that returns no rows.
    virtual void execute(const QString& sql) = 0;
    // Writes one row into the table behind `result` and returns it as stored,
    // one value per column of `result`.
    virtual std::vector<QVariant> insert(const QString& sql, const ResultSet& result,
                                         const PendingValues& values) = 0;
    // For a provider that groups statements into commits: writes what is
    // pending now (raises DatabaseError when it cannot; then none of it is
    // written), and a step that must be durable before each commit. Others
    // write each statement at once and ignore both.
    virtual void commitPending() {}
    // Ends the open group of statements only (for the Access provider with a
    // shadow copy: writes it into the copy, which is put in place by
    // commitPending). As commitPending for others.
    virtual void commitGroup() { commitPending(); }
    virtual void setBeforeCommit(std::function<void()> hook) { (void)hook; }
    // Told once what a person should know of how the database is written
    // (for the Access one: that a file it cannot replace is written in place).
    virtual void setNotice(std::function<void(const QString&)> notice) { (void)notice; }
    // Commits written and lost so far, for a provider that groups statements
    // (see TADOConnection::CommitCounts); {0, 0} for one that does not.
    virtual CommitCounts commitCounts() const { return {}; }
    // Why every write to `table` would be refused, before any is tried (see
    // TADOConnection::WriteRefusal); empty when the provider cannot tell.
    virtual QString writeRefusal(const QString& table) {
        (void)table;
        return {};
    }
    // For a provider of database files: waits, as FileAccess::lockWait says,
    // until no other program holds a lock on the file that keeps writes out
    // (raises DatabaseError naming the file when the wait runs out). Others
    // return at once.
    virtual void awaitLockFree() {}
};

// One property of an OLE DB connection string, in the order written.
struct ConnectionProperty {
    QString name;  // as written, blanks around it removed
    QString value;
};

// Parses "name=value;..." as OLE DB does: names without regard to case and with
// "==" standing for "=", values quoted with ' or " (the quote doubled inside)
// or bare up to the next ';' with blanks around them removed; empty entries
// are skipped. Raises DatasetError naming the position of a malformed entry
// (the text itself is never repeated, since it may hold a password).
std::vector<ConnectionProperty> parseConnectionString(const QString& text);

// The value of the last property of that name (without regard to case), if any.
std::optional<QString> connectionProperty(const std::vector<ConnectionProperty>& properties,
                                          const QString& name);

// The properties written back as a connection string, each value quoted
// where it needs it so that parsing gives the same properties.
QString connectionStringOf(const std::vector<ConnectionProperty>& properties);

// Opens a session on the provider that the `Provider` property names; a
// provider of database files reaches its file as `files` says.
std::unique_ptr<ProviderSession> openProviderSession(const QString& connectionString,
                                                     const FileAccess& files = {});

}  // namespace tellavo::platform
