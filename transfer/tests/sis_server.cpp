/*
 * Copies the sample SIS from its SQLite file into a throwaway database on a PostgreSQL or MariaDB
 * server and checks that card passes over the copy give what passes over the sample give. The
 * tables are rendered as one SQL script, which the server's command-line client executes; an ODBC
 * DSN is then registered on the result. The copy is a snapshot taken when a ServerSis is
 * constructed, so rows a test wants on the server have to be in the sample before that. The rig
 * must be given the new connection string before its pass runs. Failures while loading are thrown,
 * while differences between passes are gtest expectations.
 */
#include "transfer/tests/sis_server.h"

#include "testing/sis/sis_fixture.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

namespace tellavo::transfer::testing {

namespace {

// Doubles single quotes and wraps the text, so O'Brien becomes 'O''Brien'. Backslashes go through
// untouched, which is why the MariaDB load switches off backslash escapes. A null pointer would
// come out as '' and not as NULL, so the caller has to test for NULL first.
QByteArray Literal(const unsigned char* text) {
    QByteArray value(reinterpret_cast<const char*>(text));
    value.replace('\'', "''");
    return '\'' + value + '\'';
}

// Has to agree with PhotoValue, which writes the literals for the column declared here. The two
// integer layouts share a type and differ only in the value that stands for on.
QByteArray PhotoType(PhotoColumn photo) {
    switch (photo) {
        case PhotoColumn::Boolean:
            return "boolean";
        case PhotoColumn::SmallInt01:
            return "smallint";
        case PhotoColumn::IntegerMinusOne:
        case PhotoColumn::IntegerTwo:
            return "integer";
    }
    // Reached only for a value outside the enum, since each enumerator returns above.
    return "integer";
}

// Literals are unquoted. The boolean layout needs true and false because PostgreSQL refuses an
// integer literal for a boolean column; MariaDB reads the same words as 1 and 0.
QByteArray PhotoValue(PhotoColumn photo, bool on) {
    switch (photo) {
        case PhotoColumn::Boolean:
            return on ? "true" : "false";
        case PhotoColumn::SmallInt01:
            return on ? "1" : "0";
        case PhotoColumn::IntegerMinusOne:
            return on ? "-1" : "0";
        case PhotoColumn::IntegerTwo:
            return on ? "2" : "0";
    }
    return "0";
}

// The four tables of the sample SIS file as SQL both servers take, with the
// types the sample declares (smartriderphoto as asked).
QByteArray CopyOfSampleSis(const QString& sqliteFile, PhotoColumn photo) {
    sqlite3* db = nullptr;
    // Read-only mode makes a missing file an error instead of creating an empty database.
    if (sqlite3_open_v2(sqliteFile.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, and that handle still has to be
        // closed.
        sqlite3_close(db);
        throw std::runtime_error("cannot open the sample SIS file");
    }
    QByteArray sql;
    // The generated tables carry column names and types but no keys, so their order in the script
    // is free.
    for (const char* table : {"fStudent", "faddress", "fstudentudi", "fyeargroup"}) {
        sqlite3_stmt* info = nullptr;
        sqlite3_prepare_v2(db, (QByteArray("PRAGMA table_info(") + table + ")").constData(), -1,
                           &info, nullptr);
        QList<QByteArray> names;
        QList<QByteArray> types;
        // Column 1 of table_info is the name and column 2 the declared type. Both lists follow the
        // table's column order, which is also that of SELECT *, so one index serves names, types
        // and row values. Upper-casing makes the type tests below independent of case.
        while (sqlite3_step(info) == SQLITE_ROW) {
            names << reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
            types << QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(info, 2)))
                         .toUpper();
        }
        sqlite3_finalize(info);
        const auto isFlag = [](const QByteArray& type) {
            return type == "BOOLEAN" || type == "BIT";
        };
        QByteArray create = QByteArray("CREATE TABLE ") + table + " (";
        for (qsizetype i = 0; i < names.size(); ++i) {
            // INTEGER becomes integer, BIT or BOOLEAN becomes the requested photo type, and
            // anything else, such as VARCHAR(30), becomes text.
            const QByteArray type = types[i].startsWith("INT") ? QByteArray("integer")
                                    : isFlag(types[i])         ? PhotoType(photo)
                                                               : QByteArray("text");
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
                // NULL is tested before any value is read, because SQLite's integer readers turn
                // it into 0 and it would arrive as a real value.
                if (sqlite3_column_type(rows, c) == SQLITE_NULL) {
                    value = "NULL";
                } else if (isFlag(types[c])) {
                    // Any non-zero number counts as on, whatever layout is being written.
                    value = PhotoValue(photo, sqlite3_column_int(rows, c) != 0);
                } else if (types[c].startsWith("INT")) {
                    value = QByteArray::number(sqlite3_column_int64(rows, c));
                } else {
                    value = Literal(sqlite3_column_text(rows, c));
                }
                values += (c ? "," : "") + value;
            }
            // There is no column list, so the values must stay in the order of the CREATE TABLE
            // above.
            sql += QByteArray("INSERT INTO ") + table + " VALUES (" + values + ");\n";
        }
        sqlite3_finalize(rows);
    }
    sqlite3_close(db);
    return sql;
}

}  // namespace

QString ServerStatement(bool ordered) {
    QString statement = kStudentQuery;
    // Once the FROM list gives a table an alias, the servers accept only the alias as qualifier.
    // The replacement is case-sensitive and leaves the statement unchanged if the text is not
    // found.
    statement.replace(QStringLiteral("fstudent.sturollstatus"),
                      QStringLiteral("stu.sturollstatus"));
    if (ordered) {
        statement += QStringLiteral(" order by stu.sturecid, udi.udirecid");
    }
    return statement;
}

SisServer::SisServer(SisServerKind kind) : kind_(kind) {
    const char* variable =
        kind == SisServerKind::PostgreSQL ? "TELLAVO_SIS_POSTGRES" : "TELLAVO_SIS_MARIADB";
    const QString folder = qEnvironmentVariable(variable);
    QFile env(folder + QStringLiteral("/server.env"));
    if (folder.isEmpty() || !env.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(std::string("no SIS server (") + variable +
                                 "): run this test through ctest, whose fixture starts it");
    }
    for (const QByteArray& line : env.readAll().split('\n')) {
        // Splits at the first equals sign, so A=b=c gives key A with value b=c. Lines without a
        // key, including the empty piece after a final newline, are skipped. Values are kept as
        // written, with no trimming or unquoting, and a key missing here makes a later env_.at
        // throw.
        const qsizetype eq = line.indexOf('=');
        if (eq > 0) {
            env_[QString::fromUtf8(line.left(eq))] = QString::fromUtf8(line.mid(eq + 1));
        }
    }
}

void SisServer::Run(const QString& database, const QByteArray& sql) const {
    QTemporaryFile script;
    if (!script.open()) {
        throw std::runtime_error("no temporary file for the SQL client");
    }
    script.write(sql);
    // The client opens the file by name, so bytes still in Qt's buffer would be missing from what
    // it reads.
    script.flush();
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (kind_ == SisServerKind::PostgreSQL) {
        // Passing the password in the environment keeps psql from prompting and keeps it off the
        // command line.
        env.insert(QStringLiteral("PGPASSWORD"), env_.at(QStringLiteral("PGADMINPASSWORD")));
        client.setProcessEnvironment(env);
        // ON_ERROR_STOP makes psql exit with an error at the first failing statement; without it a
        // half-loaded script would still report success. -X ignores any psqlrc on the machine.
        client.start(env_.at(QStringLiteral("PGBIN")) + QStringLiteral("/psql"),
                     {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                      QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"),
                      env_.at(QStringLiteral("PGHOST")), QStringLiteral("-p"),
                      env_.at(QStringLiteral("PGPORT")), QStringLiteral("-U"),
                      env_.at(QStringLiteral("PGADMIN")), QStringLiteral("-d"), database,
                      QStringLiteral("-f"), script.fileName()});
    } else {
        client.setStandardInputFile(script.fileName());
        // The client accepts --no-defaults only as its first option.
        QStringList arguments{QStringLiteral("--no-defaults"),
                              QStringLiteral("--socket=") + env_.at(QStringLiteral("MYSQLSOCKET")),
                              QStringLiteral("-u"), QStringLiteral("root")};
        // An empty name selects no database, as is needed while the database has yet to be
        // created.
        if (!database.isEmpty()) {
            arguments << database;
        }
        client.start(env_.at(QStringLiteral("MYSQL")), arguments);
    }
    // Waits up to two minutes. A client that cannot start also ends here, and the exit code is
    // looked at only after a normal exit, since it means nothing after a crash.
    if (!client.waitForFinished(120000) || client.exitStatus() != QProcess::NormalExit ||
        client.exitCode() != 0) {
        throw std::runtime_error("the SQL client failed: " +
                                 client.readAllStandardError().toStdString());
    }
}

QString SisServer::driverPath() const {
    return kind_ == SisServerKind::PostgreSQL ? QStringLiteral(TELLAVO_PSQLODBC_PATH)
                                              : QStringLiteral(TELLAVO_MARIADB_ODBC_PATH);
}

// The key names are those each driver understands. boolsAsChar has an effect for PostgreSQL only.
std::map<QString, QString> SisServer::dsnKeys(const QString& database, bool boolsAsChar) const {
    if (kind_ == SisServerKind::PostgreSQL) {
        return {{QStringLiteral("Servername"), env_.at(QStringLiteral("PGHOST"))},
                {QStringLiteral("Port"), env_.at(QStringLiteral("PGPORT"))},
                {QStringLiteral("Database"), database},
                {QStringLiteral("BoolsAsChar"),
                 boolsAsChar ? QStringLiteral("1") : QStringLiteral("0")}};
    }
    return {{QStringLiteral("Server"), env_.at(QStringLiteral("MYSQLHOST"))},
            {QStringLiteral("Port"), env_.at(QStringLiteral("MYSQLPORT"))},
            {QStringLiteral("Database"), database},
            {QStringLiteral("CHARSET"), QStringLiteral("utf8mb4")}};
}

// The name is a random 32-bit number padded to eight hex digits, so 0x1a2b gives sis_00001a2b,
// which lets tests share one server. It is all lower case, so PostgreSQL's folding of unquoted
// names leaves it equal to the name in the DSN.
ServerSis::ServerSis(PassRig& rig, SisServerKind kind, PhotoColumn photo, bool boolsAsChar)
    : server_(kind),
      database_(QStringLiteral("sis_%1").arg(QRandomGenerator::system()->generate(), 8, 16,
                                             QLatin1Char('0'))) {
    const QByteArray name = database_.toUtf8();
    const QByteArray tables = CopyOfSampleSis(rig.sis().databasePath(), photo);
    if (kind == SisServerKind::PostgreSQL) {
        // CREATE DATABASE cannot run inside a transaction and needs a connection to an existing
        // database, hence a separate run against postgres.
        server_.Run(QStringLiteral("postgres"),
                    "CREATE DATABASE " + name + " OWNER pgadmin ENCODING 'UTF8';\n");
        // The grant covers only tables that exist when it runs, so it follows their creation.
        server_.Run(database_, "BEGIN;\n" + tables +
                                   "GRANT SELECT ON ALL TABLES IN SCHEMA public TO schadm;\n"
                                   "COMMIT;\n");
    } else {
        // Here the grant is on the whole database and also covers tables created later, so it can
        // come first.
        server_.Run(QString(), "CREATE DATABASE " + name +
                                   " CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;\n"
                                   "GRANT SELECT ON " +
                                   name + ".* TO 'schadm'@'127.0.0.1';\n");
        // Backslashes in the students' texts are text, as in PostgreSQL.
        server_.Run(database_, "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES';\nBEGIN;\n" + tables +
                                   "COMMIT;\n");
    }
    dsn_ = QStringLiteral("VelmoraServer") + database_;
    rig.sis().addDsn(dsn_, server_.driverPath(), server_.dsnKeys(database_, boolsAsChar));
}

// An exception leaving a destructor would end the program, so a failed drop is ignored. PostgreSQL
// cannot drop the database a session is connected to, hence postgres again, and FORCE ends
// sessions still open on it.
ServerSis::~ServerSis() {
    try {
        if (server_.kind() == SisServerKind::PostgreSQL) {
            server_.Run(QStringLiteral("postgres"),
                        "DROP DATABASE IF EXISTS " + database_.toUtf8() + " WITH (FORCE);\n");
        } else {
            server_.Run(QString(), "DROP DATABASE IF EXISTS " + database_.toUtf8() + ";\n");
        }
    } catch (const std::exception&) {
    }
}

QString ServerSis::connectionString(const PassRig& rig) const {
    QString text = rig.studentConnectionString;
    // Replaces everything from Data Source= to the end, so that key has to come last in the rig's
    // string; any key after it would be lost.
    text.replace(QRegularExpression(QStringLiteral("Data Source=.*$")),
                 QStringLiteral("Data Source=") + dsn_);
    return text;
}

PassOutcome RunAndRead(PassRig& rig) {
    // A new recorder makes the boxes returned below those of this pass alone.
    rig.services = RecordingServices{};
    if (!rig.Run()) {
        throw std::runtime_error("the pass did not end the program");
    }
    return {CardLines(rig.cardsAfter()), rig.logLines(), rig.lastno(), rig.services.boxes()};
}

void StartAfresh(PassRig& rig) {
    // Removing a file that does not exist merely returns false, so this also works when no
    // query.log was written.
    QFile::remove(rig.mdbPath());
    QFile::remove(rig.workFolder() + QStringLiteral("/query.log"));
    rig.Prepare();
}

CardSettings NumberingAndQueueing(const PassRig& rig) {
    // Works on a copy; the rig changes only if the caller assigns the result back.
    CardSettings s = rig.settings;
    s.autoQueue = true;
    s.autogenerate = true;
    s.header = QStringLiteral("VM");
    s.requiredCustomFields = QStringLiteral("10");
    return s;
}

void ExpectTheSampleSisCards(SisServerKind kind) {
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
    // A floor on the count, so that two nearly empty results cannot pass as equal.
    ASSERT_GT(sample.cards.size(), 150);
    rig.Reopen();
    // The baseline for a repeated pass has to be taken now, because StartAfresh deletes the card
    // database it runs on.
    const PassOutcome sampleAgain = RunAndRead(rig);

    ServerSis server(rig, kind, PhotoColumn::Boolean);
    rig.studentConnectionString = server.connectionString(rig);
    rig.studentQuery = ServerStatement();
    // With the old card database the cards would already exist, and this pass could not be
    // compared with the first one over the sample.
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
    // The two patterns differ only in the third field from the end, 1 against 0. Finding both
    // shows that the flag did not collapse into one constant on its way through the driver.
    EXPECT_FALSE(
        first.cards.filter(QRegularExpression(QStringLiteral("\\|0\\|1\\|[01]\\|$"))).isEmpty());

    rig.Reopen();
    const PassOutcome second = RunAndRead(rig);
    EXPECT_EQ(second.cards, sampleAgain.cards);
    EXPECT_EQ(second.boxes, sampleAgain.boxes);
    // No card is inserted on a repeated pass, so no new number may be issued.
    EXPECT_EQ(second.lastno, first.lastno);
    EXPECT_EQ(rig.result.inserted, 0);
    // Nothing changes but what the students listed twice with other values
    // change on every pass (the later listing's values win, the earlier's
    // are compared).
    ASSERT_EQ(second.cards.size(), first.cards.size());
    // The size assertion above keeps the index valid in both lists. The text before the first bar
    // is the student's reference, so a line starting R1| is looked up as R1.
    for (qsizetype i = 0; i < first.cards.size(); ++i) {
        if (second.cards[i] != first.cards[i]) {
            EXPECT_TRUE(listedTwice.contains(first.cards[i].section(u'|', 0, 0)))
                << first.cards[i].toStdString();
        }
    }
    EXPECT_LE(rig.result.modified, listedTwice.size());
}

void ExpectTheFixedStatementRefused(SisServerKind kind, const QString& sqlState) {
    PassRig rig;
    Student anna;
    anna.reference = QStringLiteral("R1");
    rig.students = {anna};
    // studentQuery is left as the rig has it, so the unqualified alias problem reaches the server.
    // The refusal comes from resolving names, so it needs the tables but not any rows.
    ServerSis server(rig, kind, PhotoColumn::Boolean);
    rig.studentConnectionString = server.connectionString(rig);
    rig.Prepare();
    // A refused query still has to let the pass end the program; the failure shows in the single
    // error box and in completed staying false.
    EXPECT_TRUE(rig.Run());
    EXPECT_EQ(rig.services.boxes(),
              QStringList{QStringLiteral("error: ") + kStudentQueryFailedText});
    ASSERT_EQ(rig.services.diagnostics.size(), 1);
    // The server's own words: the table's own name where the FROM list gives an alias.
    EXPECT_TRUE(rig.services.diagnostics[0].contains(sqlState))
        << rig.services.diagnostics[0].toStdString();
    EXPECT_FALSE(rig.result.completed);
}

}  // namespace tellavo::transfer::testing
