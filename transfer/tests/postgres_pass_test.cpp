// Whole passes against a real SIS server: PostgreSQL (started for the tests by
// testing/sis_postgres.sh, a CTest fixture) through psqlODBC and the unixODBC
// driver manager. Its tables are loaded by psql from the sample SIS's own
// SQLite file, so both SIS hold the same students; PostgreSQL refuses the
// fixed student query and names its result columns bare, so its passes send
// the statement of [sis] Statement and read the bare names.
#include "sample/sis_database.h"
#include "sample/testing/sis_fixture.h"
#include "transfer/tests/pass_rig.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <stdexcept>

namespace tellavo::transfer::testing {
namespace {

// The statement an administrator puts in [sis] Statement for PostgreSQL: the
// fixed query with the roll status qualified by the alias, ordered as the
// sample SIS lists its rows (by student, then by fstudentudi row).
const QString kPostgresStatement = QStringLiteral(
    "SELECT stu.stulegalsurname, stu.stufirstname, stu.stusecondname, "
    "stu.stuthirdname,stu.studob,stu.stuaddrecid, stu.stureference, stu.stuexamcandno, "
    "udi.smartriderphoto,udi.stuusturecid, udi.smartriderpermission, addr.addline1, addr.addline2, "
    " addr.addline3,  addr.addline4, addr.addtown, addr.addpostcode,yr.yrgdesc from fStudent stu, "
    "faddress addr, fstudentudi udi, fyeargroup yr where stu.sturollstatus in ('C','E','A') "
    "and addr.addrecid = stu.stuaddrecid and udi.smartriderpermission = -1 and udi.stuusturecid = "
    "stu.sturecid and yr.yrgrecid = stu.stuncyeargrouprecid order by stu.sturecid, udi.udirecid");

// The server the fixture started: what sis_postgres.sh wrote to server.env.
struct Server {
    QString bin, host, port, admin, adminPassword;
};

Server TheServer() {
    const QString folder = qEnvironmentVariable("TELLAVO_SIS_POSTGRES");
    QFile env(folder + QStringLiteral("/server.env"));
    if (folder.isEmpty() || !env.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(
            "no PostgreSQL server: run this test through ctest, whose fixture "
            "sis_postgres_start starts it (testing/sis_postgres.sh)");
    }
    std::map<QString, QString> values;
    for (const QByteArray& line : env.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0) {
            values[QString::fromUtf8(line.left(eq))] = QString::fromUtf8(line.mid(eq + 1));
        }
    }
    return {values[QStringLiteral("PGBIN")], values[QStringLiteral("PGHOST")],
            values[QStringLiteral("PGPORT")], values[QStringLiteral("PGADMIN")],
            values[QStringLiteral("PGADMINPASSWORD")]};
}

// Runs SQL through psql as the server's superuser; raises with psql's words.
void Psql(const Server& server, const QString& database, const QByteArray& sql) {
    QTemporaryFile script;
    if (!script.open()) {
        throw std::runtime_error("no temporary file for psql");
    }
    script.write(sql);
    script.flush();
    QProcess psql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), server.adminPassword);
    psql.setProcessEnvironment(env);
    psql.start(server.bin + QStringLiteral("/psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), server.host,
                QStringLiteral("-p"), server.port, QStringLiteral("-U"), server.admin,
                QStringLiteral("-d"), database, QStringLiteral("-f"), script.fileName()});
    if (!psql.waitForFinished(120000) || psql.exitStatus() != QProcess::NormalExit ||
        psql.exitCode() != 0) {
        throw std::runtime_error("psql failed: " + psql.readAllStandardError().toStdString());
    }
}

QByteArray Literal(const unsigned char* text) {
    QByteArray value(reinterpret_cast<const char*>(text));
    value.replace('\'', "''");
    return '\'' + value + '\'';
}

// How smartriderphoto is kept on the server.
enum class PhotoColumn { Boolean, SmallInt01, IntegerMinusOne, IntegerTwo };

// The four tables of the sample SIS file, created and filled on the server
// by psql, with the types the sample declares (smartriderphoto as asked).
QByteArray CopyOfSampleSis(const QString& sqliteFile, PhotoColumn photo) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(sqliteFile.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open the sample SIS file");
    }
    QByteArray sql = "BEGIN;\n";
    for (const char* table : {"fStudent", "faddress", "fstudentudi", "fyeargroup"}) {
        sqlite3_stmt* info = nullptr;
        sqlite3_prepare_v2(db, (QByteArray("PRAGMA table_info(") + table + ")").constData(), -1,
                           &info, nullptr);
        QList<QByteArray> names;
        QList<QByteArray> types;
        while (sqlite3_step(info) == SQLITE_ROW) {
            names << reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
            types << QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(info, 2)))
                         .toUpper();
        }
        sqlite3_finalize(info);
        QByteArray create = QByteArray("CREATE TABLE ") + table + " (";
        for (qsizetype i = 0; i < names.size(); ++i) {
            QByteArray type = "text";
            if (types[i].startsWith("INT")) {
                type = "integer";
            } else if (types[i] == "BOOLEAN" || types[i] == "BIT") {
                type = photo == PhotoColumn::Boolean      ? "boolean"
                       : photo == PhotoColumn::SmallInt01 ? "smallint"
                                                          : "integer";
            }
            create += (i ? ", " : "") + names[i] + ' ' + type;
        }
        sql += create + ");\n";

        sqlite3_stmt* rows = nullptr;
        sqlite3_prepare_v2(db,
                           (QByteArray("SELECT * FROM ") + table + " ORDER BY rowid").constData(),
                           -1, &rows, nullptr);
        while (sqlite3_step(rows) == SQLITE_ROW) {
            QByteArray values;
            for (int c = 0; c < names.size(); ++c) {
                QByteArray value;
                if (sqlite3_column_type(rows, c) == SQLITE_NULL) {
                    value = "NULL";
                } else if (types[c] == "BOOLEAN" || types[c] == "BIT") {
                    const bool on = sqlite3_column_int(rows, c) != 0;
                    switch (photo) {
                        case PhotoColumn::Boolean:
                            value = on ? "true" : "false";
                            break;
                        case PhotoColumn::SmallInt01:
                            value = on ? "1" : "0";
                            break;
                        case PhotoColumn::IntegerMinusOne:
                            value = on ? "-1" : "0";
                            break;
                        case PhotoColumn::IntegerTwo:
                            value = on ? "2" : "0";
                            break;
                    }
                } else if (types[c].startsWith("INT")) {
                    value = QByteArray::number(sqlite3_column_int64(rows, c));
                } else {
                    value = Literal(sqlite3_column_text(rows, c));
                }
                values += (c ? "," : "") + value;
            }
            sql += QByteArray("INSERT INTO ") + table + " VALUES (" + values + ");\n";
        }
        sqlite3_finalize(rows);
    }
    sqlite3_close(db);
    return sql + "GRANT SELECT ON ALL TABLES IN SCHEMA public TO schadm;\nCOMMIT;\n";
}

// A database of its own on the server for one test, holding a copy of the
// sample SIS, and a DSN on it; dropped when the test ends.
class PostgresSis {
  public:
    PostgresSis(PassRig& rig, PhotoColumn photo, bool boolsAsChar = false)
        : server_(TheServer()),
          database_(QStringLiteral("sis_%1").arg(QRandomGenerator::system()->generate(), 8, 16,
                                                 QLatin1Char('0'))) {
        Psql(server_, QStringLiteral("postgres"),
             "CREATE DATABASE " + database_.toUtf8() + " OWNER pgadmin ENCODING 'UTF8';\n");
        Psql(server_, database_, CopyOfSampleSis(rig.sis().databasePath(), photo));
        dsn_ = QStringLiteral("VelmoraPg") + database_;
        rig.sis().addDsn(dsn_, QStringLiteral(TELLAVO_PSQLODBC_PATH),
                         {{QStringLiteral("Servername"), server_.host},
                          {QStringLiteral("Port"), server_.port},
                          {QStringLiteral("Database"), database_},
                          {QStringLiteral("BoolsAsChar"),
                           boolsAsChar ? QStringLiteral("1") : QStringLiteral("0")}});
    }
    ~PostgresSis() {
        try {
            Psql(server_, QStringLiteral("postgres"),
                 "DROP DATABASE IF EXISTS " + database_.toUtf8() + " WITH (FORCE);\n");
        } catch (const std::exception&) {
        }
    }
    // The installation's connection string, on this server's DSN.
    QString connectionString(const PassRig& rig) const {
        QString text = rig.studentConnectionString;
        text.replace(QRegularExpression(QStringLiteral("Data Source=.*$")),
                     QStringLiteral("Data Source=") + dsn_);
        return text;
    }

  private:
    Server server_;
    QString database_;
    QString dsn_;
};

// What a pass left behind.
struct PassOutcome {
    QStringList cards;
    QStringList log;
    QString lastno;
    QStringList boxes;
};

PassOutcome RunAndRead(PassRig& rig) {
    rig.services = RecordingServices{};
    EXPECT_TRUE(rig.Run());
    return {CardLines(rig.cardsAfter()), rig.logLines(), rig.lastno(), rig.services.boxes()};
}

void StartAfresh(PassRig& rig) {
    QFile::remove(rig.mdbPath());
    QFile::remove(rig.workFolder() + QStringLiteral("/query.log"));
    rig.Prepare();
}

CardSettings NumberingAndQueueing(const PassRig& rig) {
    CardSettings s = rig.settings;
    s.autoQueue = true;
    s.autogenerate = true;
    s.header = QStringLiteral("VM");
    s.requiredCustomFields = QStringLiteral("10");
    return s;
}

TEST(PostgresPass, GivesTheSampleSisCardsAndASecondPassChangesNothing) {
    PassRig rig;
    rig.settings = NumberingAndQueueing(rig);
    QSet<QString> listedTwice;
    for (sample::SisStudent& s : sample::generateStudents({200, 7, true})) {
        if (s.listedRows() > 1) {
            listedTwice.insert(s.reference);
        }
        rig.sis().addStudent(s);
    }
    rig.Prepare();
    const PassOutcome sample = RunAndRead(rig);
    ASSERT_GT(sample.cards.size(), 150);
    rig.Reopen();
    const PassOutcome sampleAgain = RunAndRead(rig);

    PostgresSis postgres(rig, PhotoColumn::Boolean);
    rig.studentConnectionString = postgres.connectionString(rig);
    rig.studentQuery = kPostgresStatement;
    StartAfresh(rig);
    const PassOutcome first = RunAndRead(rig);
    EXPECT_EQ(first.cards, sample.cards);
    EXPECT_EQ(first.log, sample.log);
    EXPECT_EQ(first.lastno, sample.lastno);
    EXPECT_EQ(first.boxes, sample.boxes);
    EXPECT_TRUE(rig.closedAtEnd);

    // Some of the students have their photo permission on, some off.
    EXPECT_FALSE(
        first.cards.filter(QRegularExpression(QStringLiteral("\\|1\\|1\\|[01]\\|$"))).isEmpty());
    EXPECT_FALSE(
        first.cards.filter(QRegularExpression(QStringLiteral("\\|0\\|1\\|[01]\\|$"))).isEmpty());

    rig.Reopen();
    const PassOutcome second = RunAndRead(rig);
    EXPECT_EQ(second.cards, sampleAgain.cards);
    EXPECT_EQ(second.boxes, sampleAgain.boxes);
    EXPECT_EQ(second.lastno, first.lastno);
    EXPECT_EQ(rig.result.inserted, 0);
    // Nothing changes but what the students listed twice with other values
    // change on every pass (the later listing's values win, the earlier's
    // are compared).
    ASSERT_EQ(second.cards.size(), first.cards.size());
    for (qsizetype i = 0; i < first.cards.size(); ++i) {
        if (second.cards[i] != first.cards[i]) {
            EXPECT_TRUE(listedTwice.contains(first.cards[i].section(u'|', 0, 0)))
                << first.cards[i].toStdString();
        }
    }
    EXPECT_LE(rig.result.modified, listedTwice.size());
}

TEST(PostgresPass, FixedStatementIsRefusedByTheServer) {
    PassRig rig;
    Student anna;
    anna.reference = QStringLiteral("R1");
    rig.students = {anna};
    PostgresSis postgres(rig, PhotoColumn::Boolean);
    rig.studentConnectionString = postgres.connectionString(rig);
    rig.Prepare();
    EXPECT_TRUE(rig.Run());
    EXPECT_EQ(rig.services.boxes(),
              QStringList{QStringLiteral("error: ") + kStudentQueryFailedText});
    ASSERT_EQ(rig.services.diagnostics.size(), 1);
    // PostgreSQL's own words: the table's own name where the FROM list gives an alias.
    EXPECT_TRUE(rig.services.diagnostics[0].contains(QStringLiteral("42P01")))
        << rig.services.diagnostics[0].toStdString();
    EXPECT_FALSE(rig.result.completed);
}

// smartriderphoto as the server keeps it, and as the pass reads it.
struct PhotoCase {
    const char* name;
    PhotoColumn column;
    bool boolsAsChar;
    bool readsPermission;  // false: every photo permission reads as off
};

class PostgresPhotoColumn : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(PostgresPhotoColumn, ReadsThePhotoPermission) {
    const PhotoCase& c = GetParam();
    PassRig rig;
    Student on;
    on.reference = QStringLiteral("ON1");
    on.photo = true;
    Student off;
    off.reference = QStringLiteral("OFF1");
    off.photo = false;
    rig.students = {on, off};
    rig.Prepare();
    PostgresSis postgres(rig, c.column, c.boolsAsChar);
    rig.studentConnectionString = postgres.connectionString(rig);
    rig.studentQuery = kPostgresStatement;
    rig.Reopen();
    ASSERT_TRUE(rig.Run());
    EXPECT_TRUE(rig.logLines().isEmpty()) << rig.services.diagnostics.join(u'\n').toStdString();
    EXPECT_EQ(rig.result.inserted, 2);
    std::map<QString, QString> photoConsent;
    for (const auto& card : rig.cardsAfter()) {
        photoConsent[card.value(QStringLiteral("field1"))] =
            card.value(QStringLiteral("PhotoConsent"));
    }
    EXPECT_EQ(photoConsent, (std::map<QString, QString>{
                                {QStringLiteral("OFF1"), QStringLiteral("0")},
                                {QStringLiteral("ON1"),
                                 c.readsPermission ? QStringLiteral("1") : QStringLiteral("0")}}));
}

// An integer that is no flag is no boolean: that student fails, as the
// dataset layer's boolean form of an integer column fails.
TEST(PostgresPass, PhotoPermissionOfAnotherNumberFailsThatStudent) {
    PassRig rig;
    Student on;
    on.reference = QStringLiteral("ON2");
    on.photo = true;
    Student off;
    off.reference = QStringLiteral("OFF2");
    rig.students = {on, off};
    rig.Prepare();
    PostgresSis postgres(rig, PhotoColumn::IntegerTwo);
    rig.studentConnectionString = postgres.connectionString(rig);
    rig.studentQuery = kPostgresStatement;
    rig.Reopen();
    ASSERT_TRUE(rig.Run());
    EXPECT_EQ(rig.result.failedStudents, 1);
    EXPECT_EQ(rig.result.inserted, 1);
    ASSERT_EQ(rig.services.diagnostics.size(), 1);
    EXPECT_TRUE(rig.services.diagnostics[0].startsWith(QStringLiteral("student ON2 was not")) &&
                rig.services.diagnostics[0].endsWith(
                    QStringLiteral("Cannot access field 'smartriderphoto' as type Boolean")))
        << rig.services.diagnostics[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PostgresPhotoColumn,
    ::testing::Values(PhotoCase{"BooleanWithBoolsAsCharOff", PhotoColumn::Boolean, false, true},
                      PhotoCase{"SmallIntZeroOne", PhotoColumn::SmallInt01, false, true},
                      PhotoCase{"IntegerMinusOne", PhotoColumn::IntegerMinusOne, false, true},
                      // psqlODBC's default hands a boolean over as the text "1",
                      // which the text rule reads as off.
                      PhotoCase{"BooleanAsTextOne", PhotoColumn::Boolean, true, false}),
    [](const ::testing::TestParamInfo<PhotoCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tellavo::transfer::testing
