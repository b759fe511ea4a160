// What a table's properties ask of the rows written into it: each column's
// DefaultValue, Required, AllowZeroLength, ValidationRule and ValidationText,
// and the table's own ValidationRule and ValidationText; and what its
// indexes ask (unique, required, ignore nulls). Internal to the engine.
//
// A rule holds when it is True or NULL (Jet lets a NULL through a rule;
// Required keeps NULL out). A property block the engine cannot read, or a
// rule it cannot evaluate, refuses every write to the table: a rule is never
// ignored.
#pragma once

#include "jet/expression.h"
#include "jet/page_store.h"
#include "jet/table_def.h"

#include <QByteArray>
#include <QVariant>

#include <optional>
#include <vector>

namespace tellavo::jet {

struct PropertyBlock;

class TableRules {
  public:
    // From the table's property block (its LvProp value; empty for none).
    // Never throws: what cannot be read becomes writeFault().
    static TableRules read(const TableSchema& s, const QByteArray& propertyBlock);
    static TableRules read(const TableSchema& s, const PropertyBlock& block);

    // Why the engine writes nothing into the table; empty when it may.
    const QString& writeFault() const { return fault_; }

    // Gives each column not `given` its default value. JetError naming file,
    // table, column and the expression when the default is not one the
    // engine evaluates or does not fit the column.
    void applyDefaults(const TableSchema& s, std::vector<QVariant>& row,
                       const std::vector<bool>& given) const;

    // Required, AllowZeroLength and the column rule of each `checked`
    // column, then the table's rule, for the row as it would be stored.
    // JetError naming file, table, column and the rule's ValidationText.
    void require(const TableSchema& s, const std::vector<QVariant>& row,
                 const std::vector<bool>& checked) const;

  private:
    struct Column {
        QString defaultText;
        std::optional<Expression> defaultValue;
        QString defaultFault;
        bool required = false;
        bool noZeroLength = false;
        QString ruleText, ruleMessage;
        std::optional<Expression> rule;
    };
    std::vector<Column> columns_;  // by schema column
    QString tableRuleText, tableRuleMessage;
    std::optional<Expression> tableRule_;
    QString fault_;
};

// The index rules for a row about to be stored (`keys` from the row's
// values, one per real index, nothing where the index holds no entry):
// an index that is required or backs the primary key takes no NULL in any
// of its columns; a unique one (or the primary key's) takes no key already
// held by another row, NULLs in every column excepted. `self` is the row's
// own pointer on an update (its entries do not count), `changed` which
// indexes' keys change (all on an insert). JetError naming file, table,
// index, its columns and the reason.
void requireIndexRules(PageStore& store, const TableSchema& s, const std::vector<QVariant>& row,
                       const std::vector<std::optional<QByteArray>>& keys,
                       const std::vector<bool>& changed, std::optional<RowPointer> self);

}  // namespace tellavo::jet
