// A DATE column of the sample SIS through the real unixODBC driver manager:
// typed SQL_TYPE_DATE, read as a date structure, a timestamp or its text.
#include "sample/tests/odbc_client.h"
#include "testing/sis/sis_fixture.h"

#include <gtest/gtest.h>

namespace tellavo::sample::testing {
namespace {

// Puts three rows into a new table of the sample database, a date in ISO form, a NULL and a date
// in another form, and reads them through ODBC. SetUp leaves the query executed with the cursor
// before the first row, so each test fetches as far as the row it needs. A test that wants the
// same value again must execute the query again.
class SisDateColumn : public ::testing::Test {
  protected:
    void SetUp() override {
        SisDatabase::open(sis.databasePath())
            .exec(QStringLiteral("CREATE TABLE fdates (id INTEGER PRIMARY KEY, born DATE)"));
        // SQLite does not enforce a declared DATE type, so the third value is stored as the plain
        // text it is.
        SisDatabase::open(sis.databasePath())
            .exec(QStringLiteral("INSERT INTO fdates (id, born) VALUES (1, '2012-03-01'), (2, "
                                 "NULL), (3, '1/03/2012')"));
        ASSERT_EQ(client.connect(sis.odbcConnectionString()), SQL_SUCCESS);
        // The order by fixes which fetch reaches which row; the tests count on it.
        ASSERT_EQ(client.exec(QStringLiteral("select born from fdates order by id")), SQL_SUCCESS);
    }

    // Declared before the client, so the client disconnects before the fixture is destroyed.
    SisOdbcFixture sis;
    OdbcClient client;
};

TEST_F(SisDateColumn, IsTypedAsADate) {
    EXPECT_EQ(client.describe(1).type, SQL_TYPE_DATE);
    SQLLEN type = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLColAttributeW(client.stmt(), 1, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &type)));
    EXPECT_EQ(type, SQL_TYPE_DATE);
    // SQL_DESC_TYPE gives the general type of the date and time family, while the concise type
    // above names the exact one.
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLColAttributeW(client.stmt(), 1, SQL_DESC_TYPE, nullptr, 0, nullptr, &type)));
    EXPECT_EQ(type, SQL_DATETIME);
}

TEST_F(SisDateColumn, GivesTheDateAsStructTimestampOrText) {
    ASSERT_EQ(SQLFetch(client.stmt()), SQL_SUCCESS);
    SQL_DATE_STRUCT d{};
    SQLLEN ind = 0;
    ASSERT_EQ(SQLGetData(client.stmt(), 1, SQL_C_TYPE_DATE, &d, sizeof d, &ind), SQL_SUCCESS);
    EXPECT_EQ(d.year, 2012);
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.day, 1);
    EXPECT_EQ(ind, static_cast<SQLLEN>(sizeof d));
    // The date was handed out whole by the call before, so a second read of the same column has
    // nothing left.
    EXPECT_EQ(SQLGetData(client.stmt(), 1, SQL_C_TYPE_DATE, &d, sizeof d, &ind), SQL_NO_DATA);

    ASSERT_EQ(client.exec(QStringLiteral("select born from fdates order by id")), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(client.stmt()), SQL_SUCCESS);
    SQL_TIMESTAMP_STRUCT t{};
    // A non-zero start shows that the driver clears the time part itself: the 7 must have become
    // 0.
    t.hour = 7;
    ASSERT_EQ(SQLGetData(client.stmt(), 1, SQL_C_TYPE_TIMESTAMP, &t, sizeof t, &ind), SQL_SUCCESS);
    EXPECT_EQ(t.year, 2012);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 0);

    ASSERT_EQ(client.exec(QStringLiteral("select born from fdates order by id")), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(client.stmt()), SQL_SUCCESS);
    EXPECT_EQ(client.text(1), QStringLiteral("2012-03-01"));
    ASSERT_EQ(SQLFetch(client.stmt()), SQL_SUCCESS);
    // Reading a NULL succeeds; only the indicator tells it from a date.
    EXPECT_EQ(SQLGetData(client.stmt(), 1, SQL_C_TYPE_DATE, &d, sizeof d, &ind), SQL_SUCCESS);
    EXPECT_EQ(ind, SQL_NULL_DATA);
}

TEST_F(SisDateColumn, ValueOfAnotherFormIsNoDate) {
    // Three fetches lead to id 3, the value with slashes.
    ASSERT_EQ(SQLFetch(client.stmt()), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(client.stmt()), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(client.stmt()), SQL_SUCCESS);
    SQL_DATE_STRUCT d{};
    SQLLEN ind = 0;
    EXPECT_EQ(SQLGetData(client.stmt(), 1, SQL_C_TYPE_DATE, &d, sizeof d, &ind), SQL_ERROR);
    const auto diag = diagnostics(SQL_HANDLE_STMT, client.stmt());
    ASSERT_FALSE(diag.empty());
    // 22007 is the SQLSTATE for an invalid datetime format. The driver must refuse the value
    // rather than guess the order of day and month.
    EXPECT_EQ(diag[0].state, QStringLiteral("22007"));
    // The message has to name table and column, so that the bad value can be found in the data.
    EXPECT_TRUE(diag[0].message.contains(QStringLiteral("fdates.born")))
        << diag[0].message.toStdString();
}

}  // namespace
}  // namespace tellavo::sample::testing
