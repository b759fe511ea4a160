// The sample SIS ODBC driver: the entry points unixODBC calls, over SQLite.
//
// A DSN names the SQLite file (key Database) and may name an account
// (Account, AccountPasswordHash: a crypt(3) hash, never the password itself).
// Statements are rewritten by rewriteTableQualifiers and handed to SQLite;
// result columns are named "table.column" by their origin, the table's name
// in lower case. Handles are used from one thread at a time, as the driver
// manager guarantees for one connection.
#include "sample/driver/sql_rewrite.h"
#include "sample/driver/text.h"

#include <crypt.h>
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <sqlucode.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The driver manager looks entry points up by name at run time, so they need unmangled C names and
// must stay visible even when the library is built with hidden symbols.
#define SIS_EXPORT extern "C" __attribute__((visibility("default")))

namespace tellavo::sample {
namespace {

// addDiag puts this in front of each message, following the ODBC habit of naming the reporting
// component in brackets.
constexpr const char* kPrefix = "[Tellavo][Sample SIS driver]";

// One entry of a handle's diagnostics: the five-character SQLSTATE, SQLite's error code (0 when
// the driver itself found the problem) and the message with its prefix.
struct DiagRecord {
    std::string state;
    SQLINTEGER native = 0;
    std::string message;
};

// Common head of the three handle kinds. The application holds them as untyped pointers and
// asHandle casts those straight to Handle, so Handle must stay the first base and the derived
// types must not gain virtual functions. There is no virtual destructor either: delete through the
// derived type.
struct Handle {
    explicit Handle(SQLSMALLINT t) : type(t) {}
    // Tag that asHandle compares before a cast to Env, Dbc or Stmt.
    SQLSMALLINT type;
    // Records of the latest call, in the order they were added; begin empties the list.
    std::vector<DiagRecord> diags;
    // Result that addDiag noted for the current call. Helpers end with it so that an earlier
    // warning is still returned as SQL_SUCCESS_WITH_INFO.
    SQLRETURN lastReturn = SQL_SUCCESS;
};

// Declared ahead because Dbc keeps a set of Stmt pointers while Stmt points back to its Dbc.
struct Env;
struct Dbc;
struct Stmt;

struct Env : Handle {
    Env() : Handle(SQL_HANDLE_ENV) {}
    // Set by SQLSetEnvAttr and given back by SQLGetEnvAttr.
    SQLINTEGER version = SQL_OV_ODBC3;
};

// A connection. It owns its SQLite handle and its statements, and disconnect releases both; the
// environment is only pointed to.
struct Dbc : Handle {
    explicit Dbc(Env* e) : Handle(SQL_HANDLE_DBC), env(e) {}
    Env* env;
    // Null while not connected; connect, allocHandle, execute and the connection-dead attribute
    // all use that as the test.
    sqlite3* db = nullptr;
    std::string dsn;
    std::string database;
    std::string user;
    // Every live statement of the connection. allocHandle adds to it and freeStatement takes out,
    // so disconnect can free what the application left behind.
    std::set<Stmt*> statements;
    // Attribute values as the caller passed them, by attribute number; integers and pointers are
    // both kept as SQLULEN.
    std::map<SQLINTEGER, SQLULEN> attributes;
};

// The driver's own type of a column. It decides the SQL type reported, the default C type and how
// getData converts a value.
enum class ColumnKind { Text, Integer, Double, Bit, Blob, Date };

// What describeColumns found out about one result column. describeCol and colAttribute answer from
// this copy without asking SQLite again.
struct Column {
    std::string name;      // "table.column", or SQLite's name for an expression
    std::string table;     // origin table as the schema spells it, or empty
    std::string origin;    // origin column, or empty
    std::string declType;  // as declared, or empty
    ColumnKind kind = ColumnKind::Text;
    // In characters for text, in digits for numbers; a length in the declared type replaces the
    // default.
    SQLULEN size = 255;
    SQLSMALLINT decimals = 0;
    // Stays unknown for expressions, which have no schema column to look up.
    SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
};

// How much of one column's value SQLGetData has handed out for this row.
struct ReadState {
    // Set once the value has been copied into narrow or wide, so later calls go on from that copy.
    bool started = false;
    // Set when the whole value has been delivered; the next read of the column gives SQL_NO_DATA.
    bool finished = false;
    std::size_t offset = 0;  // in bytes or code units of the form being read
    SQLSMALLINT cType = 0;
    // Character and binary data, held as bytes.
    std::string narrow;
    // UTF-16 form, filled for SQL_C_WCHAR reads.
    std::u16string wide;
};

// A statement and its cursor. execute fills it, fetch moves it, getData reads the current row and
// closeCursor takes it back to no result. The prepared text lies outside that cycle and survives a
// close, so the statement can be executed again.
struct Stmt : Handle {
    explicit Stmt(Dbc* d) : Handle(SQL_HANDLE_STMT), dbc(d) {}
    Dbc* dbc;
    // Owned by the statement and finalized in closeCursor; null when no result is open.
    sqlite3_stmt* st = nullptr;
    std::string prepared;  // statement text as given, for SQLPrepare/SQLExecute
    bool hasPrepared = false;
    // True from an execute that produced columns until closeCursor, also after the last row has
    // been read.
    bool cursorOpen = false;
    bool firstRowPending = false;  // the first step ran in execute
    bool firstStepGaveRow = false;
    // True while st stands on a row; getData refuses to read otherwise.
    bool onRow = false;
    std::vector<Column> columns;
    // Runs parallel to columns, one entry each, and is reset by every successful move in fetch.
    std::vector<ReadState> reads;
    // Rows changed by the last statement; -1 after a query or a failed execution.
    SQLLEN rowCount = -1;
    // Addresses owned by the application. fetch writes through them, so they must stay valid until
    // they are replaced or the statement is freed.
    SQLULEN* rowsFetchedPtr = nullptr;
    SQLUSMALLINT* rowStatusPtr = nullptr;
    std::map<SQLINTEGER, SQLULEN> attributes;
};

// Records a problem and returns rc, so callers can report and leave in one statement: return
// addDiag(...). Records add up within a call, and the last one added decides lastReturn.
SQLRETURN addDiag(Handle* h, const std::string& state, const std::string& message,
                  SQLRETURN rc = SQL_ERROR, SQLINTEGER native = 0) {
    h->diags.push_back({state, native, std::string(kPrefix) + message});
    h->lastReturn = rc;
    return rc;
}

// For a call that did its work but has something to tell: the record is added and the caller still
// sees success.
SQLRETURN warn(Handle* h, const std::string& state, const std::string& message) {
    return addDiag(h, state, message, SQL_SUCCESS_WITH_INFO);
}

// Starts a new call on a handle. Without it the records and the return code of the previous call
// would leak into this one.
void begin(Handle* h) {
    h->diags.clear();
    h->lastReturn = SQL_SUCCESS;
}

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through unchanged.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return s;
}

// Counterpart of lower with the same ASCII limit; used for connection keywords and declared types,
// which are then compared in upper case.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
    return s;
}

// ---- putting text into caller buffers -------------------------------------

// Copies UTF-8 text as narrow bytes or UTF-16 into buf. capacity is in bytes
// when capacityInBytes, else in characters of the chosen width; *length gets
// the full length in the same unit. Returns true when the text was cut.
template <typename LengthT>
bool putText(const std::string& utf8, bool wide, SQLPOINTER buf, SQLLEN capacity,
             bool capacityInBytes, LengthT* length) {
    if (wide) {
        const std::u16string w = utf8ToUtf16(utf8);
        // A UTF-16 unit takes two bytes, so a byte capacity is halved and an odd last byte goes
        // unused.
        const SQLLEN units = capacityInBytes ? capacity / 2 : capacity;
        // The full length is reported even when the text is cut or buf is null, so a caller can
        // size its buffer and ask again.
        if (length != nullptr) {
            *length = static_cast<LengthT>(capacityInBytes ? w.size() * 2 : w.size());
        }
        // Nothing can be written, not even a terminator. With a null buf a non-empty text still
        // counts as cut, which is why callers also test their pointer before they warn.
        if (buf == nullptr || units <= 0) {
            return !w.empty() || buf != nullptr;
        }
        // One unit is kept for the terminator. For "main" with a capacity of 6 bytes, units is 3
        // and n is 2: the buffer gets "ma" and a zero, the length says 8 and the result is true.
        const std::size_t n = std::min<std::size_t>(w.size(), static_cast<std::size_t>(units - 1));
        auto* out = static_cast<SQLWCHAR*>(buf);
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = w[i];
        }
        out[n] = 0;
        return n < w.size();
    }
    if (length != nullptr) {
        *length = static_cast<LengthT>(utf8.size());
    }
    if (buf == nullptr || capacity <= 0) {
        return !utf8.empty() || buf != nullptr;
    }
    // Same rule in bytes: the text fits only when capacity is at least its size plus one.
    const std::size_t n =
        std::min<std::size_t>(utf8.size(), static_cast<std::size_t>(capacity - 1));
    std::memcpy(buf, utf8.data(), n);
    static_cast<char*>(buf)[n] = 0;
    return n < utf8.size();
}

// Turns putText's answer into a return code; without a cut, a warning noted earlier in the call
// still shows through lastReturn.
SQLRETURN textResult(Handle* h, bool cut) {
    if (cut) {
        return warn(h, "01004", "String data, right truncated");
    }
    return h->lastReturn;
}

// ---- connection ------------------------------------------------------------

std::map<std::string, std::string> parseConnectionString(const std::string& s) {
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    // Each round reads one key=value pair and leaves i on the semicolon after it or at the end of
    // the text.
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ';' || s[i] == ' ')) {
            ++i;
        }
        const std::size_t eq = s.find('=', i);
        // With no further equals sign there is no pair left, so the rest is dropped.
        if (eq == std::string::npos) {
            break;
        }
        // Keys are upper-cased, so lookups must use DSN, UID, PWD and DATABASE. Blanks before the
        // key were skipped above and those behind it are trimmed next.
        std::string key = upper(s.substr(i, eq - i));
        while (!key.empty() && key.back() == ' ') {
            key.pop_back();
        }
        i = eq + 1;
        std::string value;
        // A value in braces may contain semicolons, and a doubled closing brace stands for one.
        // PWD={a;b}}c} gives a;b}c.
        if (i < s.size() && s[i] == '{') {
            ++i;
            while (i < s.size()) {
                if (s[i] == '}') {
                    if (i + 1 < s.size() && s[i + 1] == '}') {
                        value += '}';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += s[i++];
            }
            // Anything between the closing brace and the next semicolon is ignored.
            while (i < s.size() && s[i] != ';') {
                ++i;
            }
        } else {
            const std::size_t semi = s.find(';', i);
            // A plain value runs to the next semicolon and keeps its blanks.
            value = s.substr(i, semi == std::string::npos ? std::string::npos : semi - i);
            i = semi == std::string::npos ? s.size() : semi;
        }
        // The first occurrence of a keyword wins, as ODBC prescribes; later ones are dropped.
        if (!out.count(key)) {
            out[key] = value;
        }
    }
    return out;
}

// unixODBC keeps each answer of SQLGetPrivateProfileString for 20 seconds,
// keyed by file name, section, key and default value, so a test that sets up
// a new odbc.ini would read the previous one's values. A default value no
// other read uses makes every read go to the file.
std::string dsnValue(const std::string& dsn, const char* key) {
    // Shared by all connections and atomic, so two threads reading at once still get different
    // numbers.
    static std::atomic<unsigned long> reads{0};
    const std::string absent = "\x01tellavo-absent-" + std::to_string(++reads);
    char buf[4096] = {0};
    SQLGetPrivateProfileString(dsn.c_str(), key, absent.c_str(), buf, sizeof buf, "odbc.ini");
    // Getting the marker back means the key is absent. The caller sees an empty string for that as
    // well as for a key with an empty value.
    return absent == buf ? std::string() : std::string(buf);
}

bool passwordMatches(const std::string& password, const std::string& hash) {
    // Only hashes with a method prefix such as $6$ are accepted; an empty one never matches.
    if (hash.empty() || hash[0] != '$') {
        return false;
    }
    // crypt_rn, not crypt_r: the sanitizers wrap crypt_r and lose the real
    // one when libcrypt arrives with a driver loaded at run time.
    crypt_data data{};
    // The stored hash doubles as the setting: it carries the method and the salt, so the right
    // password yields the same string again.
    const char* out = crypt_rn(password.c_str(), hash.c_str(), &data, sizeof data);
    // Failure shows as a null result or as a string starting with an asterisk, which no accepted
    // hash does.
    if (out == nullptr || out[0] == '*') {
        return false;
    }
    const std::size_t n = std::strlen(out);
    if (n != hash.size()) {
        return false;
    }
    // Differences are gathered over the whole length instead of stopping at the first one, so the
    // time taken does not tell where the strings part.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < n; ++i) {
        diff |= static_cast<unsigned char>(out[i] ^ hash[i]);
    }
    return diff == 0;
}

// Opens the SQLite file of the DSN (or of a Database= keyword) after the
// account check. The password is never part of any message.
SQLRETURN connect(Dbc* c, std::map<std::string, std::string> keys) {
    // Opening again would overwrite db and lose the connection already held.
    if (c->db != nullptr) {
        return addDiag(c, "08002", "Connection already open");
    }
    const std::string dsn = keys.count("DSN") ? keys["DSN"] : std::string();
    std::string database = keys.count("DATABASE") ? keys["DATABASE"] : std::string();
    std::string account;
    std::string hash;
    if (!dsn.empty()) {
        // A Database keyword in the connection string takes precedence over the entry in the DSN.
        if (database.empty()) {
            database = dsnValue(dsn, "Database");
        }
        account = dsnValue(dsn, "Account");
        hash = dsnValue(dsn, "AccountPasswordHash");
    }
    // Reached when neither the connection string nor the DSN gave a file.
    if (database.empty()) {
        return addDiag(c, "08001", "Data source '" + dsn + "' names no SQLite file (key Database)");
    }
    const std::string user = keys.count("UID") ? keys["UID"] : std::string();
    // The check applies when the DSN names an account. The user name is compared without regard to
    // ASCII case, and a missing PWD counts as a wrong password.
    if (!account.empty()) {
        const bool userOk = lower(user) == lower(account);
        const bool passwordOk = keys.count("PWD") && passwordMatches(keys["PWD"], hash);
        if (!userOk || !passwordOk) {
            // One message serves for a wrong user and a wrong password alike.
            return addDiag(c, "28000",
                           "Login failed for user '" + user + "' on data source '" + dsn + "'");
        }
    }
    sqlite3* db = nullptr;
    // Opened without SQLITE_OPEN_CREATE, so a mistyped path fails instead of leaving a new empty
    // database behind.
    const int rc = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The message has to be copied
        // before that handle is closed, and closing a null one does nothing.
        const std::string why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return addDiag(c, "08001", "Cannot open SIS database '" + database + "': " + why, SQL_ERROR,
                       rc);
    }
    // A statement that meets a lock waits up to 5000 milliseconds before SQLite reports the
    // database as busy.
    sqlite3_busy_timeout(db, 5000);
    // The connection's fields are set only after everything has succeeded, so a failed attempt
    // leaves it closed and ready for another try.
    c->db = db;
    c->dsn = dsn;
    c->database = database;
    c->user = user;
    return c->lastReturn;
}

// ---- statements --------------------------------------------------------------

void closeCursor(Stmt* s) {
    // Can be called in any state, also with nothing open. Finalizing makes the statement pointer
    // invalid, hence the null right after it.
    if (s->st != nullptr) {
        sqlite3_finalize(s->st);
        s->st = nullptr;
    }
    s->cursorOpen = false;
    s->onRow = false;
    s->firstRowPending = false;
    // Without columns SQLNumResultCols answers 0. rowCount and the prepared text are left alone on
    // purpose: SQLRowCount and SQLExecute need them later.
    s->columns.clear();
    s->reads.clear();
}

// Maps a declared type to a kind by looking for parts of words, much as SQLite derives its own
// affinities. The order of the tests decides when a name would match more than one; NUMERIC(5,2)
// becomes Double and VARCHAR(40) ends as Text.
ColumnKind kindOfDeclared(const std::string& declType) {
    const std::string t = upper(declType);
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
    // An exact match, so DATETIME and TIMESTAMP columns stay Text and are not parsed as plain
    // dates.
    if (t == "DATE") {
        return ColumnKind::Date;  // stored as text YYYY-MM-DD
    }
    return ColumnKind::Text;
}

// Fills columns from the compiled statement. execute calls it after the first step, because
// columns without a declared type take their kind from the first row's value.
void describeColumns(Stmt* s) {
    const int n = sqlite3_column_count(s->st);
    s->columns.assign(static_cast<std::size_t>(n), Column{});
    for (int i = 0; i < n; ++i) {
        Column& col = s->columns[static_cast<std::size_t>(i)];
        // All three are null for an expression such as count(*), which has no column in the schema
        // behind it.
        const char* table = sqlite3_column_table_name(s->st, i);
        const char* origin = sqlite3_column_origin_name(s->st, i);
        const char* decl = sqlite3_column_decltype(s->st, i);
        col.declType = decl != nullptr ? decl : "";
        if (table != nullptr && origin != nullptr) {
            col.table = table;
            col.origin = origin;
            // Column LastName of table Students is named students.LastName: only the table part is
            // lowered.
            col.name = lower(col.table) + "." + col.origin;
        } else {
            col.name = sqlite3_column_name(s->st, i);
        }
        if (!col.declType.empty()) {
            // No declared type but a first row: the storage class of its value decides. With an
            // empty result the kind stays Text.
            col.kind = kindOfDeclared(col.declType);
        } else if (s->firstStepGaveRow) {
            switch (sqlite3_column_type(s->st, i)) {
                case SQLITE_INTEGER:
                    col.kind = ColumnKind::Integer;
                    break;
                case SQLITE_FLOAT:
                    col.kind = ColumnKind::Double;
                    break;
                case SQLITE_BLOB:
                    col.kind = ColumnKind::Blob;
                    break;
                default:
                    col.kind = ColumnKind::Text;
            }
        }
        switch (col.kind) {
            case ColumnKind::Bit:
                col.size = 1;
                break;
            case ColumnKind::Integer:
                // Ten digits hold the largest 32-bit integer.
                col.size = 10;
                break;
            case ColumnKind::Double:
                col.size = 15;
                // A double keeps 15 decimal digits reliably.
                break;
            case ColumnKind::Date:
                // YYYY-MM-DD has ten characters.
                col.size = 10;
                break;
            default: {
                col.size = 255;
                // Text and blob columns take their length from the declaration: VARCHAR(40) gives
                // 40, since strtol stops at the closing parenthesis. No number, or one below 1,
                // leaves 255.
                const std::size_t open = col.declType.find('(');
                if (open != std::string::npos) {
                    const long v = std::strtol(col.declType.c_str() + open + 1, nullptr, 10);
                    if (v > 0) {
                        col.size = static_cast<SQLULEN>(v);
                    }
                }
            }
        }
        if (table != nullptr && origin != nullptr) {
            int notNull = 0;
            // The database name is passed along so that a table of the same name in another
            // attached database is not picked up. If the lookup fails, nullable stays unknown.
            if (sqlite3_table_column_metadata(s->dbc->db, sqlite3_column_database_name(s->st, i),
                                              table, origin, nullptr, nullptr, &notNull, nullptr,
                                              nullptr) == SQLITE_OK) {
                col.nullable = notNull ? SQL_NO_NULLS : SQL_NULLABLE;
            }
        }
    }
    // Kept the same length as columns, as getData uses one index for both.
    s->reads.assign(static_cast<std::size_t>(n), ReadState{});
}

// Reads the error from the connection, where the next SQLite call may replace it, so it has to run
// before closeCursor finalizes the statement.
SQLRETURN sqliteFailure(Stmt* s, const std::string& state) {
    sqlite3* db = s->dbc->db;
    return addDiag(s, state, sqlite3_errmsg(db), SQL_ERROR, sqlite3_extended_errcode(db));
}

// Runs one statement from text to first row. Afterwards either a cursor is open with its first row
// waiting for fetch, or rowCount holds the number of changed rows and nothing stays open.
SQLRETURN execute(Stmt* s, const std::string& sql) {
    // The previous result goes first; sqlite3_prepare_v2 would otherwise overwrite st and leak the
    // old statement.
    closeCursor(s);
    s->rowCount = -1;
    if (s->dbc->db == nullptr) {
        return addDiag(s, "08003", "Connection not open");
    }
    const std::string rewritten = rewriteTableQualifiers(sql);
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(s->dbc->db, rewritten.c_str(), static_cast<int>(rewritten.size()),
                           &s->st, &tail) != SQLITE_OK) {
        const SQLRETURN rc = sqliteFailure(s, "42000");
        closeCursor(s);
        return rc;
    }
    // SQLite reports success with a null statement for such text, so it needs a test of its own.
    if (s->st == nullptr) {  // only blanks or comments
        return addDiag(s, "42000", "The statement is empty");
    }
    // The first step is taken here so that run-time errors and change counts are known when the
    // execute call returns, not at the first fetch.
    const int step = sqlite3_step(s->st);
    if (step != SQLITE_ROW && step != SQLITE_DONE) {
        const SQLRETURN rc = sqliteFailure(s, "HY000");
        closeCursor(s);
        return rc;
    }
    s->firstStepGaveRow = step == SQLITE_ROW;
    // No columns means the statement was not a query. It has run to its end, so the changed rows
    // are noted and the statement is finalized at once.
    if (sqlite3_column_count(s->st) == 0) {
        s->rowCount = sqlite3_changes(s->dbc->db);
        closeCursor(s);
        return s->lastReturn;
    }
    describeColumns(s);
    // Also set when the query found nothing: the columns can be described, and the first fetch
    // answers SQL_NO_DATA.
    s->cursorOpen = true;
    s->firstRowPending = true;
    return s->lastReturn;
}

// Moves to the next row. For a query with two rows, the first call uses the step already made in
// execute, the second steps to row two, and the third steps to the end and gives SQL_NO_DATA.
SQLRETURN fetch(Stmt* s) {
    if (!s->cursorOpen) {
        return addDiag(s, "24000", "Invalid cursor state: no result set");
    }
    bool row = false;
    // Stepping here would skip the first row, because execute has already moved onto it.
    if (s->firstRowPending) {
        s->firstRowPending = false;
        row = s->firstStepGaveRow;
    } else if (s->onRow) {
        const int step = sqlite3_step(s->st);
        if (step != SQLITE_ROW && step != SQLITE_DONE) {
            // After an error there is no current row, so getData refuses to read and a further
            // fetch does not step again.
            s->onRow = false;
            return sqliteFailure(s, "HY000");
        }
        row = step == SQLITE_ROW;
    }
    // Once the end is reached onRow stays false and later calls answer SQL_NO_DATA without a step.
    // That matters: stepping a finished statement makes SQLite start it over.
    s->onRow = row;
    // Offsets and copied values belong to the row just left; keeping them would hand out old data
    // for the new one.
    for (ReadState& r : s->reads) {
        r = ReadState{};
    }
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
    // Numbers in a BIT column are folded to 1 or 0, so a stored -1 reads as "1". Values stored as
    // text are passed on as they are.
    if (c.kind == ColumnKind::Bit && sqlite3_column_type(s->st, col) != SQLITE_TEXT) {
        return sqlite3_column_int64(s->st, col) != 0 ? "1" : "0";
    }
    // The text has to be fetched before its length: the first call may convert the value, and
    // sqlite3_column_bytes then measures the converted form.
    const unsigned char* t = sqlite3_column_text(s->st, col);
    const int n = sqlite3_column_bytes(s->st, col);
    return t != nullptr ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(n))
                        : std::string();
}

// A number from the value; nullopt when its text is no number.
std::optional<double> numberForm(Stmt* s, int col, bool* integral, sqlite3_int64* asInt) {
    // asInt is set only when integral becomes true. It carries the exact 64-bit value, which a
    // double cannot hold above 2 to the power of 53.
    const int type = sqlite3_column_type(s->st, col);
    if (type == SQLITE_INTEGER) {
        *integral = true;
        *asInt = sqlite3_column_int64(s->st, col);
        return static_cast<double>(*asInt);
    }
    if (type == SQLITE_FLOAT) {
        *integral = false;
        return sqlite3_column_double(s->st, col);
    }
    // The default Column is of kind Text, so textForm gives the stored text without the BIT
    // treatment. Lowering it lets TRUE and Yes match below.
    std::string t = lower(textForm(s, col, Column{}));
    while (!t.empty() && t.back() == ' ') {
        t.pop_back();
    }
    std::size_t first = t.find_first_not_of(' ');
    t = first == std::string::npos ? std::string() : t.substr(first);
    // Words for flags count as whole numbers, so such a text can be read as a bit or as an
    // integer.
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
    // An empty or blank text is no number, rather than zero.
    if (t.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    // A whole number is tried first and must use up the text. "12" ends here as integral; for
    // "12.5" the parse stops at the point and strtod takes over.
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

// The C type used when the caller passes SQL_C_DEFAULT, chosen to go with what sqlTypeOf reports
// for the same kind.
SQLSMALLINT defaultCType(ColumnKind k) {
    switch (k) {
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
        default:
            return SQL_C_CHAR;
    }
}

// Delivers a value of fixed size. No buffer length is taken, as ODBC ignores it for such types:
// target must have room for a whole T. The value goes out in one piece, so the column is finished
// at once.
template <typename T>
SQLRETURN putFixed(Stmt* s, ReadState& r, T value, SQLPOINTER target, SQLLEN* ind) {
    r.started = true;
    r.finished = true;
    if (target != nullptr) {
        // Copying bytes makes no demand on how the caller's buffer is aligned.
        std::memcpy(target, &value, sizeof value);
    }
    if (ind != nullptr) {
        *ind = sizeof value;
    }
    return s->lastReturn;
}

// A DATE column's value, stored as YYYY-MM-DD, as a date or a timestamp at midnight.
SQLRETURN dateData(Stmt* s, ReadState& r, const Column& c, const std::string& text,
                   SQLSMALLINT cType, SQLPOINTER target, SQLLEN* ind) {
    int year = 0;
    int month = 0;
    int day = 0;
    char end = 0;
    // The %c at the end catches leftovers: 2024-05-01 fills three fields and passes, while
    // 2024-05-01T08:00 fills a fourth and is refused.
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
            // Zero-initialized, so hour, minute, second and fraction give midnight.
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

// Delivers one column of the current row. Character and binary forms may be read in pieces over
// several calls, with the position kept in ReadState; dates and numbers go out whole. A failed
// conversion leaves the column unfinished, so the caller can still read it as text.
SQLRETURN getData(Stmt* s, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER target,
                  SQLLEN bufferLength, SQLLEN* ind) {
    if (!s->cursorOpen || !s->onRow) {
        return addDiag(s, "24000", "Invalid cursor state: no current row");
    }
    // Column numbers start at 1. There is no bookmark column, so 0 is refused as well.
    if (column < 1 || column > s->columns.size()) {
        return addDiag(s, "07009", "Invalid descriptor index " + std::to_string(column));
    }
    const int col = column - 1;
    const Column& c = s->columns[static_cast<std::size_t>(col)];
    ReadState& r = s->reads[static_cast<std::size_t>(col)];
    if (cType == SQL_C_DEFAULT) {
        cType = defaultCType(c.kind);
    }
    // Tells a caller that loops over a long value that everything has been delivered.
    if (r.finished) {
        return SQL_NO_DATA;
    }
    // NULL is handled before any conversion. It can only be reported through the indicator, so a
    // missing one is an error rather than an empty value.
    if (sqlite3_column_type(s->st, col) == SQLITE_NULL) {
        if (ind == nullptr) {
            return addDiag(s, "22002", "Indicator variable required but not supplied");
        }
        *ind = SQL_NULL_DATA;
        r.started = true;
        r.finished = true;
        return s->lastReturn;
    }
    if (cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY) {
        // The value is converted once, on the first call; later pieces are cut from this copy.
        if (!r.started) {
            r.started = true;
            r.cType = cType;
            if (cType == SQL_C_WCHAR) {
                r.wide = utf8ToUtf16(textForm(s, col, c));
            } else if (cType == SQL_C_BINARY && c.kind == ColumnKind::Blob) {
                // The blob is fetched before its size, in the order SQLite asks for.
                const void* b = sqlite3_column_blob(s->st, col);
                r.narrow.assign(static_cast<const char*>(b),
                                static_cast<std::size_t>(sqlite3_column_bytes(s->st, col)));
            } else {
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
        // bufferLength is in bytes, so UTF-16 gets half as many units. One unit is kept for the
        // terminator, which binary data does not have.
        std::size_t room = bufferLength > 0 ? static_cast<std::size_t>(bufferLength) / unit : 0;
        room = room >= terminator ? room - terminator : 0;
        // Without a target nothing is copied, but the indicator still gets the length.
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
        // room is at least one unit short of the buffer, so the terminator at n fits. The size
        // test covers a buffer too small for even that.
        if (target != nullptr && terminator && bufferLength >= static_cast<SQLLEN>(unit)) {
            if (cType == SQL_C_WCHAR) {
                static_cast<SQLWCHAR*>(target)[n] = 0;
            } else {
                static_cast<char*>(target)[n] = 0;
            }
        }
        // Reports what was left before this call, not what was copied. Reading "Hello world" as
        // SQL_C_CHAR into 5 bytes gives "Hell" with 11, "o wo" with 7 and "rld" with 3.
        if (ind != nullptr) {
            *ind = static_cast<SQLLEN>(remaining * unit);
        }
        r.offset += n;
        // More is left: SQL_SUCCESS_WITH_INFO and 01004 tell the caller to call again. The last
        // piece returns plain success, and only the call after it gives SQL_NO_DATA.
        if (n < remaining) {
            return warn(s, "01004", "String data, right truncated");
        }
        r.finished = true;
        return s->lastReturn;
    }
    // Only non-text targets get here, so a date read as characters comes out exactly as stored.
    if (c.kind == ColumnKind::Date) {
        return dateData(s, r, c, textForm(s, col, c), cType, target, ind);
    }
    bool integral = false;
    sqlite3_int64 asInt = 0;
    const std::optional<double> number = numberForm(s, col, &integral, &asInt);
    if (!number) {
        return addDiag(s, "22018", "Value of column " + c.name + " is not a number");
    }
    // The range is tested on the double before the cast, because converting an out-of-range double
    // to an integer is undefined in C++.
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
            // A fraction is cut toward zero: 3.7 becomes 3 without a warning.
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
        // Whole numbers are taken from asInt, as going through the double would round large 64-bit
        // values.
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

// The SQL type reported for a column. Text depends on the entry point: the W functions see
// SQL_WVARCHAR, the others SQL_VARCHAR.
SQLSMALLINT sqlTypeOf(const Column& c, bool wide) {
    switch (c.kind) {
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
        default:
            return wide ? SQL_WVARCHAR : SQL_VARCHAR;
    }
}

// Answers SQLDescribeCol from the copied column data. Each output pointer may be null and is then
// skipped.
SQLRETURN describeCol(Stmt* s, SQLUSMALLINT column, bool wide, SQLPOINTER name,
                      SQLSMALLINT bufferLength, SQLSMALLINT* nameLength, SQLSMALLINT* dataType,
                      SQLULEN* columnSize, SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable) {
    // There is nothing to describe between SQLPrepare and SQLExecute, since the statement is
    // compiled only when it is executed.
    if (s->st == nullptr || s->columns.empty()) {
        return addDiag(s, "07005", "The statement has no result set");
    }
    if (column < 1 || column > s->columns.size()) {
        return addDiag(s, "07009", "Invalid descriptor index " + std::to_string(column));
    }
    const Column& c = s->columns[column - 1];
    // name is measured in characters here, unlike the byte lengths of colAttribute.
    const bool cut = putText(c.name, wide, name, bufferLength, false, nameLength);
    if (dataType != nullptr) {
        *dataType = sqlTypeOf(c, wide);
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
    return textResult(s, cut && name != nullptr);
}

// Answers one property of one column, as text through charAttr or as a number through numeric.
// Fields of ODBC 2 (SQL_COLUMN_...) and ODBC 3 (SQL_DESC_...) have different codes for the same
// thing, hence the paired cases.
SQLRETURN colAttribute(Stmt* s, SQLUSMALLINT column, SQLUSMALLINT field, bool wide,
                       SQLPOINTER charAttr, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength,
                       SQLLEN* numeric) {
    if (s->st == nullptr) {
        return addDiag(s, "07005", "The statement has no result set");
    }
    // The count concerns the whole result, so it is answered before the column number is checked.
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
            s, putText(v, wide, charAttr, bufferLength, true, stringLength) && charAttr != nullptr);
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
            // An expression has no origin column, so its result name stands in.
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
        case SQL_DESC_TYPE:
            // A date's verbose type is the datetime family.
            return number(c.kind == ColumnKind::Date ? SQL_DATETIME : sqlTypeOf(c, wide));
        case SQL_DESC_CONCISE_TYPE:
            return number(sqlTypeOf(c, wide));
        case SQL_DESC_LENGTH:
        case SQL_COLUMN_LENGTH:
        case SQL_DESC_PRECISION:
        case SQL_COLUMN_PRECISION:
        case SQL_DESC_DISPLAY_SIZE:
            return number(static_cast<SQLLEN>(c.size));
        case SQL_DESC_OCTET_LENGTH:
            // Counts bytes, and a UTF-8 character takes up to four: a text column of size 255
            // reports 1020.
            return number(static_cast<SQLLEN>(c.kind == ColumnKind::Text ? c.size * 4 : c.size));
        case SQL_DESC_SCALE:
        case SQL_COLUMN_SCALE:
            return number(c.decimals);
        case SQL_DESC_NULLABLE:
        case SQL_COLUMN_NULLABLE:
            return number(c.nullable);
        case SQL_DESC_UNSIGNED:
            return number(c.kind == ColumnKind::Text || c.kind == ColumnKind::Bit ? SQL_TRUE
                                                                                  : SQL_FALSE);
        case SQL_DESC_AUTO_UNIQUE_VALUE:
        case SQL_DESC_FIXED_PREC_SCALE:
        case SQL_DESC_CASE_SENSITIVE:
            return number(SQL_FALSE);
        case SQL_DESC_SEARCHABLE:
            return number(SQL_PRED_SEARCHABLE);
        // Rows cannot be changed through the cursor, which fits the read-only concurrency that
        // getStmtAttr reports.
        case SQL_DESC_UPDATABLE:
            return number(SQL_ATTR_READONLY);
        case SQL_DESC_UNNAMED:
            return number(SQL_NAMED);
        // Precision is counted in decimal digits for numbers; 0 marks the other types.
        case SQL_DESC_NUM_PREC_RADIX:
            return number(c.kind == ColumnKind::Integer || c.kind == ColumnKind::Double ? 10 : 0);
        default:
            return addDiag(s, "HY091", "Invalid descriptor field " + std::to_string(field));
    }
}

// ---- diagnostics -------------------------------------------------------------

Handle* asHandle(SQLSMALLINT type, SQLHANDLE h) {
    if (h == nullptr) {
        return nullptr;
    }
    // Reads the tag through the pointer, so h must be null or point to a live handle; one already
    // freed cannot be recognized here.
    auto* handle = static_cast<Handle*>(h);
    return handle->type == type ? handle : nullptr;
}

// Serves both widths of SQLGetDiagRec. It uses asHandle and not handleOf, because handleOf would
// clear the very records being asked for.
SQLRETURN getDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, bool wide, SQLPOINTER state,
                     SQLINTEGER* native, SQLPOINTER message, SQLSMALLINT bufferLength,
                     SQLSMALLINT* textLength) {
    Handle* handle = asHandle(type, h);
    if (handle == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    if (rec < 1) {
        return SQL_ERROR;
    }
    // Callers count rec up from 1 until they get SQL_NO_DATA, which also answers rec 1 when the
    // last call left no record.
    if (static_cast<std::size_t>(rec) > handle->diags.size()) {
        return SQL_NO_DATA;
    }
    const DiagRecord& d = handle->diags[static_cast<std::size_t>(rec - 1)];
    if (state != nullptr) {
        // Five characters and a terminator. The template argument is given because nullptr cannot
        // tell the type of the length.
        putText<SQLSMALLINT>(d.state, wide, state, 6, false, nullptr);
    }
    if (native != nullptr) {
        *native = d.native;
    }
    const bool cut = putText(d.message, wide, message, bufferLength, false, textLength);
    return cut && message != nullptr ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// Like getDiagRec, it leaves the handle's records as they are. Fields of the whole handle are
// answered first without regard to rec; the rest need a valid record number.
SQLRETURN getDiagField(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLSMALLINT id, bool wide,
                       SQLPOINTER info, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
    Handle* handle = asHandle(type, h);
    if (handle == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    auto text = [&](const std::string& v) {
        const bool cut = putText(v, wide, info, bufferLength, true, stringLength);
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
            // Only a statement has a row count, and the cast below would be wrong for another kind
            // of handle.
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
        // Not a header field, so it is looked up in the record that rec names.
        default:
            break;
    }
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
            // The origin follows from the SQLSTATE: HYC00 and 01S02 come from ODBC, while 01004,
            // 28000 and 42000 belong to the ISO standard's classes.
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

// ---- information -------------------------------------------------------------

SQLRETURN getInfo(Dbc* c, SQLUSMALLINT type, bool wide, SQLPOINTER value, SQLSMALLINT bufferLength,
                  SQLSMALLINT* stringLength) {
    // Three helpers write the answer in the form ODBC sets for each information type: text with a
    // byte length, a 16-bit or a 32-bit integer. A new case must pick the right one, as the wrong
    // width would overrun the caller's variable or leave half of it unset.
    auto text = [&](const std::string& v) {
        return textResult(
            c, putText(v, wide, value, bufferLength, true, stringLength) && value != nullptr);
    };
    auto small = [&](SQLUSMALLINT v) {
        if (value != nullptr) {
            *static_cast<SQLUSMALLINT*>(value) = v;
        }
        if (stringLength != nullptr) {
            *stringLength = sizeof v;
        }
        return c->lastReturn;
    };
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
        case SQL_DBMS_VER:
            return text(sqlite3_libversion());
        // Empty before a connection is made or when the connection string named no DSN.
        case SQL_DATA_SOURCE_NAME:
            return text(c->dsn);
        case SQL_SERVER_NAME:
            return text(c->database);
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
        // Agrees with SQLEndTran, which has nothing to commit or roll back.
        case SQL_TXN_CAPABLE:
            return small(SQL_TC_NONE);
        // For these limits 0 means that there is none or that it is not known.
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
        case SQL_IDENTIFIER_CASE:
        case SQL_QUOTED_IDENTIFIER_CASE:
            return small(SQL_IC_MIXED);
        case SQL_NON_NULLABLE_COLUMNS:
            return small(SQL_NNC_NON_NULL);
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
        // getData keeps a separate ReadState for each column, so columns can be read in any order
        // and none has to be bound.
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
        // As bit masks or limits, these zeros say that no such feature is offered or no limit is
        // known.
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
            // The SQL_CONVERT types have consecutive numbers; 0 says that SQL's CONVERT function
            // is not offered for any of them.
            if (type >= SQL_CONVERT_BIGINT && type <= SQL_CONVERT_LONGVARBINARY) {
                return word(0);
            }
            return addDiag(c, "HY096",
                           "Information type " + std::to_string(type) + " not supported");
    }
}

// The single list behind SQLGetFunctions. It has to match the exported entry points: a function
// missing here may be taken as unsupported by the driver manager.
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

// ---- handles -------------------------------------------------------------------

SQLRETURN allocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
    // Checked first, as without an output there is no place to put a handle. It is then set to
    // null, so a failed call never leaves an old value in it.
    if (output == nullptr) {
        return SQL_ERROR;
    }
    *output = SQL_NULL_HANDLE;
    switch (type) {
        case SQL_HANDLE_ENV:
            *output = new Env();
            return SQL_SUCCESS;
        case SQL_HANDLE_DBC: {
            auto* env = static_cast<Env*>(asHandle(SQL_HANDLE_ENV, input));
            if (env == nullptr) {
                return SQL_INVALID_HANDLE;
            }
            // Clears the parent's records, because problems of an allocation are reported on the
            // parent handle.
            begin(env);
            *output = new Dbc(env);
            return SQL_SUCCESS;
        }
        case SQL_HANDLE_STMT: {
            auto* dbc = static_cast<Dbc*>(asHandle(SQL_HANDLE_DBC, input));
            if (dbc == nullptr) {
                return SQL_INVALID_HANDLE;
            }
            begin(dbc);
            // A statement needs an open database, so the connection has to be made first.
            if (dbc->db == nullptr) {
                return addDiag(dbc, "08003", "Connection not open");
            }
            auto* s = new Stmt(dbc);
            // Registered so that disconnect can find and free it.
            dbc->statements.insert(s);
            *output = s;
            return SQL_SUCCESS;
        }
        default: {
            // Other types, such as descriptors, are refused. The record goes on the input handle,
            // whatever its kind, since there is no new handle to carry it.
            Handle* h = static_cast<Handle*>(input);
            if (h != nullptr) {
                return addDiag(h, "HYC00",
                               "Handle type " + std::to_string(type) + " not supported");
            }
            return SQL_ERROR;
        }
    }
}

// The only place where a statement is deleted. It is taken out of the connection's set first, or
// disconnect would free it a second time.
void freeStatement(Stmt* s) {
    closeCursor(s);
    s->dbc->statements.erase(s);
    delete s;
}

void disconnect(Dbc* c) {
    // freeStatement removes the entry from the set, which ends the loop and makes iterators to it
    // invalid; hence begin() is taken afresh each time.
    while (!c->statements.empty()) {
        freeStatement(*c->statements.begin());
    }
    if (c->db != nullptr) {
        // Runs after all statements are finalized, so the database is really closed here. The null
        // lets the same handle connect again.
        sqlite3_close_v2(c->db);
        c->db = nullptr;
    }
}

// Deletes through the concrete type, as Handle has no virtual destructor. A connection is
// disconnected first, which also frees its statements; an environment does not free its
// connections.
SQLRETURN freeHandle(SQLSMALLINT type, SQLHANDLE h) {
    Handle* handle = asHandle(type, h);
    if (handle == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    switch (type) {
        case SQL_HANDLE_ENV:
            delete static_cast<Env*>(handle);
            return SQL_SUCCESS;
        case SQL_HANDLE_DBC: {
            auto* c = static_cast<Dbc*>(handle);
            disconnect(c);
            delete c;
            return SQL_SUCCESS;
        }
        case SQL_HANDLE_STMT:
            freeStatement(static_cast<Stmt*>(handle));
            return SQL_SUCCESS;
        default:
            return SQL_ERROR;
    }
}

// How most entry points begin: checks the handle and clears the records of the previous call. The
// diagnostic functions must not use it, since it would wipe what they are about to read.
template <typename T>
T* handleOf(SQLHANDLE h, SQLSMALLINT type) {
    auto* handle = static_cast<T*>(asHandle(type, h));
    if (handle != nullptr) {
        begin(handle);
    }
    return handle;
}

// Keeps the value for getConnectAttr; it is neither checked nor interpreted.
SQLRETURN setConnectAttr(Dbc* c, SQLINTEGER attr, SQLPOINTER value) {
    c->attributes[attr] = reinterpret_cast<SQLULEN>(value);
    return c->lastReturn;
}

// Answers from the connection's state or fixed values where it can, and otherwise from what
// setConnectAttr stored.
SQLRETURN getConnectAttr(Dbc* c, SQLINTEGER attr, bool wide, SQLPOINTER value,
                         SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
    auto number = [&](SQLUINTEGER v) {
        if (value != nullptr) {
            *static_cast<SQLUINTEGER*>(value) = v;
        }
        return c->lastReturn;
    };
    switch (attr) {
        case SQL_ATTR_AUTOCOMMIT:
            return number(c->attributes.count(attr) ? static_cast<SQLUINTEGER>(c->attributes[attr])
                                                    : SQL_AUTOCOMMIT_ON);
        // Derived from whether a database is open; the file itself is not tested.
        case SQL_ATTR_CONNECTION_DEAD:
            return number(c->db != nullptr ? SQL_CD_FALSE : SQL_CD_TRUE);
        case SQL_ATTR_ACCESS_MODE:
            return number(SQL_MODE_READ_WRITE);
        case SQL_ATTR_TXN_ISOLATION:
            return number(0);
        case SQL_ATTR_CURRENT_CATALOG: {
            // The string case counts in bytes and is the only one that uses wide and the length
            // arguments.
            const bool cut =
                putText(std::string("main"), wide, value, bufferLength, true, stringLength);
            return textResult(c, cut && value != nullptr);
        }
        default:
            if (c->attributes.count(attr)) {
                return number(static_cast<SQLUINTEGER>(c->attributes[attr]));
            }
            // An attribute that was never set has no known default here, so it is an error rather
            // than a zero.
            return addDiag(c, "HY092", "Connection attribute " + std::to_string(attr) + " not set");
    }
}

// Options the cursor cannot follow are not refused but replaced, with warning 01S02. Asking for 10
// rows per fetch returns SQL_SUCCESS_WITH_INFO, and getStmtAttr goes on reporting 1.
SQLRETURN setStmtAttr(Stmt* s, SQLINTEGER attr, SQLPOINTER value) {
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
            if (v != 1) {
                return warn(s, "01S02", "Option value changed: one row per fetch");
            }
            return s->lastReturn;
        case SQL_ATTR_ROWS_FETCHED_PTR:
            // The pointer itself is kept, and fetch writes through it on later calls; null
            // switches the reporting off.
            s->rowsFetchedPtr = static_cast<SQLULEN*>(value);
            return s->lastReturn;
        case SQL_ATTR_ROW_STATUS_PTR:
            s->rowStatusPtr = static_cast<SQLUSMALLINT*>(value);
            return s->lastReturn;
        default:
            // Remembered for getStmtAttr without further effect.
            s->attributes[attr] = v;
            return s->lastReturn;
    }
}

// Reports what the cursor really does, not what was asked for. Each answer is written as a full
// SQLULEN, so value must point to a variable of that size.
SQLRETURN getStmtAttr(Stmt* s, SQLINTEGER attr, SQLPOINTER value) {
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
            // count is asked first because operator[] would add an entry for an attribute that was
            // never set.
            return put(s->attributes.count(attr) ? s->attributes[attr] : 0);
    }
}

}  // namespace
}  // namespace tellavo::sample

using namespace tellavo::sample;

// ---- the exported entry points ----------------------------------------------------

SIS_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
    return allocHandle(type, input, output);
}

SIS_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE h) {
    return freeHandle(type, h);
}

SIS_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV h, SQLINTEGER attr, SQLPOINTER value,
                                           SQLINTEGER) {
    Env* env = handleOf<Env>(h, SQL_HANDLE_ENV);
    if (env == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    if (attr == SQL_ATTR_ODBC_VERSION) {
        // ODBC passes integer attributes in the pointer argument itself, so it is converted and
        // not followed. Other attributes are accepted without effect.
        env->version = static_cast<SQLINTEGER>(reinterpret_cast<SQLLEN>(value));
    }
    return SQL_SUCCESS;
}

SIS_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER,
                                           SQLINTEGER*) {
    Env* env = handleOf<Env>(h, SQL_HANDLE_ENV);
    if (env == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    // Attributes other than the version are answered with SQL_FALSE.
    if (value != nullptr) {
        *static_cast<SQLINTEGER*>(value) = attr == SQL_ATTR_ODBC_VERSION ? env->version : SQL_FALSE;
    }
    return SQL_SUCCESS;
}

// Connects from a connection string. The window handle and the completion option are unnamed, as
// the driver never prompts: whatever the string lacks has to come from the DSN.
SIS_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC h, SQLHWND, SQLCHAR* in, SQLSMALLINT inLen,
                                              SQLCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLen,
                                              SQLUSMALLINT) {
    Dbc* c = handleOf<Dbc>(h, SQL_HANDLE_DBC);
    if (c == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    const std::string text = narrowArg(in, inLen);
    const SQLRETURN rc = connect(c, parseConnectionString(text));
    if (!SQL_SUCCEEDED(rc)) {
        return rc;
    }
    // The connection is open by now, so an output buffer that is too short gives a warning and not
    // a failure. The output is the input string, not a completed one.
    if (putText(text, false, out, outMax, false, outLen) && out != nullptr) {
        return warn(c, "01004", "String data, right truncated");
    }
    return rc;
}

SIS_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC h, SQLHWND, SQLWCHAR* in, SQLSMALLINT inLen,
                                               SQLWCHAR* out, SQLSMALLINT outMax,
                                               SQLSMALLINT* outLen, SQLUSMALLINT) {
    Dbc* c = handleOf<Dbc>(h, SQL_HANDLE_DBC);
    if (c == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    // wideArg gives a narrow string, so both widths share the same parsing and connect; only the
    // output goes back as UTF-16.
    const std::string text = wideArg(in, inLen);
    const SQLRETURN rc = connect(c, parseConnectionString(text));
    if (!SQL_SUCCEEDED(rc)) {
        return rc;
    }
    if (putText(text, true, out, outMax, false, outLen) && out != nullptr) {
        return warn(c, "01004", "String data, right truncated");
    }
    return rc;
}

// Builds the same key map that parseConnectionString gives, so both ways of connecting share one
// path. There is no DATABASE key here, so the file has to come from the DSN.
SIS_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC h, SQLCHAR* dsn, SQLSMALLINT dsnLen, SQLCHAR* uid,
                                        SQLSMALLINT uidLen, SQLCHAR* pwd, SQLSMALLINT pwdLen) {
    Dbc* c = handleOf<Dbc>(h, SQL_HANDLE_DBC);
    if (c == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    std::map<std::string, std::string> keys{{"DSN", narrowArg(dsn, dsnLen)},
                                            {"UID", narrowArg(uid, uidLen)}};
    // PWD is added only when a password was passed; connect treats the missing key as no password
    // at all.
    if (pwd != nullptr) {
        keys["PWD"] = narrowArg(pwd, pwdLen);
    }
    return connect(c, keys);
}

// Wide twin of SQLConnect; a null password again leaves the key out.
SIS_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC h, SQLWCHAR* dsn, SQLSMALLINT dsnLen,
                                         SQLWCHAR* uid, SQLSMALLINT uidLen, SQLWCHAR* pwd,
                                         SQLSMALLINT pwdLen) {
    Dbc* c = handleOf<Dbc>(h, SQL_HANDLE_DBC);
    if (c == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    std::map<std::string, std::string> keys{{"DSN", wideArg(dsn, dsnLen)},
                                            {"UID", wideArg(uid, uidLen)}};
    if (pwd != nullptr) {
        keys["PWD"] = wideArg(pwd, pwdLen);
    }
    return connect(c, keys);
}

// Frees the connection's statements too, so their handles are invalid afterwards. The connection
// handle itself stays and can connect again.
SIS_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC h) {
    Dbc* c = handleOf<Dbc>(h, SQL_HANDLE_DBC);
    if (c == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    disconnect(c);
    return SQL_SUCCESS;
}

// Runs the text at once and leaves alone what SQLPrepare stored, so a later SQLExecute still runs
// the prepared text.
SIS_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT h, SQLCHAR* sql, SQLINTEGER len) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    return execute(s, narrowArg(sql, len));
}

SIS_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT h, SQLWCHAR* sql, SQLINTEGER len) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    return execute(s, wideArg(sql, len));
}

// Only stores the text. Compiling is left to SQLExecute, so a syntax error shows up there and no
// columns are known until then.
SIS_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT h, SQLCHAR* sql, SQLINTEGER len) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    closeCursor(s);
    s->prepared = narrowArg(sql, len);
    s->hasPrepared = true;
    return SQL_SUCCESS;
}

SIS_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT h, SQLWCHAR* sql, SQLINTEGER len) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    closeCursor(s);
    s->prepared = wideArg(sql, len);
    s->hasPrepared = true;
    return SQL_SUCCESS;
}

// Passes the stored text to execute, which rewrites and compiles it anew; it can be called any
// number of times after one SQLPrepare.
SIS_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT h) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    if (!s->hasPrepared) {
        return addDiag(s, "HY010", "Function sequence error: no statement prepared");
    }
    return execute(s, s->prepared);
}

// Shows the text that execute would hand to SQLite, after the table qualifiers have been
// rewritten. Nothing is compiled or run.
SIS_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC h, SQLCHAR* in, SQLINTEGER inLen, SQLCHAR* out,
                                          SQLINTEGER outMax, SQLINTEGER* outLen) {
    Dbc* c = handleOf<Dbc>(h, SQL_HANDLE_DBC);
    if (c == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    const std::string text = rewriteTableQualifiers(narrowArg(in, inLen));
    return textResult(c, putText(text, false, out, outMax, false, outLen) && out != nullptr);
}

SIS_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT h, SQLSMALLINT* count) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    // Gives 0 after a statement that is not a query, before execution and once the cursor is
    // closed, since columns is empty in all three cases.
    if (count != nullptr) {
        *count = static_cast<SQLSMALLINT>(s->columns.size());
    }
    return SQL_SUCCESS;
}

SIS_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT h, SQLUSMALLINT column, SQLCHAR* name,
                                            SQLSMALLINT bufferLength, SQLSMALLINT* nameLength,
                                            SQLSMALLINT* dataType, SQLULEN* columnSize,
                                            SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    return describeCol(s, column, false, name, bufferLength, nameLength, dataType, columnSize,
                       decimalDigits, nullable);
}

SIS_EXPORT SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT h, SQLUSMALLINT column, SQLWCHAR* name,
                                             SQLSMALLINT bufferLength, SQLSMALLINT* nameLength,
                                             SQLSMALLINT* dataType, SQLULEN* columnSize,
                                             SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    return describeCol(s, column, true, name, bufferLength, nameLength, dataType, columnSize,
                       decimalDigits, nullable);
}

SIS_EXPORT SQLRETURN SQL_API SQLColAttribute(SQLHSTMT h, SQLUSMALLINT column, SQLUSMALLINT field,
                                             SQLPOINTER charAttr, SQLSMALLINT bufferLength,
                                             SQLSMALLINT* stringLength, SQLLEN* numeric) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    return colAttribute(s, column, field, false, charAttr, bufferLength, stringLength, numeric);
}

SIS_EXPORT SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT h, SQLUSMALLINT column, SQLUSMALLINT field,
                                              SQLPOINTER charAttr, SQLSMALLINT bufferLength,
                                              SQLSMALLINT* stringLength, SQLLEN* numeric) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    return colAttribute(s, column, field, true, charAttr, bufferLength, stringLength, numeric);
}

SIS_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT h) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    return fetch(s);
}

// A long value takes several calls. handleOf drops the truncation warning of the previous call,
// while the read position lives in the statement and carries over.
SIS_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT h, SQLUSMALLINT column, SQLSMALLINT cType,
                                        SQLPOINTER target, SQLLEN bufferLength, SQLLEN* ind) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    return getData(s, column, cType, target, bufferLength, ind);
}

SIS_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT h, SQLLEN* count) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    if (s == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    // Still valid after the statement has been finalized, because execute keeps the count outside
    // the cursor's state.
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
    // A statement has one result at most, so the answer is that there is no more. The current
    // result is closed, and a fetch after it gives 24000.
    closeCursor(s);
    return SQL_NO_DATA;
}

// Calls run to their end before they return, so there is nothing to interrupt; only the handle is
// checked and its records cleared.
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
        // Succeeds without an open cursor too, where SQLCloseCursor reports 24000.
        case SQL_CLOSE:
            closeCursor(s);
            return SQL_SUCCESS;
        case SQL_DROP:
            // Deletes the statement, so s must not be touched after it, not even for lastReturn.
            freeStatement(s);
            return SQL_SUCCESS;
        // The driver keeps no bound columns or parameters, so there is nothing to undo.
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
    if (!s->cursorOpen) {
        return addDiag(s, "24000", "Invalid cursor state: no cursor open");
    }
    closeCursor(s);
    return SQL_SUCCESS;
}

SIS_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT) {
    // The handle may be an environment or a connection, so the type comes from the caller and the
    // records are cleared by hand instead of through handleOf.
    Handle* handle = asHandle(type, h);
    if (handle == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    begin(handle);
    return SQL_SUCCESS;  // every statement commits on its own
}

SIS_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec,
                                           SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                                           SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
    return getDiagRec(type, h, rec, false, state, native, message, bufferLength, textLength);
}

SIS_EXPORT SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec,
                                            SQLWCHAR* state, SQLINTEGER* native, SQLWCHAR* message,
                                            SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
    return getDiagRec(type, h, rec, true, state, native, message, bufferLength, textLength);
}

SIS_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec,
                                             SQLSMALLINT id, SQLPOINTER info,
                                             SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
    return getDiagField(type, h, rec, id, false, info, bufferLength, stringLength);
}

SIS_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec,
                                              SQLSMALLINT id, SQLPOINTER info,
                                              SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
    return getDiagField(type, h, rec, id, true, info, bufferLength, stringLength);
}

SIS_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC h, SQLUSMALLINT type, SQLPOINTER value,
                                        SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
    Dbc* c = handleOf<Dbc>(h, SQL_HANDLE_DBC);
    if (c == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    return getInfo(c, type, false, value, bufferLength, stringLength);
}

SIS_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC h, SQLUSMALLINT type, SQLPOINTER value,
                                         SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
    Dbc* c = handleOf<Dbc>(h, SQL_HANDLE_DBC);
    if (c == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    return getInfo(c, type, true, value, bufferLength, stringLength);
}

// Answers in one of three shapes chosen by id: a bit map for ODBC 3, an array of flags for ODBC 2,
// or one flag for a single function. For the first two, supported must point to an array of the
// size ODBC sets.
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
        std::fill(supported, supported + SQL_API_ODBC3_ALL_FUNCTIONS_SIZE, 0);
        for (SQLUSMALLINT f : ids) {
            // Sixteen functions share a word: the number's upper part picks the word, its low four
            // bits the bit. SQLAllocHandle is 1001, so it is bit 9 of word 62.
            supported[f >> 4] |= static_cast<SQLUSMALLINT>(1 << (f & 0xF));
        }
    } else if (id == SQL_API_ALL_FUNCTIONS) {
        std::fill(supported, supported + 100, 0);
        for (SQLUSMALLINT f : ids) {
            // The older array has 100 entries indexed by function number. Numbers from 100 up do
            // not fit and are left out; writing them would run past its end.
            if (f < 100) {
                supported[f] = SQL_TRUE;
            }
        }
    } else {
        *supported = std::find(ids.begin(), ids.end(), id) != ids.end() ? SQL_TRUE : SQL_FALSE;
    }
    return SQL_SUCCESS;
}

SIS_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value,
                                               SQLINTEGER) {
    Dbc* c = handleOf<Dbc>(h, SQL_HANDLE_DBC);
    return c == nullptr ? SQL_INVALID_HANDLE : setConnectAttr(c, attr, value);
}

// Same as the narrow form, because the value is stored as it comes and not read as text.
SIS_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value,
                                                SQLINTEGER) {
    Dbc* c = handleOf<Dbc>(h, SQL_HANDLE_DBC);
    return c == nullptr ? SQL_INVALID_HANDLE : setConnectAttr(c, attr, value);
}

SIS_EXPORT SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value,
                                               SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
    Dbc* c = handleOf<Dbc>(h, SQL_HANDLE_DBC);
    return c == nullptr ? SQL_INVALID_HANDLE
                        : getConnectAttr(c, attr, false, value, bufferLength, stringLength);
}

// Differs from the narrow form for the current catalog, which is returned as UTF-16.
SIS_EXPORT SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value,
                                                SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
    Dbc* c = handleOf<Dbc>(h, SQL_HANDLE_DBC);
    return c == nullptr ? SQL_INVALID_HANDLE
                        : getConnectAttr(c, attr, true, value, bufferLength, stringLength);
}

SIS_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value,
                                            SQLINTEGER) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    return s == nullptr ? SQL_INVALID_HANDLE : setStmtAttr(s, attr, value);
}

SIS_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value,
                                             SQLINTEGER) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    return s == nullptr ? SQL_INVALID_HANDLE : setStmtAttr(s, attr, value);
}

// The buffer length and the returned length are unnamed: each answer is a number of fixed size.
SIS_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value,
                                            SQLINTEGER, SQLINTEGER*) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    return s == nullptr ? SQL_INVALID_HANDLE : getStmtAttr(s, attr, value);
}

SIS_EXPORT SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value,
                                             SQLINTEGER, SQLINTEGER*) {
    Stmt* s = handleOf<Stmt>(h, SQL_HANDLE_STMT);
    return s == nullptr ? SQL_INVALID_HANDLE : getStmtAttr(s, attr, value);
}
