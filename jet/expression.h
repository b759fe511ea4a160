// The small part of Access's expression language that column and table
// properties use: default values and validation rules. Internal to the
// engine.
//
// Forms: numbers, quoted text ("..." or '...', the quote doubled inside),
// #dates# (yyyy-mm-dd or m/d/yyyy, an optional time), True/False/Yes/No/
// On/Off, Null; column names, bare or in [brackets]; + - * / & and unary
// minus; = <> < <= > >=; Is [Not] Null; [Not] Like (* ? # [set] [!set]);
// [Not] In (list); [Not] Between x And y; And, Or, Not; Len(), Date(),
// Now(), Time(). Anything else is refused when parsed, with the reason.
//
// A column's rule may leave out the left side of a comparison (">0", "Like
// 'A*'", "Between 1 And 9"), which is then the column's value, and a bare
// constant among its And/Or/Not operands means equality ("0 Or >100").
//
// Values are QVariants as the engine's rows hold them: NULL is invalid.
// Comparisons and arithmetic with NULL give NULL; text compares without
// regard to case; Yes/No is -1 or 0 where a number is wanted.
#pragma once

#include "jet/jet_types.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace tellavo::jet {

struct ExpressionNode;

class Expression {
  public:
    struct Options {
        bool columnRule = false;  // see above
        // A column name to its index in the row given to evaluate; -1 when
        // the table has no such column.
        std::function<int(const QString&)> resolve;
    };

    // JetError whose text is the reason (with the character position) when
    // `text` is not in a form above. A leading "=" is allowed.
    static Expression parse(const QString& text, const Options& options);

    // The value for `row` (by resolved index) and `self` (the column's value
    // in a column rule). JetError whose text is the reason when values do not
    // fit their operators (text where a number is wanted, ...).
    QVariant evaluate(const std::vector<QVariant>& row, const QVariant& self = {}) const;

    // Whether it is a constant or one of Date(), Now(), Time(): what a
    // default value may be.
    bool isConstantOrClock() const;

    // A rule holds when its value is True or NULL; false when False. JetError
    // when the value is not a truth value.
    static bool holds(const QVariant& value);

  private:
    std::shared_ptr<const ExpressionNode> root_;
};

}  // namespace tellavo::jet
