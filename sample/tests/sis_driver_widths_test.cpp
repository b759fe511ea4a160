// The sample SIS driver's ANSI and wide entry points give the same answers:
// the same connection, columns, values, diagnostics and information, text in
// UTF-8 one way and UTF-16 the other. The driver library is called directly
// (dlopen), not through the driver manager, which may turn a call of one
// width into the other.
#include "sample/tests/odbc_client.h"
#include "testing/sis/sis_fixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QStringList>

#include <dlfcn.h>

#include <string>
#include <type_traits>
#include <vector>

// Failures show texts as texts.
static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace tellavo::sample::testing {
namespace {

// Owns the dlopen handle. The pointers that get() hands out lead into the loaded library, so they
// may be called only while this object lives.
class DriverLibrary {
  public:
    // RTLD_NOW binds the driver's undefined symbols at load, so a missing one shows as a null
    // handle here and not at some later call. RTLD_LOCAL keeps its SQL names out of the lookup of
    // other libraries.
    DriverLibrary()
        : handle_(::dlopen(QFile::encodeName(SisOdbcFixture::driverPath()).constData(),
                           RTLD_NOW | RTLD_LOCAL)) {}
    ~DriverLibrary() {
        if (handle_ != nullptr) {
            ::dlclose(handle_);
        }
    }
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    // To be asked before get(): with glibc a null handle means RTLD_DEFAULT to dlsym, which would
    // then search the test program's own symbols instead of the driver's.
    bool loaded() const { return handle_ != nullptr; }
    // Fn is a function type such as SQLRETURN(SQLHSTMT), not a pointer to one. dlsym knows nothing
    // of signatures, so the type must match the entry point; an absent symbol gives null.
    template <typename Fn>
    Fn* get(const std::string& name) const {
        return reinterpret_cast<Fn*>(::dlsym(handle_, name.c_str()));
    }

  private:
    void* handle_;
};

// What one width of the driver answers to the same calls.
struct Answers {
    QString connectionOut;
    QStringList columnNames;         // SQLDescribeCol
    QStringList attributeNames;      // SQLColAttribute SQL_DESC_NAME
    std::vector<SQLSMALLINT> types;  // text as SQL_VARCHAR for both widths
    std::vector<SQLULEN> sizes;
    std::vector<QStringList> rows;  // every value through SQL_C_CHAR or SQL_C_WCHAR
    QString errorState;             // of a statement SQLite refuses, by record
    QString errorMessage;
    QString errorStateField;  // the same by SQLGetDiagField
    QString dbmsName;
    // Bytes as SQLGetInfo reports them, so this answer must differ by width: 18 for the narrow
    // name, 36 for the wide.
    SQLSMALLINT dbmsNameBytes = 0;
    SQLRETURN shortBufferInfo = SQL_SUCCESS;  // SQLGetInfo into 4 bytes
    QString catalog;
    QString wrongPasswordState;  // SQLConnect with a wrong password
};

template <typename Char>
constexpr bool kWide = std::is_same_v<Char, SQLWCHAR>;

// Makes an input argument. ODBC prototypes take non-const pointers, hence a vector, which must
// stay alive until the call has returned.
template <typename Char>
std::vector<Char> arg(const QString& s) {
    std::vector<Char> out;
    if constexpr (kWide<Char>) {
        // size() counts UTF-16 units, so a character outside the basic plane copies as its two
        // surrogates. "Siobhán" makes 7 units here and 8 bytes in the other branch.
        out.assign(s.utf16(), s.utf16() + s.size());
    } else {
        const QByteArray utf8 = s.toUtf8();
        out.assign(utf8.begin(), utf8.end());
    }
    // The calls pass SQL_NTS as the length, so the text must end in a zero.
    out.push_back(0);
    return out;
}

// Text of `bytes` bytes in a buffer of Char.
template <typename Char>
QString text(const Char* buf, std::size_t bytes) {
    if constexpr (kWide<Char>) {
        return fromWide(buf, bytes / sizeof(SQLWCHAR));
    } else {
        return QString::fromUtf8(reinterpret_cast<const char*>(buf), static_cast<qsizetype>(bytes));
    }
}

// Takes one width through a whole session, from connecting to a refused second connection. Failed
// calls are noted with EXPECT and the session goes on, so one run can report several differences.
template <typename Char>
Answers answersOf(const DriverLibrary& lib, const SisOdbcFixture& sis) {
    const std::string w = kWide<Char> ? "W" : "";
    // The seven functions up to SQLGetData have no W form in ODBC, so both widths share them.
    // SQLGetData chooses the width by the C type it is asked for.
    auto allocHandle = lib.get<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLHANDLE*)>("SQLAllocHandle");
    auto freeHandle = lib.get<SQLRETURN(SQLSMALLINT, SQLHANDLE)>("SQLFreeHandle");
    auto setEnvAttr =
        lib.get<SQLRETURN(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetEnvAttr");
    auto disconnect = lib.get<SQLRETURN(SQLHDBC)>("SQLDisconnect");
    auto numResultCols = lib.get<SQLRETURN(SQLHSTMT, SQLSMALLINT*)>("SQLNumResultCols");
    auto fetch = lib.get<SQLRETURN(SQLHSTMT)>("SQLFetch");
    auto getData =
        lib.get<SQLRETURN(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*)>(
            "SQLGetData");
    auto driverConnect = lib.get<SQLRETURN(SQLHDBC, SQLHWND, Char*, SQLSMALLINT, Char*, SQLSMALLINT,
                                           SQLSMALLINT*, SQLUSMALLINT)>("SQLDriverConnect" + w);
    auto connect =
        lib.get<SQLRETURN(SQLHDBC, Char*, SQLSMALLINT, Char*, SQLSMALLINT, Char*, SQLSMALLINT)>(
            "SQLConnect" + w);
    auto execDirect = lib.get<SQLRETURN(SQLHSTMT, Char*, SQLINTEGER)>("SQLExecDirect" + w);
    auto describeCol =
        lib.get<SQLRETURN(SQLHSTMT, SQLUSMALLINT, Char*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*,
                          SQLULEN*, SQLSMALLINT*, SQLSMALLINT*)>("SQLDescribeCol" + w);
    auto colAttribute =
        lib.get<SQLRETURN(SQLHSTMT, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT,
                          SQLSMALLINT*, SQLLEN*)>("SQLColAttribute" + w);
    // SQLGetDiagRec, SQLDriverConnect and SQLDescribeCol count buffers and lengths in characters.
    // SQLColAttribute, SQLGetDiagField, SQLGetInfo and SQLGetConnectAttr take untyped pointers and
    // count bytes. So the lengths of the first group are multiplied by sizeof(Char) before text()
    // gets them.
    auto getDiagRec = lib.get<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, Char*, SQLINTEGER*,
                                        Char*, SQLSMALLINT, SQLSMALLINT*)>("SQLGetDiagRec" + w);
    auto getDiagField =
        lib.get<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT,
                          SQLSMALLINT*)>("SQLGetDiagField" + w);
    auto getInfo = lib.get<SQLRETURN(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*)>(
        "SQLGetInfo" + w);
    auto getConnectAttr =
        lib.get<SQLRETURN(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*)>(
            "SQLGetConnectAttr" + w);
    for (void* f : {reinterpret_cast<void*>(driverConnect), reinterpret_cast<void*>(connect),
                    reinterpret_cast<void*>(execDirect), reinterpret_cast<void*>(describeCol),
                    reinterpret_cast<void*>(colAttribute), reinterpret_cast<void*>(getDiagRec),
                    reinterpret_cast<void*>(getDiagField), reinterpret_cast<void*>(getInfo),
                    reinterpret_cast<void*>(getConnectAttr)}) {
        if (f == nullptr) {
            // ASSERT macros need a function returning void, so the failure is recorded by hand.
            // The empty Answers then fail the test's comparisons too.
            ADD_FAILURE() << "the driver lacks an entry point of width " << (w.empty() ? "A" : w);
            return {};
        }
    }

    Answers a;
    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
    SQLHANDLE stmt = nullptr;
    allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    // The version has to be set before a connection is allocated from the environment. It travels
    // as a number in the pointer argument itself, not as an address.
    setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    allocHandle(SQL_HANDLE_DBC, env, &dbc);

    auto in = arg<Char>(sis.odbcConnectionString());
    Char out[512];
    SQLSMALLINT outLen = 0;
    EXPECT_EQ(
        driverConnect(dbc, nullptr, in.data(), SQL_NTS, out, 512, &outLen, SQL_DRIVER_NOPROMPT),
        SQL_SUCCESS);
    a.connectionOut = text(out, static_cast<std::size_t>(outLen) * sizeof(Char));
    allocHandle(SQL_HANDLE_STMT, dbc, &stmt);

    auto query = arg<Char>(studentQuery());
    EXPECT_EQ(execDirect(stmt, query.data(), SQL_NTS), SQL_SUCCESS);
    SQLSMALLINT columns = 0;
    numResultCols(stmt, &columns);
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        Char name[128];
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        describeCol(stmt, c, name, 128, &nameLen, &type, &size, &digits, &nullable);
        a.columnNames << text(name, static_cast<std::size_t>(nameLen) * sizeof(Char));
        // Each width must report its own kind of text. Only after that check is SQL_WVARCHAR
        // folded into SQL_VARCHAR, so that the two type lists can be compared.
        EXPECT_NE(type, kWide<Char> ? SQL_VARCHAR : SQL_WVARCHAR) << "column " << c;
        a.types.push_back(type == SQL_WVARCHAR ? SQL_VARCHAR : type);
        a.sizes.push_back(size);
        Char attr[128];
        SQLSMALLINT attrBytes = 0;
        colAttribute(stmt, c, SQL_DESC_NAME, attr, sizeof attr, &attrBytes, nullptr);
        a.attributeNames << text(attr, static_cast<std::size_t>(attrBytes));
    }
    const SQLSMALLINT cType = kWide<Char> ? SQL_C_WCHAR : SQL_C_CHAR;
    while (SQL_SUCCEEDED(fetch(stmt))) {
        QStringList row;
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
            Char value[2048];
            SQLLEN ind = 0;
            // SQL_SUCCESS also means that the value came whole, since a cut one gives
            // SQL_SUCCESS_WITH_INFO. The buffer holds 2047 characters and the terminator.
            EXPECT_EQ(getData(stmt, c, cType, value, sizeof value, &ind), SQL_SUCCESS);
            // A null value sets ind to SQL_NULL_DATA, which is -1 and turns into a huge unsigned
            // number. The bound brings it down to the buffer less its terminator, with a two-byte
            // SQLWCHAR 4096 - 2 = 4094 bytes.
            const std::size_t bytes =
                std::min<std::size_t>(static_cast<std::size_t>(ind), sizeof value - sizeof(Char));
            // A marker keeps a null apart from an empty text.
            row << (ind == SQL_NULL_DATA ? QStringLiteral("<NULL>") : text(value, bytes));
        }
        a.rows.push_back(row);
    }

    auto refused = arg<Char>(QStringLiteral("select nosuchcolumn from fStudent"));
    // The diagnostics of this failure must be read before stmt is used for another call, which
    // would clear them. SQLGetDiagRec and SQLGetDiagField leave them in place, so both can read
    // record 1.
    EXPECT_EQ(execDirect(stmt, refused.data(), SQL_NTS), SQL_ERROR);
    Char state[6];
    SQLINTEGER native = 0;
    Char message[512];
    SQLSMALLINT messageLen = 0;
    EXPECT_EQ(getDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, 512, &messageLen),
              SQL_SUCCESS);
    a.errorState = text(state, 5 * sizeof(Char));
    a.errorMessage = text(message, static_cast<std::size_t>(messageLen) * sizeof(Char));
    Char stateField[16];
    SQLSMALLINT stateBytes = 0;
    getDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, stateField, sizeof stateField,
                 &stateBytes);
    a.errorStateField = text(stateField, static_cast<std::size_t>(stateBytes));

    Char info[64];
    getInfo(dbc, SQL_DBMS_NAME, info, sizeof info, &a.dbmsNameBytes);
    a.dbmsName = text(info, static_cast<std::size_t>(a.dbmsNameBytes));
    SQLSMALLINT ignored = 0;
    // Four bytes hold three ANSI characters and the terminator, or one two-byte wide character and
    // its own. The 18-character name fits neither way, so both widths must report truncation.
    a.shortBufferInfo = getInfo(dbc, SQL_DBMS_NAME, info, 4, &ignored);
    Char catalog[16];
    SQLINTEGER catalogBytes = 0;
    getConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog, &catalogBytes);
    a.catalog = text(catalog, static_cast<std::size_t>(catalogBytes));

    // The statement goes before its connection is closed, and the handle must be disconnected
    // before it can be used to connect again.
    freeHandle(SQL_HANDLE_STMT, stmt);
    disconnect(dbc);
    auto dsn = arg<Char>(sis.dsn());
    auto uid = arg<Char>(sis.account());
    auto pwd = arg<Char>(sis.password() + QStringLiteral("x"));
    EXPECT_EQ(connect(dbc, dsn.data(), SQL_NTS, uid.data(), SQL_NTS, pwd.data(), SQL_NTS),
              SQL_ERROR);
    // With no record the state stays empty, and the test's comparison with 28000 fails.
    if (getDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, message, 512, &messageLen) ==
        SQL_SUCCESS) {
        a.wrongPasswordState = text(state, 5 * sizeof(Char));
    }
    freeHandle(SQL_HANDLE_DBC, dbc);
    freeHandle(SQL_HANDLE_ENV, env);
    return a;
}

// The ANSI answers are checked against known values and the wide ones against the ANSI answers, so
// an error common to both widths is caught as well as a difference between them.
TEST(SisDriverWidths, AnsiAndWideEntryPointsGiveTheSameAnswers) {
    SisOdbcFixture sis;
    DriverLibrary lib;
    ASSERT_TRUE(lib.loaded()) << ::dlerror();
    const Answers narrow = answersOf<SQLCHAR>(lib, sis);
    const Answers wide = answersOf<SQLWCHAR>(lib, sis);

    // What both must say.
    EXPECT_EQ(narrow.connectionOut, sis.odbcConnectionString());
    ASSERT_EQ(narrow.columnNames.size(), 18);
    EXPECT_EQ(narrow.columnNames.first(), QStringLiteral("fstudent.stulegalsurname"));
    EXPECT_EQ(narrow.rows.size(), static_cast<std::size_t>(sis.listedRowCount()));
    bool nonAscii = false;
    for (const QStringList& row : narrow.rows) {
        // The á is two bytes in UTF-8 and one unit in UTF-16, so this row shows that the
        // comparison covers text the two encodings write differently.
        nonAscii = nonAscii || row.contains(QStringLiteral("Siobhán"));
    }
    EXPECT_TRUE(nonAscii) << "no row holds the student Siobhán";
    EXPECT_EQ(narrow.errorState, QStringLiteral("42000"));
    EXPECT_TRUE(narrow.errorMessage.contains(QStringLiteral("nosuchcolumn")))
        << narrow.errorMessage.toStdString();
    EXPECT_EQ(narrow.dbmsName, QStringLiteral("Tellavo sample SIS"));
    EXPECT_EQ(narrow.shortBufferInfo, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(narrow.catalog, QStringLiteral("main"));
    EXPECT_EQ(narrow.wrongPasswordState, QStringLiteral("28000"));

    // And the wide entry points say the same (lengths in bytes are twice as long).
    EXPECT_EQ(wide.connectionOut, narrow.connectionOut);
    EXPECT_EQ(wide.columnNames, narrow.columnNames);
    EXPECT_EQ(wide.attributeNames, narrow.columnNames);
    EXPECT_EQ(narrow.attributeNames, narrow.columnNames);
    EXPECT_EQ(wide.types, narrow.types);
    EXPECT_EQ(wide.sizes, narrow.sizes);
    EXPECT_EQ(wide.rows, narrow.rows);
    EXPECT_EQ(wide.errorState, narrow.errorState);
    EXPECT_EQ(wide.errorMessage, narrow.errorMessage);
    EXPECT_EQ(wide.errorStateField, narrow.errorState);
    EXPECT_EQ(narrow.errorStateField, narrow.errorState);
    EXPECT_EQ(wide.dbmsName, narrow.dbmsName);
    EXPECT_EQ(wide.dbmsNameBytes, 2 * narrow.dbmsNameBytes);
    EXPECT_EQ(wide.shortBufferInfo, narrow.shortBufferInfo);
    EXPECT_EQ(wide.catalog, narrow.catalog);
    EXPECT_EQ(wide.wrongPasswordState, narrow.wrongPasswordState);
}

}  // namespace
}  // namespace tellavo::sample::testing
