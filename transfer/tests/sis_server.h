// Real SIS servers for whole passes: a PostgreSQL or MariaDB server that a
// CTest fixture started for the tests (testing/sis_postgres.sh,
// testing/sis_mariadb.sh), a database of its own per test holding a copy of
// the sample SIS's tables that the server's own client loads from the sample
// SQLite file, and a DSN on it through the server's ODBC driver.
#pragma once

#include "testing/pass/pass_rig.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>

namespace tellavo::transfer::testing {

enum class SisServerKind { PostgreSQL, MariaDB };

// How smartriderphoto is kept on the server: a boolean (MariaDB: tinyint(1)
// holding 1 or 0), a smallint 1 or 0, an integer -1 or 0, an integer 2 or 0.
enum class PhotoColumn { Boolean, SmallInt01, IntegerMinusOne, IntegerTwo };

// The statement an administrator puts in [sis] Statement for these servers:
// the fixed query with the roll status qualified by the alias; `ordered`
// adds the order in which the sample SIS lists its rows (by student, then by
// fstudentudi row), so that card numbers go out in the same order.
QString ServerStatement(bool ordered = true);

// The server the fixture started: what its script wrote to server.env
// (raises when there is none: run the test through ctest).
class SisServer {
  public:
    explicit SisServer(SisServerKind kind);
    SisServerKind kind() const { return kind_; }
    // Runs SQL through the server's own client as its superuser; raises with
    // the client's words.
    void Run(const QString& database, const QByteArray& sql) const;
    QString driverPath() const;
    std::map<QString, QString> dsnKeys(const QString& database, bool boolsAsChar) const;

  private:
    SisServerKind kind_;
    std::map<QString, QString> env_;
};

// A database of its own on the server holding a copy of the rig's sample SIS
// (as it is when this is made), and a DSN on it; dropped when it goes.
class ServerSis {
  public:
    ServerSis(PassRig& rig, SisServerKind kind, PhotoColumn photo, bool boolsAsChar = false);
    ~ServerSis();
    ServerSis(const ServerSis&) = delete;
    ServerSis& operator=(const ServerSis&) = delete;
    // The installation's connection string, on this database's DSN.
    QString connectionString(const PassRig& rig) const;

  private:
    SisServer server_;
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
PassOutcome RunAndRead(PassRig& rig);
// A new card database and registry file, and no query.log, for the next Run.
void StartAfresh(PassRig& rig);
// Card numbers issued with header VM, the print-queue rule on.
CardSettings NumberingAndQueueing(const PassRig& rig);

// The checks of a whole pass against the server, as gtest expectations: the
// same cards, log, lastno and boxes as the sample SIS on 200 students (the
// awkward set among them), and a second pass that changes only what a
// student listed twice with other values changes on every pass.
void ExpectTheSampleSisCards(SisServerKind kind);
// The fixed statement: refused by the server, with sqlState in the cause.
void ExpectTheFixedStatementRefused(SisServerKind kind, const QString& sqlState);

}  // namespace tellavo::transfer::testing
