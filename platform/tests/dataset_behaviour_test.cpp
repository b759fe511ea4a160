// The dataset behaviour suite: the same cases on every provider.
#include "platform/dataset.h"
#include "testing/jet/dataset_backends.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace tellavo::platform {
namespace {

using namespace Qt::StringLiterals;
using testing::Backend;
using testing::Person;

// The time defaults to midnight, which the text form checks rely on: row 1's date must show
// without a time.
QDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// Rows 0..6; the codes are unique and name each row in the checks.
std::vector<Person> people() {
    // The rows hold the cases the tests depend on: names that differ only in case (bob and BOB,
    // Smith and smith), a non-ASCII letter, an apostrophe, missing flags, dates and amounts, and a
    // note that is NULL in row 1 but an empty text in row 6. Adding, removing or reordering rows
    // changes the codes, IDs and counts expected throughout the suite.
    return {
        {u"Alice"_s, u"A1"_s, true, at(2010, 5, 4, 13, 45, 10), 1.5, u"Tall"_s},
        {u"bob"_s, u"B2"_s, false, at(2011, 1, 2), 2.0, {}},
        {u"BOB"_s, u"B3"_s, {}, {}, {}, u"yes"_s},
        {QStringLiteral("Zo\u00EB"), u"Z4"_s, true, at(2012, 12, 31, 23, 59, 59), -0.25, u"tiny"_s},
        {u"O'Neil"_s, u"O5"_s, false, at(2009, 7, 8, 9, 5, 0), 1000000.0, u"Yonder"_s},
        {u"Smith"_s, u"S6"_s, true, {}, 3.0, u"yes"_s},
        {u"smith"_s, u"S7"_s, {}, {}, {}, u""_s},
    };
}

// One provider to run the suite against. SetUp calls make for each test, so no test shares a
// backend object with another; name becomes the last part of the test's name.
struct BackendCase {
    const char* name;
    std::function<std::unique_ptr<Backend>()> make;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it the
// struct would be shown as raw bytes.
void PrintTo(const BackendCase& c, std::ostream* os) {
    *os << c.name;
}

// SetUp makes the backend and gives the connection its string, but creates no data: a test has no
// table and no open query until it calls openPeople. The names given to the connection and the
// query matter, since the expected error texts begin with "ADOQuery2".
class DatasetBehaviour : public ::testing::TestWithParam<BackendCase> {
  protected:
    void SetUp() override {
        backend_ = GetParam().make();
        // GTEST_SKIP returns from SetUp and GoogleTest then leaves out the test body, so a
        // provider that cannot run here is reported as skipped and not as failed.
        const QString reason = backend_->skipReason();
        if (!reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        connection_.setConnectionString(backend_->connectionString());
    }

    // A database holding `rows`, and ADOQuery2 open on all of people.
    void openPeople(const std::vector<Person>& rows = people()) {
        // The rows have to be in place before Open, which fetches the copy the tests then read. A
        // test that calls this a second time closes the connection first.
        backend_->create(rows);
        connection_.setConnected(true);
        query_.setSQL(u"select * from people"_s);
        query_.Open();
    }

    // Counts from zero. A row equal to the number of rows is allowed and ends at Eof: with seven
    // rows, moveTo(query, 7) makes its seventh Next from the last row.
    void moveTo(TADOQuery& query, int row) {
        query.First();
        for (int i = 0; i < row; ++i)
            query.Next();
    }

    QString code(TADOQuery& query) { return query.FieldByName(u"code"_s).AsString(); }

    // The number of rows a freshly opened query sees in the database.
    int storedRows() {
        // The count of query_ would only describe its own copy, so a second query on the same
        // connection fetches the table again to show what was really written.
        TADOQuery fresh(u"ADOQuery9"_s, &connection_);
        fresh.setSQL(u"select * from people"_s);
        fresh.Open();
        return fresh.RecordCount();
    }

    // Members are destroyed in reverse order, so the query goes before the connection it was
    // given, and the backend outlives both.
    std::unique_ptr<Backend> backend_;
    TADOConnection connection_{u"ADOConnection2"_s};
    TADOQuery query_{u"ADOQuery2"_s, &connection_};
};

TEST_P(DatasetBehaviour, FieldByNameMatchesWithoutRegardToCase) {
    openPeople();
    for (const QString& name : {u"name"_s, u"NAME"_s, u"Name"_s, u"nAmE"_s}) {
        SCOPED_TRACE(name.toStdString());
        TField field = query_.FieldByName(name);
        // The field reports the column's own spelling, not the one it was asked for with.
        EXPECT_EQ(field.FieldName(), u"name"_s);
        EXPECT_EQ(field.AsString(), u"Alice"_s);
    }
}

// The text is compared whole: it starts with the name the query was constructed with and repeats
// the field name as the caller wrote it.
TEST_P(DatasetBehaviour, FieldByNameOfMissingColumnNamesQueryAndField) {
    openPeople();
    try {
        query_.FieldByName(u"field11"_s);
        FAIL() << "no failure";
    } catch (const DatasetError& e) {
        EXPECT_EQ(e.text(), u"ADOQuery2: Field 'field11' not found"_s);
    }
}

// Both providers must report the same kinds, whatever their databases call the column types.
TEST_P(DatasetBehaviour, ColumnKindsFollowTheDatabaseTypes) {
    openPeople();
    const std::pair<QString, FieldKind> cases[] = {
        {u"ID"_s, FieldKind::Integer},   {u"name"_s, FieldKind::Text},
        {u"flag"_s, FieldKind::Boolean}, {u"born"_s, FieldKind::DateTime},
        {u"amount"_s, FieldKind::Float},
    };
    for (const auto& [column, kind] : cases) {
        SCOPED_TRACE(column.toStdString());
        EXPECT_EQ(query_.FieldByName(column).Kind(), kind);
    }
}

TEST_P(DatasetBehaviour, AsStringGivesTheTextForms) {
    openPeople();
    struct Case {
        int row;
        const char* column;
        QString text;
    };
    // Row 2's flag is the one case that depends on the backend: where a boolean column cannot hold
    // NULL, the missing flag is stored and read as False. IDs count from 1, so row 6 has ID 7, and
    // a whole amount such as 2.0 shows no decimals.
    const Case cases[] = {
        {0, "name", u"Alice"_s},
        {3, "name", QStringLiteral("Zo\u00EB")},
        {4, "name", u"O'Neil"_s},
        {0, "ID", u"1"_s},
        {6, "ID", u"7"_s},
        {0, "amount", u"1.5"_s},
        {1, "amount", u"2"_s},
        {3, "amount", u"-0.25"_s},
        {4, "amount", u"1000000"_s},
        {2, "amount", u""_s},
        {0, "flag", u"True"_s},
        {1, "flag", u"False"_s},
        {2, "flag", backend_->booleanHoldsNull() ? u""_s : u"False"_s},
        {0, "born", u"05/04/2010 13:45:10"_s},
        {1, "born", u"01/02/2011"_s},  // midnight: the date alone
        {3, "born", u"12/31/2012 23:59:59"_s},
        {2, "born", u""_s},
        {1, "note", u""_s},  // NULL
        {6, "note", u""_s},  // empty text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << c.row << " " << c.column);
        // Walks from the first row for each case, so the order of the cases does not matter.
        moveTo(query_, c.row);
        EXPECT_EQ(query_.FieldByName(QLatin1String(c.column)).AsString(), c.text);
    }
}

// Text counts as true here when it begins with T or Y in either case, while "Alice", "bob", an
// empty text and NULL count as false. A missing flag is false on both providers, even where its
// text form is empty.
TEST_P(DatasetBehaviour, AsBooleanGivesTheBooleanForms) {
    openPeople();
    struct Case {
        int row;
        const char* column;
        bool value;
    };
    const Case cases[] = {
        {0, "flag", true},  {1, "flag", false}, {2, "flag", false},  // NULL
        {0, "note", true},                                           // "Tall"
        {3, "note", true},                                           // "tiny"
        {4, "note", true},                                           // "Yonder"
        {2, "note", true},                                           // "yes"
        {1, "note", false},                                          // NULL
        {6, "note", false},                                          // ""
        {0, "name", false},                                          // "Alice"
        {1, "name", false},                                          // "bob"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << c.row << " " << c.column);
        moveTo(query_, c.row);
        EXPECT_EQ(query_.FieldByName(QLatin1String(c.column)).AsBoolean(), c.value);
    }
    // The last case above left the query on row 1, where all three columns hold a value, so the
    // refusal comes from the kind of the column and not from a NULL.
    for (const char* column : {"amount", "born", "ID"}) {
        SCOPED_TRACE(column);
        try {
            query_.FieldByName(QLatin1String(column)).AsBoolean();
            ADD_FAILURE() << "no failure";
        } catch (const DatasetError& e) {
            EXPECT_EQ(e.text(),
                      QStringLiteral("ADOQuery2: Cannot access field '%1' as type Boolean")
                          .arg(QLatin1String(column)));
        }
    }
}

// First and Next on a result without rows must neither raise nor clear Eof, and a field reads as
// empty text, so a caller can walk or read the result without checking the count beforehand.
TEST_P(DatasetBehaviour, EmptyResultIsAtEofAtOnce) {
    openPeople({});
    EXPECT_TRUE(query_.Eof());
    EXPECT_EQ(query_.RecordCount(), 0);
    query_.First();
    EXPECT_TRUE(query_.Eof());
    query_.Next();
    EXPECT_TRUE(query_.Eof());
    EXPECT_EQ(query_.FieldByName(u"name"_s).AsString(), u""_s);
}

TEST_P(DatasetBehaviour, NextPastTheLastRowSetsEofAndKeepsItCurrent) {
    openPeople();
    EXPECT_EQ(query_.RecordCount(), 7);
    QStringList seen;
    // Seven rows take seven Next calls: six move on, and the seventh, made from S7, only sets Eof.
    // That is why S7 is still current after the loop, and why one more Next changes nothing.
    for (query_.First(); !query_.Eof(); query_.Next())
        seen << code(query_);
    EXPECT_EQ(seen, (QStringList{u"A1"_s, u"B2"_s, u"B3"_s, u"Z4"_s, u"O5"_s, u"S6"_s, u"S7"_s}));
    EXPECT_EQ(code(query_), u"S7"_s);
    query_.Next();
    EXPECT_TRUE(query_.Eof());
    EXPECT_EQ(code(query_), u"S7"_s);
    // Going back to the first row must also clear Eof, or a second walk would end before it began.
    query_.First();
    EXPECT_FALSE(query_.Eof());
    EXPECT_EQ(code(query_), u"A1"_s);
}

// Each case gives the column, the value sought and the code of the row that must become current.
// The options default to ignoring case, so only the cases at the end of the table name theirs.
TEST_P(DatasetBehaviour, LocateMatchesTheWholeValueIgnoringCase) {
    openPeople();
    struct Case {
        const char* column;
        QVariant value;
        const char* found;  // code of the row made current; nullptr: not found
        TLocateOptions options = loCaseInsensitive;
    };
    const Case cases[] = {
        {"name", u"alice"_s, "A1"},
        {"NAME", u"ALICE"_s, "A1"},
        {"name", u"ali"_s, nullptr},  // the whole value, not a prefix
        {"name", u"alice "_s, nullptr},
        {"name", QStringLiteral("ZO\u00CB"), "Z4"},
        {"name", u"o'neil"_s, "O5"},
        // Values equal ignoring case: in the order of the column ("BOB" before
        // "bob"); equal values: the lowest row.
        {"name", u"bob"_s, "B3"},
        {"name", u"SMITH"_s, "S6"},
        {"note", u"YES"_s, "B3"},
        {"note", u""_s, "S7"},  // an empty text, never the NULL of B2
        {"amount", 1.5, "A1"},
        {"amount", u"1000000"_s, "O5"},
        {"amount", u"1.50"_s, "A1"},  // the text read as a number
        {"amount", u"abc"_s, nullptr},
        {"flag", u"false"_s, "B2"},
        {"flag", true, "A1"},
        {"nosuch", u"x"_s, nullptr},  // an absent column is a failed lookup
        {"name", QVariant(), nullptr},
        {"note", QVariant(), nullptr},
        // Other options: case counts without loCaseInsensitive; loPartialKey
        // takes the first row in the column's order that begins with the value.
        {"name", u"Alice"_s, "A1", 0},
        {"name", u"alice"_s, nullptr, 0},
        {"name", u"bob"_s, "B2", 0},
        {"name", u"ALI"_s, "A1", loCaseInsensitive | loPartialKey},
        {"name", u"sm"_s, "S6", loCaseInsensitive | loPartialKey},
        {"name", u"sm"_s, "S7", loPartialKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.column << " = " << c.value.toString().toStdString()
                                          << " options " << c.options);
        // Starting each case from B2 makes a failed lookup checkable: the current row must still
        // be B2 afterwards. Where B2 is itself the answer, as for "false" in flag, only the
        // returned value tells success from failure.
        moveTo(query_, 1);
        const bool found = query_.Locate(QLatin1String(c.column), c.value, c.options);
        EXPECT_EQ(found, c.found != nullptr);
        EXPECT_EQ(code(query_), QLatin1String(c.found ? c.found : "B2"));
        // A lookup that finds nothing must not leave the query at Eof either.
        EXPECT_FALSE(query_.Eof());
    }
}

TEST_P(DatasetBehaviour, InsertedRowJoinsTheCopyAndTheDatabase) {
    openPeople();
    // This search fails on purpose and before the insert: the search for CAROL further down then
    // shows that a posted row is found although the map was built without it.
    ASSERT_FALSE(query_.Locate(u"name"_s, u"carol"_s, loCaseInsensitive));  // builds the key map
    query_.Insert();
    EXPECT_TRUE(query_.Pending());
    // The new row reads as empty, not as Alice, the row that was current before Insert.
    EXPECT_EQ(query_.FieldByName(u"name"_s).AsString(), u""_s);
    query_.FieldByName(u"name"_s).setAsString(u"Carol"_s);
    query_.FieldByName(u"code"_s).setAsString(u"C8"_s);
    query_.FieldByName(u"flag"_s).setAsBoolean(true);
    query_.FieldByName(u"amount"_s).setAsString(u"4.5"_s);
    // Sets a text column from a boolean; the fresh query below expects the stored text "False".
    query_.FieldByName(u"note"_s).setAsBoolean(false);
    EXPECT_EQ(query_.FieldByName(u"name"_s).AsString(), u"Carol"_s);
    query_.Post();

    EXPECT_FALSE(query_.Pending());
    EXPECT_EQ(query_.RecordCount(), 8);
    EXPECT_EQ(code(query_), u"C8"_s);
    // The ID comes from the database, so the copy shows it only if the provider returns the row as
    // stored. Seven rows exist already, which makes the new one 8.
    if (backend_->returnsStoredRow()) {
        EXPECT_EQ(query_.FieldByName(u"ID"_s).AsString(), u"8"_s);
    }
    // Moves off the new row, so that Locate has to find it again.
    query_.First();
    EXPECT_TRUE(query_.Locate(u"name"_s, u"CAROL"_s, loCaseInsensitive));
    EXPECT_EQ(query_.FieldByName(u"flag"_s).AsString(), u"True"_s);

    // Reads the table through a second query, since the checks so far could be met by the copy
    // alone. The born column was never set and must come back empty.
    TADOQuery fresh(u"ADOQuery9"_s, &connection_);
    fresh.setSQL(u"select * from people"_s);
    fresh.Open();
    EXPECT_EQ(fresh.RecordCount(), 8);
    ASSERT_TRUE(fresh.Locate(u"code"_s, u"c8"_s, loCaseInsensitive));
    EXPECT_EQ(fresh.FieldByName(u"name"_s).AsString(), u"Carol"_s);
    EXPECT_TRUE(fresh.FieldByName(u"flag"_s).AsBoolean());
    EXPECT_EQ(fresh.FieldByName(u"amount"_s).AsString(), u"4.5"_s);
    EXPECT_EQ(fresh.FieldByName(u"note"_s).AsString(), u"False"_s);
    EXPECT_EQ(fresh.FieldByName(u"born"_s).AsString(), u""_s);
}

// Rows posted after the key map was built, or before it, are found as the
// rows read at the open are: the first in the order of the column, then the
// lowest row, with the map grown many times over on the way.
TEST_P(DatasetBehaviour, LocateAfterPostsFindsTheFirstRowInTheColumnsOrder) {
    // 204 characters, the last four partly outside ASCII. The cases below look for it in upper
    // case, which must match, and without its last character, which must not, so a comparison that
    // stops early would be caught.
    const QString longNote = QString(200, u'q') + QStringLiteral("\u0141\u00F3d\u017A");
    for (const bool builtFirst : {true, false}) {
        SCOPED_TRACE(builtFirst ? "key maps built before the posts" : "built after them");
        // Both rounds must start from the seven original rows; rows left over from the first would
        // upset the counts and the expected codes.
        connection_.setConnected(false);
        openPeople();
        // Looks up name both ignoring and respecting case, and note ignoring it, so that the posts
        // below meet maps that already exist. The last search expects nothing, because P150 is
        // posted later and in upper case.
        if (builtFirst) {
            ASSERT_TRUE(query_.Locate(u"name"_s, u"smith"_s, loCaseInsensitive));
            ASSERT_TRUE(query_.Locate(u"note"_s, u"yes"_s, loCaseInsensitive));
            ASSERT_FALSE(query_.Locate(u"name"_s, u"p150"_s, 0));
        }
        // An invalid QVariant leaves its column unset instead of setting an empty text; N4 gets
        // its missing name this way.
        auto post = [&](const QVariant& name, const QString& code, const QVariant& note) {
            query_.Insert();
            if (name.isValid())
                query_.FieldByName(u"name"_s).setAsString(name.toString());
            query_.FieldByName(u"code"_s).setAsString(code);
            if (note.isValid())
                query_.FieldByName(u"note"_s).setAsString(note.toString());
            query_.Post();
        };
        post(u"SMITH"_s, u"N1"_s, u"YES"_s);  // before "Smith" and "smith" in the column
        post(u"SMITH"_s, u"N2"_s, {});        // equal to N1: the lower row stays first
        post(u"alice"_s, u"N3"_s, {});        // after "Alice"
        post({}, u"N4"_s, longNote);          // no name
        // Posts P000 to P199 with codes Q000 to Q199. Padding to three digits makes the order of
        // the texts the order of the numbers, so the partial key "p1" must find P100 first.
        for (int i = 0; i < 200; ++i)
            post(u"P%1"_s.arg(i, 3, 10, QChar(u'0')), u"Q%1"_s.arg(i, 3, 10, QChar(u'0')), {});
        ASSERT_EQ(query_.RecordCount(), 7 + 4 + 200);

        struct Case {
            const char* column;
            QVariant value;
            const char* found;  // nullptr: not found
            TLocateOptions options = loCaseInsensitive;
        };
        // The Smith rows show both rules. Ignoring case, "smith" finds N1, because SMITH comes
        // first in the column's order and N1 lies above N2. Respecting case, "Smith" finds S6,
        // although it was read before N1 was posted.
        const Case cases[] = {
            {"name", u"smith"_s, "N1"},
            {"name", u"Smith"_s, "S6", 0},
            {"name", u"SMITH"_s, "N1", 0},
            {"name", u"ALICE"_s, "A1"},
            {"name", u"alice"_s, "N3", 0},
            {"name", u"bob"_s, "B3"},
            {"name", u"p000"_s, "Q000"},
            {"name", u"P150"_s, "Q150", 0},
            {"name", u"p150"_s, nullptr, 0},
            {"name", u"p199"_s, "Q199"},
            {"name", u"p200"_s, nullptr},
            {"note", u"yes"_s, "N1"},  // "YES" comes before "yes"
            {"note", longNote.toUpper(), "N4"},
            {"note", longNote.chopped(1), nullptr},
            {"code", u"q042"_s, "Q042"},
            {"name", QVariant(), nullptr},
            {"name", u"p1"_s, "Q100", loCaseInsensitive | loPartialKey},
            {"name", u"sm"_s, "N1", loCaseInsensitive | loPartialKey},
            {"name", u"Sm"_s, "S6", loPartialKey},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << c.column << " = " << c.value.toString().left(20).toStdString()
                         << " options " << c.options);
            moveTo(query_, 1);
            EXPECT_EQ(query_.Locate(QLatin1String(c.column), c.value, c.options),
                      c.found != nullptr);
            EXPECT_EQ(code(query_), QLatin1String(c.found ? c.found : "B2"));
            // Contains answers false for a partial key even where Locate finds a row, so those
            // cases are not compared.
            if (!(c.options & loPartialKey)) {
                EXPECT_EQ(query_.Contains(QLatin1String(c.column), c.value, c.options),
                          c.found != nullptr);
            }
        }
        // The posted rows read back with their values.
        ASSERT_TRUE(query_.Locate(u"code"_s, u"N4"_s, 0));
        EXPECT_EQ(query_.FieldByName(u"name"_s).AsString(), u""_s);
        EXPECT_EQ(query_.FieldByName(u"note"_s).AsString(), longNote);
        // The 7 original rows, the 4 posted singly and the 200 from the loop must be in the
        // database as well as in the copy.
        EXPECT_EQ(storedRows(), 211);
    }
}

TEST_P(DatasetBehaviour, ABookmarkLeadsBackToTheRowAndEofAfterOtherRowsWereRead) {
    openPeople();
    // In the last round S7 is the current row both at the mark and at record 7, so Eof is what
    // shows that the bookmark kept more than the row.
    for (const int before : {0, 3, 6, 7}) {  // 7: past the last row, Eof
        SCOPED_TRACE(before);
        moveTo(query_, before);
        const TADOQuery::TBookmark mark = query_.GetBookmark();
        const bool eof = query_.Eof();
        const QString at = code(query_);
        // Record numbers count from one, unlike the rows of moveTo: record 2 is row 1, B2, and
        // record 7 is the last row, S7.
        query_.setRecNo(2);
        EXPECT_EQ(code(query_), u"B2"_s);
        EXPECT_FALSE(query_.Eof());
        query_.setRecNo(7);
        EXPECT_EQ(code(query_), u"S7"_s);
        query_.GotoBookmark(mark);
        EXPECT_EQ(code(query_), at);
        EXPECT_EQ(query_.Eof(), eof);
    }
    // The state of the last round is still in force here: its mark was taken past the last row, so
    // the query is on S7 and at Eof.
    EXPECT_EQ(code(query_), u"S7"_s);
    EXPECT_TRUE(query_.Eof());
    // With seven rows the valid numbers are 1 to 7; those just outside raise and are not moved to
    // the nearest row.
    EXPECT_THROW(query_.setRecNo(0), DatasetError);
    EXPECT_THROW(query_.setRecNo(8), DatasetError);
}

TEST_P(DatasetBehaviour, LocateFinishesAPendingRowFirst) {
    openPeople();
    // A row with a column set is posted...
    query_.Insert();
    query_.FieldByName(u"code"_s).setAsString(u"D9"_s);
    // The row is posted before the search runs, so the count is already 8 although the search was
    // for another row.
    EXPECT_TRUE(query_.Locate(u"code"_s, u"a1"_s, loCaseInsensitive));
    EXPECT_FALSE(query_.Pending());
    EXPECT_EQ(query_.RecordCount(), 8);
    EXPECT_TRUE(query_.Locate(u"code"_s, u"d9"_s, loCaseInsensitive));
    // ...one with nothing set is dropped.
    query_.Insert();
    EXPECT_FALSE(query_.Locate(u"code"_s, u"zz"_s, loCaseInsensitive));
    EXPECT_FALSE(query_.Pending());
    EXPECT_EQ(query_.RecordCount(), 8);
    // Dropping the empty row returns to the row that was current before Insert, D9, and the failed
    // search leaves it there.
    EXPECT_EQ(code(query_), u"D9"_s);
    // The seven original rows and D9: the dropped row must not have reached the database.
    EXPECT_EQ(storedRows(), 8);
}

TEST_P(DatasetBehaviour, FailedPostLeavesTheRowPendingWithItsValues) {
    openPeople();
    query_.Insert();
    query_.FieldByName(u"name"_s).setAsString(u"Eve"_s);
    // The setter accepts the eleven characters without complaint; the failure is expected from
    // Post.
    query_.FieldByName(u"code"_s).setAsString(u"ELEVENCHARS"_s);  // longer than the column
    EXPECT_THROW(query_.Post(), DatasetError);
    EXPECT_TRUE(query_.Pending());
    EXPECT_EQ(query_.FieldByName(u"name"_s).AsString(), u"Eve"_s);
    // Finishing it on the way into Locate fails the same way.
    EXPECT_THROW(query_.Locate(u"code"_s, u"A1"_s, loCaseInsensitive), DatasetError);
    EXPECT_TRUE(query_.Pending());
    // A row that could not be posted is not counted, and neither failed attempt may have added one
    // to the copy.
    EXPECT_EQ(query_.RecordCount(), 7);

    // Correcting the one bad column is enough, as the row kept its other values. Both counts must
    // then be 8, which shows that the failed attempts wrote nothing.
    query_.FieldByName(u"code"_s).setAsString(u"E10"_s);
    query_.Post();
    EXPECT_EQ(query_.RecordCount(), 8);
    EXPECT_EQ(storedRows(), 8);
}

TEST_P(DatasetBehaviour, FieldOfAClosedQueryFailsInsteadOfReadingStaleRows) {
    openPeople();
    TField name = query_.FieldByName(u"name"_s);
    query_.Close();
    // The field was taken while the query was open, so it has to notice the closing when it is
    // read. Eof answers true instead of raising, which ends a loop over a closed query, while
    // Next, Insert and FieldByName raise.
    EXPECT_THROW(name.AsString(), DatasetError);
    EXPECT_TRUE(query_.Eof());
    EXPECT_THROW(query_.Next(), DatasetError);
    EXPECT_THROW(query_.Insert(), DatasetError);
    EXPECT_THROW(query_.FieldByName(u"name"_s), DatasetError);
}

// Without Insert before it, a set must raise and change nothing: the row still reads Alice
// afterwards.
TEST_P(DatasetBehaviour, ValuesAreSetOnlyOnAPendingRow) {
    openPeople();
    try {
        query_.FieldByName(u"name"_s).setAsString(u"x"_s);
        FAIL() << "no failure";
    } catch (const DatasetError& e) {
        EXPECT_EQ(e.text(), u"ADOQuery2: Dataset not in edit or insert mode"_s);
    }
    EXPECT_THROW(query_.FieldByName(u"flag"_s).setAsBoolean(true), DatasetError);
    EXPECT_EQ(query_.FieldByName(u"name"_s).AsString(), u"Alice"_s);
}

TEST_P(DatasetBehaviour, ExecSqlChangesAreNotShownInAnOpenCopy) {
    openPeople();
    TADOQuery update(u"ADOQuery3"_s, &connection_);
    update.setSQL(u"update people set name = 'Changed' where code = 'A1'"_s);
    update.ExecSQL();
    // The update has reached the database, but the open query still shows the copy it fetched
    // before it.
    ASSERT_TRUE(query_.Locate(u"code"_s, u"A1"_s, loCaseInsensitive));
    EXPECT_EQ(query_.FieldByName(u"name"_s).AsString(), u"Alice"_s);

    // Setting the SQL closes the query even though the text is the same as before, so the next
    // Open fetches the table again and shows the change.
    query_.setSQL(u"select * from people"_s);
    EXPECT_FALSE(query_.Active());
    query_.Open();
    ASSERT_TRUE(query_.Locate(u"code"_s, u"A1"_s, loCaseInsensitive));
    EXPECT_EQ(query_.FieldByName(u"name"_s).AsString(), u"Changed"_s);
}

TEST_P(DatasetBehaviour, ContainsLooksUpWithoutMovingOrFinishingThePendingRow) {
    openPeople();
    // Stands on O5 before the lookups; the code is checked after them to show that neither hits
    // nor misses moved the query.
    moveTo(query_, 4);
    EXPECT_TRUE(query_.Contains(u"code"_s, u"z4"_s, loCaseInsensitive));
    EXPECT_FALSE(query_.Contains(u"code"_s, u"z4"_s, 0));
    EXPECT_TRUE(query_.Contains(u"name"_s, QStringLiteral("ZO\u00CB"), loCaseInsensitive));
    // A row with the code Z4 exists, yet the partial key is not matched: Contains compares whole
    // values only, unlike Locate.
    EXPECT_FALSE(query_.Contains(u"code"_s, u"Z"_s, loCaseInsensitive | loPartialKey));
    EXPECT_FALSE(query_.Contains(u"note"_s, QVariant(), loCaseInsensitive));
    EXPECT_EQ(code(query_), u"O5"_s);
    // A pending row is neither looked at nor finished.
    query_.Insert();
    query_.FieldByName(u"code"_s).setAsString(u"P9"_s);
    // The pending row holds P9 but is not yet part of the copy, so the lookup misses it and leaves
    // it pending with its value.
    EXPECT_FALSE(query_.Contains(u"code"_s, u"P9"_s, loCaseInsensitive));
    EXPECT_TRUE(query_.Contains(u"code"_s, u"s7"_s, loCaseInsensitive));
    EXPECT_TRUE(query_.Pending());
    EXPECT_EQ(query_.FieldByName(u"code"_s).AsString(), u"P9"_s);
    // Once posted, the row is found.
    query_.Post();
    EXPECT_TRUE(query_.Contains(u"code"_s, u"p9"_s, loCaseInsensitive));
    // An absent column raises here, whereas Locate treats it as a lookup that found nothing.
    EXPECT_THROW(query_.Contains(u"field10"_s, u"1"_s, loCaseInsensitive), DatasetError);
}

// Runs every TEST_P above once for each backend, with names that end in /Odbc or /Jet. A further
// provider joins the suite as another BackendCase; GoogleTest needs its name to be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Providers, DatasetBehaviour,
                         ::testing::Values(BackendCase{"Odbc", testing::makeOdbcBackend},
                                           BackendCase{"Jet", testing::makeJetBackend}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tellavo::platform
