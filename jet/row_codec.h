// Rows of a table and the values in them: a row's bytes to and from its
// columns' stored forms, those forms to and from values, dates, and text as
// Jet stores it. Internal to the engine.
//
// Row (little-endian): column count (2), the fixed columns at their offsets,
// the variable columns' bytes, their offsets (2 each, one more than there are
// columns, stored last to first), the variable column count (2), and the null
// mask, one bit per column number. A Yes/No column is its bit alone.
#pragma once

#include "jet/page_store.h"
#include "jet/table_def.h"
#include "jet/text.h"

#include <QByteArray>
#include <QDateTime>
#include <QVariant>

#include <optional>
#include <vector>

namespace tellavo::jet {

// One column's stored form in a row. Booleans: null == false.
struct RawValue {
    bool null = true;
    QByteArray bytes;
    friend bool operator==(const RawValue&, const RawValue&) = default;
};
using RawRow = std::vector<RawValue>;  // by schema column

// `shallow`: the values point into `row`, which must outlive them.
RawRow decodeRow(const TableSchema& t, const QByteArray& row, const QString& where,
                 bool shallow = false);
QByteArray encodeRow(const TableSchema& t, const RawRow& raw);

// Values: see jet_types.h for the QVariant each type gives.
QVariant decodeValue(PageStore& store, const TableSchema& t, const ColumnSchema& c,
                     const RawValue& raw);
// JetError naming file, table, column and reason when `v` cannot be stored
// exactly in the column.
RawValue encodeValue(const TableSchema& t, const ColumnSchema& c, const QVariant& v);

// A type's name as Access shows it ("Date/Time", "Decimal").
QString columnTypeName(ColumnType t);

// A number in the decimal forms statements and Decimal columns take: blanks,
// a sign, digits with a point among or before them, an exponent (E or e and
// up to four digits), blanks. The value is digits * 10^-scale.
struct DecimalForm {
    bool negative = false;
    QString digits;  // without leading zeros ("0" for zero)
    int scale = 0;
};
std::optional<DecimalForm> readDecimalForm(const QString& text);
// A Decimal value's 17 bytes (sign, then the integer) as text with `scale`
// digits after the point.
QString decimalText(const QByteArray& b, int scale);

// Dates: days since 1899-12-30, time as the fraction of the day.
QDateTime dateFromJet(double d);
double dateToJet(const QDateTime& dt);

}  // namespace tellavo::jet
