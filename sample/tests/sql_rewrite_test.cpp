/*
 * Pins down how SQL text is cut into tokens and how table names used as qualifiers are replaced by
 * the table's alias. The rewrite is driven by a table of statements, each with the exact text
 * expected back, including those that must come back unchanged. The tokenizer is tested for losing
 * nothing: its tokens, joined in order, must give the input again.
 */
#include "sample/driver/sql_rewrite.h"

#include <gtest/gtest.h>

namespace tellavo::sample {
namespace {

// The name also becomes the last part of the test's name, so it must be unique in the table and
// made of letters, digits or underscores.
struct RewriteCase {
    const char* name;
    const char* in;
    const char* out;
};

void PrintTo(const RewriteCase& c, std::ostream* os) {
    *os << c.name;
}

class TableQualifierRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(TableQualifierRewrite, RewritesOnlyOwnNameQualifiersOfAliasedTables) {
    EXPECT_EQ(rewriteTableQualifiers(GetParam().in), GetParam().out);
}

// A self join stays as it is because fstudent could mean either alias. An unterminated literal
// runs to the end of the text, so the name inside it is kept, while an unterminated alias is not
// used at all. When a quoted name follows a word directly, a space is put in: a"fStudent".y with
// alias s would otherwise become as.y.
const RewriteCase kRewriteCases[] = {
    {"OwnNameBecomesAlias", "select a.x from fStudent a where fstudent.y = 1",
     "select a.x from fStudent a where a.y = 1"},
    {"CapitalsDoNotMatter", "select 1 from fStudent stu where FSTUDENT.y = 1 and FStudent.z = 2",
     "select 1 from fStudent stu where stu.y = 1 and stu.z = 2"},
    {"AsKeywordAlias", "select fstudent.x from fStudent as s", "select s.x from fStudent as s"},
    {"LiteralUntouched", "select 'fstudent.y' from fStudent s where s.y = 'it''s fstudent.y'",
     "select 'fstudent.y' from fStudent s where s.y = 'it''s fstudent.y'"},
    {"CommentsUntouched",
     "select 1 -- fstudent.y\nfrom fStudent s /* fstudent.z */ where fstudent.q",
     "select 1 -- fstudent.y\nfrom fStudent s /* fstudent.z */ where s.q"},
    {"QuotedOwnNameBecomesAlias", "select \"fStudent\".y from fStudent s",
     "select s.y from fStudent s"},
    {"QuotedAliasKeptAsWritten", "select fstudent.y from fStudent \"my s\"",
     "select \"my s\".y from fStudent \"my s\""},
    {"TableWithoutAliasUnchanged",
     "select fstudent.y from fStudent, faddress a where faddress.k = 1",
     "select fstudent.y from fStudent, faddress a where a.k = 1"},
    {"SelfJoinLeftAlone", "select fstudent.y from fStudent a, fStudent b",
     "select fstudent.y from fStudent a, fStudent b"},
    {"JoinSyntax", "select fstudent.x from fStudent s join faddress a on faddress.k = fstudent.k",
     "select s.x from fStudent s join faddress a on a.k = s.k"},
    {"AliasNamedLikeColumnPrefixUntouched", "select stu.stu from fStudent stu",
     "select stu.stu from fStudent stu"},
    {"UnterminatedLiteralKept", "select fstudent.y from fStudent s where x = 'fstudent.y",
     "select s.y from fStudent s where x = 'fstudent.y"},
    {"NotAStatementKept", "fstudent.y", "fstudent.y"},
    {"AliasKeptApartFromWordBefore", "select a\"fStudent\".y from fStudent s",
     "select a s.y from fStudent s"},
    {"UnterminatedAliasNotUsed", "select fstudent.y from fStudent \"s",
     "select fstudent.y from fStudent \"s"},
};

INSTANTIATE_TEST_SUITE_P(Dialect, TableQualifierRewrite, ::testing::ValuesIn(kRewriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Blanks, comments and unclosed quotes or comments must therefore come out as token text too, and
// multi-byte letters must survive the cutting.
TEST(SqlTokenizer, TokensJoinBackToTheInput) {
    const char* inputs[] = {"SELECT a.b,c from t x where y in ('C','E','A') and z = -1.5e+3",
                            "'unterminated",
                            "/* open comment",
                            "[bracket name].x \"q\"\"uote\" `tick`",
                            "Zoë = 'Ærøskøbing' -- end",
                            ""};
    for (const char* in : inputs) {
        std::string joined;
        for (const SqlToken& t : tokenizeSql(in)) {
            joined += t.text;
        }
        EXPECT_EQ(joined, in);
    }
}

}  // namespace
}  // namespace tellavo::sample
