/*
 * Turns SQLite's loose typing into the fixed column descriptions ODBC asks for. A declared type,
 * or failing that the type of a value, is reduced to a ColumnKind, and the other functions are
 * plain lookups on that kind, with no state. The switches over ColumnKind have no default branch,
 * so a compiler that warns about unhandled values points at them when a kind is added.
 */
#include "sample/driver/column_types.h"

#include "sample/driver/driver.h"

#include <sqlite3.h>

#include <cstdlib>

namespace tellavo::sample::driver {

ColumnKind kindOfDeclared(const std::string& declType) {
    const std::string t = upper(declType);
    // The words are looked for anywhere in the type and the first match wins, so TINYINT(1) is an
    // Integer and not a Bit.
    if (t.find("BOOL") != std::string::npos || t.find("BIT") != std::string::npos) {
        return ColumnKind::Bit;
    }
    if (t.find("INT") != std::string::npos) {
        return ColumnKind::Integer;
    }
    if (t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos ||
        t.find("DOUB") != std::string::npos || t.find("NUMERIC") != std::string::npos ||
        t.find("DECIMAL") != std::string::npos) {
        return ColumnKind::Double;
    }
    if (t.find("BLOB") != std::string::npos || t.find("BINARY") != std::string::npos) {
        return ColumnKind::Blob;
    }
    // Only the exact word counts: DATETIME matches none of the tests and is Text.
    if (t == "DATE") {
        return ColumnKind::Date;  // stored as text YYYY-MM-DD
    }
    return ColumnKind::Text;
}

ColumnKind kindOfValue(int sqliteType) {
    switch (sqliteType) {
        case SQLITE_INTEGER:
            return ColumnKind::Integer;
        case SQLITE_FLOAT:
            return ColumnKind::Double;
        case SQLITE_BLOB:
            return ColumnKind::Blob;
        // A NULL value ends here too, as text.
        default:
            return ColumnKind::Text;
    }
}

SQLULEN columnSize(ColumnKind kind, const std::string& declType) {
    switch (kind) {
        case ColumnKind::Bit:
            return 1;
        case ColumnKind::Integer:
            return 10;
        case ColumnKind::Double:
            return 15;
        case ColumnKind::Date:
            return 10;
        case ColumnKind::Text:
        case ColumnKind::Blob:
            break;
    }
    const std::size_t open = declType.find('(');
    if (open != std::string::npos) {
        // strtol stops at the first character that is no digit: VARCHAR(40) gives 40,
        // DECIMAL-style (10,2) would give 10, and VARCHAR(MAX) gives 0 and so falls to 255.
        const long v = std::strtol(declType.c_str() + open + 1, nullptr, 10);
        if (v > 0) {
            return static_cast<SQLULEN>(v);
        }
    }
    return 255;
}

SQLLEN octetLength(const Column& c) {
    // A text column of size 40 reports 160 bytes; other kinds report their size unchanged.
    return static_cast<SQLLEN>(c.kind == ColumnKind::Text ? c.size * 4 : c.size);
}

SQLSMALLINT sqlTypeOf(ColumnKind kind, bool wide) {
    switch (kind) {
        case ColumnKind::Bit:
            return SQL_BIT;
        case ColumnKind::Integer:
            return SQL_INTEGER;
        case ColumnKind::Double:
            return SQL_DOUBLE;
        case ColumnKind::Blob:
            return SQL_VARBINARY;
        case ColumnKind::Date:
            return SQL_TYPE_DATE;
        case ColumnKind::Text:
            break;
    }
    return wide ? SQL_WVARCHAR : SQL_VARCHAR;
}

SQLSMALLINT verboseTypeOf(ColumnKind kind, bool wide) {
    // Differs from sqlTypeOf for dates alone.
    return kind == ColumnKind::Date ? SQL_DATETIME : sqlTypeOf(kind, wide);
}

SQLSMALLINT defaultCType(ColumnKind kind) {
    switch (kind) {
        case ColumnKind::Bit:
            return SQL_C_BIT;
        case ColumnKind::Integer:
            return SQL_C_SLONG;
        case ColumnKind::Double:
            return SQL_C_DOUBLE;
        case ColumnKind::Blob:
            return SQL_C_BINARY;
        case ColumnKind::Date:
            return SQL_C_TYPE_DATE;
        case ColumnKind::Text:
            break;
    }
    return SQL_C_CHAR;
}

bool isUnsigned(ColumnKind kind) {
    return kind == ColumnKind::Text || kind == ColumnKind::Bit;
}

SQLLEN numericRadix(ColumnKind kind) {
    // 0 stands for kinds that are not numbers.
    return kind == ColumnKind::Integer || kind == ColumnKind::Double ? 10 : 0;
}

}  // namespace tellavo::sample::driver
