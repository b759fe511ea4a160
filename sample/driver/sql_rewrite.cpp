/*
 * Splits SQL text into tokens that cover every byte, and uses them to replace a table name
 * qualifying a column with the alias that table was given. The rewrite makes two passes: the first
 * reads every FROM and JOIN to learn the aliases, the second changes qualifiers, so a select list
 * standing before its FROM is handled too. Aliases are gathered for the statement as a whole, not
 * per subquery, and a table known under more than one name is left alone.
 */
#include "sample/driver/sql_rewrite.h"

#include <algorithm>
#include <map>
#include <set>

namespace tellavo::sample {
namespace {

// Bytes from 0x80 up count as letters, so a UTF-8 character is never split between tokens.
bool isWordStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool isWordChar(unsigned char c) {
    return isWordStart(c) || (c >= '0' && c <= '9') || c == '$';
}

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Folds ASCII letters only, independent of the locale, as SQLite does when it compares names.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return s;
}

// The name a Word or QuotedName token stands for, folded for comparison.
std::string nameOf(const SqlToken& t) {
    if (t.kind == SqlTokenKind::Word) {
        return lower(t.text);
    }
    std::string inner = t.text.size() >= 2 ? t.text.substr(1, t.text.size() - 2) : std::string();
    const char close = t.text.empty() ? '"' : t.text.back();
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        out += inner[i];
        // Undoes the doubling of a closing quote: "My""Tab" stands for my"tab. Brackets have no
        // such escape, so ] is left out.
        if (inner[i] == close && close != ']' && i + 1 < inner.size() && inner[i + 1] == close) {
            ++i;
        }
    }
    return lower(out);
}

bool isName(const SqlToken& t) {
    return t.kind == SqlTokenKind::Word || t.kind == SqlTokenKind::QuotedName;
}

// A quoted name never matches, so a table called "order" is not taken for the clause.
bool isKeyword(const SqlToken& t, std::initializer_list<const char*> words) {
    if (t.kind != SqlTokenKind::Word) {
        return false;
    }
    const std::string l = lower(t.text);
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return l == w; });
}

// Words that cannot be an alias here; without them "from fStudent where" would record "where" as
// the alias of fStudent. The join words below do the same for "from fStudent left join".
const std::initializer_list<const char*> kClauseEnd = {
    "where",  "group",     "order", "limit", "having",    "window", "union",
    "except", "intersect", "on",    "using", "returning", "values"};
const std::initializer_list<const char*> kJoinWords = {"join", "inner", "left",    "right",
                                                       "full", "cross", "natural", "outer"};

}  // namespace

std::vector<SqlToken> tokenizeSql(const std::string& sql) {
    std::vector<SqlToken> out;
    const std::size_t n = sql.size();
    std::size_t i = 0;
    // Cuts the token from i and moves i to its end, so tokens neither overlap nor leave gaps. The
    // terminated flag can only be set after this, on out.back().
    auto push = [&](SqlTokenKind kind, std::size_t end) {
        out.push_back({kind, sql.substr(i, end - i)});
        i = end;
    };
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(sql[i]);
        std::size_t j = i + 1;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
            while (j < n && std::string(" \t\r\n\f\v").find(sql[j]) != std::string::npos) {
                ++j;
            }
            push(SqlTokenKind::Space, j);
        } else if (c == '-' && j < n && sql[j] == '-') {
            while (j < n && sql[j] != '\n') {
                ++j;
            }
            push(SqlTokenKind::Comment, j);
        } else if (c == '/' && j < n && sql[j] == '*') {
            const std::size_t e = sql.find("*/", j + 1);
            push(SqlTokenKind::Comment, e == std::string::npos ? n : e + 2);
            out.back().terminated = e != std::string::npos;
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : static_cast<char>(c);
            bool closed = false;
            while (j < n) {
                if (sql[j] == close) {
                    // A doubled quote stays inside the token, so 'it''s' is a single string.
                    if (close != ']' && j + 1 < n && sql[j + 1] == close) {
                        j += 2;
                        continue;
                    }
                    ++j;
                    closed = true;
                    break;
                }
                ++j;
            }
            push(c == '\'' ? SqlTokenKind::String : SqlTokenKind::QuotedName, j);
            out.back().terminated = closed;
        } else if (isDigit(c) || (c == '.' && j < n && isDigit(sql[j]))) {
            // A sign belongs to the number only straight after an e, so 1e+5 is one token but 1+5
            // is three.
            while (j < n && (isWordChar(sql[j]) || sql[j] == '.' ||
                             ((sql[j] == '+' || sql[j] == '-') &&
                              (sql[j - 1] == 'e' || sql[j - 1] == 'E')))) {
                ++j;
            }
            push(SqlTokenKind::Number, j);
        } else if (isWordStart(c)) {
            while (j < n && isWordChar(sql[j])) {
                ++j;
            }
            push(SqlTokenKind::Word, j);
        } else {
            // Symbols are one character each, "<=" being two tokens, which is why isSym need only
            // look at the first character.
            push(SqlTokenKind::Symbol, j);
        }
    }
    return out;
}

std::string rewriteTableQualifiers(const std::string& sql) {
    std::vector<SqlToken> all = tokenizeSql(sql);
    // Work on the significant tokens; idx maps them back into `all`.
    std::vector<std::size_t> idx;
    for (std::size_t k = 0; k < all.size(); ++k) {
        if (all[k].kind != SqlTokenKind::Space && all[k].kind != SqlTokenKind::Comment) {
            idx.push_back(k);
        }
    }
    auto tok = [&](std::size_t p) -> const SqlToken& { return all[idx[p]]; };
    const std::size_t m = idx.size();
    // Checks the bound itself, so callers may ask about positions past the end; tok does not.
    auto isSym = [&](std::size_t p, char s) {
        return p < m && tok(p).kind == SqlTokenKind::Symbol && tok(p).text[0] == s;
    };

    // table -> the aliases given to it (folded name -> text as written)
    std::map<std::string, std::map<std::string, std::string>> aliasesOf;
    std::set<std::string> aliases;
    std::set<std::size_t> fromListTokens;  // table names in FROM lists, never rewritten

    for (std::size_t p = 0; p < m; ++p) {
        if (!isKeyword(tok(p), {"from", "join"})) {
            continue;
        }
        std::size_t q = p + 1;
        while (q < m) {
            if (isSym(q, '(')) {  // a subquery as a table: its own FROM is read on its own
                break;
            }
            if (!isName(tok(q)) || isKeyword(tok(q), kClauseEnd)) {
                break;
            }
            std::size_t tableAt = q;
            // For main.fStudent only the last part is recorded as the table, and q moves on to it
            // so that the alias is looked for behind it.
            if (isSym(q + 1, '.') && q + 2 < m && isName(tok(q + 2))) {  // schema.table
                tableAt = q + 2;
                q += 2;
            }
            fromListTokens.insert(tableAt);
            const std::string table = nameOf(tok(tableAt));
            ++q;
            if (q < m && isKeyword(tok(q), {"as"})) {
                ++q;
            }
            if (q < m && isName(tok(q)) && tok(q).terminated && !isKeyword(tok(q), kClauseEnd) &&
                !isKeyword(tok(q), kJoinWords) && !isKeyword(tok(q), {"indexed", "not"})) {
                const std::string alias = nameOf(tok(q));
                aliasesOf[table][alias] = tok(q).text;
                aliases.insert(alias);
                ++q;
            } else {
                // Recording the own name makes "from fStudent, fStudent stu" count two names, so
                // fstudent.x stays as written there.
                aliasesOf[table][table] = tok(tableAt).text;  // used under its own name too
            }
            if (isSym(q, ',')) {
                ++q;
                continue;
            }
            break;  // JOIN is picked up by the outer loop
        }
    }

    for (std::size_t p = 0; p + 2 < m; ++p) {
        if (!isName(tok(p)) || !isSym(p + 1, '.') || fromListTokens.count(p)) {
            continue;
        }
        // In main.fstudent.x the middle name already has a qualifier, and an alias could not
        // follow a schema.
        if (p > 0 && isSym(p - 1, '.')) {
            continue;
        }
        const std::string name = nameOf(tok(p));
        // An alias wins over a table of the same name: in "from fStudent stu, stu s", stu.x means
        // fStudent and must not become s.x.
        if (aliases.count(name)) {
            continue;
        }
        const auto found = aliasesOf.find(name);
        // The map is keyed by folded alias, so the same alias in both halves of a UNION counts
        // once. For "from fStudent stu" the entry for fstudent is just stu, and
        // fstudent.sturollstatus becomes stu.sturollstatus.
        if (found == aliasesOf.end() || found->second.size() != 1 ||
            found->second.begin()->first == name) {
            continue;
        }
        // A bare alias written right after a word or number would run into it.
        std::string alias = found->second.begin()->second;
        const std::size_t at = idx[p];
        // In select"fStudent".x the quote alone separates the words; without the space the result
        // would read selectstu.x. An alias that is itself quoted needs none.
        if (at > 0 && isWordChar(static_cast<unsigned char>(alias.front())) &&
            (all[at - 1].kind == SqlTokenKind::Word || all[at - 1].kind == SqlTokenKind::Number)) {
            alias.insert(alias.begin(), ' ');
        }
        all[at].text = alias;
    }

    std::string out;
    out.reserve(sql.size());
    // Spaces and comments are still in the full list, so whatever was not replaced comes back
    // exactly as it was.
    for (const SqlToken& t : all) {
        out += t.text;
    }
    return out;
}

}  // namespace tellavo::sample
