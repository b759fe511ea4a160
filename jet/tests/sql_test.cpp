// The small Jet SQL: what it accepts, and where it reports a syntax error.
#include "jet/sql.h"

#include "jet/jet_types.h"

#include <gtest/gtest.h>

using namespace tellavo::jet;

namespace {

// Names keep the spelling of the statement, so Field2 and field1 are compared as written. Inside a
// text a doubled quote stands for one and trailing blanks are kept. The words and numbers yes, -1
// and 0 all come back as flags.
TEST(SqlTest, ParsesTheUpdateTheProgramSends) {
    const SqlStatement st = parseSql(
        QStringLiteral("update Details set Field2 = 'O''Neil',Field3 = 'A  ',ParentConsent = yes "
                       ",PhotoConsent = -1,queued = 0 where field1 = 'S1'"));
    ASSERT_EQ(st.kind, SqlStatement::Update);
    EXPECT_EQ(st.table, QStringLiteral("Details"));
    ASSERT_EQ(st.assignments.size(), 5u);
    EXPECT_EQ(st.assignments[0].first, QStringLiteral("Field2"));
    EXPECT_EQ(st.assignments[0].second.text, QStringLiteral("O'Neil"));
    EXPECT_EQ(st.assignments[1].second.text, QStringLiteral("A  "));
    EXPECT_TRUE(st.assignments[2].second.flag);
    EXPECT_TRUE(st.assignments[3].second.flag);
    // The kind is checked beside the flag, since a false flag alone would not show that the 0 was
    // read as a Yes/No value.
    EXPECT_EQ(st.assignments[4].second.kind, SqlLiteral::Flag);
    EXPECT_FALSE(st.assignments[4].second.flag);
    EXPECT_EQ(st.whereColumn, QStringLiteral("field1"));
    EXPECT_EQ(st.whereValue.text, QStringLiteral("S1"));
}

// One statement that must parse. The name becomes the end of the test's name, so it must be unique
// in the list and hold only letters and digits.
struct Accepted {
    const char* name;
    const char* sql;
    SqlStatement::Kind kind;
    const char* table;
};

// GoogleTest finds this by argument type and prints the statement when a case fails; without it
// the struct would be shown as raw bytes.
void PrintTo(const Accepted& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(c.sql)) << " is "
        << (c.kind == SqlStatement::Select ? "a select from " : "an update of ") << c.table;
}

class SqlAcceptTest : public ::testing::TestWithParam<Accepted> {};

TEST_P(SqlAcceptTest, AcceptsKeywordsAndLiteralsInAnyCase) {
    const SqlStatement st = parseSql(QString::fromUtf8(GetParam().sql));
    EXPECT_EQ(st.kind, GetParam().kind);
    EXPECT_EQ(st.table, QString::fromUtf8(GetParam().table));
}

// The star needs no blanks around it, and blanks at either end are skipped. In the last statement
// 'é''' is é followed by one quote: the first two of the three closing quotes are a pair, the
// third ends the text.
INSTANTIATE_TEST_SUITE_P(
    Statements, SqlAcceptTest,
    ::testing::Values(
        Accepted{"SelectInSmallLetters", "select * from details", SqlStatement::Select, "details"},
        Accepted{"SelectInCapitals", "SELECT * FROM Details", SqlStatement::Select, "Details"},
        Accepted{"SelectWithoutBlanksAroundStar", "  Select*From   Details  ", SqlStatement::Select,
                 "Details"},
        Accepted{"UpdateInCapitalsWithEmptyText",
                 "UPDATE Details SET queued = TRUE WHERE field1 = ''", SqlStatement::Update,
                 "Details"},
        Accepted{"UpdateOfOneText", "update details set field1 = 'S1' where field9 = '12345678'",
                 SqlStatement::Update, "details"},
        Accepted{"UpdateWithFlagWordsAndQuoteInText",
                 "update T set a = No, b = False, c = YES where d = 'é'''", SqlStatement::Update,
                 "T"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Refused {
    const char* name;
    const char* sql;
    // Counted from 1, so an error at the very start, or in an empty statement, is at position 1.
    int position;
};

void PrintTo(const Refused& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(c.sql)) << " fails at position " << c.position;
}

class SqlSyntaxErrorTest : public ::testing::TestWithParam<Refused> {};

TEST_P(SqlSyntaxErrorTest, NamesThePositionOfTheError) {
    try {
        parseSql(QString::fromUtf8(GetParam().sql));
        FAIL() << "accepted";
    } catch (const JetError& e) {
        // The colon after the number is part of the match, so an expected 2 would not pass on a
        // reported 23.
        EXPECT_NE(e.text().indexOf(
                      QStringLiteral("syntax error at position %1:").arg(GetParam().position)),
                  -1)
            << e.what();
    }
}

// An unclosed text is reported at its opening quote (24), a missing part one past the end: the 26
// characters of UpdateWithoutWhere give 27. In QuoteMissingInSet the text runs on to the quote
// before c, so the error is at c, 38.
INSTANTIATE_TEST_SUITE_P(
    Statements, SqlSyntaxErrorTest,
    ::testing::Values(
        Refused{"Delete", "delete from Details", 1},
        Refused{"SelectOfAColumn", "select a from Details", 8},
        Refused{"SelectWithWhere", "select * from Details where a = 'b'", 23},
        Refused{"NumberAssigned", "update Details set a = 1 where b = 'c'", 24},
        Refused{"NameInWhere", "update Details set a = 'x' where b = c", 38},
        Refused{"UpdateWithoutWhere", "update Details set a = 'x'", 27},
        Refused{"QuoteMissingInSet", "update Details set a = 'x where b = 'c'", 38},
        Refused{"UnclosedText", "update Details set a = 'unclosed", 24},
        Refused{"TwoConditions", "update Details set a = 'x' where b = 'c' and d = 'e'", 42},
        Refused{"SemicolonBeforeWhere", "update Details set a = 'x'; where b = 'c'", 27},
        Refused{"BracketedTableName", "update [Details] set a = 'x' where b = 'c'", 8},
        Refused{"KeywordAsTableName", "update where set a = 'x' where b = 'c'", 8},
        Refused{"Empty", "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
