/*
 * Turns the text of an expression into a tree and computes the tree's value for a row. Parser
 * reads one token ahead and descends from Or through And, Not, comparisons and arithmetic to
 * single values, so what binds tighter lies deeper in the tree. Expression::parse then adapts the
 * tree if it belongs to a column rule, and evaluate walks it with the row's values and the ruled
 * column's own value. NULL is an invalid QVariant throughout, and truth has three values. Text
 * that cannot be read and values that do not fit an operator end in JetError.
 */
#include "jet/expression.h"

#include "jet/row_codec.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace tellavo::jet {

// What a node computes. Self stands for the value of the column whose rule is being tested, while
// Column is looked up in the row by index. Unary plus, Is Not Null and Not Like have no entry of
// their own: plus leaves no node, the others are a Not over the plain test.
enum class Op {
    Literal,
    Column,
    Self,
    Negate,
    Add,
    Subtract,
    Multiply,
    Divide,
    Concat,
    Equal,
    NotEqual,
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
    IsNull,
    Like,
    In,
    Between,
    And,
    Or,
    Not,
    Len,
    Date,
    Now,
    Time,
};

// One part of the tree. The meaning of kids goes by position, which the parser and eval must agree
// on: In holds the tested value first and the list after it, Between holds value, low, high.
struct ExpressionNode {
    Op op = Op::Literal;
    QVariant value;  // Literal
    int column = -1;
    std::vector<std::shared_ptr<ExpressionNode>> kids;
};

namespace {

using NodePtr = std::shared_ptr<ExpressionNode>;

// Bounds the parser's own recursion, through brackets, calls, Not and signs.
constexpr int kMaxNesting = 64;
// Bounds the tree itself. A long chain such as 1+1+1+... is read in a loop, so the nesting limit
// does not see it, yet each step puts the tree so far under a new node, and eval recurses once per
// level.
constexpr int kMaxNodes = 1000;
// Expression::parse sets this to zero before each parse, so a count left behind by a parse that
// threw does no harm. Being per thread, it lets parses on several threads count apart.
thread_local int nodesMade = 0;  // by the parse under way

// Every node is made here or through literal(), including those implicitEquality adds after the
// parse, so the limit covers the finished tree. Part 1000 is still accepted and part 1001 throws.
NodePtr node(Op op, std::vector<NodePtr> kids = {}) {
    if (++nodesMade > kMaxNodes)
        throw JetError(
            QStringLiteral("an expression of more than %1 parts, which the engine does not read")
                .arg(kMaxNodes));
    auto n = std::make_shared<ExpressionNode>();
    n->op = op;
    n->kids = std::move(kids);
    return n;
}

NodePtr literal(const QVariant& v) {
    auto n = node(Op::Literal);
    n->value = v;
    return n;
}

// For numbers, quoted text and dates, text keeps the source spelling for messages and value holds
// what was read. The position counts from 0; messages add 1.
struct Token {
    enum Kind { End, Number, Text, Date, Name, Word, Symbol } kind = End;
    QString text;  // Name: without brackets; Word: upper case; Symbol: the symbol
    QVariant value;
    int at = 0;
};

// The wall-clock moment as the engine's dates hold it (see jet_types.h).
QDateTime wallClock(const QDate& d, const QTime& t) {
    // Labelling the local clock reading as UTC keeps Qt from applying any zone or daylight-saving
    // shift, so hours and day differences stay as written.
    return QDateTime(d, t, Qt::UTC);
}

// Reads a date, a time, or a date followed by a time; nothing is returned when the text is none of
// these. A time alone lands on 1899-12-30, the day Jet counts as zero, so its day number is just
// the fraction of the day.
std::optional<QDateTime> parseDate(const QString& s) {
    static const QRegularExpression re(
        QStringLiteral(R"(^\s*(?:(\d{4})-(\d{1,2})-(\d{1,2})|(\d{1,2})/(\d{1,2})/(\d{2,4}))?\s*)"
                       R"((?:(\d{1,2}):(\d{2})(?::(\d{2}))?\s*(AM|PM)?)?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(s);
    // Both halves of the pattern are optional, so blank text would match it too; the second test
    // refuses that.
    if (!m.hasMatch() || s.trimmed().isEmpty())
        return std::nullopt;
    QDate d(1899, 12, 30);
    if (m.capturedLength(1) > 0) {
        d = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    } else if (m.capturedLength(4) > 0) {
        int y = m.captured(6).toInt();
        // Two-digit years split at 30: 29 becomes 2029 and 30 becomes 1930.
        if (m.capturedLength(6) == 2)
            y += y < 30 ? 2000 : 1900;
        d = QDate(y, m.captured(4).toInt(), m.captured(5).toInt());
    }
    QTime t(0, 0);
    if (m.capturedLength(7) > 0) {
        int h = m.captured(7).toInt();
        const QString ampm = m.captured(10).toUpper();
        if (!ampm.isEmpty()) {
            if (h < 1 || h > 12)
                return std::nullopt;
            // The remainder turns 12 into 0 before the afternoon is added: 12 AM gives 0, 12 PM
            // gives 12, 3 PM gives 15.
            h = (h % 12) + (ampm == u"PM" ? 12 : 0);
        }
        // Seconds that were left out are an empty capture, which converts to 0.
        t = QTime(h, m.captured(8).toInt(), m.captured(9).toInt());
    }
    // The pattern checks only the shape. 2/30/2024 or 25:00 gets this far and is refused here.
    if (!d.isValid() || !t.isValid())
        return std::nullopt;
    return wallClock(d, t);
}

// A recursive descent parser with one method per level of precedence. Each method starts with tok_
// on its first token and leaves tok_ on the first token it did not use; a method added here must
// keep to that. The constructor reads the first token, so parseAll can look at it straight away.
class Parser {
  public:
    Parser(const QString& text, const Expression::Options& o) : s_(text), o_(o) { next(); }

    NodePtr parseAll() {
        // A leading = is dropped, as in =Date(). In a column rule nothing is lost by it: =5 leaves
        // the bare 5, which implicitEquality turns back into a comparison with the column.
        if (tok_.kind == Token::Symbol && tok_.text == u"=")
            next();
        NodePtr n = orExpr();
        // The levels below stop at the first token they cannot use, so leftovers show up here.
        // Comparisons do not chain, for instance: in 1 < 2 < 3 the second < is reported as
        // unexpected.
        if (tok_.kind != Token::End)
            fail(QStringLiteral("unexpected %1").arg(describe(tok_)));
        return n;
    }

  private:
    // Reports the position of the current token. Code that has already moved past the token at
    // fault throws its own JetError with the saved position instead.
    [[noreturn]] void fail(const QString& why) const {
        throw JetError(QStringLiteral("%1 at character %2").arg(why, QString::number(tok_.at + 1)));
    }

    static QString describe(const Token& t) {
        switch (t.kind) {
            case Token::End:
                return QStringLiteral("end of the expression");
            case Token::Name:
                return QStringLiteral("name %1").arg(t.text);
            default:
                return QStringLiteral("'%1'").arg(t.text);
        }
    }

    // Reads the token at pos_ into tok_ and moves pos_ just past it. The start position is stored
    // before anything can fail, so errors raised in here point at the token being read. At the end
    // of the text it yields End, however often it is called.
    void next() {
        int i = pos_;
        while (i < s_.size() && s_[i].isSpace())
            ++i;
        tok_ = Token();
        tok_.at = i;
        if (i >= s_.size()) {
            pos_ = i;
            return;
        }
        const QChar c = s_[i];
        // A point starts a number only when a digit follows, as in .5. A minus sign is not part of
        // the number; unary() deals with it.
        if (c.isDigit() || (c == u'.' && i + 1 < s_.size() && s_[i + 1].isDigit())) {
            int j = i;
            while (j < s_.size() && s_[j].isDigit())
                ++j;
            if (j < s_.size() && s_[j] == u'.')
                for (++j; j < s_.size() && s_[j].isDigit();)
                    ++j;
            if (j < s_.size() && (s_[j] == u'e' || s_[j] == u'E')) {
                int k = j + 1;
                if (k < s_.size() && (s_[k] == u'+' || s_[k] == u'-'))
                    ++k;
                // The exponent is taken only if it has a digit. 1.5E-3 is one token, but 2e is the
                // number 2 followed by the name e, which the parser then rejects.
                if (k < s_.size() && s_[k].isDigit()) {
                    while (k < s_.size() && s_[k].isDigit())
                        ++k;
                    j = k;
                }
            }
            tok_.kind = Token::Number;
            tok_.text = s_.mid(i, j - i);
            tok_.value = tok_.text.toDouble();
            pos_ = j;
            return;
        }
        if (c == u'"' || c == u'\'') {
            QString out;
            int j = i + 1;
            for (;;) {
                if (j >= s_.size()) {
                    pos_ = j;
                    fail(QStringLiteral("quoted text without its closing quote"));
                }
                if (s_[j] == c) {
                    // A doubled quote stands for one quote character: "a""b" has the value a"b.
                    // The other kind of quote needs no doubling.
                    if (j + 1 < s_.size() && s_[j + 1] == c) {
                        out += c;
                        j += 2;
                        continue;
                    }
                    break;
                }
                out += s_[j++];
            }
            tok_.kind = Token::Text;
            tok_.text = s_.mid(i, j + 1 - i);
            tok_.value = out;
            pos_ = j + 1;
            return;
        }
        if (c == u'#') {
            const int j = s_.indexOf(u'#', i + 1);
            if (j < 0)
                fail(QStringLiteral("a date without its closing #"));
            const auto d = parseDate(s_.mid(i + 1, j - i - 1));
            if (!d)
                fail(QStringLiteral("date %1 is not one the engine reads (yyyy-mm-dd or "
                                    "m/d/yyyy, then an optional time)")
                         .arg(s_.mid(i, j + 1 - i)));
            tok_.kind = Token::Date;
            tok_.text = s_.mid(i, j + 1 - i);
            tok_.value = *d;
            pos_ = j + 1;
            return;
        }
        // Bracketed names skip the reserved word list below, so [And] or [Date of birth] can name
        // a column.
        if (c == u'[') {
            const int j = s_.indexOf(u']', i + 1);
            if (j < 0)
                fail(QStringLiteral("a name without its closing ]"));
            tok_.kind = Token::Name;
            tok_.text = s_.mid(i + 1, j - i - 1);
            pos_ = j + 1;
            return;
        }
        if (c.isLetter() || c == u'_') {
            int j = i;
            while (j < s_.size() && (s_[j].isLetterOrNumber() || s_[j] == u'_'))
                ++j;
            tok_.text = s_.mid(i, j - i);
            // Words that may not serve as bare names. XOR, EQV, IMP and MOD are listed although
            // nothing evaluates them, so that they are refused as operators and not reported as
            // stray names.
            static const QStringList words = {
                QStringLiteral("AND"),   QStringLiteral("OR"),      QStringLiteral("NOT"),
                QStringLiteral("IS"),    QStringLiteral("NULL"),    QStringLiteral("LIKE"),
                QStringLiteral("IN"),    QStringLiteral("BETWEEN"), QStringLiteral("TRUE"),
                QStringLiteral("FALSE"), QStringLiteral("YES"),     QStringLiteral("NO"),
                QStringLiteral("ON"),    QStringLiteral("OFF"),     QStringLiteral("XOR"),
                QStringLiteral("EQV"),   QStringLiteral("IMP"),     QStringLiteral("MOD")};
            const QString up = tok_.text.toUpper();
            if (words.contains(up)) {
                tok_.kind = Token::Word;
                tok_.text = up;
            } else {
                tok_.kind = Token::Name;
            }
            pos_ = j;
            return;
        }
        // Two-character symbols are tried first; otherwise <= would be read as < followed by =.
        static const QStringList two = {QStringLiteral("<>"), QStringLiteral("<="),
                                        QStringLiteral(">=")};
        const QString pair = s_.mid(i, 2);
        tok_.kind = Token::Symbol;
        if (two.contains(pair)) {
            tok_.text = pair;
            pos_ = i + 2;
            return;
        }
        if (QStringLiteral("=<>()+-*/&,").contains(c)) {
            tok_.text = c;
            pos_ = i + 1;
            return;
        }
        tok_.text = c;
        fail(QStringLiteral("character '%1' is not part of an expression the engine reads").arg(c));
    }

    bool word(const char* w) const {
        return tok_.kind == Token::Word && tok_.text == QLatin1String(w);
    }
    bool symbol(const char* sy) const {
        return tok_.kind == Token::Symbol && tok_.text == QLatin1String(sy);
    }
    void expectSymbol(const char* sy) {
        if (!symbol(sy))
            fail(QStringLiteral("'%1' expected, not %2").arg(QLatin1String(sy), describe(tok_)));
        next();
    }

    NodePtr orExpr() {
        NodePtr n = andExpr();
        while (word("OR")) {
            next();
            // The tree so far becomes the left operand, so chains group from the left. The other
            // binary levels do the same: 10 - 4 - 3 is (10 - 4) - 3, which is 3.
            n = node(Op::Or, {n, andExpr()});
        }
        if (word("XOR") || word("EQV") || word("IMP"))
            fail(QStringLiteral("operator %1 is not one the engine evaluates").arg(tok_.text));
        return n;
    }

    NodePtr andExpr() {
        NodePtr n = notExpr();
        while (word("AND")) {
            next();
            n = node(Op::And, {n, notExpr()});
        }
        return n;
    }

    // Guards the recursion of nested parts.
    struct Nesting {
        // Made after the opening token is consumed and held while the nested part is parsed;
        // leaving the scope takes the level off again. If the limit throws, the destructor does
        // not run, but the parser is given up by then anyway.
        explicit Nesting(Parser& p) : p_(p) {
            if (++p_.depth_ > kMaxNesting)
                p_.fail(QStringLiteral("more than %1 levels of nesting").arg(kMaxNesting));
        }
        ~Nesting() { --p_.depth_; }
        Parser& p_;
    };

    NodePtr notExpr() {
        if (word("NOT")) {
            next();
            Nesting guard(*this);
            // The operand is read by notExpr and not by orExpr, so Not binds tighter than And: Not
            // a And b is (Not a) And b.
            return node(Op::Not, {notExpr()});
        }
        return comparison();
    }

    bool startsComparison() const {
        return symbol("=") || symbol("<>") || symbol("<") || symbol("<=") || symbol(">") ||
               symbol(">=") || word("IS") || word("LIKE") || word("IN") || word("BETWEEN");
    }

    NodePtr comparison() {
        NodePtr left;
        // A column rule may begin with its operator, as in >0 or Is Not Null, and the column's
        // value then becomes the left side. This also serves after And, Or and Not: >0 And <10
        // tests the column twice.
        if (startsComparison()) {
            if (!o_.columnRule)
                fail(QStringLiteral("%1 lacks its left side").arg(describe(tok_)));
            left = node(Op::Self);
        } else {
            left = additive();
        }
        bool negate = false;
        // This Not follows a left side, as in x Not Like "a*". One that stands first was already
        // taken by notExpr.
        if (word("NOT")) {
            next();
            negate = true;
            if (!word("LIKE") && !word("IN") && !word("BETWEEN"))
                fail(QStringLiteral("Like, In or Between expected after Not, not %1")
                         .arg(describe(tok_)));
        }
        NodePtr n;
        static const std::pair<const char*, Op> ops[] = {
            {"=", Op::Equal},      {"<>", Op::NotEqual}, {"<", Op::Less},
            {"<=", Op::LessEqual}, {">", Op::Greater},   {">=", Op::GreaterEqual}};
        for (const auto& [sy, op] : ops)
            if (!n && !negate && symbol(sy)) {
                next();
                n = node(op, {left, additive()});
            }
        if (n) {
        } else if (word("IS") && !negate) {
            next();
            bool isNot = false;
            if (word("NOT")) {
                next();
                isNot = true;
            }
            if (!word("NULL"))
                fail(QStringLiteral("Null expected after Is, not %1").arg(describe(tok_)));
            next();
            n = node(Op::IsNull, {left});
            // IsNull yields true or false and not NULL, so the Not above it is definite too.
            if (isNot)
                n = node(Op::Not, {n});
        } else if (word("LIKE")) {
            next();
            n = node(Op::Like, {left, additive()});
        } else if (word("IN")) {
            next();
            expectSymbol("(");
            // The tested value goes first; eval starts its search of the list at index 1. At least
            // one list value is required, so In () is refused.
            std::vector<NodePtr> kids{left};
            kids.push_back(additive());
            while (symbol(",")) {
                next();
                kids.push_back(additive());
            }
            expectSymbol(")");
            n = node(Op::In, std::move(kids));
        } else if (word("BETWEEN")) {
            next();
            // Bounds are read by additive(), which stops at And, so that And is left for Between.
            // In x Between 1 And 5 And y > 2, the second And goes back to andExpr.
            NodePtr low = additive();
            if (!word("AND"))
                fail(QStringLiteral("And expected in Between, not %1").arg(describe(tok_)));
            next();
            n = node(Op::Between, {left, low, additive()});
        } else {
            return left;
        }
        return negate ? node(Op::Not, {n}) : n;
    }

    NodePtr additive() {
        NodePtr n = multiplicative();
        for (;;) {
            Op op;
            if (symbol("+"))
                op = Op::Add;
            else if (symbol("-"))
                op = Op::Subtract;
            else if (symbol("&"))
                op = Op::Concat;
            else
                return n;
            next();
            n = node(op, {n, multiplicative()});
        }
    }

    NodePtr multiplicative() {
        NodePtr n = unary();
        for (;;) {
            Op op;
            if (symbol("*"))
                op = Op::Multiply;
            else if (symbol("/"))
                op = Op::Divide;
            else if (word("MOD"))
                fail(QStringLiteral("operator Mod is not one the engine evaluates"));
            else
                return n;
            next();
            n = node(op, {n, unary()});
        }
    }

    // A sign binds tighter than * and /, and signs may be repeated. Each one takes a nesting
    // level, since unary() calls itself.
    NodePtr unary() {
        if (symbol("-")) {
            next();
            Nesting guard(*this);
            return node(Op::Negate, {unary()});
        }
        if (symbol("+")) {
            next();
            Nesting guard(*this);
            return unary();
        }
        return primary();
    }

    NodePtr primary() {
        // A copy is needed because next() overwrites tok_, while the value, the name and its
        // position are used afterwards.
        const Token t = tok_;
        switch (t.kind) {
            case Token::Number:
            case Token::Text:
            case Token::Date:
                next();
                return literal(t.value);
            case Token::Word:
                if (word("TRUE") || word("YES") || word("ON") || word("FALSE") || word("NO") ||
                    word("OFF")) {
                    next();
                    return literal(
                        QVariant(t.text == u"TRUE" || t.text == u"YES" || t.text == u"ON"));
                }
                if (word("NULL")) {
                    next();
                    // The invalid QVariant is the evaluator's NULL.
                    return literal(QVariant());
                }
                fail(QStringLiteral("%1 where a value belongs").arg(describe(t)));
            case Token::Name:
                next();
                // Only the bracket makes a name a function: Now() reads the clock, while Now alone
                // is looked up as a column.
                if (symbol("("))
                    return call(t);
                return columnRef(t);
            case Token::Symbol:
                if (symbol("(")) {
                    next();
                    Nesting guard(*this);
                    NodePtr n = orExpr();
                    expectSymbol(")");
                    return n;
                }
                break;
            case Token::End:
                break;
        }
        fail(QStringLiteral("%1 where a value belongs").arg(describe(t)));
    }

    NodePtr columnRef(const Token& t) {
        // Names are bound to column indexes during the parse. Rows given to evaluate must
        // therefore have their values in the order the resolver used. Without a resolver every
        // column name is refused.
        const int i = o_.resolve ? o_.resolve(t.text) : -1;
        if (i < 0)
            throw JetError(QStringLiteral("name %1 is not a column of the table (character %2)")
                               .arg(t.text, QString::number(t.at + 1)));
        auto n = node(Op::Column);
        n->column = i;
        return n;
    }

    NodePtr call(const Token& t) {
        next();  // "("
        // Holds one nesting level for the whole argument list. Arguments are full expressions,
        // read before the function's name is checked, so an error inside them is reported first.
        Nesting guard(*this);
        std::vector<NodePtr> args;
        if (!symbol(")")) {
            args.push_back(orExpr());
            while (symbol(",")) {
                next();
                args.push_back(orExpr());
            }
        }
        expectSymbol(")");
        const QString f = t.text.toUpper();
        Op op;
        // Stays 0 for Date, Now and Time, which accept only empty brackets.
        size_t want = 0;
        if (f == u"LEN") {
            op = Op::Len;
            want = 1;
        } else if (f == u"DATE") {
            op = Op::Date;
        } else if (f == u"NOW") {
            op = Op::Now;
        } else if (f == u"TIME") {
            op = Op::Time;
        } else {
            throw JetError(QStringLiteral("function %1() is not one the engine evaluates "
                                          "(character %2)")
                               .arg(t.text, QString::number(t.at + 1)));
        }
        if (args.size() != want)
            throw JetError(QStringLiteral("function %1() takes %2 argument(s), not %3")
                               .arg(t.text, QString::number(want), QString::number(args.size())));
        return node(op, std::move(args));
    }

    QString s_;
    Expression::Options o_;
    Token tok_;
    // Index of the first character after tok_.
    int pos_ = 0;
    int depth_ = 0;
};

// In a column rule, a bare constant among the And/Or/Not operands is an
// equality with the column's value.
NodePtr implicitEquality(const NodePtr& n) {
    // Goes down only through And, Or and Not, so the operands of comparisons and the arguments of
    // functions are left alone. The rule 1 Or 2 becomes Self = 1 Or Self = 2; left as it was, the
    // 1 alone would count as true and the rule would accept any value.
    if (n->op == Op::And || n->op == Op::Or || n->op == Op::Not) {
        for (auto& k : n->kids)
            k = implicitEquality(k);
        return n;
    }
    // NULL and True/False stay as they are and act as truth values themselves.
    if (n->op == Op::Literal && n->value.isValid() && n->value.typeId() != QMetaType::Bool)
        return node(Op::Equal, {node(Op::Self), n});
    // -5 is parsed as Negate over the literal 5, so a negative constant needs its own case.
    if (n->op == Op::Negate && n->kids[0]->op == Op::Literal)
        return node(Op::Equal, {node(Op::Self), n});
    return n;
}

// Values inside the evaluator: NULL, double, QString, QDateTime, bool.
QVariant normalise(const QVariant& v) {
    // A null variant that still carries a type becomes the invalid one, since the evaluator tests
    // only isValid().
    if (!v.isValid() || v.isNull())
        return {};
    switch (v.typeId()) {
        case QMetaType::Bool:
        case QMetaType::QString:
        case QMetaType::QDateTime:
        case QMetaType::Double:
            return v;
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::Float:
            // With every number a double, the type switches below need a single numeric case.
            return QVariant(v.toDouble());
        default:
            throw JetError(QStringLiteral("a value of kind %1 is not one expressions take")
                               .arg(QString::fromLatin1(v.typeName())));
    }
}

// Callers sort out NULL first; one that reached this point would throw. Text counts only if the
// whole of it, apart from surrounding blanks, is a number: " 12 " gives 12 and "12a" throws.
double toNumber(const QVariant& v, const char* where) {
    switch (v.typeId()) {
        case QMetaType::Double:
            return v.toDouble();
        case QMetaType::Bool:
            // True is -1, as in Access, so a Yes/No value compared with -1 is equal and one
            // compared with 1 is not.
            return v.toBool() ? -1.0 : 0.0;
        case QMetaType::QDateTime:
            return dateToJet(v.toDateTime());
        case QMetaType::QString: {
            bool ok = false;
            const double d = v.toString().trimmed().toDouble(&ok);
            if (ok)
                return d;
            throw JetError(QStringLiteral("text \"%1\" where %2 wants a number")
                               .arg(v.toString(), QLatin1String(where)));
        }
        default:
            throw JetError(QStringLiteral("a value %1 cannot use").arg(QLatin1String(where)));
    }
}

QString toText(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Double:
            // Fifteen significant digits hide the rounding noise of doubles: 0.1 + 0.2 gives 0.3.
            return QString::number(v.toDouble(), 'g', 15);
        case QMetaType::Bool:
            return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        case QMetaType::QDateTime: {
            const QDateTime d = v.toDateTime();
            // A time of midnight is left out: 3/1/2024, but 3/1/2024 2:05:00 PM.
            return d.time() == QTime(0, 0) ? d.date().toString(QStringLiteral("M/d/yyyy"))
                                           : d.toString(QStringLiteral("M/d/yyyy h:mm:ss AP"));
        }
        default:
            return v.toString();
    }
}

// Gives -1, 0 or 1. Only two texts compare as text, without regard to case; any other pair
// compares as numbers, so the text "10" is greater than 9, and "abc" against 5 throws.
int compare(const QVariant& a, const QVariant& b) {
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString) {
        const int c = a.toString().compare(b.toString(), Qt::CaseInsensitive);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    const double x = toNumber(a, "a comparison"), y = toNumber(b, "a comparison");
    return x < y ? -1 : x > y ? 1 : 0;
}

// Access's Like: * any run, ? one character, # one digit, [set], [!set],
// ranges inside sets; no regard to case.
bool like(const QString& text, const QString& pattern) {
    // The pattern is translated to a regular expression anchored at both ends, so it has to cover
    // the whole text. A[!0-9]* becomes ^A[^0-9].*$, which accepts AB1 and refuses A1.
    QString re = QStringLiteral("^");
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'*') {
            re += QStringLiteral(".*");
        } else if (c == u'?') {
            re += u'.';
        } else if (c == u'#') {
            re += QStringLiteral("[0-9]");
        } else if (c == u'[') {
            const int j = pattern.indexOf(u']', i + 1);
            if (j < 0)
                throw JetError(
                    QStringLiteral("Like pattern \"%1\" has a [ without its ]").arg(pattern));
            QString set = pattern.mid(i + 1, j - i - 1);
            bool negate = set.startsWith(u'!');
            if (negate)
                set.remove(0, 1);
            if (set.isEmpty() && !negate) {
                i = j;
                continue;  // "[]" matches nothing, the empty string
            }
            QString cls;
            for (int k = 0; k < set.size(); ++k) {
                // A hyphen between two characters stays a range. As the first or last of the set
                // it is escaped below and stands for itself. Wildcards are escaped there too, so
                // [*] matches a real asterisk.
                if (set[k] == u'-' && k > 0 && k + 1 < set.size()) {
                    cls += u'-';
                    continue;
                }
                cls += QRegularExpression::escape(QString(set[k]));
            }
            re += (negate ? QStringLiteral("[^") : QStringLiteral("[")) + cls + u']';
            i = j;
        } else {
            re += QRegularExpression::escape(QString(c));
        }
    }
    re += u'$';
    // The dot must match line breaks as well, or * would stop at the end of a line in multi-line
    // text.
    const QRegularExpression rx(re, QRegularExpression::CaseInsensitiveOption |
                                        QRegularExpression::DotMatchesEverythingOption);
    return rx.match(text).hasMatch();
}

// Three-valued truth: NULL is unknown.
std::optional<bool> truth(const QVariant& v) {
    if (!v.isValid())
        return std::nullopt;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // Any number other than 0 is true. Text is converted first, so text that is not a number
    // throws here.
    return toNumber(v, "a truth test") != 0.0;
}

QVariant fromTruth(std::optional<bool> t) {
    return t ? QVariant(*t) : QVariant();
}

// Computes a node from its kids, each evaluated only when asked for, which And, Or and In rely on
// to stop early. Column and Self values pass through normalise; literals already have one of the
// evaluator's kinds.
QVariant eval(const ExpressionNode& n, const std::vector<QVariant>& row, const QVariant& self) {
    auto kid = [&](size_t i) { return eval(*n.kids[i], row, self); };
    switch (n.op) {
        case Op::Literal:
            return n.value;
        case Op::Column:
            // Guards against a row shorter than the one the names were resolved for.
            if (n.column < 0 || size_t(n.column) >= row.size())
                throw JetError(QStringLiteral("a column outside the row"));
            return normalise(row[size_t(n.column)]);
        case Op::Self:
            return normalise(self);
        case Op::Negate: {
            const QVariant v = kid(0);
            return v.isValid() ? QVariant(-toNumber(v, "minus")) : QVariant();
        }
        case Op::Add:
        case Op::Subtract:
        case Op::Multiply:
        case Op::Divide: {
            const QVariant a = kid(0), b = kid(1);
            // NULL is settled before the operands are looked at, so Null / 0 is NULL and not a
            // division error.
            if (!a.isValid() || !b.isValid())
                return {};
            // Two texts are joined, but text and a number are added: "2" + "3" is "23", "2" + 3 is
            // 5.
            if (n.op == Op::Add && a.typeId() == QMetaType::QString &&
                b.typeId() == QMetaType::QString)
                return a.toString() + b.toString();
            const double x = toNumber(a, "arithmetic"), y = toNumber(b, "arithmetic");
            double r = 0;
            if (n.op == Op::Add)
                r = x + y;
            else if (n.op == Op::Subtract)
                r = x - y;
            else if (n.op == Op::Multiply)
                r = x * y;
            else if (y == 0.0)
                throw JetError(QStringLiteral("division by zero"));
            else
                r = x / y;
            // True when exactly one operand is a date. A date plus 1 is then the next day as a
            // date, while the difference of two dates stays a number: March 7 minus March 1 is 6.
            const bool dated =
                (a.typeId() == QMetaType::QDateTime) != (b.typeId() == QMetaType::QDateTime);
            if (dated && (n.op == Op::Add || n.op == Op::Subtract))
                return dateFromJet(r);
            return r;
        }
        case Op::Concat: {
            const QVariant a = kid(0), b = kid(1);
            // Unlike +, joining with & treats a single NULL as empty text: "a" & Null is "a". Only
            // two NULLs give NULL.
            if (!a.isValid() && !b.isValid())
                return {};
            return (a.isValid() ? toText(a) : QString()) + (b.isValid() ? toText(b) : QString());
        }
        case Op::Equal:
        case Op::NotEqual:
        case Op::Less:
        case Op::LessEqual:
        case Op::Greater:
        case Op::GreaterEqual: {
            const QVariant a = kid(0), b = kid(1);
            // A comparison with NULL is unknown, even Null = Null; Is Null is the test that gives
            // a definite answer.
            if (!a.isValid() || !b.isValid())
                return {};
            const int c = compare(a, b);
            switch (n.op) {
                case Op::Equal:
                    return c == 0;
                case Op::NotEqual:
                    return c != 0;
                case Op::Less:
                    return c < 0;
                case Op::LessEqual:
                    return c <= 0;
                case Op::Greater:
                    return c > 0;
                default:
                    return c >= 0;
            }
        }
        case Op::IsNull:
            return !kid(0).isValid();
        case Op::Like: {
            const QVariant a = kid(0), b = kid(1);
            if (!a.isValid() || !b.isValid())
                return {};
            return like(toText(a), toText(b));
        }
        case Op::In: {
            const QVariant a = kid(0);
            if (!a.isValid())
                return {};
            bool unknown = false;
            for (size_t i = 1; i < n.kids.size(); ++i) {
                const QVariant b = kid(i);
                if (!b.isValid())
                    unknown = true;
                else if (compare(a, b) == 0)
                    return true;
            }
            // A NULL in the list might have been the value sought, so a miss is then unknown: 3 In
            // (1, Null) is NULL, while 3 In (3, Null) is true.
            return unknown ? QVariant() : QVariant(false);
        }
        case Op::Between: {
            const QVariant a = kid(0), lo = kid(1), hi = kid(2);
            if (!a.isValid() || !lo.isValid() || !hi.isValid())
                return {};
            // Both bounds are included. They are not swapped when given in the wrong order: 5
            // Between 10 And 1 is false.
            return compare(a, lo) >= 0 && compare(a, hi) <= 0;
        }
        case Op::And: {
            const auto x = truth(kid(0));
            // An empty optional does not equal false, so an unknown left side goes on to the right
            // one. A false left side ends it, so with x = 0 the division in x <> 0 And 10 / x > 1
            // is not carried out.
            if (x == false)
                return false;
            const auto y = truth(kid(1));
            if (y == false)
                return false;
            // False on either side has returned by now: two known values are both true, and
            // anything else is unknown. True And Null is NULL, Null And False is false.
            return fromTruth(x && y ? std::optional<bool>(true) : std::nullopt);
        }
        case Op::Or: {
            const auto x = truth(kid(0));
            if (x == true)
                return true;
            const auto y = truth(kid(1));
            if (y == true)
                return true;
            // The mirror of And: here two known values must both be false. Null Or True is true,
            // Null Or False is NULL.
            return fromTruth(x && y ? std::optional<bool>(false) : std::nullopt);
        }
        case Op::Not: {
            const auto x = truth(kid(0));
            return x ? QVariant(!*x) : QVariant();
        }
        case Op::Len: {
            const QVariant a = kid(0);
            // Counts the characters of the value's text form, so Len(12.5) is 4. The result is a
            // double like the evaluator's other numbers.
            return a.isValid() ? QVariant(double(toText(a).size())) : QVariant();
        }
        case Op::Date:
        case Op::Now:
        case Op::Time: {
            const QDateTime now = QDateTime::currentDateTime();
            const QTime t = now.time();
            // Milliseconds are dropped, so the result holds whole seconds, like the dates
            // parseDate reads.
            const QTime whole(t.hour(), t.minute(), t.second());
            if (n.op == Op::Date)
                return wallClock(now.date(), QTime(0, 0));
            if (n.op == Op::Time)
                return wallClock(QDate(1899, 12, 30), whole);
            return wallClock(now.date(), whole);
        }
    }
    return {};
}

}  // namespace

Expression Expression::parse(const QString& text, const Options& options) {
    if (text.trimmed().isEmpty())
        throw JetError(QStringLiteral("an empty expression"));
    nodesMade = 0;
    Parser p(text, options);
    NodePtr root = p.parseAll();
    // Runs on the finished tree, because only then is it known which constants are operands of
    // And, Or and Not and which belong to a comparison or a call.
    if (options.columnRule)
        root = implicitEquality(root);
    Expression e;
    e.root_ = root;
    return e;
}

QVariant Expression::evaluate(const std::vector<QVariant>& row, const QVariant& self) const {
    return eval(*root_, row, self);
}

// Looks at the form of the tree without evaluating it. -5 and Now() qualify, but Date() + 1 does
// not, nor does a minus before quoted text. In a column rule a bare number has become an equality,
// so it gives false there.
bool Expression::isConstantOrClock() const {
    const ExpressionNode& n = *root_;
    switch (n.op) {
        case Op::Literal:
        case Op::Date:
        case Op::Now:
        case Op::Time:
            return true;
        case Op::Negate:
            return n.kids[0]->op == Op::Literal && n.kids[0]->value.typeId() == QMetaType::Double;
        default:
            return false;
    }
}

// A rule is broken only by a definite false. With a NULL price, [Price] > 0 is NULL and therefore
// holds; refusing NULL takes a rule that says Is Not Null.
bool Expression::holds(const QVariant& value) {
    const auto t = truth(normalise(value));
    return !t || *t;
}

}  // namespace tellavo::jet
