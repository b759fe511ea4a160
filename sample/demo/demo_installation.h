// The demo installation: a folder laid out as a school's machine would be,
// for scripts/demo and the end-to-end test. It holds
//   sis/sis.sqlite           the sample SIS
//   odbc/odbcinst.ini        the sample SIS driver (ODBCSYSINI points here)
//   odbc/odbc.ini            the DSN Velmora (ODBCINI)
//   Patron.mdb               a card database made by our engine, with cards the
//                            run will match, re-key, update and leave alone
//   registry.reg             the card product's settings (regedit 5.00, UTF-16LE)
//   photos/                  photos named by field1, some missing
//   tellavo.conf             StudentConnectionString and the registry file
//   env.sh                   the environment a run needs, for a shell to source
//
// Raises std::runtime_error (SisError, JetError) naming what failed.
#pragma once

#include "sample/sis_database.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tellavo::sample {

struct DemoOptions {
    QString folder;      // created if missing; must not hold an installation yet
    QString driverPath;  // the built sample SIS driver
    int students = 40;   // in the SIS, awkward set included
    std::uint32_t seed = 1;
    QString password = QStringLiteral("kqzv");
    int lastNumber = 1000;  // lastno before the run
};

// One card written into Patron.mdb before the run, and what the run does to it.
struct DemoCard {
    QString field1;
    QString field9;
    QString field10;
    QString dateOrdered;
    QString role;  // "update", "unchanged", "re-key", "new number", "ordered", "left alone"
};

struct DemoInstallation {
    QString folder;
    QString sisFile;
    QString odbcSysIni;  // folder for ODBCSYSINI
    QString odbcIni;     // file for ODBCINI
    QString patronFile;
    QString registryFile;
    QString photoFolder;
    QString confFile;
    std::vector<SisStudent> students;
    std::vector<DemoCard> cards;
    QStringList photosMissing;  // references of listed students without a photo
};

DemoInstallation buildDemoInstallation(const DemoOptions& options);

// A registry file value: text with \ and " escaped as regedit writes them.
QString regeditQuoted(const QString& text);

}  // namespace tellavo::sample
