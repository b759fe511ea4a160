// Connecting: connection strings, the DSN's account check, opening the SQLite
// file; connection attributes and transactions.
#include "sample/driver/driver.h"
#include "sample/driver/sql_rewrite.h"

#include <crypt.h>
#include <odbcinst.h>

#include <atomic>

namespace tellavo::sample::driver {

namespace {

// Keys come out in upper case, so lookups need only one spelling. DSN=Velmora;PWD={a;}}b} gives
// DSN "Velmora" and PWD "a;}b": braces let a value hold a semicolon, and a doubled closing brace
// stands for one.
std::map<std::string, std::string> parseConnectionString(const std::string& s) {
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        // Also steps over empty entries, as in ";;" or a semicolon at the end.
        while (i < s.size() && (s[i] == ';' || s[i] == ' ')) {
            ++i;
        }
        const std::size_t eq = s.find('=', i);
        // Remaining text without an equals sign is dropped and ends the parsing.
        if (eq == std::string::npos) {
            break;
        }
        std::string key = upper(s.substr(i, eq - i));
        // Blanks before the equals sign are dropped, so "UID =x" sets UID. Blanks in the value are
        // kept.
        while (!key.empty() && key.back() == ' ') {
            key.pop_back();
        }
        i = eq + 1;
        std::string value;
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
            // Text between the closing brace and the next semicolon is ignored.
            while (i < s.size() && s[i] != ';') {
                ++i;
            }
        } else {
            const std::size_t semi = s.find(';', i);
            value = s.substr(i, semi == std::string::npos ? std::string::npos : semi - i);
            i = semi == std::string::npos ? s.size() : semi;
        }
        // The first of several equal keys wins, as ODBC has it for connection strings.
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
    // Atomic, so that connections opened on different threads still get different numbers.
    static std::atomic<unsigned long> reads{0};
    const std::string absent = "\x01tellavo-absent-" + std::to_string(++reads);
    char buf[4096] = {0};
    SQLGetPrivateProfileString(dsn.c_str(), key, absent.c_str(), buf, sizeof buf, "odbc.ini");
    // Getting the default back means the key is missing, which callers see as an empty text, the
    // same as a key without a value.
    return absent == buf ? std::string() : std::string(buf);
}

bool passwordMatches(const std::string& password, const std::string& hash) {
    // An account without a stored hash therefore accepts no password, not even an empty one.
    if (hash.empty() || hash[0] != '$') {
        return false;
    }
    // crypt_rn, not crypt_r: the sanitizers wrap crypt_r and lose the real
    // one when libcrypt arrives with a driver loaded at run time.
    crypt_data data{};
    // The stored hash is passed as the setting: crypt reads the method, cost and salt from its
    // start, so the same password yields the same text again.
    const char* out = crypt_rn(password.c_str(), hash.c_str(), &data, sizeof data);
    // Failure shows as null or as a text that starts with an asterisk, which no real hash does.
    if (out == nullptr || out[0] == '*') {
        return false;
    }
    // Equal lengths also keep hash[i] within bounds in the loop below.
    const std::size_t n = std::strlen(out);
    if (n != hash.size()) {
        return false;
    }
    // The differences are gathered over all bytes, without leaving at the first one, so the time
    // taken does not depend on where it lies.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < n; ++i) {
        diff |= static_cast<unsigned char>(out[i] ^ hash[i]);
    }
    return diff == 0;
}

// Opens the SQLite file of the DSN (or of a Database= keyword) after the
// account check. The password is never part of any message.
SQLRETURN connect(Dbc* c, std::map<std::string, std::string> keys) {
    // A second connect on an open handle is refused before anything is read, so the open database
    // stays in use.
    if (c->db != nullptr) {
        return addDiag(c, "08002", "Connection already open");
    }
    const std::string dsn = keys.count("DSN") ? keys["DSN"] : std::string();
    std::string database = keys.count("DATABASE") ? keys["DATABASE"] : std::string();
    std::string account;
    std::string hash;
    if (!dsn.empty()) {
        // A Database= keyword in the connection string goes before the DSN's own entry.
        if (database.empty()) {
            database = dsnValue(dsn, "Database");
        }
        account = dsnValue(dsn, "Account");
        hash = dsnValue(dsn, "AccountPasswordHash");
    }
    if (database.empty()) {
        return addDiag(c, "08001", "Data source '" + dsn + "' names no SQLite file (key Database)");
    }
    const std::string user = keys.count("UID") ? keys["UID"] : std::string();
    // A login is asked for when the DSN names an Account; without one, UID and PWD are not looked
    // at.
    if (!account.empty()) {
        // The user name is compared without regard to case. A missing PWD fails like a wrong one,
        // and the one message for both does not say whether name or password was at fault.
        const bool userOk = lower(user) == lower(account);
        const bool passwordOk = keys.count("PWD") && passwordMatches(keys["PWD"], hash);
        if (!userOk || !passwordOk) {
            return addDiag(c, "28000",
                           "Login failed for user '" + user + "' on data source '" + dsn + "'");
        }
    }
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE, a wrong path is an error instead of a new, empty database.
    const int rc = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. It carries the message and
        // must still be closed, so the message is copied first; closing null does nothing.
        const std::string why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return addDiag(c, "08001", "Cannot open SIS database '" + database + "': " + why, SQL_ERROR,
                       rc);
    }
    // A statement that finds the file locked by another connection retries for up to 5 seconds
    // before it reports busy.
    sqlite3_busy_timeout(db, 5000);
    // The handle is filled only after everything has succeeded, so a failed attempt leaves db null
    // and connect can be called again.
    c->db = db;
    c->dsn = dsn;
    c->database = database;
    c->user = user;
    return c->lastReturn;
}

// One body for the narrow and the wide call: Char is deduced from the buffers as SQLCHAR or
// SQLWCHAR.
template <typename Char>
SQLRETURN sqlDriverConnect(SQLHDBC h, Char* in, SQLSMALLINT inLen, Char* out, SQLSMALLINT outMax,
                           SQLSMALLINT* outLen) {
    Dbc* c = handleOf<Dbc>(h, SQL_HANDLE_DBC);
    if (c == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    const std::string text = textArg(in, inLen);
    const SQLRETURN rc = connect(c, parseConnectionString(text));
    if (!SQL_SUCCEEDED(rc)) {
        return rc;
    }
    // The caller gets back the string as it came in, with nothing added from the DSN. If it does
    // not fit, the connection stays open and the call returns a warning; a caller that passes no
    // buffer gets none.
    if (putText<Char>(text, out, outMax, false, outLen) && out != nullptr) {
        return warn(c, "01004", "String data, right truncated");
    }
    return rc;
}

template <typename Char>
SQLRETURN sqlConnect(SQLHDBC h, Char* dsn, SQLSMALLINT dsnLen, Char* uid, SQLSMALLINT uidLen,
                     Char* pwd, SQLSMALLINT pwdLen) {
    Dbc* c = handleOf<Dbc>(h, SQL_HANDLE_DBC);
    if (c == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    // Uses the same upper-case keys that parseConnectionString produces, so connect treats both
    // ways in alike.
    std::map<std::string, std::string> keys{{"DSN", textArg(dsn, dsnLen)},
                                            {"UID", textArg(uid, uidLen)}};
    // A null password leaves PWD out, which connect takes as none given; an empty one is still
    // checked against the hash.
    if (pwd != nullptr) {
        keys["PWD"] = textArg(pwd, pwdLen);
    }
    return connect(c, keys);
}

SQLRETURN setConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value) {
    Dbc* c = handleOf<Dbc>(h, SQL_HANDLE_DBC);
    if (c == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    // The value is only kept for sqlGetConnectAttr to give back; nothing is passed on to SQLite.
    // No open database is needed, so attributes can be set before connecting.
    c->attributes[attr] = reinterpret_cast<SQLULEN>(value);
    return c->lastReturn;
}

template <typename Char>
SQLRETURN sqlGetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufferLength,
                            SQLINTEGER* stringLength) {
    Dbc* c = handleOf<Dbc>(h, SQL_HANDLE_DBC);
    if (c == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    // Writes a 32-bit number, the size the caller's buffer must have for these attributes; a null
    // buffer is skipped.
    auto number = [&](SQLUINTEGER v) {
        if (value != nullptr) {
            *static_cast<SQLUINTEGER*>(value) = v;
        }
        return c->lastReturn;
    };
    switch (attr) {
        // Reports autocommit as on until the program has set the attribute.
        case SQL_ATTR_AUTOCOMMIT:
            return number(c->attributes.count(attr) ? static_cast<SQLUINTEGER>(c->attributes[attr])
                                                    : SQL_AUTOCOMMIT_ON);
        case SQL_ATTR_CONNECTION_DEAD:
            // Tells only whether a database is open on this handle; the file itself is not
            // touched.
            return number(c->db != nullptr ? SQL_CD_FALSE : SQL_CD_TRUE);
        case SQL_ATTR_ACCESS_MODE:
            // This answer and the isolation level are fixed, whatever was set before.
            return number(SQL_MODE_READ_WRITE);
        case SQL_ATTR_TXN_ISOLATION:
            return number(0);
        // "main" is SQLite's own name for the opened file. ODBC measures this buffer in bytes,
        // whereas SQLDriverConnect's is measured in characters.
        case SQL_ATTR_CURRENT_CATALOG: {
            const bool cut =
                putText<Char>(std::string("main"), value, bufferLength, true, stringLength);
            return textResult(c, cut && value != nullptr);
        }
        default:
            // Any other attribute is known only after it has been set; until then asking for it is
            // an error.
            if (c->attributes.count(attr)) {
                return number(static_cast<SQLUINTEGER>(c->attributes[attr]));
            }
            return addDiag(c, "HY092", "Connection attribute " + std::to_string(attr) + " not set");
    }
}

}  // namespace

// Statements go before the database they were prepared on. The loop takes the first one anew each
// time and relies on freeStatement removing it from the set, since an iterator kept across that
// call would no longer be valid.
void disconnect(Dbc* c) {
    while (!c->statements.empty()) {
        freeStatement(*c->statements.begin());
    }
    if (c->db != nullptr) {
        sqlite3_close_v2(c->db);
        // Makes a second call harmless and lets connect use the handle again.
        c->db = nullptr;
    }
}

}  // namespace tellavo::sample::driver

using namespace tellavo::sample::driver;

// The window handle and the completion mode are not used, so the driver never prompts for missing
// values.
SIS_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC h, SQLHWND, SQLCHAR* in, SQLSMALLINT inLen,
                                              SQLCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLen,
                                              SQLUSMALLINT) {
    return sqlDriverConnect(h, in, inLen, out, outMax, outLen);
}

SIS_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC h, SQLHWND, SQLWCHAR* in, SQLSMALLINT inLen,
                                               SQLWCHAR* out, SQLSMALLINT outMax,
                                               SQLSMALLINT* outLen, SQLUSMALLINT) {
    return sqlDriverConnect(h, in, inLen, out, outMax, outLen);
}

SIS_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC h, SQLCHAR* dsn, SQLSMALLINT dsnLen, SQLCHAR* uid,
                                        SQLSMALLINT uidLen, SQLCHAR* pwd, SQLSMALLINT pwdLen) {
    return sqlConnect(h, dsn, dsnLen, uid, uidLen, pwd, pwdLen);
}

SIS_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC h, SQLWCHAR* dsn, SQLSMALLINT dsnLen,
                                         SQLWCHAR* uid, SQLSMALLINT uidLen, SQLWCHAR* pwd,
                                         SQLSMALLINT pwdLen) {
    return sqlConnect(h, dsn, dsnLen, uid, uidLen, pwd, pwdLen);
}

SIS_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC h) {
    Dbc* c = handleOf<Dbc>(h, SQL_HANDLE_DBC);
    if (c == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    disconnect(c);
    return SQL_SUCCESS;
}

SIS_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC h, SQLCHAR* in, SQLINTEGER inLen, SQLCHAR* out,
                                          SQLINTEGER outMax, SQLINTEGER* outLen) {
    Dbc* c = handleOf<Dbc>(h, SQL_HANDLE_DBC);
    if (c == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    // Shows the text after the table qualifiers are rewritten. Nothing is prepared or run, and the
    // database need not be open.
    const std::string text = tellavo::sample::rewriteTableQualifiers(textArg(in, inLen));
    return textResult(c, putText<SQLCHAR>(text, out, outMax, false, outLen) && out != nullptr);
}

SIS_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT) {
    // The handle may be an environment or a connection, as type says, so the lookup goes through
    // asHandle instead of handleOf<Dbc>.
    Handle* handle = asHandle(type, h);
    if (handle == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    begin(handle);
    return SQL_SUCCESS;  // every statement commits on its own
}

// The length argument is ignored, because attributes are stored as plain numbers.
SIS_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value,
                                               SQLINTEGER) {
    return setConnectAttr(h, attr, value);
}

SIS_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value,
                                                SQLINTEGER) {
    return setConnectAttr(h, attr, value);
}

SIS_EXPORT SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value,
                                               SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
    // value is a void pointer, so the character type cannot be deduced and has to be named here
    // and in the wide call.
    return sqlGetConnectAttr<SQLCHAR>(h, attr, value, bufferLength, stringLength);
}

SIS_EXPORT SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value,
                                                SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
    return sqlGetConnectAttr<SQLWCHAR>(h, attr, value, bufferLength, stringLength);
}
