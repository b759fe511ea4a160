// Result sets: describing the columns, fetching rows, and SQLGetData handing
// a value out as text (in pieces when the buffer is short), bytes or a number.
#include "sample/driver/driver.h"

#include <cstdio>
#include <optional>

namespace tellavo::sample::driver {

namespace {

// Moves the statement to its next row and resets the per-column read state that getData depends
// on. Needs an open cursor; the end of the rows is SQL_NO_DATA, while a failing step goes out as
// an SQLite error with onRow cleared.
SQLRETURN fetch(Stmt* s) {
    if (!s->cursorOpen) {
        return addDiag(s, "24000", "Invalid cursor state: no result set");
    }
    bool row = false;
    // The first step is already taken by the time the first fetch comes, so that fetch only uses
    // up its stored outcome. Stepping here instead would skip row one: for rows A and B, the first
    // fetch reports A without stepping and the second steps to B.
    if (s->firstRowPending) {
        s->firstRowPending = false;
        row = s->firstStepGaveRow;
    } else if (s->onRow) {
        // Reached only while on a row. Once a step has given SQLITE_DONE or an error, onRow is
        // false and further fetches return SQL_NO_DATA without stepping; SQLite may otherwise
        // reset a finished statement and run it again from the start.
        const int step = sqlite3_step(s->st);
        if (step != SQLITE_ROW && step != SQLITE_DONE) {
            s->onRow = false;
            return sqliteFailure(s, "HY000");
        }
        row = step == SQLITE_ROW;
    }
    s->onRow = row;
    // Text cached and offsets reached for the previous row must go, or SQLGetData would carry on
    // with the old row's value or answer SQL_NO_DATA for a column not yet read on this one.
    for (ReadState& r : s->reads) {
        r = ReadState{};
    }
    // The row count is written at the end of the data as well, as 0, whereas the status entry
    // below is left untouched when there is no row.
    if (s->rowsFetchedPtr != nullptr) {
        *s->rowsFetchedPtr = row ? 1 : 0;
    }
    if (s->rowStatusPtr != nullptr && row) {
        *s->rowStatusPtr = SQL_ROW_SUCCESS;
    }
    return row ? s->lastReturn : SQL_NO_DATA;
}

// The text form of a value: a BIT column gives "1" or "0".
std::string textForm(Stmt* s, int col, const Column& c) {
    // A BIT value held as text skips this branch and is returned as it stands. Any other storage
    // is read as an integer, so a stored -1 comes out as "1".
    if (c.kind == ColumnKind::Bit && sqlite3_column_type(s->st, col) != SQLITE_TEXT) {
        return sqlite3_column_int64(s->st, col) != 0 ? "1" : "0";
    }
    // The text call has to come before the byte count: it may convert the value to UTF-8, and
    // sqlite3_column_bytes then gives the length of that converted form. Using the length keeps
    // embedded zero bytes in the string.
    const unsigned char* t = sqlite3_column_text(s->st, col);
    const int n = sqlite3_column_bytes(s->st, col);
    return t != nullptr ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(n))
                        : std::string();
}

// A number from the value; nullopt when its text is no number.
std::optional<double> numberForm(Stmt* s, int col, bool* integral, sqlite3_int64* asInt) {
    // The storage class of this row's value decides, not the column's declared type, as SQLite
    // lets the two differ. The caller has already dealt with NULL, so what is left after the
    // integer and float cases is text or a blob.
    const int type = sqlite3_column_type(s->st, col);
    if (type == SQLITE_INTEGER) {
        *integral = true;
        *asInt = sqlite3_column_int64(s->st, col);
        // The exact integer travels beside the double because a double holds whole numbers exactly
        // only up to 2^53: 9007199254740993 would come back as 9007199254740992.
        return static_cast<double>(*asInt);
    }
    if (type == SQLITE_FLOAT) {
        *integral = false;
        return sqlite3_column_double(s->st, col);
    }
    std::string t = lower(textForm(s, col, Column{}));
    // Spaces are cut at both ends so that padded values such as " 12 " or "Yes " still match the
    // words and pass the end-of-string tests below.
    while (!t.empty() && t.back() == ' ') {
        t.pop_back();
    }
    std::size_t first = t.find_first_not_of(' ');
    t = first == std::string::npos ? std::string() : t.substr(first);
    if (t == "true" || t == "yes") {
        *integral = true;
        *asInt = 1;
        return 1.0;
    }
    if (t == "false" || t == "no") {
        *integral = true;
        *asInt = 0;
        return 0.0;
    }
    // This test must stay ahead of strtoll. On an empty string strtoll consumes nothing and leaves
    // end on the terminating zero, which would pass for a complete parse of the number 0.
    if (t.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    // A parse counts only if it uses up the whole string. "12" ends here as an integer; "12.5"
    // stops at the point and "1e3" at the e, so both go on to strtod and become 12.5 and 1000 with
    // integral false; "12a" fails both.
    const long long ll = std::strtoll(t.c_str(), &end, 10);
    if (end != nullptr && *end == 0) {
        *integral = true;
        *asInt = ll;
        return static_cast<double>(ll);
    }
    const double d = std::strtod(t.c_str(), &end);
    if (end != nullptr && *end == 0) {
        *integral = false;
        return d;
    }
    return std::nullopt;
}

// Delivers a fixed-size value in one go and marks the column as fully read, so a second SQLGetData
// on it gives SQL_NO_DATA. No buffer length is consulted: the caller's target must hold sizeof(T)
// bytes.
template <typename T>
SQLRETURN putFixed(Stmt* s, ReadState& r, T value, SQLPOINTER target, SQLLEN* ind) {
    r.started = true;
    r.finished = true;
    // A null target still counts as a read and still reports the size. The byte copy makes no
    // demand on the alignment of the caller's buffer.
    if (target != nullptr) {
        std::memcpy(target, &value, sizeof value);
    }
    if (ind != nullptr) {
        *ind = sizeof value;
    }
    return s->lastReturn;
}

// SQL_C_CHAR, SQL_C_WCHAR or SQL_C_BINARY: as much as fits, the rest on the
// next call.
SQLRETURN getTextData(Stmt* s, int col, const Column& c, ReadState& r, SQLSMALLINT cType,
                      SQLPOINTER target, SQLLEN bufferLength, SQLLEN* ind) {
    // The value is converted once, on the first call, and kept in the read state; later calls
    // slice that copy instead of asking SQLite again. The offset counts UTF-16 units for wide text
    // and bytes otherwise.
    if (!r.started) {
        r.started = true;
        r.cType = cType;
        if (cType == SQL_C_WCHAR) {
            r.wide = utf8ToUtf16(textForm(s, col, c));
        } else if (cType == SQL_C_BINARY && c.kind == ColumnKind::Blob) {
            const void* b = sqlite3_column_blob(s->st, col);
            r.narrow.assign(static_cast<const char*>(b),
                            static_cast<std::size_t>(sqlite3_column_bytes(s->st, col)));
        } else {
            // Also serves SQL_C_BINARY on a column that is not a blob: the caller gets the bytes
            // of the text form, without a terminator.
            r.narrow = textForm(s, col, c);
        }
    } else if (r.offset >= (cType == SQL_C_WCHAR ? r.wide.size() : r.narrow.size()) &&
               r.offset > 0) {
        r.finished = true;
        return SQL_NO_DATA;
    }
    const std::size_t unit = cType == SQL_C_WCHAR ? 2 : 1;
    const std::size_t total = cType == SQL_C_WCHAR ? r.wide.size() : r.narrow.size();
    const std::size_t remaining = total - r.offset;
    const std::size_t terminator = cType == SQL_C_BINARY ? 0 : 1;
    // Works out how many units fit after keeping one for the terminator. For wide text and a
    // 5-byte buffer that is 5 / 2 = 2 units, less one, so one character plus its zero. The
    // comparison before the subtraction keeps the unsigned value from wrapping when there is no
    // room at all.
    std::size_t room = bufferLength > 0 ? static_cast<std::size_t>(bufferLength) / unit : 0;
    room = room >= terminator ? room - terminator : 0;
    // With no target nothing is copied and the offset stays put, so a caller can ask for the
    // length first and then read the value from its start.
    if (target == nullptr) {
        room = 0;
    }
    const std::size_t n = std::min(remaining, room);
    if (target != nullptr && n > 0) {
        if (cType == SQL_C_WCHAR) {
            auto* out = static_cast<SQLWCHAR*>(target);
            for (std::size_t i = 0; i < n; ++i) {
                out[i] = r.wide[r.offset + i];
            }
        } else {
            std::memcpy(target, r.narrow.data() + r.offset, n);
        }
    }
    // The terminator is written even when no text fits, provided the buffer holds at least one
    // unit. Index n is in bounds because room already left that unit free.
    if (target != nullptr && terminator && bufferLength >= static_cast<SQLLEN>(unit)) {
        if (cType == SQL_C_WCHAR) {
            static_cast<SQLWCHAR*>(target)[n] = 0;
        } else {
            static_cast<char*>(target)[n] = 0;
        }
    }
    // The indicator tells what was left before this call, in bytes and without the terminator.
    // Reading "hello world" as SQL_C_CHAR through a 6-byte buffer gives "hello" with 11, then "
    // worl" with 6, then "d" with 1.
    if (ind != nullptr) {
        *ind = static_cast<SQLLEN>(remaining * unit);
    }
    r.offset += n;
    // A short copy leaves finished unset, which is what lets the next call continue from the
    // offset. An empty value has nothing remaining, so it succeeds on its first call and is
    // finished.
    if (n < remaining) {
        return warn(s, "01004", "String data, right truncated");
    }
    r.finished = true;
    return s->lastReturn;
}

// The numeric C types: the value (or its text) as a number, checked against
// the type's range.
SQLRETURN getNumberData(Stmt* s, int col, const Column& c, ReadState& r, SQLSMALLINT cType,
                        SQLPOINTER target, SQLLEN* ind) {
    bool integral = false;
    sqlite3_int64 asInt = 0;
    // The failures in this function return before putFixed, leaving the column unread, so the
    // caller can still fetch the same value as another type, such as text.
    const std::optional<double> number = numberForm(s, col, &integral, &asInt);
    if (!number) {
        return addDiag(s, "22018", "Value of column " + c.name + " is not a number");
    }
    // Tests the value before any fraction is dropped, because casting a double outside the
    // target's range is undefined. For a signed byte 12.9 passes and becomes 12, while 127.5 is
    // refused although cutting it would give 127.
    auto wholeInRange = [&](double lo, double hi) { return *number >= lo && *number <= hi; };
    switch (cType) {
        case SQL_C_BIT:
            // A flag stored as -1, as the SIS keeps it, is true like any other non-zero.
            return putFixed<unsigned char>(s, r, *number != 0 ? 1 : 0, target, ind);
        case SQL_C_SLONG:
        case SQL_C_LONG:
            if (!wholeInRange(-2147483648.0, 2147483647.0)) {
                return addDiag(s, "22003", "Numeric value out of range in column " + c.name);
            }
            return putFixed<SQLINTEGER>(
                s, r, static_cast<SQLINTEGER>(integral ? asInt : static_cast<long long>(*number)),
                target, ind);
        case SQL_C_ULONG:
            if (!wholeInRange(0, 4294967295.0)) {
                return addDiag(s, "22003", "Numeric value out of range in column " + c.name);
            }
            return putFixed<SQLUINTEGER>(s, r, static_cast<SQLUINTEGER>(*number), target, ind);
        case SQL_C_SSHORT:
        case SQL_C_SHORT:
            if (!wholeInRange(-32768, 32767)) {
                return addDiag(s, "22003", "Numeric value out of range in column " + c.name);
            }
            return putFixed<SQLSMALLINT>(s, r, static_cast<SQLSMALLINT>(*number), target, ind);
        case SQL_C_STINYINT:
        case SQL_C_TINYINT:
            if (!wholeInRange(-128, 127)) {
                return addDiag(s, "22003", "Numeric value out of range in column " + c.name);
            }
            return putFixed<SQLSCHAR>(s, r, static_cast<SQLSCHAR>(*number), target, ind);
        // Takes the exact integer where there is one; going through the double would alter large
        // keys beyond 2^53.
        case SQL_C_SBIGINT:
            return putFixed<SQLBIGINT>(
                s, r, integral ? static_cast<SQLBIGINT>(asInt) : static_cast<SQLBIGINT>(*number),
                target, ind);
        case SQL_C_DOUBLE:
            return putFixed<SQLDOUBLE>(s, r, *number, target, ind);
        case SQL_C_FLOAT:
            return putFixed<SQLREAL>(s, r, static_cast<SQLREAL>(*number), target, ind);
        default:
            return addDiag(s, "HYC00",
                           "Conversion to C type " + std::to_string(cType) + " not supported");
    }
}

// A DATE column's value, stored as YYYY-MM-DD, as a date or a timestamp at midnight.
SQLRETURN getDateData(Stmt* s, ReadState& r, const Column& c, const std::string& text,
                      SQLSMALLINT cType, SQLPOINTER target, SQLLEN* ind) {
    int year = 0;
    int month = 0;
    int day = 0;
    char end = 0;
    // The trailing %c is there to catch leftovers. "2024-03-05" fills three fields and is
    // accepted; "2024-03-05 10:00" fills a fourth and "2024-03" only two, so both end in 22007.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &end) != 3 || month < 1 ||
        month > 12 || day < 1 || day > 31) {
        return addDiag(s, "22007", "Value of column " + c.name + " is not a date: " + text);
    }
    switch (cType) {
        case SQL_C_TYPE_DATE:
        case SQL_C_DATE: {
            SQL_DATE_STRUCT d{};
            d.year = static_cast<SQLSMALLINT>(year);
            d.month = static_cast<SQLUSMALLINT>(month);
            d.day = static_cast<SQLUSMALLINT>(day);
            return putFixed(s, r, d, target, ind);
        }
        case SQL_C_TYPE_TIMESTAMP:
        case SQL_C_TIMESTAMP: {
            // Value initialisation zeroes the hour, minute, second and fraction, which are never
            // assigned afterwards; that is where the midnight comes from.
            SQL_TIMESTAMP_STRUCT t{};
            t.year = static_cast<SQLSMALLINT>(year);
            t.month = static_cast<SQLUSMALLINT>(month);
            t.day = static_cast<SQLUSMALLINT>(day);
            return putFixed(s, r, t, target, ind);
        }
        default:
            return addDiag(
                s, "HYC00",
                "Conversion of a date to C type " + std::to_string(cType) + " not supported");
    }
}

// Checks the cursor, the column number and the read state, then hands over by C type and column
// kind. Columns may be read in any order, and each keeps its own progress until the next fetch.
SQLRETURN getData(Stmt* s, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER target,
                  SQLLEN bufferLength, SQLLEN* ind) {
    if (!s->cursorOpen || !s->onRow) {
        return addDiag(s, "24000", "Invalid cursor state: no current row");
    }
    // ODBC numbers columns from 1, so 0, its bookmark column, is refused here as well; the vectors
    // are indexed from 0.
    if (column < 1 || column > s->columns.size()) {
        return addDiag(s, "07009", "Invalid descriptor index " + std::to_string(column));
    }
    const int col = column - 1;
    const Column& c = s->columns[static_cast<std::size_t>(col)];
    ReadState& r = s->reads[static_cast<std::size_t>(col)];
    if (cType == SQL_C_DEFAULT) {
        cType = defaultCType(c.kind);
    }
    // Stands before the NULL test so that a NULL, too, is delivered once and then answered with
    // SQL_NO_DATA.
    if (r.finished) {
        return SQL_NO_DATA;
    }
    if (sqlite3_column_type(s->st, col) == SQLITE_NULL) {
        // Only the indicator can express NULL, since the target is left untouched. When it is
        // missing the column stays unread and the call can be repeated with one.
        if (ind == nullptr) {
            return addDiag(s, "22002", "Indicator variable required but not supplied");
        }
        *ind = SQL_NULL_DATA;
        r.started = true;
        r.finished = true;
        return s->lastReturn;
    }
    // Text and binary requests branch off before the date test, so a DATE column asked for as
    // characters goes out as its stored text without being parsed.
    if (cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY) {
        return getTextData(s, col, c, r, cType, target, bufferLength, ind);
    }
    if (c.kind == ColumnKind::Date) {
        return getDateData(s, r, c, textForm(s, col, c), cType, target, ind);
    }
    return getNumberData(s, col, c, r, cType, target, ind);
}

// Shared by the narrow and wide entry points; Char decides both how the name is written and which
// SQL type is reported. It reads only the stored column descriptions, so no cursor has to be open.
template <typename Char>
SQLRETURN sqlDescribeCol(SQLHSTMT h, SQLUSMALLINT column, Char* name, SQLSMALLINT bufferLength,
                         SQLSMALLINT* nameLength, SQLSMALLINT* dataType, SQLULEN* columnSize,
                         SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    if (s->st == nullptr || s->columns.empty()) {
        return addDiag(s, "07005", "The statement has no result set");
    }
    if (column < 1 || column > s->columns.size()) {
        return addDiag(s, "07009", "Invalid descriptor index " + std::to_string(column));
    }
    const Column& c = s->columns[column - 1];
    const bool cut = putText<Char>(c.name, name, bufferLength, false, nameLength);
    if (dataType != nullptr) {
        *dataType = sqlTypeOf(c.kind, kWide<Char>);
    }
    if (columnSize != nullptr) {
        *columnSize = c.size;
    }
    if (decimalDigits != nullptr) {
        *decimalDigits = c.decimals;
    }
    if (nullable != nullptr) {
        *nullable = c.nullable;
    }
    // Truncation is reported only when there was a name buffer to cut; a caller passing null just
    // to learn the length gets no warning.
    return textResult(s, cut && name != nullptr);
}

// Answers one attribute per call, either as text through charAttr and stringLength or as a number
// through numeric. Every output pointer for numbers may be null.
template <typename Char>
SQLRETURN sqlColAttribute(SQLHSTMT h, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER charAttr,
                          SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numeric) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    if (s->st == nullptr) {
        return addDiag(s, "07005", "The statement has no result set");
    }
    // The count belongs to the whole result set, so it is answered before the column number is
    // checked. A prepared statement without columns reports 0 here, while any other field fails
    // with 07009.
    if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
        if (numeric != nullptr) {
            *numeric = static_cast<SQLLEN>(s->columns.size());
        }
        return s->lastReturn;
    }
    if (column < 1 || column > s->columns.size()) {
        return addDiag(s, "07009", "Invalid descriptor index " + std::to_string(column));
    }
    const Column& c = s->columns[column - 1];
    auto text = [&](const std::string& v) {
        return textResult(
            s, putText<Char>(v, charAttr, bufferLength, true, stringLength) && charAttr != nullptr);
    };
    auto number = [&](SQLLEN v) {
        if (numeric != nullptr) {
            *numeric = v;
        }
        return s->lastReturn;
    };
    switch (field) {
        case SQL_DESC_NAME:
        case SQL_COLUMN_NAME:
        case SQL_DESC_LABEL:
            return text(c.name);
        case SQL_DESC_BASE_COLUMN_NAME:
            // Computed columns have no origin in a table, so they fall back to their displayed
            // name.
            return text(c.origin.empty() ? c.name : c.origin);
        case SQL_DESC_TABLE_NAME:
        case SQL_DESC_BASE_TABLE_NAME:
            return text(c.table);
        case SQL_DESC_SCHEMA_NAME:
        case SQL_DESC_CATALOG_NAME:
        case SQL_DESC_LITERAL_PREFIX:
        case SQL_DESC_LITERAL_SUFFIX:
            return text("");
        case SQL_DESC_TYPE_NAME:
        case SQL_DESC_LOCAL_TYPE_NAME:
            return text(c.declType);
        // ODBC separates the verbose type from the concise one because they differ for date and
        // time types; the two fields must therefore keep their separate lookups.
        case SQL_DESC_TYPE:
            return number(verboseTypeOf(c.kind, kWide<Char>));
        case SQL_DESC_CONCISE_TYPE:
            return number(sqlTypeOf(c.kind, kWide<Char>));
        case SQL_DESC_LENGTH:
        case SQL_COLUMN_LENGTH:
        case SQL_DESC_PRECISION:
        case SQL_COLUMN_PRECISION:
        case SQL_DESC_DISPLAY_SIZE:
            return number(static_cast<SQLLEN>(c.size));
        case SQL_DESC_OCTET_LENGTH:
            return number(octetLength(c));
        case SQL_DESC_SCALE:
        case SQL_COLUMN_SCALE:
            return number(c.decimals);
        case SQL_DESC_NULLABLE:
        case SQL_COLUMN_NULLABLE:
            return number(c.nullable);
        case SQL_DESC_UNSIGNED:
            return number(isUnsigned(c.kind) ? SQL_TRUE : SQL_FALSE);
        case SQL_DESC_AUTO_UNIQUE_VALUE:
        case SQL_DESC_FIXED_PREC_SCALE:
        case SQL_DESC_CASE_SENSITIVE:
            return number(SQL_FALSE);
        case SQL_DESC_SEARCHABLE:
            return number(SQL_PRED_SEARCHABLE);
        case SQL_DESC_UPDATABLE:
            return number(SQL_ATTR_READONLY);
        case SQL_DESC_UNNAMED:
            return number(SQL_NAMED);
        case SQL_DESC_NUM_PREC_RADIX:
            return number(numericRadix(c.kind));
        default:
            return addDiag(s, "HY091", "Invalid descriptor field " + std::to_string(field));
    }
}

}  // namespace

// Rebuilds the column list and the read state from the prepared statement. Columns without a
// declared type need the first step to have been taken, with the statement still on that row.
void describeColumns(Stmt* s) {
    const int n = sqlite3_column_count(s->st);
    s->columns.assign(static_cast<std::size_t>(n), Column{});
    for (int i = 0; i < n; ++i) {
        Column& col = s->columns[static_cast<std::size_t>(i)];
        const char* table = sqlite3_column_table_name(s->st, i);
        const char* origin = sqlite3_column_origin_name(s->st, i);
        const char* decl = sqlite3_column_decltype(s->st, i);
        col.declType = decl != nullptr ? decl : "";
        // SQLite gives a table and origin only for a plain column reference, not for an
        // expression. The table is the real one, not its alias: StuRollStatus of fStudent is named
        // "fstudent.StuRollStatus" even when the query says "fStudent stu".
        if (table != nullptr && origin != nullptr) {
            col.table = table;
            col.origin = origin;
            col.name = lower(col.table) + "." + col.origin;
        } else {
            col.name = sqlite3_column_name(s->st, i);
        }
        if (!col.declType.empty()) {
            col.kind = kindOfDeclared(col.declType);
        } else if (s->firstStepGaveRow) {
            col.kind = kindOfValue(sqlite3_column_type(s->st, i));
        }
        // Must follow the choice of kind, which the size is worked out from.
        col.size = columnSize(col.kind, col.declType);
        if (table != nullptr && origin != nullptr) {
            int notNull = 0;
            // Takes the database name from the statement so that a table in an attached database
            // is looked up in the right place. If the lookup fails, nullable keeps its default.
            if (sqlite3_table_column_metadata(s->dbc->db, sqlite3_column_database_name(s->st, i),
                                              table, origin, nullptr, nullptr, &notNull, nullptr,
                                              nullptr) == SQLITE_OK) {
                col.nullable = notNull ? SQL_NO_NULLS : SQL_NULLABLE;
            }
        }
    }
    // Kept the same length as the columns, because getData checks its index against columns and
    // then uses it on both vectors.
    s->reads.assign(static_cast<std::size_t>(n), ReadState{});
}

}  // namespace tellavo::sample::driver

using namespace tellavo::sample::driver;

// A statement without a result set gives a count of 0 and success, not an error.
SIS_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT h, SQLSMALLINT* count) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    if (count != nullptr) {
        *count = static_cast<SQLSMALLINT>(s->columns.size());
    }
    return SQL_SUCCESS;
}

SIS_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT h, SQLUSMALLINT column, SQLCHAR* name,
                                            SQLSMALLINT bufferLength, SQLSMALLINT* nameLength,
                                            SQLSMALLINT* dataType, SQLULEN* columnSize,
                                            SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable) {
    // Char is deduced from the type of the name pointer, SQLCHAR here and SQLWCHAR in the W
    // variant.
    return sqlDescribeCol(h, column, name, bufferLength, nameLength, dataType, columnSize,
                          decimalDigits, nullable);
}

SIS_EXPORT SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT h, SQLUSMALLINT column, SQLWCHAR* name,
                                             SQLSMALLINT bufferLength, SQLSMALLINT* nameLength,
                                             SQLSMALLINT* dataType, SQLULEN* columnSize,
                                             SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable) {
    return sqlDescribeCol(h, column, name, bufferLength, nameLength, dataType, columnSize,
                          decimalDigits, nullable);
}

SIS_EXPORT SQLRETURN SQL_API SQLColAttribute(SQLHSTMT h, SQLUSMALLINT column, SQLUSMALLINT field,
                                             SQLPOINTER charAttr, SQLSMALLINT bufferLength,
                                             SQLSMALLINT* stringLength, SQLLEN* numeric) {
    // The attribute buffer is an untyped pointer, so the character type has to be spelled out;
    // nothing could deduce it.
    return sqlColAttribute<SQLCHAR>(h, column, field, charAttr, bufferLength, stringLength,
                                    numeric);
}

SIS_EXPORT SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT h, SQLUSMALLINT column, SQLUSMALLINT field,
                                              SQLPOINTER charAttr, SQLSMALLINT bufferLength,
                                              SQLSMALLINT* stringLength, SQLLEN* numeric) {
    return sqlColAttribute<SQLWCHAR>(h, column, field, charAttr, bufferLength, stringLength,
                                     numeric);
}

SIS_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT h) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    // With no valid statement there is nowhere to attach a diagnostic, so the return code is all
    // the caller gets.
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    return fetch(s);
}

SIS_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT h, SQLUSMALLINT column, SQLSMALLINT cType,
                                        SQLPOINTER target, SQLLEN bufferLength, SQLLEN* ind) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    return getData(s, column, cType, target, bufferLength, ind);
}
