// The sample SIS dialect: a table's own name may qualify a column of that
// table even where the FROM list gives the table an alias
// ("from fStudent stu where fstudent.sturollstatus = 'C'"). SQLite refuses
// that, so the driver rewrites such qualifiers to the alias before SQLite
// sees the statement. The rewrite works on tokens: string literals, quoted
// identifiers and comments are never touched.
//
// Pure functions, no state; any thread.
#pragma once

#include <string>
#include <vector>

namespace tellavo::sample {

enum class SqlTokenKind { Space, Comment, Word, QuotedName, String, Number, Symbol };

struct SqlToken {
    SqlTokenKind kind;
    std::string text;        // exactly as in the statement
    bool terminated = true;  // false for a literal, name or comment cut off by the end
};

// Splits UTF-8 SQL text into tokens; joining every token's text gives the
// input back unchanged. An unterminated literal or comment runs to the end.
std::vector<SqlToken> tokenizeSql(const std::string& sql);

// Rewrites "table.column" to "alias.column" where the FROM list gives that
// table exactly one alias. Everything else is returned byte for byte.
std::string rewriteTableQualifiers(const std::string& sql);

}  // namespace tellavo::sample
