/*
 * Makes the same `people` table behind one interface in two ways, so that a test can run unchanged
 * on either. The ODBC backend writes its file with SQLite directly and leaves only the later
 * reading and posting to the driver; the Jet backend writes through the engine. In both, create
 * removes the earlier file first, and connectionString names the file that create writes. The ODBC
 * configuration has to exist before a connection is opened, so makeOdbcBackend sets it up before
 * it returns the backend.
 */
#include "testing/jet/dataset_backends.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <sqlite3.h>

#include <stdexcept>

#include "jet/database.h"

namespace tellavo::platform::testing {

QString sqliteOdbcDriver() {
    // Debian puts ODBC drivers below the multiarch library folder.
    QStringList folders = {QStringLiteral("/usr/lib/odbc"), QStringLiteral("/usr/local/lib/odbc")};
    const QDir lib(QStringLiteral("/usr/lib"));
    // Each folder goes to the front of the list, so the architecture folders are tried before the
    // two plain ones.
    for (const QString& arch : lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        folders.prepend(QStringLiteral("/usr/lib/%1/odbc").arg(arch));
    for (const QString& folder : folders) {
        const QString candidate = folder + QStringLiteral("/libsqlite3odbc.so");
        if (QFile::exists(candidate))
            return candidate;
    }
    return {};
}

const OdbcConfig& odbcConfig() {
    // The initialiser of a static runs once, on the first call; if it throws, the next call tries
    // again. The folder is static as well, because QTemporaryDir deletes its folder when destroyed
    // and the files must stay for the rest of the process.
    static const OdbcConfig config = [] {
        static QTemporaryDir dir;
        if (!dir.isValid())
            throw std::runtime_error("no temporary folder for the ODBC configuration");
        OdbcConfig c{dir.path()};
        QFile inst(c.folder + QStringLiteral("/odbcinst.ini"));
        if (!inst.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write odbcinst.ini");
        // Without an installed driver the first Driver entry is empty, but the file is still
        // written; skipReason is what keeps the tests from using it. The second entry points into
        // the new temporary folder, where no such library is ever put.
        inst.write(QStringLiteral(
                       "[SQLite3 Test]\nDriver=%1\n\n[Missing Test]\nDriver=%2/no-such-driver.so\n")
                       .arg(sqliteOdbcDriver(), c.folder)
                       .toUtf8());
        inst.close();
        QFile ini(c.folder + QStringLiteral("/odbc.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write odbc.ini");
        // Both sections name the same database, since arg fills every %1 at once; they differ only
        // in the driver, whose name must match a section of odbcinst.ini.
        ini.write(QStringLiteral("[TellavoTest]\nDriver=SQLite3 Test\nDatabase=%1\n\n"
                                 "[TellavoBrokenDriver]\nDriver=Missing Test\nDatabase=%1\n")
                      .arg(c.databasePath())
                      .toUtf8());
        ini.close();
        // unixODBC takes a folder in ODBCSYSINI, where it looks for odbcinst.ini, but the full
        // path of a file in ODBCINI. Both are set after the files are closed, so what they name is
        // complete.
        qputenv("ODBCSYSINI", c.folder.toUtf8());
        qputenv("ODBCINI", (c.folder + QStringLiteral("/odbc.ini")).toUtf8());
        return c;
    }();
    return config;
}

namespace {

// A finished INSERT makes sqlite3_step return SQLITE_DONE, not SQLITE_OK, so both count as
// success, as does SQLITE_ROW. The message is taken from the connection, which must therefore
// still be open.
void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// Binds one value by its QVariant type; SQLite counts parameters from 1. The null test comes first
// because a null QVariant can still carry a type and would otherwise be stored as false, 0 or an
// empty text.
void bind(sqlite3_stmt* stmt, int index, const QVariant& v) {
    if (!v.isValid() || v.isNull()) {
        sqlite3_bind_null(stmt, index);
    } else if (v.typeId() == QMetaType::Bool) {
        sqlite3_bind_int(stmt, index, v.toBool() ? 1 : 0);
    } else if (v.typeId() == QMetaType::Double) {
        sqlite3_bind_double(stmt, index, v.toDouble());
    } else if (v.typeId() == QMetaType::QDateTime) {
        const QByteArray text =
            v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes now. The array is gone when this block
        // ends, well before the statement is stepped.
        sqlite3_bind_text(stmt, index, text.constData(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    } else {
        const QByteArray text = v.toString().toUtf8();
        sqlite3_bind_text(stmt, index, text.constData(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
}

class OdbcBackend final : public Backend {
  public:
    const char* name() const override { return "ODBC"; }
    QString skipReason() const override {
        return sqliteOdbcDriver().isEmpty()
                   ? QStringLiteral("Debian's SQLite ODBC driver (libsqliteodbc) is not installed")
                   : QString();
    }
    void create(const std::vector<Person>& rows) override {
        const QString path = odbcConfig().databasePath();
        // A file left by an earlier create would still hold `people`, and CREATE TABLE would fail
        // on it. Starting from a new file also makes the IDs begin at 1 again.
        QFile::remove(path);
        sqlite3* db = nullptr;
        check(sqlite3_open(path.toUtf8().constData(), &db), db, "open");
        // SQLite does not enforce the length in VARCHAR(10), so the CHECK does it: a code of 10
        // characters is stored, one of 11 makes the insert fail.
        check(sqlite3_exec(db,
                           "CREATE TABLE people (ID INTEGER PRIMARY KEY AUTOINCREMENT, "
                           "name VARCHAR(50), code VARCHAR(10) CHECK (length(code) <= 10), "
                           "flag BIT, born TIMESTAMP, amount DOUBLE, note VARCHAR(255))",
                           nullptr, nullptr, nullptr),
              db, "create table");
        sqlite3_stmt* stmt = nullptr;
        check(sqlite3_prepare_v2(db,
                                 "INSERT INTO people (name, code, flag, born, amount, note) "
                                 "VALUES (?, ?, ?, ?, ?, ?)",
                                 -1, &stmt, nullptr),
              db, "prepare");
        for (const Person& p : rows) {
            // A statement that has been stepped accepts no new bindings until it is reset. Old
            // bindings survive the reset, but all six are replaced below.
            sqlite3_reset(stmt);
            bind(stmt, 1, p.name);
            bind(stmt, 2, p.code);
            bind(stmt, 3, p.flag);
            bind(stmt, 4, p.born);
            bind(stmt, 5, p.amount);
            bind(stmt, 6, p.note);
            check(sqlite3_step(stmt), db, "insert");
        }
        // The statement goes first, as sqlite3_close refuses to close a connection that still has
        // one.
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    QString connectionString() const override {
        // The Data Source must be the name of the section that odbcConfig writes to odbc.ini; the
        // path of the database stands only there.
        return QStringLiteral(
            "Provider=MSDASQL.1;Password=abcd;Persist Security Info=True;User ID=schadm;"
            "Data Source=TellavoTest");
    }
    bool returnsStoredRow() const override { return false; }
    bool booleanHoldsNull() const override { return true; }
};

class JetBackend final : public Backend {
  public:
    const char* name() const override { return "Jet"; }
    QString skipReason() const override { return {}; }
    void create(const std::vector<Person>& rows) override {
        using namespace tellavo::jet;
        const QString path = dir_.path() + QStringLiteral("/Patron.mdb");
        // Database::create refuses a file that exists, so a second create on the same backend
        // needs the old one gone.
        QFile::remove(path);
        auto db = Database::create(path);
        TableDef table;
        table.name = QStringLiteral("people");
        // The last value of each entry marks the AutoNumber column, which is ID alone. The sizes
        // apply to the Text columns; the others pass 0.
        table.columns = {
            {QStringLiteral("ID"), ColumnType::LongInteger, 0, true},
            {QStringLiteral("name"), ColumnType::Text, 50, false},
            {QStringLiteral("code"), ColumnType::Text, 10, false},
            {QStringLiteral("flag"), ColumnType::Boolean, 0, false},
            {QStringLiteral("born"), ColumnType::DateTime, 0, false},
            {QStringLiteral("amount"), ColumnType::Double, 0, false},
            {QStringLiteral("note"), ColumnType::Text, 255, false},
        };
        IndexDef primary;
        primary.name = QStringLiteral("PrimaryKey");
        primary.columns = {{QStringLiteral("ID"), true}};
        primary.primaryKey = true;
        primary.unique = true;
        table.indexes = {primary};
        db->createTable(table);
        for (const Person& p : rows) {
            std::vector<std::pair<QString, QVariant>> values;
            // Leaves a null value out of the row instead of passing it on. A person with just a
            // name gives a list of one pair, and a missing flag is then stored as No.
            auto add = [&](const char* column, const QVariant& v) {
                if (v.isValid() && !v.isNull())
                    values.emplace_back(QLatin1String(column), v);
            };
            add("name", p.name);
            add("code", p.code);
            add("flag", p.flag);
            add("born", p.born);
            add("amount", p.amount);
            add("note", p.note);
            db->insertRow(QStringLiteral("people"), values);
        }
    }
    QString connectionString() const override {
        // Built as the program builds it: the folder with its separator, then the file.
        return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + dir_.path() +
               QStringLiteral("/Patron.mdb;Persist Security Info=False");
    }
    bool returnsStoredRow() const override { return true; }
    bool booleanHoldsNull() const override { return false; }

  private:
    // Each backend has a folder of its own, deleted with it, so the connection string is good only
    // while the backend lives.
    QTemporaryDir dir_;
};

}  // namespace

std::unique_ptr<Backend> makeOdbcBackend() {
    // Called for its effect alone: the files and environment variables must be in place before the
    // driver manager looks for them.
    odbcConfig();
    return std::make_unique<OdbcBackend>();
}

std::unique_ptr<Backend> makeJetBackend() {
    return std::make_unique<JetBackend>();
}

}  // namespace tellavo::platform::testing
