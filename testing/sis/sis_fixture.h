// A temporary ODBC setup for tests: odbcinst.ini (naming the built sample
// SIS driver) and odbc.ini with the DSN `Velmora` on a generated sample SIS
// file, where the driver manager reads them while the fixture lives
// (driver_manager.h: on Linux a folder of the fixture's own, pointed at by
// ODBCSYSINI/ODBCINI, whose previous values come back when it goes).
//
// One fixture at a time per process: it sets process environment variables.
// Use it from the test's thread. Failures raise SisError.
#pragma once

#include "sample/sis_database.h"
#include "testing/sis/driver_manager.h"

#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <vector>

namespace tellavo::sample::testing {

struct SisFixtureOptions {
    SisOptions students = {0, 1, true};  // default: the awkward set only
    QString account = QStringLiteral("schadm");
    QString password = QStringLiteral("kqzv");  // four lower-case letters, as the SIS uses
    QString dsn = QStringLiteral("Velmora");
};

class SisOdbcFixture {
  public:
    explicit SisOdbcFixture(const SisFixtureOptions& options = {});
    ~SisOdbcFixture();
    SisOdbcFixture(const SisOdbcFixture&) = delete;
    SisOdbcFixture& operator=(const SisOdbcFixture&) = delete;

    QString folder() const { return dir_.path(); }
    QString databasePath() const;
    // Runs a statement on the SIS database itself (to reshape a table for a test).
    void execSql(const QString& sql);
    QString odbcIniPath() const;
    QString odbcinstIniPath() const;
    QString dsn() const { return options_.dsn; }
    QString account() const { return options_.account; }
    QString password() const { return options_.password; }

    // The installation setting, in the order the program expects:
    // "Provider=MSDASQL.1;Password=...;Persist Security Info=True;User ID=schadm;Data
    // Source=Velmora"
    QString studentConnectionString() const;
    QString studentConnectionString(const QString& password) const;
    // The same for ODBC: "DSN=Velmora;UID=schadm;PWD=..."
    QString odbcConnectionString() const;

    // The students written so far, in the order written.
    const std::vector<SisStudent>& students() const { return students_; }
    int listedRowCount() const;  // rows the student query gives

    // Adds a student (recid filled in) and returns it as written.
    const SisStudent& addStudent(SisStudent student);
    void removeAllStudents();

    // Another DSN in odbc.ini: driver is an odbcinst.ini section name.
    void addDsn(const QString& name, const QString& driver, const std::map<QString, QString>& keys);
    // A DSN on Debian's SQLite ODBC driver over the same file; false when
    // that driver is not installed.
    bool addSqliteOdbcDsn(const QString& name);

    static QString driverPath();            // the built sample SIS driver
    static QString sqliteOdbcDriverPath();  // Debian's, may be absent
    static QString driverName() { return QStringLiteral("Tellavo Sample SIS"); }

  private:
    void writeOdbcIni();

    SisFixtureOptions options_;
    QTemporaryDir dir_;
    std::vector<SisStudent> students_;
    std::map<QString, std::pair<QString, std::map<QString, QString>>> dsns_;
    DriverManagerSetup setup_;
};

}  // namespace tellavo::sample::testing
