// The sample SIS ODBC driver: the entry points unixODBC calls, over SQLite.
//
// A DSN names the SQLite file (key Database) and may name an account
// (Account, AccountPasswordHash: a crypt(3) hash, never the password itself).
// Statements are rewritten by rewriteTableQualifiers and handed to SQLite;
// result columns are named "table.column" by their origin, the table's name
// in lower case. Handles are used from one thread at a time, as the driver
// manager guarantees for one connection.
//
// The driver's own parts, shared by its files (one per ODBC area):
//   handles.cpp      allocating and freeing handles, the environment
//   connect.cpp      connecting, connection attributes, transactions
//   statements.cpp   preparing and executing, statement attributes, cursors
//   results.cpp      result columns, fetching, SQLGetData
//   column_types.*   how SQLite columns map to ODBC types (the one place)
//   diagnostics.cpp  SQLGetDiagRec, SQLGetDiagField
//   info.cpp         SQLGetInfo, SQLGetFunctions
// Each exported entry point that comes in an ANSI and a wide form is one
// template over the character type (SQLCHAR: UTF-8, SQLWCHAR: UTF-16) with
// two one-line exports.
#pragma once

#include "sample/driver/column_types.h"
#include "sample/driver/text.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#define SIS_EXPORT extern "C" __attribute__((visibility("default")))

namespace tellavo::sample::driver {

// ---- handles -----------------------------------------------------------------

struct DiagRecord {
    std::string state;
    SQLINTEGER native = 0;
    std::string message;
};

struct Handle {
    explicit Handle(SQLSMALLINT t) : type(t) {}
    SQLSMALLINT type;
    std::vector<DiagRecord> diags;
    SQLRETURN lastReturn = SQL_SUCCESS;
};

struct Stmt;

struct Env : Handle {
    Env() : Handle(SQL_HANDLE_ENV) {}
    SQLINTEGER version = SQL_OV_ODBC3;
};

struct Dbc : Handle {
    explicit Dbc(Env* e) : Handle(SQL_HANDLE_DBC), env(e) {}
    Env* env;
    sqlite3* db = nullptr;
    std::string dsn;
    std::string database;
    std::string user;
    std::set<Stmt*> statements;
    std::map<SQLINTEGER, SQLULEN> attributes;
};

// How much of one column's value SQLGetData has handed out for this row.
struct ReadState {
    bool started = false;
    bool finished = false;
    std::size_t offset = 0;  // in bytes or code units of the form being read
    SQLSMALLINT cType = 0;
    std::string narrow;
    std::u16string wide;
};

struct Stmt : Handle {
    explicit Stmt(Dbc* d) : Handle(SQL_HANDLE_STMT), dbc(d) {}
    Dbc* dbc;
    sqlite3_stmt* st = nullptr;
    std::string prepared;  // statement text as given, for SQLPrepare/SQLExecute
    bool hasPrepared = false;
    bool cursorOpen = false;
    bool firstRowPending = false;  // the first step ran in execute
    bool firstStepGaveRow = false;
    bool onRow = false;
    std::vector<Column> columns;
    std::vector<ReadState> reads;
    SQLLEN rowCount = -1;
    SQLULEN* rowsFetchedPtr = nullptr;
    SQLUSMALLINT* rowStatusPtr = nullptr;
    std::map<SQLINTEGER, SQLULEN> attributes;
};

// The handle h when it is one of `type`, else nullptr.
Handle* asHandle(SQLSMALLINT type, SQLHANDLE h);

// Clears h's diagnostics: every entry point starts so.
inline void begin(Handle* h) {
    h->diags.clear();
    h->lastReturn = SQL_SUCCESS;
}

// As asHandle, and begins a call on it.
template <typename T>
T* handleOf(SQLHANDLE h, SQLSMALLINT type) {
    auto* handle = static_cast<T*>(asHandle(type, h));
    if (handle != nullptr) {
        begin(handle);
    }
    return handle;
}

// ---- diagnostics ---------------------------------------------------------------

// Records a diagnostic on h (message prefixed with the driver's name) and
// returns rc, which becomes h's last return code.
SQLRETURN addDiag(Handle* h, const std::string& state, const std::string& message,
                  SQLRETURN rc = SQL_ERROR, SQLINTEGER native = 0);
SQLRETURN warn(Handle* h, const std::string& state, const std::string& message);

// ---- text in and out of caller buffers -------------------------------------------

template <typename Char>
constexpr bool kWide = std::is_same_v<Char, SQLWCHAR>;

// The text of an input argument of either width, as UTF-8.
inline std::string textArg(const SQLCHAR* s, SQLINTEGER length) {
    return narrowArg(s, length);
}
inline std::string textArg(const SQLWCHAR* s, SQLINTEGER length) {
    return wideArg(s, length);
}

// Copies UTF-8 text as narrow bytes or UTF-16 (by Char) into buf. capacity is
// in bytes when capacityInBytes, else in characters; *length gets the full
// length in the same unit. Returns true when the text was cut.
template <typename Char, typename LengthT>
bool putText(const std::string& utf8, SQLPOINTER buf, SQLLEN capacity, bool capacityInBytes,
             LengthT* length) {
    if constexpr (kWide<Char>) {
        const std::u16string w = utf8ToUtf16(utf8);
        const SQLLEN units = capacityInBytes ? capacity / 2 : capacity;
        if (length != nullptr) {
            *length = static_cast<LengthT>(capacityInBytes ? w.size() * 2 : w.size());
        }
        if (buf == nullptr || units <= 0) {
            return !w.empty() || buf != nullptr;
        }
        const std::size_t n = std::min<std::size_t>(w.size(), static_cast<std::size_t>(units - 1));
        auto* out = static_cast<SQLWCHAR*>(buf);
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = w[i];
        }
        out[n] = 0;
        return n < w.size();
    } else {
        if (length != nullptr) {
            *length = static_cast<LengthT>(utf8.size());
        }
        if (buf == nullptr || capacity <= 0) {
            return !utf8.empty() || buf != nullptr;
        }
        const std::size_t n =
            std::min<std::size_t>(utf8.size(), static_cast<std::size_t>(capacity - 1));
        std::memcpy(buf, utf8.data(), n);
        static_cast<char*>(buf)[n] = 0;
        return n < utf8.size();
    }
}

// h's last return code, or a truncation warning when the text was cut.
SQLRETURN textResult(Handle* h, bool cut);

// ---- the areas' shared steps -------------------------------------------------------

// connect.cpp: closes the statements and the SQLite connection.
void disconnect(Dbc* c);

// handles.cpp: closes the cursor, leaves the connection and frees s.
void freeStatement(Stmt* s);

// statements.cpp: finalises the SQLite statement and forgets the result set.
void closeCursor(Stmt* s);

// statements.cpp: SQLite's last error on s's connection as a diagnostic.
SQLRETURN sqliteFailure(Stmt* s, const std::string& state);

// results.cpp: the result columns of s->st, and a fresh read state for each.
void describeColumns(Stmt* s);

// The ASCII upper and lower case of s (SQL keys and names).
std::string lower(std::string s);
std::string upper(std::string s);

}  // namespace tellavo::sample::driver
