// The whole pass (default 10,000 students against 20,000 card records, as the
// pass benchmark lays them out) with the card database's rollback journal and
// grouped commits, beside the same pass with the journal's writes and syncs
// dropped (the engine without the journal), beside SQLite in WAL mode with
// synchronous=FULL running the same card statements one per transaction;
// then a second pass, where nothing changes, on each. Prints syncs per
// statement and time per statement, also as a multiple of the measured cost
// of one 4 KiB write and sync in the same folder.
//
// Usage: transfer_commit_bench [students]
#include "platform/jet/jet_session.h"
#include "settings/registry.h"
#include "testing/fault_env.h"
#include "testing/pass/pass_rig.h"
#include "testing/sis/sis_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using tellavo::transfer::testing::CardRow;
using tellavo::transfer::testing::PassRig;

// Counts the card database's syncs; `dropJournal` makes the journal's writes
// and syncs no-ops (the engine as it was without one).
struct CountingIo : tellavo::testing::FaultEnv {
    bool dropJournal = false;
    long syncs = 0;
    CountingIo() {
        using tellavo::testing::FileOp;
        // A returned Status takes the place of the file operation, which is then not done; nullopt
        // lets it go ahead. The hook captures this, so the object must not move while it is in
        // use.
        hook = [this](const FileOp& op) -> std::optional<tellavo::os::Status> {
            const bool journal = op.path.endsWith(QStringLiteral(".tellavo-journal"));
            if (op.kind == FileOp::Write && dropJournal && journal)
                return tellavo::os::Status();
            if (op.kind == FileOp::Sync) {
                if (dropJournal && journal)
                    return tellavo::os::Status();
                // Dropped journal syncs have returned by now, so only syncs that are let through
                // are counted.
                ++syncs;
            }
            // Folder syncs are counted and let through in each variant, also when the journal is
            // dropped.
            if (op.kind == FileOp::SyncFolder)
                ++syncs;
            return std::nullopt;
        };
    }
};

struct PassFigures {
    double seconds = 0;
    long statements = 0;         // card statements: updates sent and rows inserted
    long syncs = 0;              // the card database's and the registry file's
    double studentsSeconds = 0;  // from the first student's counter to the last's
};

// Gives each sample student one card, then fills up with cards of nobody in the SIS to twice
// `students`. The counter decides what differs: even cards get the town X, and multiples of three
// an empty field10. So card 0 has X and an empty field10, card 1 the right town and C1, card 2 X
// and C2, card 3 the right town and an empty field10.
void layOut(PassRig& rig, int students) {
    rig.recordStatements = true;
    rig.settings.autogenerate = true;
    rig.settings.autoQueue = true;
    std::vector<CardRow> cards;
    int matching = 0;
    for (const auto& s : rig.sis().students()) {
        cards.push_back({{QStringLiteral("field1"), s.reference},
                         {QStringLiteral("field2"), s.surname},
                         {QStringLiteral("field6"), (matching % 2) ? s.town : QStringLiteral("X")},
                         {QStringLiteral("field10"),
                          matching % 3 ? QStringLiteral("C%1").arg(matching) : QString()},
                         {QStringLiteral("PhotoConsent"), false},
                         {QStringLiteral("ParentConsent"), true},
                         {QStringLiteral("queued"), false}});
        ++matching;
    }
    // With 10,000 students and 10,000 matching cards this adds OTHER0 to OTHER9999; it adds
    // nothing when the matching cards already reach twice the students.
    for (int i = 0; i < students * 2 - matching; ++i)
        cards.push_back({{QStringLiteral("field1"), QStringLiteral("OTHER%1").arg(i)},
                         {QStringLiteral("field2"), QStringLiteral("Nobody")},
                         {QStringLiteral("PhotoConsent"), false},
                         {QStringLiteral("ParentConsent"), true},
                         {QStringLiteral("queued"), false}});
    rig.cards = std::move(cards);
}

// One pass in a child process (the rig runs once); its statements go to `sqlFile`.
PassFigures runPass(PassRig& rig, bool dropJournal, bool grouped, const QString& sqlFile) {
    // The fork leaves the parent's rig in memory as it was, so the same rig can be run a second
    // time; only what the child wrote to files remains. The figures come back through the pipe as
    // raw bytes, which works because both ends are the same program.
    int fds[2];
    if (pipe(fds) != 0)
        std::exit(2);
    // Text still in the buffer would be copied into the child and could be printed twice.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        CountingIo io;
        io.dropJournal = dropJournal;
        rig.cardFiles.env = &io;
        // Set in the child alone, so the setting does not carry over to the next variant.
        if (!grouped)
            tellavo::platform::jetprovider::setCommitGrouping(0, std::chrono::milliseconds(0));
        QElapsedTimer t;
        t.start();
        const bool ended = rig.Run();
        PassFigures f;
        f.seconds = t.nsecsElapsed() / 1e9;
        // A registry flush counts as two syncs, one for the file and one for its folder: 3 flushes
        // add 6.
        f.syncs = io.syncs + 2L * rig.registry().PendingFlushes();
        const auto& events = rig.panel.events;
        // Finds the first and last student events; panel.times runs parallel to panel.events, so
        // the same index gives the moment. The time between them leaves out the work before the
        // first student and after the last event.
        qsizetype first = -1, last = -1;
        for (qsizetype i = 0; i < events.size(); ++i)
            if (events[i].startsWith(QLatin1String("new ")) ||
                events[i].startsWith(QLatin1String("changed "))) {
                if (first < 0)
                    first = i;
                last = i;
            }
        // With no such event the students' time stays 0, as it also is with just one.
        if (first >= 0)
            f.studentsSeconds = std::chrono::duration<double>(rig.panel.times[size_t(last)] -
                                                              rig.panel.times[size_t(first)])
                                    .count();
        // Only the statements the rig recorded; main() adds the inserted rows after the first
        // pass.
        f.statements = rig.statements.size();
        // One statement a line, as linesOf() splits them again; a statement must therefore hold no
        // line break.
        QFile out(sqlFile);
        if (out.open(QIODevice::WriteOnly))
            out.write(rig.statements.join(u'\n').toUtf8());
        (void)!write(fds[1], &f, sizeof f);
        // _exit runs no destructors or exit handlers, so the child's copy of the rig cannot clear
        // away what the parent still needs.
        _exit(ended ? 0 : 1);
    }
    // With the parent's writing end closed, read() returns 0 if the child dies without reporting;
    // otherwise it would wait for ever.
    close(fds[1]);
    PassFigures f;
    if (read(fds[0], &f, sizeof f) != sizeof f) {
        std::fprintf(stderr, "the pass did not report\n");
        std::exit(2);
    }
    close(fds[0]);
    int status = 0;
    // The figures arrive while the child is still ending. Waiting for it makes sure its files are
    // closed before the caller opens the card database.
    waitpid(child, &status, 0);
    return f;
}

// Measures the mean cost in microseconds of one page write with its sync, the unit for the "x
// floor" column. The writes go round 16 pages that already exist, so the timed syncs need not grow
// the file. For example, 60 ms for the 300 rounds gives 200 us.
double writeSyncFloorUs(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/floor.bin"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    QByteArray page(4096, 'x');
    const int n = 300;
    for (int i = 0; i < 20; ++i)  // the file's blocks exist before timing
        (void)!::pwrite(fd, page.constData(), 4096, off_t(i % 16) * 4096);
    ::fdatasync(fd);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i) {
        (void)!::pwrite(fd, page.constData(), 4096, off_t(i % 16) * 4096);
        ::fdatasync(fd);
    }
    const double us = t.nsecsElapsed() / 1000.0 / n;
    ::close(fd);
    ::unlink(path.constData());
    return us;
}

// An SQL error ends the whole benchmark, since figures from a partly run list would mean nothing.
// The text may hold several statements separated by semicolons.
void sqliteExec(sqlite3* db, const QString& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s in %s\n", err, sql.left(200).toUtf8().constData());
        std::exit(2);
    }
}

// Turns the yes/no words in the recorded updates into numbers: "queued = True" becomes "queued =
// 1". The word boundary leaves a longer word such as "= yesterday" alone.
QString forSqlite(QString sql) {
    static const QRegularExpression yes(QStringLiteral("= (yes|true)\\b"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression no(QStringLiteral("= (no|false)\\b"),
                                       QRegularExpression::CaseInsensitiveOption);
    sql.replace(yes, QStringLiteral("= 1"));
    sql.replace(no, QStringLiteral("= 0"));
    return sql;
}

// A file that cannot be opened gives an empty list, the same as a pass that sent no statements.
QStringList linesOf(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// The table and the insert are both built from this list, so a column added here reaches both.
const char* const kColumns[] = {"field1",       "field2",        "field3", "field4",     "field5",
                                "field6",       "field7",        "field8", "field9",     "field10",
                                "PhotoConsent", "ParentConsent", "queued", "Dateordered"};

// SQLite in WAL mode, synchronous=FULL: the cards before the pass, then the
// pass's updates and inserts, one transaction each. Returns seconds and the
// statement count of the timed part.
std::pair<double, long> sqlitePass(const QString& file, const std::vector<CardRow>& before,
                                   const QStringList& updates,
                                   const std::vector<QMap<QString, QString>>& inserts) {
    // A WAL left over from an earlier database must go too, or it would sit beside a new file it
    // does not belong to.
    QFile::remove(file);
    QFile::remove(file + QStringLiteral("-wal"));
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(file).constData(), &db);
    sqliteExec(db, QStringLiteral("pragma journal_mode=wal; pragma synchronous=full"));
    // The inserts never name ID: as an integer primary key it is numbered by SQLite itself.
    QString create = QStringLiteral("create table Details (ID integer primary key");
    for (const char* c : kColumns)
        create += QStringLiteral(", %1 text").arg(QLatin1String(c));
    sqliteExec(db, create + QStringLiteral("); create index f1 on Details(field1)"));
    QString placeholders;
    QStringList names;
    for (const char* c : kColumns) {
        names << QLatin1String(c);
        placeholders += placeholders.isEmpty() ? QStringLiteral("?") : QStringLiteral(",?");
    }
    const QByteArray insertSql = QStringLiteral("insert into Details (%1) values (%2)")
                                     .arg(names.join(u','), placeholders)
                                     .toUtf8();
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, insertSql.constData(), -1, &ins, nullptr);
    // Binds the columns in the order of `names`, with parameters counted from 1, and asks `value`
    // for each text. SQLITE_TRANSIENT makes SQLite copy the bytes, as v is gone after each turn of
    // the loop.
    auto insertRow = [&](const std::function<QString(const QString&)>& value) {
        for (int i = 0; i < int(names.size()); ++i) {
            const QByteArray v = value(names[i]).toUtf8();
            sqlite3_bind_text(ins, i + 1, v.constData(), int(v.size()), SQLITE_TRANSIENT);
        }
        sqlite3_step(ins);
        // The statement has to be reset before it can take new values for the next row.
        sqlite3_reset(ins);
    };
    // The starting cards go in as one transaction, before the clock starts; only the pass's own
    // changes are to cost a commit each.
    sqliteExec(db, QStringLiteral("begin"));
    for (const CardRow& row : before)
        insertRow([&](const QString& name) {
            for (const auto& [k, v] : row)
                if (k == name)
                    return v.toString();
            return QString();
        });
    sqliteExec(db, QStringLiteral("commit"));
    QElapsedTimer t;
    t.start();
    // No transaction is open here, so each update, and each insert below, commits and syncs by
    // itself.
    for (const QString& u : updates)
        sqliteExec(db, forSqlite(u));
    for (const auto& row : inserts)
        insertRow([&](const QString& name) { return row.value(name); });
    const double seconds = t.nsecsElapsed() / 1e9;
    // The statement must be finalized first, because sqlite3_close() refuses a connection that
    // still has one.
    sqlite3_finalize(ins);
    sqlite3_close(db);
    return {seconds, long(updates.size() + inserts.size())};
}

// seconds: the whole pass; perStatement: the time the statements take (the
// students' part of the pass, or SQLite's run of them), per statement.
void printRow(const char* name, double seconds, double statementSeconds, long statements,
              double syncs, double floorUs) {
    // For example, 2 s over 10,000 statements is 200 us each, or 2.00x a floor of 100 us. Without
    // statements the time and the syncs per statement show as 0.
    const double perUs = statements ? statementSeconds * 1e6 / double(statements) : 0;
    std::printf("  %-44s %8.3f s %7ld stmts %7.3f syncs/stmt %8.1f us/stmt %6.2fx floor\n", name,
                seconds, statements, statements ? syncs / double(statements) : 0.0, perUs,
                perUs / floorUs);
}

}  // namespace

// Runs two passes for each engine variant on a rig of its own, then replays the first variant's
// statements in SQLite, and prints both passes against the same floor. The optional argument is
// the number of students.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int students = argc > 1 ? std::atoi(argv[1]) : 10000;
    struct Variant {
        const char* name;
        bool dropJournal;
        bool grouped;
        PassFigures first, second;
    };
    // The ratios printed below take variants[0] as the journaled engine and variants[2] as the one
    // without the journal, so the order matters.
    std::vector<Variant> variants = {
        {"engine, journal, grouped commits", false, true, {}, {}},
        {"engine, journal, one commit per statement", false, false, {}, {}},
        {"engine, journal writes and syncs dropped", true, true, {}, {}}};
    std::vector<double> floors;
    double floorUs = 0;
    std::vector<CardRow> before;
    QStringList updates, secondUpdates;
    std::vector<QMap<QString, QString>> inserted;
    QString sqliteFile;
    // `before` ends up holding the last variant's cards, while the replayed statements come from
    // the first. That fits only as long as layOut() gives each variant the same cards.
    for (Variant& v : variants) {
        PassRig rig(students);
        layOut(rig, students);
        rig.Prepare();
        before = rig.cards;
        // Measured in the card database's own folder before each variant; two more measures in the
        // temporary folder enclose the SQLite runs.
        floors.push_back(writeSyncFloorUs(rig.cardFolder()));
        const QString sql1 = rig.root() + QStringLiteral("/first.sql");
        const QString sql2 = rig.root() + QStringLiteral("/second.sql");
        v.first = runPass(rig, v.dropJournal, v.grouped, sql1);
        // The rows the pass added (for SQLite's inserts) count as statements.
        QSet<QString> had;
        // Collects the references that had a card before the pass. A row read back afterwards
        // counts as inserted when its field1 is not among them.
        for (const CardRow& row : before)
            for (const auto& [k, val] : row)
                if (k == QStringLiteral("field1"))
                    had.insert(val.toString());
        std::vector<QMap<QString, QString>> added;
        for (const auto& row : tellavo::transfer::testing::ReadCardsWithEngine(rig.mdbPath()))
            if (!had.contains(row.value(QStringLiteral("field1"))))
                added.push_back(row);
        v.first.statements += long(added.size());
        // The files now hold the first pass's result, so this run finds its work done. No inserted
        // rows are added to its count.
        v.second = runPass(rig, v.dropJournal, v.grouped, sql2);
        // The empty name marks the first variant; only its statements and rows are kept for
        // SQLite. The process number in the name keeps two benchmarks running at once apart.
        if (sqliteFile.isEmpty()) {
            sqliteFile = QDir::tempPath() + QStringLiteral("/tellavo-commit-bench-%1.sqlite")
                                                .arg(QCoreApplication::applicationPid());
            updates = linesOf(sql1);
            secondUpdates = linesOf(sql2);
            inserted = std::move(added);
        }
    }
    floors.push_back(writeSyncFloorUs(QDir::tempPath()));
    const auto [s1, n1] = sqlitePass(sqliteFile, before, updates, inserted);
    double s2 = 0;
    {
        // Opens the file the first SQLite run left, so the second pass's statements meet the rows
        // already changed. WAL mode is stored in the file, but synchronous belongs to the
        // connection and has to be set again.
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(sqliteFile).constData(), &db);
        sqliteExec(db, QStringLiteral("pragma journal_mode=wal; pragma synchronous=full"));
        QElapsedTimer t;
        t.start();
        for (const QString& u : secondUpdates)
            sqliteExec(db, forSqlite(u));
        s2 = t.nsecsElapsed() / 1e9;
        sqlite3_close(db);
        QFile::remove(sqliteFile);
        QFile::remove(sqliteFile + QStringLiteral("-wal"));
        QFile::remove(sqliteFile + QStringLiteral("-shm"));
    }
    floors.push_back(writeSyncFloorUs(QDir::tempPath()));
    // The least measure is the one least disturbed by other load, so the multiples are taken
    // against the disk at its best.
    floorUs = *std::min_element(floors.begin(), floors.end());
    std::printf(
        "%d students against %zu card records; one 4 KiB write and sync here: %.1f us "
        "(least of %zu measures between the runs, most %.1f us)\n",
        students, before.size(), floorUs, floors.size(),
        *std::max_element(floors.begin(), floors.end()));
    std::printf("first pass (inserts, updates, card numbers issued):\n");
    for (const Variant& v : variants)
        printRow(v.name, v.first.seconds, v.first.studentsSeconds, v.first.statements,
                 double(v.first.syncs), floorUs);
    // The number of commits stands for the syncs here, and s1 serves as both times because the
    // SQLite run consists of nothing but statements.
    printRow("SQLite WAL, synchronous=full (1 sync/commit)", s1, s1, n1, double(n1), floorUs);
    std::printf(
        "  journaled pass / SQLite WAL: %.2fx whole, %.2fx statements' part; / without "
        "the journal: %.2fx\n",
        variants[0].first.seconds / s1, variants[0].first.studentsSeconds / s1,
        variants[0].first.seconds / variants[2].first.seconds);
    std::printf("second pass (nothing changes):\n");
    for (const Variant& v : variants)
        printRow(v.name, v.second.seconds, v.second.studentsSeconds, v.second.statements,
                 double(v.second.syncs), floorUs);
    printRow("SQLite WAL, synchronous=full (1 sync/commit)", s2, s2, long(secondUpdates.size()),
             double(secondUpdates.size()), floorUs);
    // Both ratios divide by s2, which covers only the replayed updates, while the whole pass also
    // includes reading the SIS and the cards.
    std::printf("  journaled pass / SQLite WAL: %.2fx whole, %.2fx statements' part\n",
                variants[0].second.seconds / s2, variants[0].second.studentsSeconds / s2);
    std::printf(
        "(per statement: the students' part of the pass, from the first student's "
        "counter to the last's, over its statements; the whole pass adds the SIS query "
        "and reading Details)\n");
    std::printf(
        "(engine syncs counted: the card database's, its journal's, folder syncs and "
        "the registry file's flushes, file and folder; SQLite's are one per commit in "
        "WAL mode, not counted)\n");
    return 0;
}
