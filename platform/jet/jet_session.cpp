/*
 * Runs provider sessions on the Jet engine: openSession() checks the path and opens the file, and
 * JetSession passes statements, commits and hooks on to the engine's database object. Engine
 * exceptions caught on the way are rethrown by failed() as DatabaseError with the file named once.
 * open() leaves the table and column names of its query in the result, and insert() needs them
 * there to place a new row. Commit grouping and shadow writes are shared settings that a session
 * reads only in its constructor.
 */
#include "platform/jet/jet_session.h"

#include <QFileInfo>
#include <QRegularExpression>

#include "jet/database.h"
#include "platform/text_forms.h"

namespace tellavo::platform::jetprovider {

namespace {

int groupPages = 256;
std::chrono::milliseconds groupTime{100};
bool shadowWrites = true;

// The table a "select * from T" statement reads, or empty for any other statement.
QString tableOf(const QString& sql) {
    // The whole statement has to match. "select * from [Card Holders];" gives Card Holders, while
    // a column list, a where clause or a join gives an empty name, and so a result that takes no
    // new rows.
    static const QRegularExpression select(
        QStringLiteral(
            R"(^\s*select\s+\*\s+from\s+(?:\[([^\]]+)\]|([A-Za-z_][A-Za-z0-9_]*))\s*;?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = select.match(sql);
    if (!m.hasMatch())
        return {};
    // Just one of the two groups takes part in a match, and the bracketed one needs at least one
    // character, so an empty first group means the name was written bare.
    return m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
}

// The engine's reason without the file's path in front, for texts that name
// the file already.
QString withoutPath(const QString& reason, const QString& path) {
    // With the path "/a/b.mdb", "/a/b.mdb: locked" becomes "locked"; a reason that starts in any
    // other way is returned unchanged.
    const QString prefix = path + QStringLiteral(": ");
    return reason.startsWith(prefix) ? reason.mid(prefix.size()) : reason;
}

}  // namespace

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a column type
// added later. Until it is handled, such a type is reported as Other.
FieldKind kindOf(jet::ColumnType type) {
    switch (type) {
        case jet::ColumnType::Boolean:
            return FieldKind::Boolean;
        case jet::ColumnType::Byte:
        case jet::ColumnType::Integer:
        case jet::ColumnType::LongInteger:
            return FieldKind::Integer;
        case jet::ColumnType::Currency:
            return FieldKind::Currency;
        case jet::ColumnType::Single:
        case jet::ColumnType::Double:
        case jet::ColumnType::Numeric:
            return FieldKind::Float;
        case jet::ColumnType::DateTime:
            return FieldKind::DateTime;
        case jet::ColumnType::Binary:
        case jet::ColumnType::Ole:
            return FieldKind::Binary;
        case jet::ColumnType::Text:
        case jet::ColumnType::Memo:
        case jet::ColumnType::Guid:
            return FieldKind::Text;
    }
    return FieldKind::Other;
}

// Made by open() and carried in ResultSet::insertTarget, through which insert() gets it back.
struct InsertTarget {
    QString table;
    std::vector<QString> columns;  // the engine's names, in result order
};

// The value the engine takes for a column of this kind.
QVariant engineValue(const QVariant& v, FieldKind kind) {
    if (!v.isValid() || v.isNull())
        return {};
    if (kind == FieldKind::Integer) {
        const qlonglong n = v.toLongLong();
        // Both bounds are included: 2147483647 is handed over as an int, while 2147483648 does not
        // fit and keeps the type it came with.
        if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
            return QVariant(static_cast<int>(n));
    }
    return v;
}

class JetSession final : public ProviderSession {
  public:
    explicit JetSession(std::unique_ptr<jet::Database> db) : db_(std::move(db)) {
        db_->setCommitGrouping(groupPages, groupTime);
        db_->setShadowWrites(shadowWrites);
        // A statement's quoted date is read as a row's text is (the user's
        // short date form, then a time), so an update and an insert of the
        // same text store the same date.
        db_->setDateReader([](const QString& text) -> std::optional<QDateTime> {
            QString kindName;
            const std::optional<QVariant> v = valueFromText(text, FieldKind::DateTime, &kindName);
            // A text that yields nothing and one that yields an invalid value are both reported to
            // the engine as no date.
            if (!v || !v->isValid())
                return std::nullopt;
            return v->toDateTime();
        });
    }

    QString writeRefusal(const QString& table) override {
        return withoutPath(db_->writeRefusal(table), db_->path());
    }

    void commitPending() override {
        try {
            db_->commitPending();
        } catch (const std::exception& e) {
            failed(QStringLiteral("Writing the statements"), e);
        }
    }

    void commitGroup() override {
        try {
            db_->commitGroup();
        } catch (const std::exception& e) {
            failed(QStringLiteral("Writing the statements"), e);
        }
    }

    void setBeforeCommit(std::function<void()> hook) override {
        db_->setBeforeCommit(std::move(hook));
    }

    void setNotice(std::function<void(const QString&)> notice) override {
        db_->setNotice(std::move(notice));
    }

    void awaitLockFree() override {
        try {
            db_->awaitLockFree();
        } catch (const std::exception& e) {
            failed(QStringLiteral("Waiting for the lock"), e);
        }
    }

    CommitCounts commitCounts() const override {
        const jet::Database::CommitCounts c = db_->commitCounts();
        return {c.written, c.lost};
    }

    ResultSet open(const QString& sql) override {
        ResultSet result;
        auto target = std::make_shared<InsertTarget>();
        target->table = tableOf(sql);
        try {
            db_->selectEach(
                sql,
                [&](const std::vector<jet::ColumnInfo>& columns) {
                    // This relies on the engine describing the columns before it delivers the
                    // first row, since the row store gets its column count here.
                    for (const jet::ColumnInfo& c : columns) {
                        result.columns.push_back({c.name, kindOf(c.type)});
                        target->columns.push_back(c.name);
                    }
                    result.rows.setColumnCount(result.columns.size());
                },
                [&](std::vector<QVariant>&& row) { result.rows.append(row); });
        } catch (const std::exception& e) {
            failed(QStringLiteral("Running the statement"), e);
        }
        // Set for every statement that ran. When tableOf() found no plain table, the target's
        // table is empty, and that is what makes insert() refuse.
        result.insertTarget = target;
        return result;
    }

    void execute(const QString& sql) override {
        try {
            db_->execute(sql);
        } catch (const std::exception& e) {
            failed(QStringLiteral("Running the statement"), e);
        }
    }

    std::vector<QVariant> insert(const QString&, const ResultSet& result,
                                 const PendingValues& values) override {
        // The cast checks no type, so the result has to come from this provider's open(); a result
        // without a target gives null and is refused below.
        auto target = std::static_pointer_cast<const InsertTarget>(result.insertTarget);
        if (!target || target->table.isEmpty())
            throw DatasetError(
                QStringLiteral("The row cannot be written into '%1': only a query of the form "
                               "\"select * from <table>\" takes new rows")
                    .arg(db_->path()));
        std::vector<std::pair<QString, QVariant>> named;
        for (size_t i = 0; i < values.size() && i < target->columns.size(); ++i) {
            // An unset value leaves its column out of the insert altogether, whereas a value that
            // is set but null is passed on as an invalid QVariant.
            if (values[i])
                named.emplace_back(target->columns[i],
                                   engineValue(*values[i], result.columns[i].kind));
        }
        std::vector<QVariant> stored;
        std::vector<jet::ColumnInfo> tableColumns;
        try {
            stored = db_->insertRow(target->table, named);
            tableColumns = db_->columns(target->table);
        } catch (const std::exception& e) {
            failed(QStringLiteral("Writing the new row into table '%1'").arg(target->table), e);
        }
        // The stored row is in the table's column order; the query's columns
        // may be in another.
        std::vector<QVariant> row(result.columns.size());
        // Columns are paired by name, whatever the case. If the query gives Name, Id and the table
        // has Id, Name, a stored row of 7, "Ann" comes back as "Ann", 7. A column without a
        // partner stays an invalid QVariant.
        for (size_t i = 0; i < target->columns.size(); ++i) {
            for (size_t t = 0; t < tableColumns.size() && t < stored.size(); ++t) {
                if (tableColumns[t].name.compare(target->columns[i], Qt::CaseInsensitive) == 0) {
                    row[i] = stored[t];
                    break;
                }
            }
        }
        return row;
    }

  private:
    // The engine's exceptions carry only a text, so the diagnostic has an empty SQLSTATE and the
    // native code 0. The path is cut from the reason because the message already names it.
    [[noreturn]] void failed(const QString& operation, const std::exception& e) {
        const QString reason = withoutPath(QString::fromStdString(e.what()), db_->path());
        throw DatabaseError(
            QStringLiteral("%1 on '%2' failed: %3").arg(operation, db_->path(), reason),
            {Diagnostic{QString(), 0, reason}});
    }

    // The session is the database's only owner, so the database is closed with it.
    std::unique_ptr<jet::Database> db_;
};

}  // namespace

void setCommitGrouping(int pageBudget, std::chrono::milliseconds timeBound) {
    groupPages = pageBudget;
    groupTime = timeBound;
}

void setShadowWrites(bool on) {
    shadowWrites = on;
}

std::unique_ptr<ProviderSession> openSession(const std::vector<ConnectionProperty>& properties,
                                             const FileAccess& files) {
    // The path exactly as given: "/srv/cards" + "Patron.mdb" is another file
    // than "/srv/cards/Patron.mdb".
    const QString path =
        connectionProperty(properties, QStringLiteral("Data Source")).value_or(QString());
    const QString where = QStringLiteral("Opening the database '%1' failed").arg(path);
    if (path.isEmpty())
        throw DatabaseError(
            QStringLiteral(
                "Opening the database failed: the connection string names no Data Source"),
            {});
    const QFileInfo file(path);
    // Existence is tested before the kind, because isFile() is false for a missing path too and
    // would give the wrong reason.
    if (!file.exists())
        throw DatabaseError(where + QStringLiteral(": the file does not exist"), {});
    if (!file.isFile())
        throw DatabaseError(where + QStringLiteral(": it is not a file"), {});
    try {
        jet::OpenAccess access;
        access.lockWait = files.lockWait;
        access.denyOtherWriters = files.denyOtherWriters;
        auto db = jet::Database::open(path, files.env ? *files.env : os::Env::system(), access);
        // The session is set up inside the try as well, so a failure in its constructor is
        // reported like one of opening the file.
        return std::make_unique<JetSession>(std::move(db));
    } catch (const std::exception& e) {
        const QString reason = withoutPath(QString::fromStdString(e.what()), path);
        throw DatabaseError(where + QStringLiteral(": ") + reason,
                            {Diagnostic{QString(), 0, reason}});
    }
}

}  // namespace tellavo::platform::jetprovider
