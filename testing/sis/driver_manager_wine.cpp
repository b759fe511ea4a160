/*
 * Works with an ini folder fixed before the program started, and converts paths both ways: the
 * folder's host path into a Windows name that this process can write to, and odbc.ini paths into
 * host names. Construction raises SisError when the variable is empty or has no Windows name.
 */
#include "sample/sis_database.h"
#include "testing/host_program.h"
#include "testing/sis/driver_manager.h"

namespace tellavo::sample::testing {

DriverManagerSetup::DriverManagerSetup(const QString& /*own*/) {
    const QByteArray dir = qgetenv("TELLAVO_WINE_ODBC_DIR");
    if (dir.isEmpty()) {
        throw SisError(QStringLiteral(
            "ODBC test setup: under wine the driver manager reads the folder named before "
            "the program started; run the test through scripts/wine-run with "
            "TELLAVO_WINE_ODBC_DIR=per-run"));
    }
    folder_ = tellavo::testing::pathFromHost(QString::fromLocal8Bit(dir));
    if (folder_.isEmpty()) {
        throw SisError(QStringLiteral("ODBC test setup: wine has no Windows name for %1")
                           .arg(QString::fromLocal8Bit(dir)));
    }
}

// adopt() changes no environment variable here, so nothing has to be put back.
DriverManagerSetup::~DriverManagerSetup() = default;

void DriverManagerSetup::adopt() {
    adopted_ = true;
}

QString DriverManagerSetup::driverPath(const QString& path) {
    return tellavo::testing::hostPath(path);
}

}  // namespace tellavo::sample::testing
