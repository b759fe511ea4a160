// Information: what the driver tells about itself and its data source
// (SQLGetInfo) and which functions it has (SQLGetFunctions).
#include "sample/driver/driver.h"

namespace tellavo::sample::driver {

namespace {

// Answers an application's questions about the driver: its properties, one information type at a
// time, and the functions it offers. A property request is checked against the connection handle,
// then a single switch picks the value and one of three local writers, which store it as text, a
// 16-bit or a 32-bit number and give the return code. The answers are fixed, apart from the names
// kept on the connection and SQLite's version, and need no open database. Function queries are all
// answered from one list of ids.
template <typename Char>
SQLRETURN sqlGetInfo(SQLHDBC h, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufferLength,
                     SQLSMALLINT* stringLength) {
    Dbc* c = handleOf<Dbc>(h, SQL_HANDLE_DBC);
    if (c == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    // bufferLength counts bytes in both widths. For example, the wide form of "main" with 6 bytes
    // has room for 3 units, so "ma" and a terminator are written, the length is 8 and the result
    // is warning 01004. The test of value comes after putText on purpose: a caller that passes
    // null to ask for the length still gets it, without a truncation warning.
    auto text = [&](const std::string& v) {
        return textResult(
            c, putText<Char>(v, value, bufferLength, true, stringLength) && value != nullptr);
    };
    // Writes exactly 2 bytes and ignores bufferLength, since the caller knows the width from the
    // information type. A type that ODBC defines as 32-bit must go through word instead, or half
    // of the caller's variable stays unset.
    auto small = [&](SQLUSMALLINT v) {
        if (value != nullptr) {
            *static_cast<SQLUSMALLINT*>(value) = v;
        }
        if (stringLength != nullptr) {
            *stringLength = sizeof v;
        }
        return c->lastReturn;
    };
    // Writes 4 bytes. Using it for a 16-bit information type would write past the caller's
    // variable.
    auto word = [&](SQLUINTEGER v) {
        if (value != nullptr) {
            *static_cast<SQLUINTEGER*>(value) = v;
        }
        if (stringLength != nullptr) {
            *stringLength = sizeof v;
        }
        return c->lastReturn;
    };
    switch (type) {
        case SQL_DRIVER_ODBC_VER:
            return text("03.00");
        case SQL_ODBC_VER:
            return text("03.00.0000");
        case SQL_DRIVER_NAME:
            return text("libtellavo_sisodbc.so");
        case SQL_DRIVER_VER:
            return text("01.00.0000");
        case SQL_DBMS_NAME:
            return text("Tellavo sample SIS");
        // The version of the SQLite library loaded at run time, which can differ from the header
        // the driver was built with.
        case SQL_DBMS_VER:
            return text(sqlite3_libversion());
        case SQL_DATA_SOURCE_NAME:
            return text(c->dsn);
        case SQL_SERVER_NAME:
            return text(c->database);
        // SQLite's own name for the primary database of a connection; the file itself is reported
        // as the server name.
        case SQL_DATABASE_NAME:
            return text("main");
        case SQL_USER_NAME:
            return text(c->user);
        case SQL_IDENTIFIER_QUOTE_CHAR:
            return text("\"");
        case SQL_SEARCH_PATTERN_ESCAPE:
            return text("\\");
        case SQL_CATALOG_NAME_SEPARATOR:
            return text(".");
        case SQL_CATALOG_TERM:
        case SQL_SCHEMA_TERM:
        case SQL_PROCEDURE_TERM:
        case SQL_KEYWORDS:
        case SQL_SPECIAL_CHARACTERS:
            return text("");
        case SQL_TABLE_TERM:
            return text("table");
        case SQL_DATA_SOURCE_READ_ONLY:
        case SQL_ACCESSIBLE_PROCEDURES:
        case SQL_MULT_RESULT_SETS:
        case SQL_NEED_LONG_DATA_LEN:
        case SQL_ORDER_BY_COLUMNS_IN_SELECT:
        case SQL_CATALOG_NAME:
        case SQL_DESCRIBE_PARAMETER:
        case SQL_INTEGRITY:
        case SQL_PROCEDURES:
        case SQL_ROW_UPDATES:
        case SQL_MULTIPLE_ACTIVE_TXN:
            return text("N");
        case SQL_ACCESSIBLE_TABLES:
        case SQL_COLUMN_ALIAS:
        case SQL_EXPRESSIONS_IN_ORDERBY:
        case SQL_LIKE_ESCAPE_CLAUSE:
        case SQL_MAX_ROW_SIZE_INCLUDES_LONG:
        case SQL_OUTER_JOINS:
            return text("Y");
        case SQL_CURSOR_COMMIT_BEHAVIOR:
        case SQL_CURSOR_ROLLBACK_BEHAVIOR:
            return small(SQL_CB_PRESERVE);
        case SQL_TXN_CAPABLE:
            return small(SQL_TC_NONE);
        // In ODBC a zero for these limits means that there is none or that it is not known.
        case SQL_MAX_CONCURRENT_ACTIVITIES:
        case SQL_MAX_DRIVER_CONNECTIONS:
        case SQL_MAX_COLUMN_NAME_LEN:
        case SQL_MAX_TABLE_NAME_LEN:
        case SQL_MAX_SCHEMA_NAME_LEN:
        case SQL_MAX_CATALOG_NAME_LEN:
        case SQL_MAX_CURSOR_NAME_LEN:
        case SQL_MAX_COLUMNS_IN_SELECT:
        case SQL_MAX_IDENTIFIER_LEN:
            return small(0);
        // Matches SQLite, which ignores the case of identifiers, quoted or not, but keeps them as
        // they were written.
        case SQL_IDENTIFIER_CASE:
        case SQL_QUOTED_IDENTIFIER_CASE:
            return small(SQL_IC_MIXED);
        case SQL_NON_NULLABLE_COLUMNS:
            return small(SQL_NNC_NON_NULL);
        // SQLite sorts NULL below every other value, so it comes first in ascending order.
        case SQL_NULL_COLLATION:
            return small(SQL_NC_LOW);
        case SQL_CONCAT_NULL_BEHAVIOR:
            return small(SQL_CB_NULL);
        case SQL_CORRELATION_NAME:
            return small(SQL_CN_ANY);
        case SQL_FILE_USAGE:
            return small(SQL_FILE_NOT_SUPPORTED);
        case SQL_GROUP_BY:
            return small(SQL_GB_GROUP_BY_CONTAINS_SELECT);
        // Tells applications that they may read columns in any order, bound or not. Stmt keeps a
        // separate ReadState per column, so reading one does not lose the place in another.
        case SQL_GETDATA_EXTENSIONS:
            return word(SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER);
        case SQL_SCROLL_OPTIONS:
            return word(SQL_SO_FORWARD_ONLY);
        case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
            return word(SQL_CA1_NEXT);
        case SQL_ODBC_INTERFACE_CONFORMANCE:
            return word(SQL_OIC_CORE);
        case SQL_SQL_CONFORMANCE:
            return word(SQL_SC_SQL92_ENTRY);
        case SQL_ASYNC_MODE:
            return word(SQL_AM_NONE);
        case SQL_CURSOR_SENSITIVITY:
            return word(SQL_UNSPECIFIED);
        // These are mostly bit masks, where zero says that no option is offered; for the sizes and
        // counts among them it means no stated limit.
        case SQL_DEFAULT_TXN_ISOLATION:
        case SQL_TXN_ISOLATION_OPTION:
        case SQL_BOOKMARK_PERSISTENCE:
        case SQL_POS_OPERATIONS:
        case SQL_STATIC_SENSITIVITY:
        case SQL_LOCK_TYPES:
        case SQL_MAX_ASYNC_CONCURRENT_STATEMENTS:
        case SQL_STATIC_CURSOR_ATTRIBUTES1:
        case SQL_STATIC_CURSOR_ATTRIBUTES2:
        case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
        case SQL_DYNAMIC_CURSOR_ATTRIBUTES2:
        case SQL_KEYSET_CURSOR_ATTRIBUTES1:
        case SQL_KEYSET_CURSOR_ATTRIBUTES2:
        case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2:
        case SQL_MAX_ROW_SIZE:
        case SQL_MAX_STATEMENT_LEN:
        case SQL_BATCH_SUPPORT:
        case SQL_BATCH_ROW_COUNT:
        case SQL_PARAM_ARRAY_ROW_COUNTS:
        case SQL_PARAM_ARRAY_SELECTS:
            return word(0);
        default:
            // The conversion types in this range have consecutive numbers, so one test covers
            // them. Zero means that the SQL CONVERT function can turn the type into no other.
            if (type >= SQL_CONVERT_BIGINT && type <= SQL_CONVERT_LONGVARBINARY) {
                return word(0);
            }
            return addDiag(c, "HY096",
                           "Information type " + std::to_string(type) + " not supported");
    }
}

// The one list behind all three forms of SQLGetFunctions. An entry point added to or removed from
// the driver needs the same change here, or applications are told the wrong thing. Order does not
// matter, since lookups scan the whole list; it is built on the first call and shared afterwards.
const std::vector<SQLUSMALLINT>& supportedFunctions() {
    static const std::vector<SQLUSMALLINT> ids = {
        SQL_API_SQLALLOCHANDLE,    SQL_API_SQLFREEHANDLE,    SQL_API_SQLSETENVATTR,
        SQL_API_SQLGETENVATTR,     SQL_API_SQLCONNECT,       SQL_API_SQLDRIVERCONNECT,
        SQL_API_SQLDISCONNECT,     SQL_API_SQLEXECDIRECT,    SQL_API_SQLPREPARE,
        SQL_API_SQLEXECUTE,        SQL_API_SQLNUMRESULTCOLS, SQL_API_SQLDESCRIBECOL,
        SQL_API_SQLCOLATTRIBUTE,   SQL_API_SQLFETCH,         SQL_API_SQLGETDATA,
        SQL_API_SQLROWCOUNT,       SQL_API_SQLGETDIAGREC,    SQL_API_SQLGETDIAGFIELD,
        SQL_API_SQLFREESTMT,       SQL_API_SQLCLOSECURSOR,   SQL_API_SQLENDTRAN,
        SQL_API_SQLGETINFO,        SQL_API_SQLGETFUNCTIONS,  SQL_API_SQLSETCONNECTATTR,
        SQL_API_SQLGETCONNECTATTR, SQL_API_SQLSETSTMTATTR,   SQL_API_SQLGETSTMTATTR,
        SQL_API_SQLMORERESULTS,    SQL_API_SQLCANCEL,        SQL_API_SQLNATIVESQL,
    };
    return ids;
}

}  // namespace

}  // namespace tellavo::sample::driver

using namespace tellavo::sample::driver;

SIS_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC h, SQLUSMALLINT type, SQLPOINTER value,
                                        SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
    return sqlGetInfo<SQLCHAR>(h, type, value, bufferLength, stringLength);
}

SIS_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC h, SQLUSMALLINT type, SQLPOINTER value,
                                         SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
    return sqlGetInfo<SQLWCHAR>(h, type, value, bufferLength, stringLength);
}

// The id chooses the shape of the answer, and so how much room supported must have: a bit map, an
// array of 100 flags, or a single flag.
SIS_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC h, SQLUSMALLINT id, SQLUSMALLINT* supported) {
    Dbc* c = handleOf<Dbc>(h, SQL_HANDLE_DBC);
    if (c == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    if (supported == nullptr) {
        return SQL_SUCCESS;
    }
    const auto& ids = supportedFunctions();
    if (id == SQL_API_ODBC3_ALL_FUNCTIONS) {
        // The caller's array may hold anything, and the loop only sets bits, so it has to be
        // cleared first.
        std::fill(supported, supported + SQL_API_ODBC3_ALL_FUNCTIONS_SIZE, 0);
        for (SQLUSMALLINT f : ids) {
            // Each 16-bit element holds 16 functions: the id divided by 16 picks the element, the
            // remainder the bit. SQLAllocHandle has id 1001, so it sets bit 9 of element 62, as 62
            // * 16 + 9 = 1001.
            supported[f >> 4] |= static_cast<SQLUSMALLINT>(1 << (f & 0xF));
        }
    } else if (id == SQL_API_ALL_FUNCTIONS) {
        // The older ODBC 2 form: the array has 100 elements, indexed directly by function id.
        std::fill(supported, supported + 100, 0);
        for (SQLUSMALLINT f : ids) {
            // Ids from 100 up have no place in this array and would be written past its end.
            // SQLFetch, 13, is marked, while SQLAllocHandle, 1001, is left out and shows only in
            // the other two forms.
            if (f < 100) {
                supported[f] = SQL_TRUE;
            }
        }
    } else {
        *supported = std::find(ids.begin(), ids.end(), id) != ids.end() ? SQL_TRUE : SQL_FALSE;
    }
    return SQL_SUCCESS;
}
