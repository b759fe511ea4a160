/*
 * Builds a sample SIS database in a temporary folder, writes the two ini files that describe it,
 * and then has the driver manager read them. The DSNs are kept in dsns_, and each change writes
 * odbc.ini anew from that map. Students are kept twice, in the database and in students_, and the
 * methods that add or remove them update both.
 */
#include "testing/sis/sis_fixture.h"

#include <QFile>
#include <QFileInfo>

#ifndef TELLAVO_SISODBC_PATH
#error "TELLAVO_SISODBC_PATH must name the built sample SIS driver"
#endif
#ifndef TELLAVO_SQLITEODBC_PATH
#define TELLAVO_SQLITEODBC_PATH "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"
#endif

namespace tellavo::sample::testing {
namespace {

void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    // Success needs the whole text written and flushed, so a full disk raises here and not later
    // as a puzzling ODBC error.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size() ||
        !f.flush()) {
        throw SisError(
            QStringLiteral("ODBC test setup: cannot write %1: %2").arg(path, f.errorString()));
    }
}

// odbc.ini values may not hold line breaks; braces protect nothing there.
QString iniValue(const QString& v) {
    if (v.contains(QLatin1Char('\n')) || v.contains(QLatin1Char('\r'))) {
        throw SisError(QStringLiteral("ODBC test setup: a value with a line break: %1").arg(v));
    }
    return v;
}

}  // namespace

// setup_ takes dir_.path() while the members are built, so dir_ has to stay declared before it.
SisOdbcFixture::SisOdbcFixture(const SisFixtureOptions& options)
    : options_(options), setup_(dir_.path()) {
    if (!dir_.isValid()) {
        throw SisError(
            QStringLiteral("ODBC test setup: no temporary folder: %1").arg(dir_.errorString()));
    }
    students_ = writeSampleSis(databasePath(), options_.students);

    QByteArray inst;
    inst += "[" + driverName().toUtf8() + "]\n";
    inst += "Description=Tellavo sample SIS over SQLite\n";
    inst += "Driver=" + driverPath().toUtf8() + "\n";
    inst += "FileUsage=1\n\n";
    // Without Debian's driver the section is left out, and addSqliteOdbcDsn() returns false by the
    // same test.
    if (QFileInfo::exists(sqliteOdbcDriverPath())) {
        inst += "[SQLite3]\nDescription=Debian SQLite ODBC driver\n";
        inst += "Driver=" + sqliteOdbcDriverPath().toUtf8() + "\n\n";
    }
    writeFile(odbcinstIniPath(), inst);

    // The DSN holds only the password's hash; the connection strings carry the password itself.
    dsns_[options_.dsn] = {
        driverName(),
        {{QStringLiteral("Description"), QStringLiteral("Sample SIS")},
         {QStringLiteral("Database"), DriverManagerSetup::driverPath(databasePath())},
         {QStringLiteral("Account"), options_.account},
         {QStringLiteral("AccountPasswordHash"), hashSisPassword(options_.password)}}};
    writeOdbcIni();
    // Both files must be complete by now, as the driver manager may read them from here on.
    setup_.adopt();
}

// setup_ is declared last and so destroyed first: on Linux the environment is restored before dir_
// removes the folder it pointed at.
SisOdbcFixture::~SisOdbcFixture() = default;

QString SisOdbcFixture::databasePath() const {
    return folder() + QStringLiteral("/sis.sqlite");
}
QString SisOdbcFixture::odbcIniPath() const {
    return setup_.folder() + QStringLiteral("/odbc.ini");
}
QString SisOdbcFixture::odbcinstIniPath() const {
    return setup_.folder() + QStringLiteral("/odbcinst.ini");
}

QString SisOdbcFixture::studentConnectionString() const {
    return studentConnectionString(options_.password);
}

QString SisOdbcFixture::studentConnectionString(const QString& password) const {
    // One arg() call with three values fills the markers in a single pass, so a password
    // containing %2 is kept as it is.
    return QStringLiteral(
               "Provider=MSDASQL.1;Password=%1;Persist Security Info=True;User ID=%2;"
               "Data Source=%3")
        .arg(password, options_.account, options_.dsn);
}

QString SisOdbcFixture::odbcConnectionString() const {
    return QStringLiteral("DSN=%1;UID=%2;PWD=%3")
        .arg(options_.dsn, options_.account, options_.password);
}

// Adds up the students held in memory without asking the database, so changes made through
// execSql() do not show.
int SisOdbcFixture::listedRowCount() const {
    int n = 0;
    for (const SisStudent& s : students_) {
        n += s.listedRows();
    }
    return n;
}

const SisStudent& SisOdbcFixture::addStudent(SisStudent student) {
    SisDatabase db = SisDatabase::open(databasePath());
    db.addStudent(student);
    // The database comes first: if it raises, students_ stays as it was. The reference returned
    // below is valid only until students_ next changes.
    students_.push_back(std::move(student));
    return students_.back();
}

void SisOdbcFixture::removeAllStudents() {
    SisDatabase::open(databasePath()).removeAllStudents();
    students_.clear();
}

void SisOdbcFixture::execSql(const QString& sql) {
    SisDatabase::open(databasePath()).exec(sql);
}

void SisOdbcFixture::addDsn(const QString& name, const QString& driver,
                            const std::map<QString, QString>& keys) {
    // A name already in the map has its driver and keys replaced, the fixture's own DSN included.
    dsns_[name] = {driver, keys};
    writeOdbcIni();
}

bool SisOdbcFixture::addSqliteOdbcDsn(const QString& name) {
    if (!QFileInfo::exists(sqliteOdbcDriverPath())) {
        return false;
    }
    addDsn(name, QStringLiteral("SQLite3"),
           {{QStringLiteral("Database"), DriverManagerSetup::driverPath(databasePath())}});
    return true;
}

void SisOdbcFixture::writeOdbcIni() {
    QByteArray ini;
    for (const auto& [name, entry] : dsns_) {
        ini += "[" + iniValue(name).toUtf8() + "]\n";
        ini += "Driver=" + iniValue(entry.first).toUtf8() + "\n";
        for (const auto& [key, value] : entry.second) {
            ini += iniValue(key).toUtf8() + "=" + iniValue(value).toUtf8() + "\n";
        }
        ini += "\n";
    }
    writeFile(odbcIniPath(), ini);
}

QString SisOdbcFixture::driverPath() {
    return QStringLiteral(TELLAVO_SISODBC_PATH);
}

QString SisOdbcFixture::sqliteOdbcDriverPath() {
    return QStringLiteral(TELLAVO_SQLITEODBC_PATH);
}

}  // namespace tellavo::sample::testing
