// Diagnostics: the records a call left on its handle, by record or by field.
#include "sample/driver/driver.h"

namespace tellavo::sample::driver {

namespace {

// Reads one record by its 1-based number and leaves the handle's list untouched, so a caller can
// ask for the same record again. Char sets the width of both texts and is deduced from the state
// and message pointers.
template <typename Char>
SQLRETURN sqlGetDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, Char* state,
                        SQLINTEGER* native, Char* message, SQLSMALLINT bufferLength,
                        SQLSMALLINT* textLength) {
    Handle* handle = asHandle(type, h);
    if (handle == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    if (rec < 1) {
        return SQL_ERROR;
    }
    // Passing the end is how a caller's loop stops: with two records, rec 1 and 2 are answered and
    // rec 3 gives SQL_NO_DATA.
    if (static_cast<std::size_t>(rec) > handle->diags.size()) {
        return SQL_NO_DATA;
    }
    const DiagRecord& d = handle->diags[static_cast<std::size_t>(rec - 1)];
    if (state != nullptr) {
        // The caller gives no size for state; 6 is the five characters of an SQLSTATE plus the
        // terminator. SQLSMALLINT is spelled out because a nullptr length offers no type to
        // deduce.
        putText<Char, SQLSMALLINT>(d.state, state, 6, false, nullptr);
    }
    if (native != nullptr) {
        *native = d.native;
    }
    const bool cut = putText<Char>(d.message, message, bufferLength, false, textLength);
    // A null message only asks for the length, so it does not count as a cut text.
    return cut && message != nullptr ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// Works in two stages: the first switch answers fields of the whole handle and ignores rec, the
// second answers fields of one record. Header fields must stay in the first switch, or a caller
// passing rec 0 for them would get SQL_ERROR.
template <typename Char>
SQLRETURN sqlGetDiagField(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLSMALLINT id,
                          SQLPOINTER info, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
    Handle* handle = asHandle(type, h);
    if (handle == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    // Lengths here are in bytes, as the true argument says, while sqlGetDiagRec counts characters.
    auto text = [&](const std::string& v) {
        const bool cut = putText<Char>(v, info, bufferLength, true, stringLength);
        return cut && info != nullptr ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    };
    switch (id) {
        case SQL_DIAG_NUMBER:
            if (info != nullptr) {
                *static_cast<SQLINTEGER*>(info) = static_cast<SQLINTEGER>(handle->diags.size());
            }
            return SQL_SUCCESS;
        case SQL_DIAG_RETURNCODE:
            if (info != nullptr) {
                *static_cast<SQLRETURN*>(info) = handle->lastReturn;
            }
            return SQL_SUCCESS;
        case SQL_DIAG_ROW_COUNT:
        case SQL_DIAG_CURSOR_ROW_COUNT:
            // rowCount exists only in Stmt, so the type has to be checked before the handle is
            // cast down to it.
            if (type != SQL_HANDLE_STMT) {
                return SQL_ERROR;
            }
            if (info != nullptr) {
                *static_cast<SQLLEN*>(info) = static_cast<Stmt*>(handle)->rowCount;
            }
            return SQL_SUCCESS;
        case SQL_DIAG_DYNAMIC_FUNCTION:
            return text("");
        case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
            if (info != nullptr) {
                *static_cast<SQLINTEGER*>(info) = SQL_DIAG_UNKNOWN_STATEMENT;
            }
            return SQL_SUCCESS;
        default:
            break;
    }
    // From here on rec matters. An unknown id also comes this way, so with rec past the end it
    // gives SQL_NO_DATA rather than SQL_ERROR.
    if (rec < 1) {
        return SQL_ERROR;
    }
    if (static_cast<std::size_t>(rec) > handle->diags.size()) {
        return SQL_NO_DATA;
    }
    const DiagRecord& d = handle->diags[static_cast<std::size_t>(rec - 1)];
    switch (id) {
        case SQL_DIAG_SQLSTATE:
            return text(d.state);
        case SQL_DIAG_MESSAGE_TEXT:
            return text(d.message);
        case SQL_DIAG_NATIVE:
            if (info != nullptr) {
                *static_cast<SQLINTEGER*>(info) = d.native;
            }
            return SQL_SUCCESS;
        case SQL_DIAG_CLASS_ORIGIN:
        case SQL_DIAG_SUBCLASS_ORIGIN:
            // rfind with position 0 is a prefix test: HY000 and IM002 are reported as ODBC 3.0,
            // 42000 as ISO 9075. State 01S02 is named in full because other 01 states belong to
            // the ISO class.
            return text(d.state.rfind("IM", 0) == 0 || d.state.rfind("HY", 0) == 0 ||
                                d.state == "01S02"
                            ? "ODBC 3.0"
                            : "ISO 9075");
        case SQL_DIAG_CONNECTION_NAME:
        case SQL_DIAG_SERVER_NAME:
            return text("");
        case SQL_DIAG_COLUMN_NUMBER:
            if (info != nullptr) {
                *static_cast<SQLINTEGER*>(info) = SQL_COLUMN_NUMBER_UNKNOWN;
            }
            return SQL_SUCCESS;
        case SQL_DIAG_ROW_NUMBER:
            if (info != nullptr) {
                *static_cast<SQLLEN*>(info) = SQL_ROW_NUMBER_UNKNOWN;
            }
            return SQL_SUCCESS;
        default:
            return SQL_ERROR;
    }
}

}  // namespace

}  // namespace tellavo::sample::driver

using namespace tellavo::sample::driver;

SIS_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec,
                                           SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                                           SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
    return sqlGetDiagRec(type, h, rec, state, native, message, bufferLength, textLength);
}

SIS_EXPORT SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec,
                                            SQLWCHAR* state, SQLINTEGER* native, SQLWCHAR* message,
                                            SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
    return sqlGetDiagRec(type, h, rec, state, native, message, bufferLength, textLength);
}

SIS_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec,
                                             SQLSMALLINT id, SQLPOINTER info,
                                             SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
    // info is an untyped pointer, so the character width cannot be deduced and each entry point
    // names it.
    return sqlGetDiagField<SQLCHAR>(type, h, rec, id, info, bufferLength, stringLength);
}

SIS_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec,
                                              SQLSMALLINT id, SQLPOINTER info,
                                              SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
    return sqlGetDiagField<SQLWCHAR>(type, h, rec, id, info, bufferLength, stringLength);
}
