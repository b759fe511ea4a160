// The ODBC provider through the real unixODBC driver manager and Debian's
// SQLite ODBC driver.
#include "platform/dataset.h"
#include "testing/jet/dataset_backends.h"

#include <gtest/gtest.h>

namespace tellavo::platform {
namespace {

using namespace Qt::StringLiterals;

// SetUp runs before each test body, so a test starts from a backend holding exactly one row. The
// helpers are static because they need nothing from that backend.
class OdbcProvider : public ::testing::Test {
  protected:
    void SetUp() override {
        backend_ = testing::makeOdbcBackend();
        // GTEST_SKIP returns from SetUp, so create is not reached and googletest does not run the
        // test body.
        if (!backend_->skipReason().isEmpty())
            GTEST_SKIP() << backend_->skipReason().toStdString();
        backend_->create({{u"Alice"_s, u"A1"_s, true, {}, 1.0, {}}});
    }

    // The password goes in exactly as passed: one containing a semicolon must arrive already
    // quoted, or the semicolon would end the value. The two-argument arg fills both places in one
    // pass, so a "%2" inside a password would not be replaced by the data source.
    static QString stringFor(const QString& dsn, const QString& password) {
        return u"Provider=MSDASQL.1;Password=%1;Persist Security Info=True;User ID=schadm;Data Source=%2"_s
            .arg(password, dsn);
    }

    // Everything a caller of a failure could show or log.
    static QStringList texts(const DatabaseError& e) {
        QStringList all{e.text(), e.driverText(), e.sqlState()};
        for (const Diagnostic& d : e.diagnostics())
            all << d.text << d.sqlState;
        return all;
    }

    // The fixture outlives the test body, so connections and queries local to a test are gone
    // before the backend is destroyed.
    std::unique_ptr<testing::Backend> backend_;
};

TEST_F(OdbcProvider, MissingDataSourceFailsToConnectWithItsDiagnostics) {
    TADOConnection connection(u"ADOConnection1"_s);
    connection.setConnectionString(stringFor(u"NoSuchDsn"_s, u"abcd"_s));
    try {
        connection.setConnected(true);
        // Reached only if connecting succeeded. FAIL returns from the test, so the check after the
        // catch is then not run.
        FAIL() << "no failure";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.text().startsWith(u"Connecting to the ODBC data source 'NoSuchDsn' failed"_s))
            << e.what();
        // IM002 is the driver manager's own state for a data source name it cannot find; no driver
        // has been loaded at that point.
        EXPECT_EQ(e.sqlState(), u"IM002"_s);
        EXPECT_FALSE(e.driverText().isEmpty());
        // An ASSERT, because front() on an empty list would be undefined.
        ASSERT_FALSE(e.diagnostics().empty());
        EXPECT_EQ(e.diagnostics().front().sqlState, u"IM002"_s);
    }
    EXPECT_FALSE(connection.Connected());
}

TEST_F(OdbcProvider, RejectedStatementKeepsSqlStateAndDriverText) {
    TADOConnection connection(u"ADOConnection1"_s);
    connection.setConnectionString(stringFor(u"TellavoTest"_s, u"abcd"_s));
    connection.setConnected(true);
    TADOQuery query(u"ADOQuery1"_s, &connection);
    // Both ways of running a statement are tried against a table that does not exist. The second
    // pass reuses the same query and connection, so it also shows that a failed Open leaves them
    // usable.
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "Open" : "ExecSQL");
        query.setSQL(open ? u"SELECT stu.x FROM fStudent stu"_s : u"UPDATE nosuch SET a = 1"_s);
        try {
            open ? query.Open() : query.ExecSQL();
            ADD_FAILURE() << "no failure";
        } catch (const DatabaseError& e) {
            EXPECT_TRUE(e.text().startsWith(u"Running the statement failed (SQLSTATE "_s))
                << e.what();
            // Only the length is checked, so the test does not depend on which state the driver
            // picks for a missing table.
            EXPECT_EQ(e.sqlState().size(), 5);
            EXPECT_TRUE(e.driverText().contains(u"no such table"_s))
                << e.driverText().toStdString();
        }
        EXPECT_FALSE(query.Active());
        // A rejected statement must not cost the caller the connection.
        EXPECT_TRUE(connection.Connected());
    }
}

TEST_F(OdbcProvider, PasswordNeverAppearsInAFailure) {
    const QString password = u"Pw;{x}9q"_s;  // braces and a semicolon: sent brace-quoted
    // The double quotes belong to the connection string's syntax and keep the semicolon inside the
    // value; the password itself is the text without them.
    const QString quoted = u"\"Pw;{x}9q\""_s;
    struct Case {
        const char* label;
        QString dsn;
        QString sql;
    };
    // The first two cases are expected to throw while connecting, so they carry no SQL. The third
    // connects and puts the password into the statement, where a driver quoting the rejected SQL
    // would repeat it.
    const Case cases[] = {
        {"missing data source", u"NoSuchDsn"_s, {}},
        {"missing driver library", u"TellavoBrokenDriver"_s, {}},
        {"rejected statement", u"TellavoTest"_s, u"select Pw;{x}9q from nowhere"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TADOConnection connection(u"ADOConnection1"_s);
        connection.setConnectionString(stringFor(c.dsn, quoted));
        TADOQuery query(u"ADOQuery1"_s, &connection);
        try {
            connection.setConnected(true);
            query.setSQL(c.sql);
            query.Open();
            // ADD_FAILURE does not return, so the remaining cases still run.
            ADD_FAILURE() << "no failure";
        } catch (const DatabaseError& e) {
            for (const QString& text : texts(e)) {
                EXPECT_FALSE(text.contains(password)) << text.toStdString();
                // Catches altered or shortened forms that the whole-password check misses. ODBC
                // brace quoting doubles a closing brace, so "Pw;{x}}9q" does not contain
                // "Pw;{x}9q" but does contain "Pw;".
                EXPECT_FALSE(text.contains(u"Pw;"_s)) << text.toStdString();
            }
        }
    }
}

TEST_F(OdbcProvider, TextOutsideAsciiAndLongTextSurviveTheRoundTrip) {
    TADOConnection connection(u"ADOConnection1"_s);
    connection.setConnectionString(stringFor(u"TellavoTest"_s, u"abcd"_s));
    TADOQuery query(u"ADOQuery1"_s, &connection);
    query.setSQL(u"select * from people"_s);
    query.Open();  // opens the connection too

    const QString values[] = {
        QStringLiteral(
            "\u0141\u00F3d\u017A \u65E5\u672C \U0001F600"),  // outside Latin-1 and the BMP
        QString(5000, u'x') + QStringLiteral("\u00E9nd"),    // read in several parts
    };
    // Both rows are posted through the one open query. The values are read back through a second
    // query, so the check sees what the database returns and not what the first query still holds.
    for (const QString& value : values) {
        query.Insert();
        query.FieldByName(u"note"_s).setAsString(value);
        query.Post();
    }
    TADOQuery fresh(u"ADOQuery2"_s, &connection);
    // The row from SetUp is expected to have a null note, so only the two posted rows remain.
    // Ordering by ID relies on later rows getting higher IDs.
    fresh.setSQL(u"select note from people where note is not null order by ID"_s);
    fresh.Open();
    ASSERT_EQ(fresh.RecordCount(), 2);
    // The field is looked up as NOTE here and as note below: names match in either case.
    EXPECT_EQ(fresh.FieldByName(u"NOTE"_s).AsString(), values[0]);
    fresh.Next();
    EXPECT_EQ(fresh.FieldByName(u"note"_s).AsString(), values[1]);
}

TEST_F(OdbcProvider, StatementChangingNoRowIsNotAFailure) {
    TADOConnection connection(u"ADOConnection1"_s);
    connection.setConnectionString(stringFor(u"TellavoTest"_s, u"abcd"_s));
    TADOQuery query(u"ADOQuery3"_s, &connection);
    // No row has this code. ODBC lets a driver answer such an update with SQL_NO_DATA instead of
    // plain success, and ExecSQL must not turn that into an exception.
    query.setSQL(u"update people set name = 'x' where code = 'none'"_s);
    EXPECT_NO_THROW(query.ExecSQL());
}

TEST_F(OdbcProvider, ClosingTheConnectionClosesItsQueries) {
    TADOConnection connection(u"ADOConnection1"_s);
    connection.setConnectionString(stringFor(u"TellavoTest"_s, u"abcd"_s));
    TADOQuery query(u"ADOQuery1"_s, &connection);
    query.setSQL(u"select * from people"_s);
    query.Open();
    // The connection string cannot be changed while the connection is open.
    EXPECT_THROW(connection.setConnectionString(u"Data Source=Other"_s), DatasetError);
    connection.setConnected(false);
    EXPECT_FALSE(query.Active());
    EXPECT_TRUE(query.Eof());
    // On a closed query RecordCount throws, whereas Eof just above simply answers true.
    EXPECT_THROW(query.RecordCount(), DatasetError);
}

TEST_F(OdbcProvider, OpenConnectionShowsItsPasswordOnlyWhenSecurityInfoPersists) {
    struct Case {
        const char* label;
        QString set;
        QString shownWhileOpen;
    };
    // In the second case the whole quoted password goes, including the part after its semicolon.
    // In the third the key is dropped although it is written in lower case, and the single quotes
    // around a;b come back as double quotes.
    const Case cases[] = {
        {"persisted", stringFor(u"TellavoTest"_s, u"abcd"_s),
         stringFor(u"TellavoTest"_s, u"abcd"_s)},
        {"not persisted",
         u"Provider=MSDASQL.1;Password='ab;cd';User ID=schadm;Data Source=TellavoTest"_s,
         u"Provider=MSDASQL.1;User ID=schadm;Data Source=TellavoTest"_s},
        {"persist false, a value that needs quotes",
         u"Provider=MSDASQL.1;password=abcd;Persist Security Info=False;Extended Properties='a;b';"
         u"Data Source=TellavoTest"_s,
         u"Provider=MSDASQL.1;Persist Security Info=False;Extended Properties=\"a;b\";"
         u"Data Source=TellavoTest"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TADOConnection connection(u"ADOConnection1"_s);
        connection.setConnectionString(c.set);
        EXPECT_EQ(connection.ConnectionString(), c.set);
        connection.setConnected(true);
        EXPECT_EQ(connection.ConnectionString(), c.shownWhileOpen);
        connection.setConnected(false);
        // Closing brings back the exact text that was set, password included; without it the next
        // opening would have no password to send.
        EXPECT_EQ(connection.ConnectionString(), c.set);
        connection.setConnected(true);  // opens again with the text as set
        EXPECT_TRUE(connection.Connected());
    }
}

TEST_F(OdbcProvider, QueryOutlivingItsConnectionFailsCleanly) {
    // Held by pointer so that the connection can be destroyed while the query is still in scope.
    auto connection = std::make_unique<TADOConnection>(u"ADOConnection1"_s);
    connection->setConnectionString(stringFor(u"TellavoTest"_s, u"abcd"_s));
    TADOQuery query(u"ADOQuery1"_s, connection.get());
    query.setSQL(u"select * from people"_s);
    query.Open();
    connection.reset();  // an owner may free the connection first
    EXPECT_FALSE(query.Active());
    // The query must have let go of the connection; a stale pointer here would make the Open below
    // touch freed memory.
    EXPECT_EQ(query.Connection(), nullptr);
    try {
        query.Open();
        FAIL() << "no failure";
    } catch (const DatasetError& e) {
        EXPECT_EQ(e.text(), u"ADOQuery1: The query has no connection"_s);
    }
}

}  // namespace
}  // namespace tellavo::platform
