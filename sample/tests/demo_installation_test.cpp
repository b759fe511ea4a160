// The demo installation as the program's own readers see it, without running
// the program: the settings loader, the registry store, the card database
// engine and its checker, mdb-export, and the driver manager.
#include "sample/demo/demo_installation.h"
#include "jet/database.h"
#include "sample/tests/odbc_client.h"
#include "settings/installation.h"
#include "settings/registry.h"
#include "testing/outside_readers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace tellavo::sample {
namespace {

// Builds a complete demo installation for each test in a new temporary folder and reads the result
// back with readers separate from the builder. SetUp fills the options and keeps the paths, cards
// and students that the builder returns in d, and the tests compare the files on disk with those.
// Along the way the settings, the card database and the SIS data source are each opened on their
// own, so a failure points to one part of the installation.
class DemoInstallationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs against a
        // half-made folder.
        ASSERT_TRUE(dir.isValid());
        // filePath only joins names and creates nothing. The space and the quotes make the
        // folder's path one that must be escaped wherever it is written to a file.
        options.folder = dir.filePath(QStringLiteral("my \"demo\" folder"));
        options.driverPath = QStringLiteral(TELLAVO_SISODBC_PATH);
        d = buildDemoInstallation(options);
    }
    // Declared first and so destroyed last; its destructor removes the folder with everything
    // built inside it.
    QTemporaryDir dir;
    DemoOptions options;
    DemoInstallation d;
};

TEST_F(DemoInstallationTest, SettingsReadAsTheProgramReadsThem) {
    const settings::Installation inst = settings::loadInstallation(d.confFile);
    EXPECT_EQ(inst.studentConnectionString,
              QStringLiteral("Provider=MSDASQL.1;Password=%1;Persist Security Info=True;"
                             "User ID=schadm;Data Source=Velmora")
                  .arg(options.password));
    EXPECT_EQ(inst.registryFile, d.registryFile);
    // The comparison is exact, so a single group or other bit would fail it. Qt reports the
    // owner's bits and the current user's bits separately, which is why both pairs appear for a
    // file of mode 0600.
    EXPECT_EQ(QFile::permissions(d.confFile), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadUser | QFileDevice::WriteUser);

    QFile reg(d.registryFile);
    ASSERT_TRUE(reg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(reg.read(2) == QByteArray("\xFF\xFE", 2));  // UTF-16LE with its BOM

    settings::Registry r(d.registryFile);
    EXPECT_EQ(r.RegReadString(QStringLiteral("Velmora"), QStringLiteral("DatabaseDir")),
              d.folder + u'/');  // the folder's quotes survive the file's escapes
    // The key and value names are in other capitals here on purpose: lookups must ignore case.
    EXPECT_EQ(r.RegReadString(QStringLiteral("velmora"), QStringLiteral("imagedir")),
              d.photoFolder + u'/');
    EXPECT_TRUE(r.RegReadBool(QStringLiteral("Velmora\\fields"), QStringLiteral("AutoQueue")));
    EXPECT_FALSE(r.RegReadBool(QStringLiteral("Velmora\\fields"), QStringLiteral("PhotoRequired")));
    EXPECT_EQ(
        r.RegReadString(QStringLiteral("velmora\\fields"), QStringLiteral("ImageNamedByField")),
        QStringLiteral("field1"));
    EXPECT_TRUE(
        r.RegReadBool(QStringLiteral("Velmora\\fields\\barcode"), QStringLiteral("Autogenerate")));
    // The number is held as text, so it goes through StrToInt before it is compared.
    EXPECT_EQ(settings::StrToInt(r.RegReadString(QStringLiteral("Velmora\\fields\\barcode"),
                                                 QStringLiteral("Inc"))),
              1);
    EXPECT_EQ(r.RegReadString(QStringLiteral("Velmora\\fields\\barcode"), QStringLiteral("lastno")),
              QString::number(options.lastNumber));
}

TEST_F(DemoInstallationTest, CardDatabaseIsSoundAndHoldsTheCards) {
    // The checker's faults are printed when it fails, and the reads below still run because this
    // is an EXPECT.
    const jet::CheckReport check = jet::checkDatabase(d.patronFile);
    EXPECT_TRUE(check.ok()) << check.faults.join(u'\n').toStdString();
    auto db = jet::Database::open(d.patronFile);
    const jet::RowSet rows = db->readAll(QStringLiteral("Details"));
    EXPECT_EQ(rows.rows.size(), d.cards.size());

    // A second reader that shares no code with the engine above; both must find one row for each
    // card.
    const tellavo::testing::TableText exported =
        tellavo::testing::mdbExport(d.patronFile, QStringLiteral("Details"));
    EXPECT_EQ(exported.rows.size(), d.cards.size());
    const qsizetype field1 = exported.columns.indexOf(QStringLiteral("field1"));
    // Without this stop, row.value(-1) would give an empty string for every row and each card
    // would be reported missing instead of the column.
    ASSERT_NE(field1, -1) << exported.columns.join(u' ').toStdString();
    QStringList field1s;
    for (const QStringList& row : exported.rows) {
        field1s << row.value(field1);
    }
    for (const DemoCard& c : d.cards) {
        EXPECT_TRUE(field1s.contains(c.field1)) << c.field1.toStdString();
    }
}

TEST_F(DemoInstallationTest, SisAnswersThroughItsOwnDsn) {
    // unixODBC finds its driver list and data sources through these two variables, so they must
    // point into the demo folder before the client connects.
    const QByteArray oldSys = qgetenv("ODBCSYSINI");
    const QByteArray oldIni = qgetenv("ODBCINI");
    qputenv("ODBCSYSINI", d.odbcSysIni.toUtf8());
    qputenv("ODBCINI", d.odbcIni.toUtf8());
    {
        // The inner block destroys the client, and so disconnects it, before the variables are put
        // back.
        testing::OdbcClient client;
        ASSERT_EQ(
            client.connect(QStringLiteral("DSN=Velmora;UID=schadm;PWD=%1").arg(options.password)),
            SQL_SUCCESS);
        ASSERT_EQ(client.exec(testing::studentQuery()), SQL_SUCCESS);
        int rows = 0;
        while (SQL_SUCCEEDED(SQLFetch(client.stmt()))) {
            ++rows;
        }
        // A student can account for no row, one or several, so the rows are summed rather than the
        // students counted.
        int listed = 0;
        for (const SisStudent& s : d.students) {
            listed += s.listedRows();
        }
        EXPECT_EQ(rows, listed);
    }
    qputenv("ODBCSYSINI", oldSys);
    qputenv("ODBCINI", oldIni);
    // The DSN keeps a hash of the password, never the password.
    QFile ini(d.odbcIni);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_FALSE(ini.readAll().contains(options.password.toUtf8()));
}

TEST_F(DemoInstallationTest, RefusesToOverwriteAnInstallation) {
    // SetUp has already built into options.folder, so the same options now meet an existing
    // installation and must throw.
    EXPECT_THROW(buildDemoInstallation(options), std::runtime_error);
    EXPECT_TRUE(QFile::exists(d.patronFile));
}

}  // namespace
}  // namespace tellavo::sample
