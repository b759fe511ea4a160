// How the driver types its result columns: an SQLite column's declared type
// (or, for an expression, its first value) gives a ColumnKind, and the kind
// gives everything ODBC asks about the column: its SQL type, size, default C
// type and descriptor fields. A new kind is added here and, for its values,
// in SQLGetData (results.cpp).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>

namespace tellavo::sample::driver {

enum class ColumnKind { Text, Integer, Double, Bit, Blob, Date };

struct Column {
    std::string name;      // "table.column", or SQLite's name for an expression
    std::string table;     // origin table as the schema spells it, or empty
    std::string origin;    // origin column, or empty
    std::string declType;  // as declared, or empty
    ColumnKind kind = ColumnKind::Text;
    SQLULEN size = 255;
    SQLSMALLINT decimals = 0;
    SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
};

// The kind of a declared type ("VARCHAR(40)", "BOOLEAN", ...), by SQLite's
// affinity words; what names nothing known is text.
ColumnKind kindOfDeclared(const std::string& declType);

// The kind of a column without declared type, from SQLite's type of its value
// (SQLITE_INTEGER, ...).
ColumnKind kindOfValue(int sqliteType);

// The column size ODBC reports: digits for numbers, characters for text (the
// declared length, else 255).
SQLULEN columnSize(ColumnKind kind, const std::string& declType);

// SQL_DESC_OCTET_LENGTH: the bytes a value may take (UTF-8 text up to four a
// character).
SQLLEN octetLength(const Column& c);

// The SQL type: text is SQL_WVARCHAR to a wide caller, SQL_VARCHAR otherwise.
SQLSMALLINT sqlTypeOf(ColumnKind kind, bool wide);
// SQL_DESC_TYPE, the verbose type: a date's is the datetime family.
SQLSMALLINT verboseTypeOf(ColumnKind kind, bool wide);

// The C type SQLGetData gives for SQL_C_DEFAULT.
SQLSMALLINT defaultCType(ColumnKind kind);

// SQL_DESC_UNSIGNED and SQL_DESC_NUM_PREC_RADIX.
bool isUnsigned(ColumnKind kind);
SQLLEN numericRadix(ColumnKind kind);

}  // namespace tellavo::sample::driver
