// Databases for the dataset tests, made afresh for each test: an SQLite file
// reached through the real unixODBC driver manager and Debian's SQLite ODBC
// driver (with an odbcinst.ini and odbc.ini written in a temporary folder),
// and an Access file made by our Jet engine.
#pragma once

#include "testing/qt_print.h"  // failures show text as text

#include <QDateTime>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>
#include <ostream>
#include <vector>

namespace tellavo::platform::testing {

// One row of the `people` table: ID (autonumber), name Text(50), code
// Text(10, longer values refused), flag Yes/No, born Date/Time, amount
// Double, note Text(255).
struct Person {
    QVariant name, code, flag, born, amount, note;
};

class Backend {
  public:
    virtual ~Backend() = default;
    virtual const char* name() const = 0;
    // Why this backend cannot run here; empty when it can.
    virtual QString skipReason() const = 0;
    // A fresh database holding `people` with these rows (IDs 1, 2, ...).
    virtual void create(const std::vector<Person>& rows) = 0;
    virtual QString connectionString() const = 0;
    // Whether a posted row comes back with the values the database filled in
    // (its AutoNumber).
    virtual bool returnsStoredRow() const = 0;
    // Whether a boolean column can hold NULL (an Access Yes/No column cannot:
    // a missing value is stored as No).
    virtual bool booleanHoldsNull() const = 0;
};

std::unique_ptr<Backend> makeOdbcBackend();
std::unique_ptr<Backend> makeJetBackend();

// The SQLite ODBC driver library, or empty when it is not installed.
QString sqliteOdbcDriver();

// The ODBC configuration of this test process: written once, in a temporary
// folder, before the driver manager first reads it. Holds the DSN
// "TellavoTest" on `databasePath()`, and "TellavoBrokenDriver" on a driver
// library that does not exist.
struct OdbcConfig {
    QString folder;
    QString databasePath() const { return folder + QStringLiteral("/test.db"); }
};
const OdbcConfig& odbcConfig();

}  // namespace tellavo::platform::testing
