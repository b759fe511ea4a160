// The sample SIS driver through the real unixODBC driver manager, with the
// DSN the fixture writes.
#include "sample/tests/odbc_client.h"
#include "testing/sis/sis_fixture.h"

#include <gtest/gtest.h>

#include <QMap>

#include <algorithm>
#include <map>

namespace tellavo::sample::testing {
namespace {

using Row = QMap<QString, std::optional<QString>>;  // column name -> text, nullopt for NULL

// Needs a successful exec() first. It asks for the column names once, then reads each row from
// left to right and files the texts under those names. Two columns of the same name would share
// one entry, with the later one kept.
std::vector<Row> fetchAll(OdbcClient& c) {
    std::vector<Row> rows;
    const int n = c.columnCount();
    std::vector<QString> names;
    for (int i = 1; i <= n; ++i) {
        names.push_back(c.describe(i).name);
    }
    while (SQL_SUCCEEDED(SQLFetch(c.stmt()))) {
        Row row;
        for (int i = 1; i <= n; ++i) {
            // The small chunk of five characters sends longer texts through the loop in text(), so
            // each use of this helper also tests reading in pieces. Columns count from 1 but the
            // vector from 0.
            row[names[static_cast<std::size_t>(i - 1)]] = c.text(i, 5);
        }
        rows.push_back(row);
    }
    return rows;
}

// Gives each test its own sample database and an unconnected client. Connecting is left to the
// test, so that it can first change the students.
class SisDriver : public ::testing::Test {
  protected:
    SisOdbcFixture sis;
    OdbcClient client;

    // Returns void because the ASSERT macros need it. A failed ASSERT ends this helper only, not
    // the test that called it.
    void connectAndRunStudentQuery() {
        ASSERT_EQ(client.connect(sis.odbcConnectionString()), SQL_SUCCESS);
        ASSERT_EQ(client.exec(studentQuery()), SQL_SUCCESS);
    }
};

TEST_F(SisDriver, StudentQueryGathersExactlyTheListedStudents) {
    connectAndRunStudentQuery();
    std::vector<QString> got;
    for (const Row& r : fetchAll(client)) {
        // A missing column and a NULL both become an empty string here, which then shows up as a
        // difference from the wanted list.
        got.push_back(r.value(QStringLiteral("fstudent.stureference")).value_or(QString()));
    }
    std::vector<QString> want;
    for (const SisStudent& s : sis.students()) {
        // Each reference is repeated as often as the student should be listed, and left out when
        // that is zero times.
        for (int i = 0; i < s.listedRows(); ++i) {
            want.push_back(s.reference);
        }
    }
    // The statement has no order by, so both lists are sorted; duplicates stay and must match in
    // number.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // These fixed references do not depend on listedRows(), so an error shared by that count and
    // the query would still be noticed.
    EXPECT_EQ(std::count(got.begin(), got.end(), QStringLiteral("70000013")), 2);
    for (const char* absent : {"70000006", "70000007", "70000008", "70000009", "70000012",
                               "70000015", "70000016", "70000023"}) {
        EXPECT_EQ(std::count(got.begin(), got.end(), QString::fromLatin1(absent)), 0) << absent;
    }
}

TEST_F(SisDriver, StudentQueryGivesValuesAsStored) {
    connectAndRunStudentQuery();
    std::map<QString, Row> byReference;
    for (const Row& r : fetchAll(client)) {
        // The reference must not be NULL here. For a student listed twice the later row replaces
        // the earlier one, and the cases below use no such student.
        byReference[*r.value(QStringLiteral("fstudent.stureference"))] = r;
    }
    // NULL and the empty string are different results: 70000019 has an empty candidate number,
    // 70000022 has none at all.
    const std::optional<QString> null;
    struct Expect {
        const char* reference;
        const char* column;
        std::optional<QString> value;
    } cases[] = {
        {"70000001", "fstudent.stulegalsurname", QStringLiteral("O'Neil")},
        {"70000001", "fstudent.stufirstname", QStringLiteral("Siobhán")},
        {"70000002", "fstudent.stulegalsurname", QStringLiteral("Ærøskøbing")},
        {"70000002", "fstudent.stufirstname", QStringLiteral("Zoë")},
        {"70000002", "fstudent.stuthirdname", QStringLiteral("")},
        {"70000002", "faddress.addtown", QStringLiteral("Ærøskøbing")},
        {"70000003", "fstudent.stufirstname", QStringLiteral("Łukasz")},
        {"70000004", "fstudent.stulegalsurname", QStringLiteral("李")},
        {"70000004", "fstudent.stusecondname", null},
        {"70000005", "faddress.addline1", QStringLiteral("Unit 3, 'The Oaks'")},
        {"70000001", "fstudent.studob", QStringLiteral("14/02/2012")},
        {"70000017", "fstudent.stuexamcandno", QStringLiteral("1234567")},
        {"70000018", "fstudent.stuexamcandno", QStringLiteral("123456789")},
        {"70000019", "fstudent.stuexamcandno", QStringLiteral("")},
        {"70000020", "fstudent.stuexamcandno", QStringLiteral(" 7654321")},
        {"70000022", "fstudent.stuexamcandno", null},
        {"70000022", "faddress.addtown", null},
        {"70000001", "fstudentudi.smartriderphoto", QStringLiteral("1")},
        {"70000021", "fstudentudi.smartriderphoto", QStringLiteral("0")},
        {"70000010", "fyeargroup.yrgdesc", QStringLiteral("Year 7")},
        {"70000001", "fstudentudi.smartriderpermission", QStringLiteral("-1")},
    };
    for (const Expect& e : cases) {
        SCOPED_TRACE(std::string(e.reference) + " " + e.column);
        // Checked before the lookup, because operator[] would quietly add an empty row for an
        // unknown reference.
        ASSERT_TRUE(byReference.count(QString::fromLatin1(e.reference)));
        const Row& row = byReference[QString::fromLatin1(e.reference)];
        // Without this check a missing column would read as nullopt and pass for an expected NULL.
        ASSERT_TRUE(row.contains(QString::fromLatin1(e.column)));
        EXPECT_EQ(row.value(QString::fromLatin1(e.column)), e.value);
    }
}

TEST_F(SisDriver, ColumnsAreNamedByTableAndTyped) {
    connectAndRunStudentQuery();
    // Listed in the order of the select list. Names carry the table's own name in lower case, not
    // the alias: stu.studob comes back as fstudent.studob.
    const std::pair<const char*, SQLSMALLINT> want[] = {
        {"fstudent.stulegalsurname", SQL_WVARCHAR},
        {"fstudent.stufirstname", SQL_WVARCHAR},
        {"fstudent.stusecondname", SQL_WVARCHAR},
        {"fstudent.stuthirdname", SQL_WVARCHAR},
        {"fstudent.studob", SQL_WVARCHAR},
        {"fstudent.stuaddrecid", SQL_INTEGER},
        {"fstudent.stureference", SQL_WVARCHAR},
        {"fstudent.stuexamcandno", SQL_WVARCHAR},
        {"fstudentudi.smartriderphoto", SQL_BIT},
        {"fstudentudi.stuusturecid", SQL_INTEGER},
        {"fstudentudi.smartriderpermission", SQL_INTEGER},
        {"faddress.addline1", SQL_WVARCHAR},
        {"faddress.addline2", SQL_WVARCHAR},
        {"faddress.addline3", SQL_WVARCHAR},
        {"faddress.addline4", SQL_WVARCHAR},
        {"faddress.addtown", SQL_WVARCHAR},
        {"faddress.addpostcode", SQL_WVARCHAR},
        {"fyeargroup.yrgdesc", SQL_WVARCHAR},
    };
    // A fatal check, since the loop below takes 18 columns for granted.
    ASSERT_EQ(client.columnCount(), 18);
    for (int i = 0; i < 18; ++i) {
        const auto d = client.describe(i + 1);
        EXPECT_EQ(d.name, QString::fromLatin1(want[i].first)) << i + 1;
        EXPECT_EQ(d.type, want[i].second) << want[i].first;
    }
    // SQLColAttribute gives the same name and type.
    SQLWCHAR name[64];
    SQLSMALLINT len = 0;
    SQLLEN type = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLColAttributeW(client.stmt(), 9, SQL_DESC_NAME, name, sizeof name, &len, nullptr)));
    // SQLColAttributeW counts the name in bytes, whereas SQLDescribeColW counts characters. The 27
    // characters of this name are reported as 54, hence the division.
    EXPECT_EQ(fromWide(name, static_cast<std::size_t>(len) / sizeof(SQLWCHAR)),
              QStringLiteral("fstudentudi.smartriderphoto"));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLColAttributeW(client.stmt(), 9, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &type)));
    EXPECT_EQ(type, SQL_BIT);
    // An expression keeps SQLite's own name.
    ASSERT_EQ(client.exec(QStringLiteral("select count(*) as n from fStudent")), SQL_SUCCESS);
    EXPECT_EQ(client.describe(1).name, QStringLiteral("n"));
}

TEST_F(SisDriver, GetDataHandsOutLongTextInPieces) {
    ASSERT_EQ(client.connect(sis.odbcConnectionString()), SQL_SUCCESS);
    // The same column is selected twice because a value can be read to its end only once per row:
    // the first copy serves the wide read, the second the narrow one.
    ASSERT_EQ(
        client.exec(QStringLiteral("select s.stulegalsurname, s.stulegalsurname from fStudent s "
                                   "where fstudent.stureference = '70000002'")),
        SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(client.stmt()), SQL_SUCCESS);
    const QString whole = QStringLiteral("Ærøskøbing");

    // Wide: four code units (three and the terminator) per call.
    SQLWCHAR w[4];
    SQLLEN ind = 0;
    QString gotWide;
    std::vector<SQLLEN> indicators;
    SQLRETURN rc;
    while ((rc = SQLGetData(client.stmt(), 1, SQL_C_WCHAR, w, sizeof w, &ind)) != SQL_NO_DATA) {
        ASSERT_TRUE(SQL_SUCCEEDED(rc));
        indicators.push_back(ind);
        // The indicator holds the bytes still to come, so it is halved to code units and capped at
        // the three that fit.
        gotWide += fromWide(w, std::min<std::size_t>(3, static_cast<std::size_t>(ind) / 2));
        // Each piece but the last is cut short, which ODBC reports as success with SQLSTATE 01004.
        if (rc == SQL_SUCCESS_WITH_INFO) {
            const auto d = diagnostics(SQL_HANDLE_STMT, client.stmt());
            ASSERT_FALSE(d.empty());
            EXPECT_EQ(d[0].state, QStringLiteral("01004"));
        }
    }
    EXPECT_EQ(gotWide, whole);
    // Ten characters make 20 bytes and each full piece takes 6 of them, so 20, 14, 8 and 2 remain
    // before the four calls. The last one fits and the fifth call gives SQL_NO_DATA.
    EXPECT_EQ(indicators, (std::vector<SQLLEN>{20, 14, 8, 2}));

    // Narrow: UTF-8 bytes, four per call (three and the terminator).
    char n[4];
    QByteArray gotNarrow;
    while ((rc = SQLGetData(client.stmt(), 2, SQL_C_CHAR, n, sizeof n, &ind)) != SQL_NO_DATA) {
        ASSERT_TRUE(SQL_SUCCEEDED(rc));
        // Pieces are counted in bytes, not characters, so they are joined as bytes and decoded
        // only once complete. The ten characters are 13 bytes in UTF-8.
        gotNarrow.append(n, static_cast<qsizetype>(std::min<SQLLEN>(3, ind)));
    }
    EXPECT_EQ(QString::fromUtf8(gotNarrow), whole);
}

TEST_F(SisDriver, GetDataConvertsToTheRequestedCType) {
    ASSERT_EQ(client.connect(sis.odbcConnectionString()), SQL_SUCCESS);
    ASSERT_EQ(client.exec(QStringLiteral(
                  "select stu.sturecid, udi.smartriderphoto, stu.stulegalsurname, "
                  "udi.smartriderpermission from fStudent stu, fstudentudi udi "
                  "where udi.stuusturecid = fstudent.sturecid and fstudent.stureference = "
                  "'70000001'")),
              SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(client.stmt()), SQL_SUCCESS);
    // The first student of the fixture has to be 70000001, the one the query asks for.
    const auto recid = sis.students().front().recid;

    SQLINTEGER asLong = 0;
    SQLLEN ind = 0;
    // The buffer length of 0 is ignored for fixed-size C types; the driver goes by the type and
    // reports its size in the indicator.
    EXPECT_EQ(SQLGetData(client.stmt(), 1, SQL_C_SLONG, &asLong, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(asLong, recid);
    EXPECT_EQ(ind, static_cast<SQLLEN>(sizeof asLong));
    // A fixed-size value is handed out once.
    EXPECT_EQ(SQLGetData(client.stmt(), 1, SQL_C_SLONG, &asLong, 0, &ind), SQL_NO_DATA);

    // Starts at a value no bit can have, so an untouched buffer cannot pass.
    unsigned char bit = 9;
    EXPECT_EQ(SQLGetData(client.stmt(), 2, SQL_C_BIT, &bit, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(bit, 1);

    SQLDOUBLE d = 0;
    // Column 4 is read before column 3, so the driver must allow columns out of order.
    EXPECT_EQ(SQLGetData(client.stmt(), 4, SQL_C_DOUBLE, &d, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(d, -1.0);

    // A surname is no number: the conversion has to fail with 22018, not give 0.
    EXPECT_EQ(SQLGetData(client.stmt(), 3, SQL_C_SLONG, &asLong, 0, &ind), SQL_ERROR);
    const auto diag = diagnostics(SQL_HANDLE_STMT, client.stmt());
    ASSERT_FALSE(diag.empty());
    EXPECT_EQ(diag[0].state, QStringLiteral("22018"));
}

// One attempt to connect, with the return code and SQLSTATE it must give. An empty state stands
// for a login without any diagnostic record.
struct LoginCase {
    const char* name;
    const char* connection;  // %1 is the right password
    SQLRETURN rc;
    const char* state;
};

// gtest finds this by argument lookup and prints the case's name; without it a failure would show
// the raw bytes of the struct.
void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << c.name;
}

class SisLogin : public ::testing::TestWithParam<LoginCase> {};

TEST_P(SisLogin, ChecksTheAccountOfTheDsn) {
    SisOdbcFixture sis;
    OdbcClient client;
    // A connection text without %1 stays as it is; arg() then only logs a warning.
    const QString connection = QString::fromLatin1(GetParam().connection).arg(sis.password());
    EXPECT_EQ(client.connect(connection), GetParam().rc);
    if (GetParam().state[0] != 0) {
        ASSERT_FALSE(client.lastDiags.empty());
        EXPECT_EQ(client.lastDiags[0].state, QString::fromLatin1(GetParam().state));
    } else {
        EXPECT_TRUE(client.lastDiags.empty());  // no version warning either
    }
    // No message may repeat a password, neither the right one nor the wrong one tried in the cases
    // below.
    for (const OdbcDiag& d : client.lastDiags) {
        EXPECT_FALSE(d.message.contains(QStringLiteral("wxyz")));
        EXPECT_FALSE(d.message.contains(sis.password()));
    }
}

// User names match in any capitals and braces around a password are not part of it. The %1X case
// tries the right password with one letter added. 28000 is a refused login, whereas IM002 comes
// from the driver manager itself, which finds no such data source and never reaches the driver.
const LoginCase kLoginCases[] = {
    {"RightPassword", "DSN=Velmora;UID=schadm;PWD=%1", SQL_SUCCESS, ""},
    {"UserInOtherCapitals", "DSN=Velmora;UID=SchAdm;PWD=%1", SQL_SUCCESS, ""},
    {"BracedPassword", "DSN=Velmora;UID=schadm;PWD={%1}", SQL_SUCCESS, ""},
    {"WrongPassword", "DSN=Velmora;UID=schadm;PWD=wxyz", SQL_ERROR, "28000"},
    {"PasswordInOtherCapitals", "DSN=Velmora;UID=schadm;PWD=%1X", SQL_ERROR, "28000"},
    {"MissingPassword", "DSN=Velmora;UID=schadm", SQL_ERROR, "28000"},
    {"EmptyPassword", "DSN=Velmora;UID=schadm;PWD=", SQL_ERROR, "28000"},
    {"OtherAccount", "DSN=Velmora;UID=guest;PWD=%1", SQL_ERROR, "28000"},
    {"DsnThatDoesNotExist", "DSN=Nowhere;UID=schadm;PWD=%1", SQL_ERROR, "IM002"},
};

// The case's name becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Accounts, SisLogin, ::testing::ValuesIn(kLoginCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One statement the driver must refuse. Only a part of the message is compared, as the driver
// manager and the driver put their own text around it.
struct RejectCase {
    const char* name;
    const char* sql;
    const char* messagePart;
};

void PrintTo(const RejectCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the parameter through WithParamInterface because SisDriver is already a gtest fixture;
// TestWithParam would bring in a second Test base. SisDialect below does the same.
class SisRejects : public SisDriver, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(SisRejects, ReportsSqliteReasonWithSqlstate42000) {
    ASSERT_EQ(client.connect(sis.odbcConnectionString()), SQL_SUCCESS);
    EXPECT_EQ(client.exec(QString::fromLatin1(GetParam().sql)), SQL_ERROR);
    ASSERT_FALSE(client.lastDiags.empty());
    EXPECT_EQ(client.lastDiags[0].state, QStringLiteral("42000"));
    EXPECT_TRUE(client.lastDiags[0].message.contains(QString::fromLatin1(GetParam().messagePart)))
        << client.lastDiags[0].message.toStdString();

    // Reads the SQLSTATE again through the field call, which must agree with the record call. This
    // works after exec() has read the records because diagnostic calls do not clear them.
    SQLWCHAR state[6] = {0};
    SQLSMALLINT len = 0;
    ASSERT_EQ(SQLGetDiagFieldW(SQL_HANDLE_STMT, client.stmt(), 1, SQL_DIAG_SQLSTATE, state,
                               sizeof state, &len),
              SQL_SUCCESS);
    EXPECT_EQ(fromWide(state, 5), QStringLiteral("42000"));
}

// The last case marks the limit of what is accepted: a table's own name may stand beside its
// alias, but a qualifier the statement never declares, such as zz, is still an error.
const RejectCase kRejectCases[] = {
    {"UnknownColumn", "select stu.nosuch from fStudent stu", "no such column: stu.nosuch"},
    {"UnknownTable", "select * from fnothing", "no such table: fnothing"},
    {"BadSyntax", "selec * from fStudent", "syntax error"},
    {"AliasOfAnotherStatement", "select zz.stureference from fStudent stu", "no such column"},
};

INSTANTIATE_TEST_SUITE_P(Statements, SisRejects, ::testing::ValuesIn(kRejectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One statement the driver must accept, with the name its first column must have and the number of
// rows it must return.
struct DialectCase {
    const char* name;
    const char* sql;
    const char* firstColumn;
    int rows;
};

void PrintTo(const DialectCase& c, std::ostream* os) {
    *os << c.name;
}

class SisDialect : public SisDriver, public ::testing::WithParamInterface<DialectCase> {};

TEST_P(SisDialect, AcceptsOwnTableNamesBesideAliases) {
    ASSERT_EQ(client.connect(sis.odbcConnectionString()), SQL_SUCCESS);
    // Decoded as UTF-8 because one statement holds letters outside ASCII. The driver's message is
    // added on failure, if there is one.
    ASSERT_EQ(client.exec(QString::fromUtf8(GetParam().sql)), SQL_SUCCESS)
        << (client.lastDiags.empty() ? std::string() : client.lastDiags[0].message.toStdString());
    EXPECT_EQ(client.describe(1).name, QString::fromUtf8(GetParam().firstColumn));
    int rows = 0;
    while (SQL_SUCCEEDED(SQLFetch(client.stmt()))) {
        ++rows;
    }
    EXPECT_EQ(rows, GetParam().rows);
}

// Covers where a table's own name can appear and where text only looks like one: inside a literal,
// fstudent.stulegalsurname is a value that no surname equals, so no row comes back. A label does
// not rename a real column, so "as ref" still gives fstudent.stureference, while an expression
// such as count(*) keeps the name SQLite gives it.
const DialectCase kDialectCases[] = {
    {"OwnNameInWhere",
     "select stu.stureference from fStudent stu where fstudent.stureference = '70000001'",
     "fstudent.stureference", 1},
    {"OwnNameInSelectList",
     "select fstudent.stulegalsurname from fStudent stu where stu.stureference = '70000001'",
     "fstudent.stulegalsurname", 1},
    {"CapitalsEverywhere",
     "SELECT STU.STUREFERENCE FROM FSTUDENT STU WHERE FSTUDENT.STUREFERENCE = '70000001'",
     "fstudent.stureference", 1},
    {"LiteralHoldingAQualifier",
     "select stu.stureference from fStudent stu where stu.stulegalsurname = "
     "'fstudent.stulegalsurname'",
     "fstudent.stureference", 0},
    {"DoubledQuoteInLiteral",
     "select stu.stureference from fStudent stu where fstudent.stulegalsurname = 'O''Neil'",
     "fstudent.stureference", 1},
    {"NonAsciiLiteral",
     "select stu.stufirstname from fStudent stu where fstudent.stulegalsurname = 'Ærøskøbing'",
     "fstudent.stufirstname", 1},
    {"LabelKeepsOriginName",
     "select s.stureference as ref from fStudent as s where "
     "fstudent.stureference = '70000001'",
     "fstudent.stureference", 1},
    {"ExpressionKeepsSqliteName",
     "select count(*) from fStudent stu where fstudent.stureference = '70000001'", "count(*)", 1},
    {"JoinSyntax",
     "select addr.addtown from fStudent stu join faddress addr on faddress.addrecid = "
     "fstudent.stuaddrecid where fstudent.stureference = '70000002'",
     "faddress.addtown", 1},
};

INSTANTIATE_TEST_SUITE_P(Statements, SisDialect, ::testing::ValuesIn(kDialectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart to the tests above: plain SQLite knows an aliased table only by its alias, so
// the general driver refuses the student statement that the sample driver accepts.
TEST_F(SisDriver, DebianSqliteDriverRejectsTheStudentStatement) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "Debian's SQLite ODBC driver loses memory when it is unloaded, which the "
                    "leak checker reports";
#endif
    if (!sis.addSqliteOdbcDsn(QStringLiteral("VelmoraPlain"))) {
        GTEST_SKIP() << "libsqliteodbc is not installed";
    }
    // Success with info is enough here, unlike with the sample driver, whose connection must be
    // free of warnings.
    ASSERT_TRUE(SQL_SUCCEEDED(client.connect(QStringLiteral("DSN=VelmoraPlain"))));
    EXPECT_EQ(client.exec(studentQuery()), SQL_ERROR);
    ASSERT_FALSE(client.lastDiags.empty());
    // Only the presence of a state is checked, because its value is up to that driver. The message
    // must name the column that uses the table's own name.
    EXPECT_FALSE(client.lastDiags[0].state.isEmpty());
    EXPECT_TRUE(client.lastDiags[0].message.contains(QStringLiteral("fstudent.sturollstatus")))
        << client.lastDiags[0].message.toStdString();
}

TEST_F(SisDriver, EmptySisGivesNoRows) {
    // The students are removed before the client connects, so the query meets tables without any.
    sis.removeAllStudents();
    connectAndRunStudentQuery();
    // The columns must be described even when no row follows, since a caller may ask for them
    // before fetching.
    EXPECT_EQ(client.columnCount(), 18);
    EXPECT_EQ(SQLFetch(client.stmt()), SQL_NO_DATA);
}

TEST(SisFixtures, EachFixtureReachesItsOwnDatabase) {
    // Two setups one after the other in one process, as a test suite makes them.
    for (int students : {0, 60}) {
        SisFixtureOptions options;
        options.students = {students, 2, students > 0};
        // Both fixture and client live for one round only, so the first database is gone when the
        // second is set up. If the driver manager held on to the first data source, the second
        // round would reach the wrong database and its row count would give that away.
        SisOdbcFixture sis(options);
        OdbcClient client;
        ASSERT_EQ(client.connect(sis.odbcConnectionString()), SQL_SUCCESS);
        ASSERT_EQ(client.exec(studentQuery()), SQL_SUCCESS);
        int rows = 0;
        while (SQL_SUCCEEDED(SQLFetch(client.stmt()))) {
            ++rows;
        }
        EXPECT_EQ(rows, sis.listedRowCount()) << students;
    }
}

TEST_F(SisDriver, AddedStudentIsListed) {
    SisStudent s;
    s.reference = QStringLiteral("X-1");
    s.surname = QStringLiteral("Added");
    s.candidateNumber = QStringLiteral("ABCDEFGH");
    s.yearGroup = QStringLiteral("Year 13");
    // Both entries carry -1, the value the statement filters on, so the join must list this
    // student twice although the photo flags differ.
    s.udi = {SisUdi{false, -1}, SisUdi{true, -1}};
    // Added before connecting, so the query that follows already sees the new student.
    sis.addStudent(s);
    connectAndRunStudentQuery();
    int seen = 0;
    for (const Row& r : fetchAll(client)) {
        if (r.value(QStringLiteral("fstudent.stureference")) == QStringLiteral("X-1")) {
            ++seen;
            EXPECT_EQ(r.value(QStringLiteral("fyeargroup.yrgdesc")), QStringLiteral("Year 13"));
        }
    }
    // Two rows, one for each entry in s.udi; the reference X-1 keeps them apart from the fixture's
    // own students.
    EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace tellavo::sample::testing
