/*
 * Applies the rules kept in a table's properties and indexes to rows about to be written.
 * TableRules::read turns the properties into one entry per column, at the same position as in
 * TableSchema::columns; applyDefaults fills the columns a row leaves out, require tests the
 * values, and requireIndexRules tests the index keys. Defaults must go in before require, or a
 * required column with a default would be refused. A validation rule that cannot be parsed is kept
 * as a fault on the whole table, while a bad default matters only to a row that needs it.
 */
#include "jet/table_rules.h"

#include "jet/index/index.h"
#include "jet/properties.h"
#include "jet/row_codec.h"

#include <QDateTime>

#include <cmath>

namespace tellavo::jet {

namespace {

// A missing or empty property counts as false, and a number as true when it is not zero, so -1 is
// true.
bool truthOf(const Property* p) {
    if (!p || !p->value.isValid())
        return false;
    if (p->value.typeId() == QMetaType::Bool)
        return p->value.toBool();
    return p->value.toInt() != 0;
}

// A property of another type reads as empty text, which the callers treat as not set.
QString textOf(const Property* p) {
    if (!p || p->value.typeId() != QMetaType::QString)
        return {};
    return p->value.toString();
}

// A default's value as the column stores it, or the reason it cannot be.
QVariant asColumnValue(const ColumnSchema& c, const QVariant& v, QString* why) {
    // A NULL default is valid and leaves *why empty. Failures also return an empty value, so the
    // caller must tell the two apart by *why.
    if (!v.isValid())
        return {};
    const int id = v.typeId();
    const bool number = id == QMetaType::Double;
    switch (c.type) {
        case ColumnType::Boolean:
            if (id == QMetaType::Bool)
                return v;
            if (number)
                return QVariant(v.toDouble() != 0.0);
            break;
        case ColumnType::Byte:
        case ColumnType::Integer:
        // True becomes -1, and text is trimmed and parsed, so " 12 " gives 12.
        case ColumnType::LongInteger: {
            double d = 0;
            bool ok = number;
            if (number)
                d = v.toDouble();
            else if (id == QMetaType::Bool)
                d = v.toBool() ? -1 : 0, ok = true;
            else if (id == QMetaType::QString)
                d = v.toString().trimmed().toDouble(&ok);
            if (!ok)
                break;
            // Must come before the cast, since converting a double outside the range of int is
            // undefined. 2.5 is refused, and so is NaN, which is not equal to itself.
            if (d != std::floor(d) || std::fabs(d) > 2147483647.0) {
                *why = QStringLiteral("%1 is not a whole number the column holds").arg(d);
                return {};
            }
            return QVariant(int(d));
        }
        case ColumnType::Currency:
        case ColumnType::Single:
        case ColumnType::Double: {
            if (number)
                return v;
            if (id == QMetaType::Bool)
                return QVariant(v.toBool() ? -1.0 : 0.0);
            bool ok = false;
            // For a value that is not text, ok stays false and the general refusal below applies.
            const double d = id == QMetaType::QString ? v.toString().trimmed().toDouble(&ok) : 0;
            if (ok)
                return QVariant(d);
            break;
        }
        case ColumnType::DateTime:
            if (id == QMetaType::QDateTime)
                return v;
            if (number)
                return dateFromJet(v.toDouble());
            break;
        case ColumnType::Text:
        case ColumnType::Memo:
            if (id == QMetaType::QString)
                return v;
            // Fifteen significant digits hide binary rounding: 0.1 + 0.2 is stored as "0.3".
            if (number)
                return QString::number(v.toDouble(), 'g', 15);
            break;
        // Returns at once so that the general reason after the switch does not replace this one.
        default:
            *why = QStringLiteral("the engine gives no default to a column of this kind");
            return {};
    }
    *why = QStringLiteral("the value does not fit the column's kind");
    return {};
}

// The logical index names of a real index, for messages.
QString indexName(const TableSchema& s, const RealIndexSchema& r) {
    // Several logical indexes can share a real index; the first one in the definition gives the
    // name, and the number stands in when none does.
    for (const auto& l : s.logicalIndexes)
        if (l.realNumber == r.number)
            return l.name;
    return QString::number(r.number);
}

// Looks at all the logical indexes, as the first one on this real index may be a relationship and
// the primary key a later one.
bool backsPrimaryKey(const TableSchema& s, const RealIndexSchema& r) {
    for (const auto& l : s.logicalIndexes)
        if (l.realNumber == r.number && l.type == 0x01)
            return true;
    return false;
}

}  // namespace

// An unreadable block does not throw but comes back as rules with a fault and blank column
// entries. Neither applyDefaults nor require looks at the fault, so it has to be checked before
// they are relied on.
TableRules TableRules::read(const TableSchema& s, const QByteArray& bytes) {
    try {
        return read(s, parsePropertyBlock(bytes, s.where()));
    } catch (const JetError& e) {
        TableRules r;
        r.columns_.resize(s.columns.size());
        r.fault_ = QStringLiteral(
                       "%1; the engine does not write to a table whose properties it "
                       "cannot read")
                       .arg(e.text());
        return r;
    }
}

TableRules TableRules::read(const TableSchema& s, const PropertyBlock& block) {
    TableRules r;
    // Columns without properties get an entry too, which keeps positions equal to those in the
    // schema.
    r.columns_.resize(s.columns.size());
    Expression::Options rowNames;
    // Names become positions in s.columns, so the rows evaluated later must hold their values in
    // that order.
    rowNames.resolve = [&s](const QString& n) { return s.columnIndex(n); };
    // Keeps the first fault only: columns come in schema order, and the table's own rule after
    // them.
    auto refuse = [&](const QString& where, const QString& rule, const QString& why) {
        if (r.fault_.isEmpty())
            r.fault_ = QStringLiteral(
                           "%1: validation rule \"%2\" is not one the engine evaluates "
                           "(%3); the engine does not write to this table")
                           .arg(where, rule, why);
    };
    for (size_t i = 0; i < s.columns.size(); ++i) {
        const ColumnSchema& c = s.columns[i];
        const PropertyMap* m = block.column(c.name);
        if (!m)
            continue;
        Column& col = r.columns_[i];
        col.required = truthOf(m->find(QStringLiteral("Required")));
        // Zero-length text is barred only when the property is present and false; without the
        // property it is allowed.
        const Property* zero = m->find(QStringLiteral("AllowZeroLength"));
        col.noZeroLength =
            zero && !truthOf(zero) && (c.type == ColumnType::Text || c.type == ColumnType::Memo);
        col.defaultText = textOf(m->find(QStringLiteral("DefaultValue"))).trimmed();
        if (!col.defaultText.isEmpty()) {
            try {
                Expression e = Expression::parse(col.defaultText, rowNames);
                // Defaults are evaluated without a row, so an expression that reads other columns
                // cannot serve. The reason is stored, not thrown, because rows that give the
                // column a value never need the default.
                if (e.isConstantOrClock())
                    col.defaultValue = e;
                else
                    col.defaultFault =
                        QStringLiteral("it is not a constant, Date(), Now() or Time()");
            } catch (const JetError& e) {
                col.defaultFault = e.text();
            }
        }
        col.ruleText = textOf(m->find(QStringLiteral("ValidationRule"))).trimmed();
        col.ruleMessage = textOf(m->find(QStringLiteral("ValidationText")));
        if (!col.ruleText.isEmpty()) {
            // Set on a copy, so that defaults and the table rule are still parsed without it.
            Expression::Options own = rowNames;
            own.columnRule = true;
            try {
                col.rule = Expression::parse(col.ruleText, own);
            } catch (const JetError& e) {
                // The column's rule stays unset after a failed parse and require would skip it, so
                // the fault recorded here is what marks the table as not writable.
                refuse(s.where(c), col.ruleText, e.text());
            }
        }
    }
    if (const PropertyMap* t = block.table()) {
        r.tableRuleText = textOf(t->find(QStringLiteral("ValidationRule"))).trimmed();
        r.tableRuleMessage = textOf(t->find(QStringLiteral("ValidationText")));
        if (!r.tableRuleText.isEmpty()) {
            try {
                r.tableRule_ = Expression::parse(r.tableRuleText, rowNames);
            } catch (const JetError& e) {
                refuse(s.where(), r.tableRuleText, e.text());
            }
        }
    }
    return r;
}

// A column given as NULL stays NULL, and AutoNumber columns are left alone. The row is changed in
// place, so after an error it may hold some defaults and should be dropped. The flags in given
// must cover the row's columns, as they are not bounds-checked.
void TableRules::applyDefaults(const TableSchema& s, std::vector<QVariant>& row,
                               const std::vector<bool>& given) const {
    for (size_t i = 0; i < columns_.size() && i < row.size(); ++i) {
        const Column& col = columns_[i];
        const ColumnSchema& c = s.columns[i];
        if (given[i] || col.defaultText.isEmpty() || c.autoNumber())
            continue;
        // Starting from the fault found while reading keeps the code below from using defaultValue
        // when none was stored.
        QString why = col.defaultFault;
        QVariant v;
        if (why.isEmpty()) {
            try {
                v = asColumnValue(c, col.defaultValue->evaluate({}), &why);
            } catch (const JetError& e) {
                why = e.text();
            }
        }
        if (!why.isEmpty())
            throw JetError(QStringLiteral("%1: default value \"%2\" cannot be applied (%3); the "
                                          "engine writes no row that leaves the column to it")
                               .arg(s.where(c), col.defaultText, why));
        row[i] = v;
    }
}

// Stops at the first broken rule. The flags in checked limit the column tests only; the table's
// rule is tested on each call, as it can depend on several columns.
void TableRules::require(const TableSchema& s, const std::vector<QVariant>& row,
                         const std::vector<bool>& checked) const {
    // Builds the error and leaves the throw to the caller; a blank message is replaced by a
    // general one.
    auto broken = [&](const QString& where, const QString& rule, const QString& message) {
        const QString said = message.trimmed().isEmpty()
                                 ? QStringLiteral("the value breaks its validation rule")
                                 : message;
        return JetError(QStringLiteral("%1: %2 (validation rule \"%3\")").arg(where, said, rule));
    };
    for (size_t i = 0; i < columns_.size() && i < row.size(); ++i) {
        if (!checked[i])
            continue;
        const Column& col = columns_[i];
        const ColumnSchema& c = s.columns[i];
        const QVariant& v = row[i];
        if (col.required && !v.isValid())
            throw JetError(QStringLiteral("%1: the column is required and the row leaves it "
                                          "NULL")
                               .arg(s.where(c)));
        if (col.noZeroLength && v.typeId() == QMetaType::QString && v.toString().isEmpty())
            throw JetError(QStringLiteral("%1: the column does not take zero-length text "
                                          "(AllowZeroLength is No)")
                               .arg(s.where(c)));
        if (!col.rule)
            continue;
        bool holds = false;
        try {
            // The column's own value goes in beside the whole row. An evaluation that fails is
            // reported apart from a rule that is broken, but both stop the write.
            holds = Expression::holds(col.rule->evaluate(row, v));
        } catch (const JetError& e) {
            throw JetError(QStringLiteral("%1: validation rule \"%2\" cannot be evaluated for "
                                          "the row (%3)")
                               .arg(s.where(c), col.ruleText, e.text()));
        }
        if (!holds)
            throw broken(s.where(c), col.ruleText, col.ruleMessage);
    }
    if (tableRule_) {
        bool holds = false;
        try {
            holds = Expression::holds(tableRule_->evaluate(row));
        } catch (const JetError& e) {
            throw JetError(QStringLiteral("%1: validation rule \"%2\" cannot be evaluated for "
                                          "the row (%3)")
                               .arg(s.where(), tableRuleText, e.text()));
        }
        if (!holds)
            throw broken(s.where(), tableRuleText, tableRuleMessage);
    }
}

// Entry i of keys and of changed belongs to real index i. When a stored row is rewritten, self is
// its own pointer, so that its old entry is not taken for a duplicate; a new row has none.
void requireIndexRules(PageStore& store, const TableSchema& s, const std::vector<QVariant>& row,
                       const std::vector<std::optional<QByteArray>>& keys,
                       const std::vector<bool>& changed, std::optional<RowPointer> self) {
    for (size_t i = 0; i < s.realIndexes.size() && i < keys.size(); ++i) {
        if (!changed[i])
            continue;
        const RealIndexSchema& r = s.realIndexes[i];
        size_t nulls = 0;
        for (const auto& ic : r.columns)
            if (!row[size_t(s.columnIndexByNumber(ic.columnNumber))].isValid())
                ++nulls;
        const bool primary = backsPrimaryKey(s, r);
        auto refuse = [&](bool forNull) {
            QStringList names, nullNames;
            for (const auto& ic : r.columns) {
                const int ci = s.columnIndexByNumber(ic.columnNumber);
                names << s.columns[ci].name;
                if (!row[size_t(ci)].isValid())
                    nullNames << s.columns[ci].name;
            }
            const QString why =
                forNull ? QStringLiteral("the index takes no NULL, and the row leaves %1 NULL")
                              .arg(nullNames.join(QStringLiteral(", ")))
                        : QStringLiteral(
                              "the index is unique and another row already holds the same key");
            return JetError(
                QStringLiteral("%1, index %2 (%3): %4")
                    .arg(s.where(), indexName(s, r), names.join(QStringLiteral(", ")), why));
        };
        // One NULL among the columns is enough to refuse the row here.
        if ((primary || (r.flags & 0x08)) && nulls > 0)
            throw refuse(true);
        // A key made up wholly of NULLs may repeat in a unique index: on two columns, (NULL, NULL)
        // is not looked up, while (NULL, 5) is.
        if (!keys[i] || !(primary || r.unique()) || nulls == r.columns.size())
            continue;
        // The comparison is with what the index entries hold, so self must be the row's pointer,
        // not the place of its bytes, where the two differ.
        for (RowPointer p : IndexTree(store, r).find(*keys[i]))
            if (!self || p != *self)
                throw refuse(false);
    }
}

}  // namespace tellavo::jet
