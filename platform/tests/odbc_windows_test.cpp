// The ODBC provider on Windows' driver manager: odbc32, which under wine hands
// the calls to the host's unixODBC of the same width and so to the sample SIS
// driver built for it. The windows stage lays out the sample SIS and names it
// in TELLAVO_WINE_SIS (its odbc/ folder is ODBCSYSINI, set before wine starts:
// the driver manager reads the Unix environment).
#include "platform/dataset.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tellavo::platform {
namespace {

using namespace Qt::StringLiterals;

class OdbcOnOdbc32 : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = qEnvironmentVariable("TELLAVO_WINE_SIS");
        if (folder_.isEmpty() || !QDir(folder_).exists()) {
            GTEST_SKIP() << "no sample SIS for wine at '" << folder_.toStdString()
                         << "' (the windows stage of scripts/test lays one out)";
        }
        QFile count(folder_ + u"/students.count"_s);
        ASSERT_TRUE(count.open(QIODevice::ReadOnly)) << count.fileName().toStdString();
        students_ = count.readAll().trimmed().toInt();
        ASSERT_GT(students_, 0);
    }
    static QString stringFor(const QString& dsn, const QString& password) {
        return u"Provider=MSDASQL.1;Password=%1;Persist Security Info=True;User ID=schadm;Data Source=%2"_s
            .arg(password, dsn);
    }

    QString folder_;
    int students_ = 0;
};

TEST_F(OdbcOnOdbc32, ReadsTheSampleSisThroughTheSystemsDriverManager) {
    TADOConnection connection(u"ADOConnection1"_s);
    connection.setConnectionString(stringFor(u"Velmora"_s, u"kqzv"_s));
    connection.setConnected(true);
    TADOQuery query(u"ADOQuery1"_s, &connection);
    query.setSQL(u"SELECT stu.sturecid, stu.stulegalsurname FROM fStudent stu"_s);
    query.Open();
    // As many rows as sqlite3 counted on the Linux side.
    EXPECT_EQ(query.RecordCount(), students_);
    // Columns are named table.column, as the SIS's driver names them.
    query.First();
    EXPECT_FALSE(query.FieldByName(u"fstudent.stulegalsurname"_s).AsString().isEmpty());
    query.Close();
    connection.setConnected(false);
}

TEST_F(OdbcOnOdbc32, MissingDataSourceAndWrongPasswordFailWithTheirDiagnostics) {
    TADOConnection missing(u"ADOConnection1"_s);
    missing.setConnectionString(stringFor(u"NoSuchDsn"_s, u"kqzv"_s));
    try {
        missing.setConnected(true);
        ADD_FAILURE() << "no failure";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.sqlState(), u"IM002"_s) << e.what();
    }
    TADOConnection refused(u"ADOConnection1"_s);
    refused.setConnectionString(stringFor(u"Velmora"_s, u"wxyz"_s));
    try {
        refused.setConnected(true);
        ADD_FAILURE() << "no failure";
    } catch (const DatabaseError& e) {
        EXPECT_FALSE(e.sqlState().isEmpty()) << e.what();
        EXPECT_FALSE(QString::fromStdString(e.what()).contains(u"wxyz"_s)) << e.what();
        EXPECT_FALSE(e.driverText().contains(u"wxyz"_s));
    }
    EXPECT_FALSE(refused.Connected());
}

}  // namespace
}  // namespace tellavo::platform
