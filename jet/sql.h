// The small Jet SQL the program sends: `select * from T` and
// `update T set C = v, ... where C = v`. Keywords and identifiers in any
// case; literals: quoted text with doubled quotes, -1, 0, yes, no, true, false.
// Anything else is a syntax error naming its position (1-based character).
#pragma once

#include <QString>
#include <QVariant>

#include <utility>
#include <vector>

namespace tellavo::jet {

struct SqlLiteral {
    enum Kind { Text, Flag } kind = Text;
    QString text;       // Text
    bool flag = false;  // Flag: -1, yes, true give true; 0, no, false give false
    QString spelling;   // as written, for messages
};

struct SqlStatement {
    enum Kind { Select, Update } kind = Select;
    QString table;
    std::vector<std::pair<QString, SqlLiteral>> assignments;
    QString whereColumn;
    SqlLiteral whereValue;
};

// JetError "syntax error at position N: ..." on anything else.
SqlStatement parseSql(const QString& sql);

}  // namespace tellavo::jet
