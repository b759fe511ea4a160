// Where this process's ODBC driver manager reads odbc.ini and odbcinst.ini.
// On Linux the fixture points unixODBC at a folder of its own (ODBCSYSINI and
// ODBCINI) while it lives. A Windows build under wine reaches the host's
// unixODBC through odbc32, which reads the environment wine was started with:
// scripts/wine-run gives each run a folder of its own
// (TELLAVO_WINE_ODBC_DIR), and the fixture writes its files there.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tellavo::sample::testing {

class DriverManagerSetup {
  public:
    // own: the fixture's temporary folder, used where the platform allows.
    explicit DriverManagerSetup(const QString& own);
    ~DriverManagerSetup();  // points the driver manager back where it was
    DriverManagerSetup(const DriverManagerSetup&) = delete;
    DriverManagerSetup& operator=(const DriverManagerSetup&) = delete;

    // The folder to write odbc.ini and odbcinst.ini into.
    const QString& folder() const { return folder_; }
    // Once the files are written: the driver manager reads them from now on.
    void adopt();

    // A path as the driver and the driver manager name it (odbc.ini values).
    static QString driverPath(const QString& path);

  private:
    QString folder_;
    bool adopted_ = false;
    std::optional<QByteArray> oldSysIni_;
    std::optional<QByteArray> oldIni_;
};

}  // namespace tellavo::sample::testing
