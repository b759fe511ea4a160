// Prints how long the sample SIS takes: writing a generated SIS, and running
// the student query through unixODBC with the sample driver, every column read
// as SQL_C_WCHAR (as the program's provider reads it). Not a test.
//   tellavo-sis-bench [students...]   (default 2500 5000 10000)
#include "sample/tests/odbc_client.h"
#include "testing/sis/sis_fixture.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>

using namespace tellavo::sample;
using Clock = std::chrono::steady_clock;

// The result is a double, so parts of a millisecond survive, and the steady clock does not jump
// when the system time is set.
static double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) {
        sizes = {2500, 5000, 10000};
    }
    std::printf("%10s %12s %10s %12s %14s %14s\n", "students", "write ms", "rows", "connect ms",
                "query+fetch ms", "us per row");
    for (int n : sizes) {
        testing::SisFixtureOptions options;
        // The second and third values stay fixed, so the sizes differ only in the number of
        // students asked for.
        options.students = {n, 1, true};
        const auto t0 = Clock::now();
        testing::SisOdbcFixture sis(options);
        const double writeMs = msSince(t0);

        testing::OdbcClient client;
        const auto t1 = Clock::now();
        if (!SQL_SUCCEEDED(client.connect(sis.odbcConnectionString()))) {
            for (const auto& d : client.lastDiags) {
                std::fprintf(stderr, "connect failed: %s %s\n", qPrintable(d.state),
                             qPrintable(d.message));
            }
            return 1;
        }
        const double connectMs = msSince(t1);
        // Taken before exec, so the last two figures cover running the query as well as fetching
        // its rows.
        const auto t2 = Clock::now();
        if (!SQL_SUCCEEDED(client.exec(testing::studentQuery()))) {
            std::fprintf(stderr, "query failed\n");
            return 1;
        }
        const int columns = client.columnCount();
        long rows = 0;
        SQLWCHAR buf[256];
        // SQL_NO_DATA does not count as success, so it ends the loop after the last row.
        while (SQL_SUCCEEDED(SQLFetch(client.stmt()))) {
            for (int c = 1; c <= columns; ++c) {
                SQLLEN ind = 0;
                // ODBC wants the buffer length in bytes: with a 2-byte SQLWCHAR that is 512, room
                // for 255 characters and the terminator. One call is made per column, so a longer
                // text is read only up to there.
                SQLGetData(client.stmt(), static_cast<SQLUSMALLINT>(c), SQL_C_WCHAR, buf,
                           sizeof buf, &ind);
            }
            ++rows;
        }
        const double fetchMs = msSince(t2);
        // 50 ms for 2500 rows prints 20.00 us per row; without rows it prints 0.00 instead of
        // dividing by zero.
        std::printf("%10d %12.1f %10ld %12.1f %14.1f %14.2f\n", n, writeMs, rows, connectMs,
                    fetchMs, rows > 0 ? fetchMs * 1000.0 / static_cast<double>(rows) : 0.0);
    }
    return 0;
}
