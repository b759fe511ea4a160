// Statements: preparing and executing (through the dialect rewrite), row
// counts, cursors and statement attributes.
#include "sample/driver/driver.h"
#include "sample/driver/sql_rewrite.h"

namespace tellavo::sample::driver {

namespace {

// Runs one statement's text from start to first row, for both SQLExecDirect and SQLExecute.
// Whatever the handle held before is closed first, and rowCount goes back to -1, so a failed run
// never shows the count of an earlier one. A statement with result columns leaves its SQLite
// statement open for fetching; one without columns is finished and finalized here.
SQLRETURN execute(Stmt* s, const std::string& sql) {
    closeCursor(s);
    s->rowCount = -1;
    if (s->dbc->db == nullptr) {
        return addDiag(s, "08003", "Connection not open");
    }
    const std::string rewritten = rewriteTableQualifiers(sql);
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(s->dbc->db, rewritten.c_str(), static_cast<int>(rewritten.size()),
                           &s->st, &tail) != SQLITE_OK) {
        // The diagnostic is built before closeCursor, because sqlite3_errmsg describes the latest
        // call on the connection and finalizing is another such call.
        const SQLRETURN rc = sqliteFailure(s, "42000");
        closeCursor(s);
        return rc;
    }
    // SQLite reports success with a null statement for such text, so the return code alone does
    // not catch it, and stepping it would fail.
    if (s->st == nullptr) {  // only blanks or comments
        return addDiag(s, "42000", "The statement is empty");
    }
    // One step is enough to run an INSERT, UPDATE or DELETE without result columns to its end. For
    // a query it only moves to the first row, which brings run-time errors out here instead of at
    // the first fetch.
    const int step = sqlite3_step(s->st);
    if (step != SQLITE_ROW && step != SQLITE_DONE) {
        const SQLRETURN rc = sqliteFailure(s, "HY000");
        closeCursor(s);
        return rc;
    }
    s->firstStepGaveRow = step == SQLITE_ROW;
    // The column count, not the step result, tells a query from other statements: a SELECT that
    // matches nothing gives SQLITE_DONE yet still has columns and needs an open cursor.
    if (sqlite3_column_count(s->st) == 0) {
        s->rowCount = sqlite3_changes(s->dbc->db);
        closeCursor(s);
        return s->lastReturn;
    }
    // From here on rowCount stays -1, since only the first row has been looked at and the total is
    // not known.
    describeColumns(s);
    s->cursorOpen = true;
    // The first step is already spent, so the row it may have reached has yet to be handed out.
    // firstStepGaveRow tells whether there is one; closeCursor does not reset that flag, so it
    // means something only while firstRowPending is set.
    s->firstRowPending = true;
    return s->lastReturn;
}

// Serves the narrow and wide entry points alike, as textArg turns either width into the
// std::string that execute takes. The text is not stored in prepared, so a later SQLExecute still
// runs what SQLPrepare last saved.
template <typename Char>
SQLRETURN sqlExecDirect(SQLHSTMT h, Char* sql, SQLINTEGER len) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    return execute(s, textArg(sql, len));
}

// Only keeps the text. SQLite first parses it in execute, so a syntax error shows up at SQLExecute
// and not here, and each SQLExecute parses it again.
template <typename Char>
SQLRETURN sqlPrepare(SQLHSTMT h, Char* sql, SQLINTEGER len) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    closeCursor(s);
    s->prepared = textArg(sql, len);
    s->hasPrepared = true;
    return SQL_SUCCESS;
}

SQLRETURN setStmtAttr(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    // ODBC passes integer attributes inside the pointer argument itself, so the value is converted
    // and not dereferenced.
    const auto v = reinterpret_cast<SQLULEN>(value);
    switch (attr) {
        case SQL_ATTR_CURSOR_TYPE:
            if (v != SQL_CURSOR_FORWARD_ONLY) {
                return warn(s, "01S02", "Option value changed: cursor is forward only");
            }
            return s->lastReturn;
        case SQL_ATTR_CONCURRENCY:
            if (v != SQL_CONCUR_READ_ONLY) {
                return warn(s, "01S02", "Option value changed: cursor is read only");
            }
            return s->lastReturn;
        case SQL_ATTR_ROW_ARRAY_SIZE:
        case SQL_ROWSET_SIZE:
            // Asking for 100 rows, for example, gives the 01S02 warning and stores nothing;
            // getStmtAttr goes on answering 1.
            if (v != 1) {
                return warn(s, "01S02", "Option value changed: one row per fetch");
            }
            return s->lastReturn;
        case SQL_ATTR_ROWS_FETCHED_PTR:
            // The address stays the application's memory. It is kept as given, null included, and
            // must remain valid for as long as the statement may write through it.
            s->rowsFetchedPtr = static_cast<SQLULEN*>(value);
            return s->lastReturn;
        case SQL_ATTR_ROW_STATUS_PTR:
            s->rowStatusPtr = static_cast<SQLUSMALLINT*>(value);
            return s->lastReturn;
        default:
            // Other attributes are merely remembered so that getStmtAttr can give them back.
            s->attributes[attr] = v;
            return s->lastReturn;
    }
}

SQLRETURN getStmtAttr(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    // Writes a full SQLULEN whatever the attribute, so the caller's buffer must be that wide. With
    // a null value nothing is written and the call still returns lastReturn.
    auto put = [&](SQLULEN v) {
        if (value != nullptr) {
            *static_cast<SQLULEN*>(value) = v;
        }
        return s->lastReturn;
    };
    switch (attr) {
        case SQL_ATTR_CURSOR_TYPE:
            return put(SQL_CURSOR_FORWARD_ONLY);
        case SQL_ATTR_CONCURRENCY:
            return put(SQL_CONCUR_READ_ONLY);
        case SQL_ATTR_ROW_ARRAY_SIZE:
        case SQL_ROWSET_SIZE:
            return put(1);
        case SQL_ATTR_CURSOR_SCROLLABLE:
            return put(SQL_NONSCROLLABLE);
        case SQL_ATTR_CURSOR_SENSITIVITY:
            return put(SQL_UNSPECIFIED);
        case SQL_ATTR_ROWS_FETCHED_PTR:
            return put(reinterpret_cast<SQLULEN>(s->rowsFetchedPtr));
        case SQL_ATTR_ROW_STATUS_PTR:
            return put(reinterpret_cast<SQLULEN>(s->rowStatusPtr));
        case SQL_ATTR_APP_ROW_DESC:
        case SQL_ATTR_APP_PARAM_DESC:
        case SQL_ATTR_IMP_ROW_DESC:
        case SQL_ATTR_IMP_PARAM_DESC:
            return addDiag(s, "HYC00", "Descriptors are not supported");
        default:
            // The count test keeps a mere query from adding an entry through operator[]; an
            // attribute that was never set reads as 0.
            return put(s->attributes.count(attr) ? s->attributes[attr] : 0);
    }
}

}  // namespace

// Can be called at any time, also twice in a row. It leaves prepared, hasPrepared and rowCount
// alone, which is why SQLExecute can run again afterwards and SQLRowCount still answers for a
// finished INSERT.
void closeCursor(Stmt* s) {
    if (s->st != nullptr) {
        sqlite3_finalize(s->st);
        s->st = nullptr;
    }
    s->cursorOpen = false;
    s->onRow = false;
    s->firstRowPending = false;
    s->columns.clear();
    s->reads.clear();
}

// Needs an open connection, and must come before any further SQLite call on it, since both the
// message and the extended code belong to the latest call.
SQLRETURN sqliteFailure(Stmt* s, const std::string& state) {
    sqlite3* db = s->dbc->db;
    return addDiag(s, state, sqlite3_errmsg(db), SQL_ERROR, sqlite3_extended_errcode(db));
}

}  // namespace tellavo::sample::driver

using namespace tellavo::sample::driver;

SIS_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT h, SQLCHAR* sql, SQLINTEGER len) {
    return sqlExecDirect(h, sql, len);
}

SIS_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT h, SQLWCHAR* sql, SQLINTEGER len) {
    return sqlExecDirect(h, sql, len);
}

SIS_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT h, SQLCHAR* sql, SQLINTEGER len) {
    return sqlPrepare(h, sql, len);
}

SIS_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT h, SQLWCHAR* sql, SQLINTEGER len) {
    return sqlPrepare(h, sql, len);
}

SIS_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT h) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    // A flag and not a test for empty text: an empty string that was prepared goes on to execute
    // and gets its 42000 instead of a sequence error.
    if (!s->hasPrepared) {
        return addDiag(s, "HY010", "Function sequence error: no statement prepared");
    }
    return execute(s, s->prepared);
}

SIS_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT h, SQLLEN* count) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    if (count != nullptr) {
        *count = s->rowCount;
    }
    return SQL_SUCCESS;
}

SIS_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT h) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    // A statement yields one result at most, so moving on ends the current cursor and drops its
    // unread rows.
    closeCursor(s);
    return SQL_NO_DATA;
}

SIS_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT h) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    return s == nullptr ? SQL_INVALID_HANDLE : SQL_SUCCESS;
}

SIS_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT h, SQLUSMALLINT option) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    switch (option) {
        case SQL_CLOSE:
            // Unlike SQLCloseCursor, this succeeds when no cursor is open.
            closeCursor(s);
            return SQL_SUCCESS;
        case SQL_DROP:
            // The handle is gone after this, so s must not be touched again.
            freeStatement(s);
            return SQL_SUCCESS;
        case SQL_UNBIND:
        case SQL_RESET_PARAMS:
            return SQL_SUCCESS;
        default:
            return addDiag(s, "HY092", "Invalid option " + std::to_string(option));
    }
}

SIS_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT h) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    // cursorOpen is set only for statements with result columns, so calling this after an INSERT
    // also ends in 24000.
    if (!s->cursorOpen) {
        return addDiag(s, "24000", "Invalid cursor state: no cursor open");
    }
    closeCursor(s);
    return SQL_SUCCESS;
}

SIS_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value,
                                            SQLINTEGER) {
    return setStmtAttr(h, attr, value);
}

SIS_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value,
                                             SQLINTEGER) {
    return setStmtAttr(h, attr, value);
}

SIS_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value,
                                            SQLINTEGER, SQLINTEGER*) {
    return getStmtAttr(h, attr, value);
}

SIS_EXPORT SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value,
                                             SQLINTEGER, SQLINTEGER*) {
    return getStmtAttr(h, attr, value);
}
