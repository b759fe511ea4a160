/*
 * Turns one statement into an SqlStatement by recursive descent. The lexer cuts the text into
 * tokens on demand, and the parser holds one token of look-ahead, deciding from it alone what
 * comes next. Each accepted piece advances to the next token, and the first mismatch throws with
 * the position of the token it met, so no partial statement is returned.
 */
#include "jet/sql.h"

#include "jet/jet_types.h"

namespace tellavo::jet {

namespace {

struct Token {
    enum Kind { End, Ident, String, Number, Star, Comma, Equals, Other } kind = End;
    QString text;
    int pos = 0;  // 1-based
};

// Keeps a reference to the text, which must outlive it. Once the text is used up, each further
// call gives End again, placed one past the last character.
class Lexer {
  public:
    explicit Lexer(const QString& s) : s_(s) {}

    Token next() {
        while (i_ < s_.size() && (s_[i_].isSpace()))
            ++i_;
        Token t;
        // Taken after the blanks are skipped, so errors point at the token itself.
        t.pos = int(i_) + 1;
        if (i_ >= s_.size())
            return t;
        const QChar c = s_[i_];
        if (c.isLetter() || c == u'_') {
            qsizetype j = i_;
            while (j < s_.size() && (s_[j].isLetterOrNumber() || s_[j] == u'_'))
                ++j;
            t.kind = Token::Ident;
            t.text = s_.mid(i_, j - i_);
            i_ = j;
            return t;
        }
        // Two quotes in a row stand for one, so 'it''s' gives it's. A single quote followed by
        // anything else, or by the end of the text, closes the literal, so '' alone gives empty
        // text.
        if (c == u'\'') {
            QString v;
            qsizetype j = i_ + 1;
            for (;;) {
                if (j >= s_.size())
                    throw JetError(
                        QStringLiteral("syntax error at position %1: the quoted text is not closed")
                            .arg(t.pos));
                if (s_[j] == u'\'') {
                    if (j + 1 < s_.size() && s_[j + 1] == u'\'') {
                        v.append(u'\'');
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                v.append(s_[j++]);
            }
            t.kind = Token::String;
            t.text = v;
            i_ = j;
            return t;
        }
        // Takes a minus sign and whole digits, nothing more: 1.5 becomes three tokens, and a lone
        // "-" is a Number too. The parser sorts out which numbers it accepts.
        if (c == u'-' || c.isDigit()) {
            qsizetype j = i_ + (c == u'-' ? 1 : 0);
            while (j < s_.size() && s_[j].isDigit())
                ++j;
            t.kind = Token::Number;
            t.text = s_.mid(i_, j - i_);
            i_ = j;
            return t;
        }
        // Characters without a meaning here become Other, which no rule accepts. The parser then
        // reports them with their position, a closing semicolon included.
        t.text = QString(c);
        ++i_;
        t.kind = c == u'*'   ? Token::Star
                 : c == u',' ? Token::Comma
                 : c == u'=' ? Token::Equals
                             : Token::Other;
        return t;
    }

  private:
    const QString& s_;
    qsizetype i_ = 0;
};

class Parser {
  public:
    // Reads the first token at once, so an unclosed quote there already throws from the
    // constructor. `lex_` is declared before `tok_` and must be set up first.
    explicit Parser(const QString& s) : lex_(s) { tok_ = lex_.next(); }

    SqlStatement statement() {
        SqlStatement st;
        if (isKeyword("select")) {
            advance();
            expect(Token::Star, QStringLiteral("*"));
            expectKeyword("from");
            st.kind = SqlStatement::Select;
            st.table = identifier(QStringLiteral("a table name"));
        } else if (isKeyword("update")) {
            advance();
            st.kind = SqlStatement::Update;
            st.table = identifier(QStringLiteral("a table name"));
            expectKeyword("set");
            // At least one assignment is needed. After a comma another must follow: in "set A = 0,
            // where" the reserved word is refused as a column name.
            for (;;) {
                QString col = identifier(QStringLiteral("a column name"));
                expect(Token::Equals, QStringLiteral("="));
                st.assignments.emplace_back(col, literal());
                if (tok_.kind != Token::Comma)
                    break;
                advance();
            }
            // An update must have its one condition; it cannot be left out to change every row. A
            // select takes none, so "where" after its table name fails the end test below.
            expectKeyword("where");
            st.whereColumn = identifier(QStringLiteral("a column name"));
            expect(Token::Equals, QStringLiteral("="));
            st.whereValue = literal();
        } else {
            fail(QStringLiteral("select or update"));
        }
        if (tok_.kind != Token::End)
            fail(QStringLiteral("the end of the statement"));
        return st;
    }

  private:
    // Words that cannot name a table or column, in any case. This lets a missing name be reported
    // where it is missing, instead of the next keyword being taken for it.
    static bool isReserved(const QString& w) {
        static const char* const words[] = {"select", "from", "update", "set",  "where",
                                            "yes",    "no",   "true",   "false"};
        for (const char* k : words)
            if (w.compare(QLatin1String(k), Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }
    bool isKeyword(const char* k) const {
        return tok_.kind == Token::Ident &&
               tok_.text.compare(QLatin1String(k), Qt::CaseInsensitive) == 0;
    }
    void advance() { tok_ = lex_.next(); }
    // Never returns, which lets callers go on as if the token had matched. It describes the
    // current token, so it must be called before advancing.
    [[noreturn]] void fail(const QString& expected) const {
        const QString found = tok_.kind == Token::End ? QStringLiteral("the end of the statement")
                              : tok_.kind == Token::String
                                  ? QStringLiteral("'%1'").arg(tok_.text)
                                  : QStringLiteral("\"%1\"").arg(tok_.text);
        throw JetError(QStringLiteral("syntax error at position %1: expected %2, found %3")
                           .arg(tok_.pos)
                           .arg(expected, found));
    }
    void expect(Token::Kind k, const QString& what) {
        if (tok_.kind != k)
            fail(what);
        advance();
    }
    void expectKeyword(const char* k) {
        if (!isKeyword(k))
            fail(QString::fromLatin1(k));
        advance();
    }
    // Returns the name in the case it was written.
    QString identifier(const QString& what) {
        if (tok_.kind != Token::Ident || isReserved(tok_.text))
            fail(what);
        QString s = tok_.text;
        advance();
        return s;
    }
    SqlLiteral literal() {
        SqlLiteral l;
        // Saved before advancing, so "Yes" or "-1" stays as typed while `flag` holds its meaning.
        l.spelling = tok_.text;
        if (tok_.kind == Token::String) {
            l.kind = SqlLiteral::Text;
            l.text = tok_.text;
            // The token's text has lost its quotes, so they are put back around it.
            l.spelling = QStringLiteral("'%1'").arg(tok_.text);
        } else if (tok_.kind == Token::Number &&
                   (tok_.text == QLatin1String("-1") || tok_.text == QLatin1String("0"))) {
            l.kind = SqlLiteral::Flag;
            l.flag = tok_.text == QLatin1String("-1");
        } else if (isKeyword("yes") || isKeyword("true")) {
            l.kind = SqlLiteral::Flag;
            l.flag = true;
        } else if (isKeyword("no") || isKeyword("false")) {
            l.kind = SqlLiteral::Flag;
            l.flag = false;
        } else {
            fail(QStringLiteral("a value (quoted text, -1, 0, yes, no, true or false)"));
        }
        advance();
        return l;
    }

    Lexer lex_;
    Token tok_;
};

}  // namespace

SqlStatement parseSql(const QString& sql) {
    // The temporary Parser lives until the end of this expression, so its reference to `sql` stays
    // good throughout.
    return Parser(sql).statement();
}

}  // namespace tellavo::jet
