// A small ODBC client for the sample tests: the wide entry points through the
// real unixODBC driver manager, as the program's provider calls them.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tellavo::sample::testing {

// Wraps one ODBC environment, connection and statement for the tests and turns QString into ODBC's
// wide strings and back. The constructor allocates the environment and the connection; connect()
// must succeed before exec(), because the statement handle is allocated only there. After exec()
// the caller moves through the rows with SQLFetch on stmt() and reads values with text() or
// SQLGetData. Diagnostic records from connect(), exec() and a failed text() are left in lastDiags.
struct OdbcDiag {
    QString state;
    int native = 0;
    QString message;
};

// Copies the UTF-16 code units into a buffer of its own, since the ODBC calls take a non-const
// pointer. The closing zero lets callers pass SQL_NTS as the length.
inline std::vector<SQLWCHAR> wide(const QString& s) {
    std::vector<SQLWCHAR> out(s.utf16(), s.utf16() + s.size());
    out.push_back(0);
    return out;
}

// n counts UTF-16 code units, not bytes; callers holding a byte length must divide it first. The
// cast relies on SQLWCHAR being two bytes wide.
inline QString fromWide(const SQLWCHAR* s, std::size_t n) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(s), static_cast<qsizetype>(n));
}

// Record numbers start at 1 and the loop ends at the first call that does not succeed, normally
// SQL_NO_DATA. Call it straight after the ODBC call in question, as the next call on the same
// handle discards the records.
inline std::vector<OdbcDiag> diagnostics(SQLSMALLINT type, SQLHANDLE h) {
    std::vector<OdbcDiag> out;
    for (SQLSMALLINT rec = 1;; ++rec) {
        // An SQLSTATE is five characters; the sixth place is for the terminator.
        SQLWCHAR state[6] = {0};
        SQLINTEGER native = 0;
        SQLWCHAR message[1024] = {0};
        SQLSMALLINT len = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, h, rec, state, &native, message, 1024, &len);
        if (!SQL_SUCCEEDED(rc)) {
            break;
        }
        out.push_back({fromWide(state, 5), static_cast<int>(native),
                       fromWide(message, static_cast<std::size_t>(len))});
    }
    return out;
}

class OdbcClient {
  public:
    OdbcClient() {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        // The ODBC version must be declared before a connection can be allocated from the
        // environment. It is an integer attribute, so the value itself travels in the pointer
        // argument.
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    }
    // Handles are released from the inside out: statement, connection, environment. ODBC refuses
    // to free a connection handle that is still connected.
    ~OdbcClient() {
        if (stmt_ != SQL_NULL_HSTMT) {
            SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        }
        if (connected_) {
            SQLDisconnect(dbc_);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    // A copy would free the same handles a second time.
    OdbcClient(const OdbcClient&) = delete;
    OdbcClient& operator=(const OdbcClient&) = delete;

    SQLRETURN connect(const QString& connectionString) {
        auto in = wide(connectionString);
        SQLWCHAR out[1024];
        SQLSMALLINT outLen = 0;
        // With SQL_DRIVER_NOPROMPT missing details come back as an error instead of a dialog.
        const SQLRETURN rc = SQLDriverConnectW(dbc_, nullptr, in.data(), SQL_NTS, out, 1024,
                                               &outLen, SQL_DRIVER_NOPROMPT);
        // Read before the statement is allocated, because that call on the same connection would
        // clear these records.
        lastDiags = diagnostics(SQL_HANDLE_DBC, dbc_);
        connected_ = SQL_SUCCEEDED(rc);
        if (connected_) {
            SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
        }
        return rc;
    }

    SQLRETURN exec(const QString& sql) {
        // Closes the cursor of an earlier query so that the handle can be used again; with no open
        // cursor it does nothing.
        SQLFreeStmt(stmt_, SQL_CLOSE);
        auto text = wide(sql);
        const SQLRETURN rc = SQLExecDirectW(stmt_, text.data(), SQL_NTS);
        lastDiags = diagnostics(SQL_HANDLE_STMT, stmt_);
        return rc;
    }

    SQLHSTMT stmt() const { return stmt_; }
    SQLHDBC dbc() const { return dbc_; }

    int columnCount() {
        SQLSMALLINT n = 0;
        SQLNumResultCols(stmt_, &n);
        return n;
    }

    struct Described {
        QString name;
        SQLSMALLINT type = 0;
    };
    // Columns count from 1. The return code is not passed on: a call that fails leaves the lengths
    // at zero, so the result is an empty name and type 0.
    Described describe(int column) {
        SQLWCHAR name[256];
        SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeColW(stmt_, static_cast<SQLUSMALLINT>(column), name, 256, &len, &type, &size,
                        &digits, &nullable);
        return {fromWide(name, static_cast<std::size_t>(len)), type};
    }

    // The column's text through SQL_C_WCHAR in chunks; nullopt for NULL.
    std::optional<QString> text(int column, int chunkChars = 64) {
        QString out;
        std::vector<SQLWCHAR> buf(static_cast<std::size_t>(chunkChars) + 1);
        // With chunkChars 5 a text of 10 characters takes two rounds: the first reports 20 bytes
        // and delivers 5 characters, the second reports 10 bytes, fits and returns.
        for (;;) {
            SQLLEN ind = 0;
            const SQLRETURN rc =
                SQLGetData(stmt_, static_cast<SQLUSMALLINT>(column), SQL_C_WCHAR, buf.data(),
                           static_cast<SQLLEN>(buf.size() * sizeof(SQLWCHAR)), &ind);
            if (rc == SQL_NO_DATA) {
                return out;
            }
            if (!SQL_SUCCEEDED(rc)) {
                lastDiags = diagnostics(SQL_HANDLE_STMT, stmt_);
                return QStringLiteral("<error>");
            }
            // Tested before the division below, because SQL_NULL_DATA is negative and would turn
            // into a huge unsigned length.
            if (ind == SQL_NULL_DATA) {
                return std::nullopt;
            }
            // The indicator gives the bytes left before this call, not the bytes delivered, so it
            // is capped at what the buffer holds beside the terminator.
            const std::size_t got = std::min<std::size_t>(
                static_cast<std::size_t>(ind) / sizeof(SQLWCHAR), buf.size() - 1);
            out += fromWide(buf.data(), got);
            if (rc == SQL_SUCCESS) {
                return out;
            }
        }
    }

    std::vector<OdbcDiag> lastDiags;

  private:
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    bool connected_ = false;
};

// The student statement exactly as the program sends it.
inline QString studentQuery() {
    // The statement gives fStudent the alias stu yet also filters on fstudent.sturollstatus, so
    // the driver has to accept both names. Its joins are inner ones: a student with two matching
    // fstudentudi rows appears twice, and one with no matching address not at all.
    return QStringLiteral(
        "SELECT stu.stulegalsurname, stu.stufirstname, stu.stusecondname, "
        "stu.stuthirdname,stu.studob,stu.stuaddrecid, stu.stureference, stu.stuexamcandno, "
        "udi.smartriderphoto,udi.stuusturecid, udi.smartriderpermission, addr.addline1, "
        "addr.addline2,  addr.addline3,  addr.addline4, addr.addtown, addr.addpostcode,yr.yrgdesc "
        "from fStudent stu, faddress addr, fstudentudi udi, fyeargroup yr where "
        "fstudent.sturollstatus in ('C','E','A') and addr.addrecid = stu.stuaddrecid and "
        "udi.smartriderpermission = -1 and udi.stuusturecid = stu.sturecid and yr.yrgrecid = "
        "stu.stuncyeargrouprecid");
}

}  // namespace tellavo::sample::testing
