// The engine beside SQLite on the card product's Details table: 20,000
// inserts, 20,000 updates by field1, one full open, one statement per commit
// and a sync of the file per statement on both. Prints the time of each step,
// the cost per row at the start and at the end of each (growth with the
// table's size shows there) and the ratios.
//
//   jet_bench [ROWS] [FOLDER]
#include "jet/database.h"
#include "testing/jet/card_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <vector>

using namespace tellavo::jet;

namespace {

// Times of one phase of the benchmark. firstUs stays 0 when the phase has a single row, since no
// row follows the first tenth to close its measurement.
struct Step {
    double total = 0;    // seconds
    double firstUs = 0;  // per row, first tenth
    double lastUs = 0;   // per row, last tenth
};

// Runs body for rows 0 to rows - 1 and reads the clocks between calls, so a tenth is timed as a
// whole and then divided by its row count. With 20000 rows a tenth is 2000: the first figure
// covers rows 0 to 1999, the last one rows 18000 to 19999.
Step timeRows(int rows, const std::function<void(int)>& body) {
    Step s;
    // At least 1, so that fewer than ten rows do not lead to a division by zero.
    const int tenth = std::max(1, rows / 10);
    QElapsedTimer all, part;
    all.start();
    part.start();
    for (int i = 0; i < rows; ++i) {
        // This test must come before the restart below: with two rows both hold at i = 1, and the
        // first tenth has to be read before its clock is reset.
        if (i == tenth)
            s.firstUs = part.nsecsElapsed() / 1000.0 / tenth;
        if (i == rows - tenth)
            part.restart();
        body(i);
    }
    s.lastUs = part.nsecsElapsed() / 1000.0 / tenth;
    s.total = all.nsecsElapsed() / 1e9;
    return s;
}

QString text(const char* prefix, int i) {
    return QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i);
}

// Runs all the statements in the string, separated by semicolons. A failure ends the whole
// benchmark with exit code 2, so no ratio is printed from a half-done run.
void sqliteExec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", err);
        std::exit(2);
    }
}

// A ratio above 1 means the engine took longer than SQLite; 0.00 stands for a SQLite total of
// zero, which cannot be divided by.
void print(const char* what, const Step& jet, const Step& lite) {
    std::printf(
        "%-8s jet %8.2f s (%7.1f us/row first tenth, %7.1f last)   sqlite %8.2f s (%7.1f / %7.1f)  "
        " ratio %.2f\n",
        what, jet.total, jet.firstUs, jet.lastUs, lite.total, lite.firstUs, lite.lastUs,
        lite.total > 0 ? jet.total / lite.total : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Text that is not a number gives 0 rows, and the insert and update loops then do nothing.
    const int rows = argc > 1 ? std::atoi(argv[1]) : 20000;
    // The X's are replaced to make a unique folder name, and the folder is removed with its files
    // when tmp goes out of scope. FOLDER chooses the disk, which matters because each statement
    // waits for a sync.
    QTemporaryDir tmp(argc > 2
                          ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/jetbench-XXXXXX")
                          : QDir::tempPath() + QStringLiteral("/jetbench-XXXXXX"));
    const QString mdb = tmp.filePath(QStringLiteral("Patron.mdb"));
    const QString lite = tmp.filePath(QStringLiteral("patron.sqlite"));
    std::printf("%d rows, files in %s\n", rows, qPrintable(tmp.path()));

    // --- the engine ---
    Step jetInsert, jetUpdate, jetOpen;
    {
        auto db = tellavo::testing::createCardDatabase(mdb);
        // field1 gets the distinct values S0, S1, S2 and so on, which the updates use to find
        // their rows.
        jetInsert = timeRows(rows, [&](int i) {
            db->insertRow(QStringLiteral("Details"),
                          {{QStringLiteral("field1"), text("S", i)},
                           {QStringLiteral("field2"), text("Surname", i)},
                           {QStringLiteral("field3"), QStringLiteral("Given  ")},
                           {QStringLiteral("field4"), QStringLiteral("01/02/2010")},
                           {QStringLiteral("field9"), text("9", i)},
                           {QStringLiteral("PhotoConsent"), true},
                           {QStringLiteral("ParentConsent"), true}});
        });
        // The number goes into both places marked %1, so i = 7 sets field2 to O'Neil7 in the row
        // whose field1 is S7. The doubled quote is SQL's escape for one quote. field5 gets no
        // value from the inserts, so the update is the first to fill it.
        jetUpdate = timeRows(rows, [&](int i) {
            db->execute(
                QStringLiteral(
                    "update Details set field2 = 'O''Neil%1',field3 = 'A  ',field5 = '1 High "
                    "Street',"
                    "ParentConsent = yes ,PhotoConsent = -1,queued = 0 where field1 = 'S%1'")
                    .arg(i));
        });
    }
    size_t seen = 0;
    // Opens: the best of five, each opening the file afresh.
    jetOpen.total = 1e9;
    for (int k = 0; k < 5; ++k)
        jetOpen.total =
            std::min(jetOpen.total, timeRows(1, [&](int) {
                                        auto db = Database::open(mdb);
                                        // Overwritten by each open, so it ends as the count of one
                                        // read, not the sum of five.
                                        seen = db->readAll(QStringLiteral("Details")).rows.size();
                                    }).total);
    const qint64 mdbSize = QFileInfo(mdb).size();

    // --- SQLite, the same statements ---
    Step liteInsert, liteUpdate, liteOpen;
    {
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(lite).constData(), &db);
        // With no explicit transaction each statement commits by itself, and FULL makes SQLite
        // sync at each commit.
        sqliteExec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
        // The index has the same nocase collation as the update's where clause. SQLite uses an
        // index for a comparison only when the collations agree; otherwise each update would scan
        // the table.
        sqliteExec(
            db,
            "create table Details (ID integer primary key autoincrement, field1 text, field2 text, "
            "field3 text,"
            " field4 text, field5 text, field6 text, field7 text, field8 text, field9 text, "
            "field10 text,"
            " PhotoConsent integer not null default 0, ParentConsent integer not null default 0,"
            " queued integer not null default 0, Dateordered text); create index field1 on "
            "Details(field1 collate nocase);");
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db,
                           "insert into Details (field1, field2, field3, field4, field9, "
                           "PhotoConsent, ParentConsent)"
                           " values (?, ?, 'Given  ', '01/02/2010', ?, -1, -1)",
                           -1, &ins, nullptr);
        liteInsert = timeRows(rows, [&](int i) {
            const QByteArray a = text("S", i).toUtf8(), b = text("Surname", i).toUtf8(),
                             c = text("9", i).toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, because the arrays die at the end of
            // this call while the binding stays with the statement.
            sqlite3_bind_text(ins, 1, a.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, b.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 3, c.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_step(ins);
            // A statement that has been stepped must be reset before new values can be bound to
            // it.
            sqlite3_reset(ins);
        });
        // Must precede sqlite3_close, which refuses to close a connection that still has open
        // statements.
        sqlite3_finalize(ins);
        // The engine parses each statement's text; so does SQLite here.
        liteUpdate = timeRows(rows, [&](int i) {
            const QByteArray sql = QStringLiteral(
                                       "update Details set field2 = 'O''Neil%1',field3 = 'A  "
                                       "',field5 = '1 High Street',"
                                       "ParentConsent = -1 ,PhotoConsent = -1,queued = 0 where "
                                       "field1 = 'S%1' collate nocase")
                                       .arg(i)
                                       .toUtf8();
            sqliteExec(db, sql.constData());
        });
        sqlite3_close(db);
    }
    size_t liteSeen = 0;  // counted over all five opens
    liteOpen.total = 1e9;
    for (int k = 0; k < 5; ++k)
        liteOpen.total = std::min(
            liteOpen.total, timeRows(1, [&](int) {
                                sqlite3* db = nullptr;
                                sqlite3_open(QFile::encodeName(lite).constData(), &db);
                                sqlite3_stmt* st = nullptr;
                                sqlite3_prepare_v2(db, "select * from Details", -1, &st, nullptr);
                                while (sqlite3_step(st) == SQLITE_ROW) {
                                    // Fetching each column makes SQLite produce the values;
                                    // stepping alone would leave much of that work undone.
                                    for (int c = 0; c < sqlite3_column_count(st); ++c)
                                        (void)sqlite3_column_text(st, c);
                                    ++liteSeen;
                                }
                                sqlite3_finalize(st);
                                sqlite3_close(db);
                            }).total);

    // With 20000 rows the five reads count 100000, which gives 20000 here, comparable with the
    // engine's count.
    liteSeen /= 5;
    print("insert", jetInsert, liteInsert);
    print("update", jetUpdate, liteUpdate);
    std::printf("%-8s jet %8.3f s (%zu rows)   sqlite %8.3f s (%zu rows)   ratio %.2f\n", "open",
                jetOpen.total, seen, liteOpen.total, liteSeen,
                liteOpen.total > 0 ? jetOpen.total / liteOpen.total : 0.0);
    std::printf("file sizes: mdb %lld bytes, sqlite %lld bytes\n", static_cast<long long>(mdbSize),
                static_cast<long long>(QFileInfo(lite).size()));
    return 0;
}
