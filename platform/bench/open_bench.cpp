// Prints the time to open a 10,000-row, 18-column result through the dataset
// layer beside a bare SQLFetch/SQLGetData loop over the same statement, on the
// same driver (Debian's SQLite ODBC driver) in the same run, and their ratio.
// Not a test: it prints figures.
#include "platform/dataset.h"
#include "testing/sample_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace tellavo::platform;

namespace {

// Builds a sample SQLite database in a temporary folder, points the ODBC driver manager at it
// through environment variables, and times the two ways of reading it in turn within each run. The
// environment has to be set before the first ODBC call, and the database filled before either side
// connects. Afterwards the same open query serves to time Locate, and a copied Access file, if
// there is one, is timed by itself. Medians are printed, so a few slow runs don't shift the
// figures.
constexpr int kRows = 10000;
// An odd count gives the median a true middle: of 15 sorted times it is index 7, with seven on
// either side. The warm-up run comes on top of these.
constexpr int kRuns = 15;

// Shaped like the student query's result: 18 columns, text mostly, the
// record ids as integers, the photo flag as a bit.
const char* kCreate =
    "CREATE TABLE students (stulegalsurname VARCHAR(60), stufirstname VARCHAR(60), "
    "stusecondname VARCHAR(60), stuthirdname VARCHAR(60), studob VARCHAR(20), stuaddrecid INTEGER, "
    "stureference VARCHAR(20), stuexamcandno VARCHAR(20), smartriderphoto BIT, stuusturecid "
    "INTEGER, "
    "smartriderpermission INTEGER, addline1 VARCHAR(80), addline2 VARCHAR(80), addline3 "
    "VARCHAR(80), "
    "addline4 VARCHAR(80), addtown VARCHAR(60), addpostcode VARCHAR(10), yrgdesc VARCHAR(30))";

// Sixteen-bit characters, because the wide ODBC calls take SQLWCHAR and QString::fromUtf16 takes
// the same text; both sides so run an identical statement.
const char16_t kSelect[] =
    u"SELECT stulegalsurname, stufirstname, stusecondname, stuthirdname, studob, stuaddrecid, "
    u"stureference, stuexamcandno, smartriderphoto, stuusturecid, smartriderpermission, addline1, "
    u"addline2, addline3, addline4, addtown, addpostcode, yrgdesc FROM students";

QString driverPath() {
    const QDir lib(QStringLiteral("/usr/lib"));
    QStringList folders;
    // Debian keeps libraries in a folder per architecture, whose name differs between machines, so
    // each folder under /usr/lib is tried and the plain one comes last. If none holds the driver
    // the result is an empty string, which main takes as not installed.
    for (const QString& arch : lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        folders << QStringLiteral("/usr/lib/%1/odbc").arg(arch);
    folders << QStringLiteral("/usr/lib/odbc");
    for (const QString& f : folders)
        if (QFile::exists(f + QStringLiteral("/libsqlite3odbc.so")))
            return f + QStringLiteral("/libsqlite3odbc.so");
    return {};
}

bool makeDatabase(const QString& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
    // One transaction around all the inserts; otherwise SQLite would commit each of the 10,000
    // rows by itself, which is far slower.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO students VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1,
                       &stmt, nullptr);
    for (int i = 0; i < kRows; ++i) {
        // A statement that has been stepped refuses new bindings until it is reset. On the first
        // pass the reset does nothing.
        sqlite3_reset(stmt);
        auto text = [&](int column, const QString& value) {
            const QByteArray utf8 = value.toUtf8();
            // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because utf8 is
            // gone when the lambda returns, before the step. A null QString still gives a valid
            // pointer and length 0, so it is stored as empty text and not as NULL.
            sqlite3_bind_text(stmt, column, utf8.constData(), static_cast<int>(utf8.size()),
                              SQLITE_TRANSIENT);
        };
        text(1, QStringLiteral("Surname%1-O'Brien").arg(i));
        text(2, QStringLiteral("Fr\u00E9d\u00E9ric%1").arg(i % 97));
        text(3, i % 3 ? QStringLiteral("Marie") : QString());
        text(4, QString());
        // Month and day run on separate cycles, and the day stops at 28 so that each month has it:
        // i = 13 gives 2009-02-14.
        text(5, QStringLiteral("2009-%1-%2")
                    .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                    .arg(1 + i % 28, 2, 10, QLatin1Char('0')));
        sqlite3_bind_int(stmt, 6, i);
        // Unique per row, R100000 to R109999; the Locate timing in main searches for these keys
        // with a small r.
        text(7, QStringLiteral("R%1").arg(100000 + i));
        text(8, QStringLiteral("C%1").arg(500000 + i));
        sqlite3_bind_int(stmt, 9, i % 2);
        sqlite3_bind_int(stmt, 10, i);
        sqlite3_bind_int(stmt, 11, -1);
        text(12, QStringLiteral("%1 Long Street Name").arg(i % 300));
        text(13, QStringLiteral("Unit %1").arg(i % 40));
        text(14, QString());
        text(15, QString());
        text(16, QStringLiteral("Perth"));
        text(17, QStringLiteral("6%1").arg(i % 1000, 3, 10, QLatin1Char('0')));
        text(18, QStringLiteral("Year %1").arg(7 + i % 6));
        if (sqlite3_step(stmt) != SQLITE_DONE)
            return false;
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return true;
}

// The bare loop: the same statement, the same C types the layer asks for,
// values read into buffers and dropped.
long long bareOpen(SQLHDBC dbc) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(kSelect)), SQL_NTS);
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    // ODBC numbers columns from 1, so slot 0 is left unused and the column number serves as the
    // index.
    std::vector<SQLSMALLINT> types(columns + 1);
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        SQLWCHAR name[256];
        SQLSMALLINT length = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeColW(stmt, c, name, 256, &length, &types[c], &size, &digits, &nullable);
    }
    long long sum = 0;
    SQLWCHAR text[256];
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
            SQLLEN indicator = 0;
            if (types[c] == SQL_BIT) {
                unsigned char v = 0;
                SQLGetData(stmt, c, SQL_C_BIT, &v, sizeof v, &indicator);
                sum += v;
            } else if (types[c] == SQL_INTEGER) {
                SQLBIGINT v = 0;
                SQLGetData(stmt, c, SQL_C_SBIGINT, &v, sizeof v, &indicator);
                sum += v;
            } else {
                // The size here is in bytes, whereas SQLDescribeColW above counts its name buffer
                // in characters. The sample texts are all far shorter than the buffer, so one call
                // per value is enough.
                SQLGetData(stmt, c, SQL_C_WCHAR, text, sizeof text, &indicator);
                // The indicator holds the value's length in bytes. Adding it up gives a sum that
                // depends on the data read, which main prints as the checksum.
                sum += indicator;
            }
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return sum;
}

// Takes its own copy, since sorting would otherwise reorder the caller's times. The vector must
// not be empty; with an even count the upper of the two middle values is returned.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const QString driver = driverPath();
    if (driver.isEmpty()) {
        std::fprintf(stderr, "Debian's SQLite ODBC driver (libsqliteodbc) is not installed\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString database = dir.path() + QStringLiteral("/students.db");
    QFile inst(dir.path() + QStringLiteral("/odbcinst.ini"));
    inst.open(QIODevice::WriteOnly);
    inst.write(QStringLiteral("[SQLite3 Bench]\nDriver=%1\n").arg(driver).toUtf8());
    inst.close();
    QFile ini(dir.path() + QStringLiteral("/odbc.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write(
        QStringLiteral("[Velmora]\nDriver=SQLite3 Bench\nDatabase=%1\n").arg(database).toUtf8());
    ini.close();
    // ODBCSYSINI names the folder in which unixODBC looks for odbcinst.ini, while ODBCINI names
    // the data source file itself. Together they make the DSN Velmora resolve to the temporary
    // database.
    qputenv("ODBCSYSINI", dir.path().toUtf8());
    qputenv("ODBCINI", (dir.path() + QStringLiteral("/odbc.ini")).toUtf8());
    if (!makeDatabase(database)) {
        std::fprintf(stderr, "could not build the sample database\n");
        return 1;
    }

    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    // ODBC demands the version on the environment before a connection handle can be allocated from
    // it.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const char16_t dsn[] = u"DSN=Velmora";
    if (!SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr,
                                         reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(dsn)),
                                         SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
        std::fprintf(stderr, "bare connect failed\n");
        return 1;
    }

    TADOConnection connection(QStringLiteral("ADOConnection1"));
    // Names the same data source as the bare connection, so both sides read one database through
    // one driver.
    connection.setConnectionString(QStringLiteral("Provider=MSDASQL.1;Data Source=Velmora"));
    connection.setConnected(true);
    TADOQuery query(QStringLiteral("ADOQuery1"), &connection);
    const QString sql = QString::fromUtf16(kSelect);

    using Clock = std::chrono::steady_clock;
    std::vector<double> bare, layer;
    long long sink = 0;
    int rows = 0;
    for (int run = 0; run < kRuns + 1; ++run) {
        auto t0 = Clock::now();
        sink += bareOpen(dbc);
        auto t1 = Clock::now();
        query.setSQL(sql);
        query.Open();
        // Read before the clock stops, so whatever work the count takes is part of the layer's
        // time. Close comes after t2 and is not.
        rows = query.RecordCount();
        auto t2 = Clock::now();
        query.Close();
        // The times of run 0 are dropped, but its values are still in the checksum, which
        // therefore covers 16 runs.
        if (run == 0)
            continue;  // warm-up
        bare.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        layer.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    const double b = median(bare), l = median(layer);
    std::printf("open of %d rows x 18 columns (SQLite ODBC driver), median of %d runs\n", rows,
                kRuns);
    std::printf("  bare SQLFetch/SQLGetData loop: %8.2f ms\n", b);
    std::printf("  dataset layer Open:            %8.2f ms\n", l);
    std::printf("  ratio layer / bare:            %8.2f\n", l / b);
    std::printf("  (checksum %lld)\n", sink);

    // Locate: the first call builds the column's key map, later calls look up.
    query.setSQL(sql);
    // The last timed run closed the query, so it is opened again before the searches.
    query.Open();
    auto t0 = Clock::now();
    // The stored key is R100000, so the match depends on the case-insensitive option.
    query.Locate(QStringLiteral("stureference"), QStringLiteral("r100000"), loCaseInsensitive);
    auto t1 = Clock::now();
    int found = 0;
    // 7919 shares no factor with 10,000, so the searches reach each row exactly once in scattered
    // order: i = 1 looks for r107919, i = 2 for r105838. The largest product, about 79 million,
    // fits an int.
    for (int i = 0; i < kRows; ++i)
        found +=
            query.Locate(QStringLiteral("stureference"),
                         QStringLiteral("r%1").arg(100000 + (i * 7919) % kRows), loCaseInsensitive);
    auto t2 = Clock::now();
    std::printf(
        "Locate over %d rows: first call (builds the key map) %.2f ms, then %.2f us per call (%d "
        "found)\n",
        rows, std::chrono::duration<double, std::milli>(t1 - t0).count(),
        std::chrono::duration<double, std::micro>(t2 - t1).count() / kRows, found);

    // The card database through the Access provider: an Access-made Details
    // table of some thousands of rows, copied to a temporary folder.
    if (!tellavo::testing::copyOfShared(QStringLiteral("generated-Patron-mutated-3003rows.mdb"),
                                        dir.path() + QStringLiteral("/Patron.mdb"))
             .isEmpty()) {
        TADOConnection cards(QStringLiteral("ADOConnection2"));
        cards.setConnectionString(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") +
                                  dir.path() +
                                  QStringLiteral("/Patron.mdb;Persist Security Info=False"));
        cards.setConnected(true);
        TADOQuery details(QStringLiteral("ADOQuery2"), &cards);
        details.setSQL(QStringLiteral("select * from details"));
        std::vector<double> opens;
        for (int run = 0; run < kRuns; ++run) {
            // Closing comes before the clock starts, so only the open is timed. It also leaves the
            // last result open after the loop, for the RecordCount printed below.
            details.Close();
            auto a = Clock::now();
            details.Open();
            auto b = Clock::now();
            opens.push_back(std::chrono::duration<double, std::milli>(b - a).count());
        }
        std::printf("Access provider: open of %d Details rows, median %.2f ms\n",
                    details.RecordCount(), median(opens));
    } else {
        std::printf("Access provider: not measured, the shared sample folder is absent\n");
    }

    // ODBC requires this order: a connection handle can't be freed while connected, nor the
    // environment while it still has a connection handle.
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
