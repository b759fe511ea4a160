// The whole program as a user starts it, at school sizes, beside SQLite in WAL
// mode with synchronous=FULL running the same card statements.
//
// Per size, an installation: the sample SIS through unixODBC, a Patron.mdb
// made by our engine with two cards per student (two thirds of the listed
// students have a card, half of those differ from the SIS, a twelfth of the
// students' cards have no card number; the other cards belong to nobody
// listed and carry every third number above lastno, so the counter runs into
// numbers on cards across its range), a photo folder in which a third of the
// students have no photo (PhotoRequired on, so every card's photo is looked
// for), and a registry file. Then in rounds that alternate their order: the
// program's first pass (on the pristine card database and registry file), its
// second pass (nothing changes), and SQLite's run of the same statements
// (taken from an in-process pass on a copy, not timed). Prints ms per student,
// syncs and peak memory of each, and the ratios within each round.
//
// Usage (needs an X server: run it under scripts/xvfb-session):
//   tellavo_program_bench [--rounds=N] [--big-rounds=N] [--count-calls] [students ...]
// --count-calls: after the rounds, one more first pass and pass with no
// change with every system call counted (strace -c; its tables go to
// standard error), printed per student.
// TELLAVO_BENCH_PROGRAM names another build of the program to run.
// Sizes up to 10,000 run --rounds rounds (default 3), larger ones
// --big-rounds (default 1).
#include "jet/database.h"
#include "testing/jet/card_database.h"
#include "testing/pass/pass_rig.h"
#include "testing/sis/sis_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#ifndef TELLAVO_PROGRAM
#error "TELLAVO_PROGRAM names the program to run"
#endif
#ifndef TELLAVO_RUN_PROGRAM
#error "TELLAVO_RUN_PROGRAM names run_program.sh"
#endif

namespace {

using tellavo::transfer::testing::CardRow;
using tellavo::transfer::testing::PassRig;

// Starting value of the installation's lastno. layOut gives the unlisted cards the numbers 1001,
// 1004, 1007 and so on, which leaves two free numbers after each taken one.
constexpr int kLastNo = 1000;

// Builds the installation in three steps: the settings, the cards with the photo files, then the
// card database. It has to run before runSize calls Prepare and before the pristine bytes are
// read, since both take what it leaves behind.
void layOut(PassRig& rig, int students) {
    rig.settings.autogenerate = true;
    rig.settings.autoQueue = true;
    rig.settings.photoRequired = true;
    rig.settings.lastno = QString::number(kLastNo);
    std::vector<CardRow> cards;
    cards.reserve(size_t(students) * 2);
    int i = 0;
    int taken = kLastNo + 1;
    for (const auto& s : rig.sis().students()) {
        // Students go in groups of three: the first two get a card, the third gets none. The
        // cardless third are the ones for whom the pass has a row to add.
        if (i % 3 != 2) {
            // Whole groups alternate. Students 0 and 1 get the town X, 3 and 4 keep the listed
            // town, 6 and 7 get X again, so the differing cards are spread over the list.
            const bool differs = (i / 3) % 2 == 0;
            // field1 must stay the first entry, because takeWrites reads the reference with
            // row.front(). A card without a number (students 0, 12, 24) falls in a differing group
            // each time, as i / 3 is then a multiple of four.
            CardRow card = {
                {QStringLiteral("field1"), s.reference},
                {QStringLiteral("field2"), s.surname},
                {QStringLiteral("field6"), differs ? QStringLiteral("X") : s.town},
                {QStringLiteral("field10"), i % 12 == 0 ? QString() : QStringLiteral("C%1").arg(i)},
                {QStringLiteral("PhotoConsent"), false},
                {QStringLiteral("ParentConsent"), true},
                {QStringLiteral("queued"), false}};
            cards.push_back(std::move(card));
        }
        // The second student of each group has no photo. That student has a card, so half of the
        // students' cards are without a photo, while each cardless student has one.
        if (i % 3 != 1)
            tellavo::transfer::testing::MakeFile(rig.photoFolder() + s.reference +
                                                 QStringLiteral(".jpg"));
        ++i;
    }
    // Tops the table up to two cards per student asked for. With six students listed there are
    // four cards of theirs, so eight others follow, numbered 1001 to 1022.
    const int others = students * 2 - int(cards.size());
    for (int j = 0; j < others; ++j) {
        cards.push_back({{QStringLiteral("field1"), QStringLiteral("OTHER%1").arg(j)},
                         {QStringLiteral("field2"), QStringLiteral("Nobody")},
                         {QStringLiteral("field10"), QString::number(taken)},
                         {QStringLiteral("PhotoConsent"), false},
                         {QStringLiteral("ParentConsent"), true},
                         {QStringLiteral("queued"), false}});
        taken += 3;
    }
    // Made in large commits: the installation, not the thing measured.
    auto db = tellavo::testing::createCardDatabase(rig.mdbPath());
    db->setCommitGrouping(4096, std::chrono::hours(1));
    for (const CardRow& row : cards)
        db->insertRow(QStringLiteral("Details"), row);
    // The last group is rarely full. Committing it here puts the remaining cards into the file
    // before its bytes are copied.
    db->commitPending();
    // Moved only after the insert loop has read them. The list is needed later, to tell added rows
    // from old ones and to fill SQLite's table.
    rig.cards = std::move(cards);
}

// A file that cannot be opened gives an empty array, the same as an empty file; callers get no
// error.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Puts a file back to known bytes. The closing sync writes out the system's dirty pages, so the
// cost of restoring a large card database does not fall into the timed run that follows.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile::remove(path);
    QFile f(path);
    // A short write or a failed flush throws, so that no round is measured on a truncated file.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush())
        throw std::runtime_error("cannot write " + path.toStdString());
    f.close();
    ::sync();
}

// What one run of the program reported about itself. syncs starts at -1, which cannot be mistaken
// for a count of none.
struct ProgramFigures {
    double passMs = 0;
    int boxes = 0;
    double peakMiB = 0;
    long syncs = -1;
};

// Runs the script with the program and the work folder, and reads the figures from its standard
// output. The configuration travels in the environment that runSize has set, which the process
// inherits.
ProgramFigures runProgram(const QString& work) {
    QProcess p;
    // Standard error goes straight through to the bench's own, so messages and call tables stay
    // out of the text that is parsed below.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString program = qEnvironmentVariableIsEmpty("TELLAVO_BENCH_PROGRAM")
                                ? QStringLiteral(TELLAVO_PROGRAM)
                                : qEnvironmentVariable("TELLAVO_BENCH_PROGRAM");
    p.start(QStringLiteral(TELLAVO_RUN_PROGRAM), {program, work});
    // Four hours, in milliseconds. Without an argument Qt waits 30 seconds, too short for a large
    // size. A program that fails to start ends up here too.
    if (!p.waitForFinished(4 * 3600 * 1000) || p.exitCode() != 0)
        throw std::runtime_error("the program's run failed");
    const QString line = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    // The minus sign is allowed for syncs, so a run that reports -1 is still accepted.
    static const QRegularExpression re(
        QStringLiteral("pass_ms=(\\d+) boxes=(\\d+) peak_kib=(\\d+) syncs=(-?\\d+)"));
    const auto m = re.match(line);
    if (!m.hasMatch())
        throw std::runtime_error("the program's run said: " + line.toStdString());
    // The peak arrives in KiB: peak_kib=51200 becomes 50 MiB.
    return {m.captured(1).toDouble(), m.captured(2).toInt(), m.captured(3).toDouble() / 1024.0,
            m.captured(4).toLong()};
}

// Runs SQL text and throws on failure. With no transaction open, SQLite commits a writing
// statement by itself, and the timed part of sqlitePasses depends on that.
void sqliteExec(sqlite3* db, const QString& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        // The message is copied before it is freed, because the exception still needs it.
        const std::string why = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error("sqlite: " + why + " in " + sql.left(200).toStdString());
    }
}

// Turns the card statements' truth values into numbers for SQLite: "ParentConsent = yes" becomes
// "ParentConsent = 1". The word boundary leaves a longer word such as "= nobody" alone, and a
// quote after the equals sign prevents a match.
QString forSqlite(QString sql) {
    static const QRegularExpression yes(QStringLiteral("= (yes|true)\\b"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression no(QStringLiteral("= (no|false)\\b"),
                                       QRegularExpression::CaseInsensitiveOption);
    sql.replace(yes, QStringLiteral("= 1"));
    sql.replace(no, QStringLiteral("= 0"));
    return sql;
}

// The order matters: takeWrites writes a row's values in this order and finds them again by
// position. SQLite's table and its insert statement are built from the same list.
const char* const kColumns[] = {"field1",       "field2",        "field3", "field4",     "field5",
                                "field6",       "field7",        "field8", "field9",     "field10",
                                "PhotoConsent", "ParentConsent", "queued", "Dateordered"};

// The same writes: the pass's statements and the rows it added, taken from a
// pass of our own in a child process on a copy of the installation.
struct Writes {
    // Kept in the order the pass recorded them, so SQLite repeats them in the same sequence.
    QStringList firstUpdates;
    std::vector<QMap<QString, QString>> firstInserts;
    QStringList secondUpdates;
};

// The child runs two passes and leaves its findings in writes.txt, one entry per line: "U0 " and
// "U1 " mark the statements of the first and second pass, "I " an added row. The parent waits,
// then sorts the lines into Writes by these marks.
Writes takeWrites(PassRig& layout, int students, const QByteArray& mdb, const QByteArray& reg) {
    const QString file = layout.root() + QStringLiteral("/writes.txt");
    // The child has a copy of the parent's memory, so it can read layout and mdb directly. Its
    // results must go through a file, as nothing it changes in memory reaches the parent.
    const pid_t child = fork();
    if (child == 0) {
        try {
            QStringList out;
            // The second turn starts from the database the first one left, so its statements are
            // those of a pass that finds nothing new.
            for (int pass = 0; pass < 2; ++pass) {
                PassRig rig(students);
                rig.settings = layout.settings;
                // The copied settings still point at the measured installation. Without this line
                // the pass would work on that installation's card folder; the photos are shared,
                // since layOut made them only there.
                rig.settings.databaseDir = rig.cardFolder();
                rig.settings.imagedir = layout.photoFolder();
                writeAll(rig.mdbPath(), pass == 0 ? mdb : readAll(file + QStringLiteral(".mdb")));
                rig.Prepare();
                if (!rig.Run())
                    _exit(1);
                for (const QString& s : rig.statements)
                    out << QStringLiteral("U%1 ").arg(pass) + s;
                if (pass == 0) {
                    // A pass's added rows are found by comparison: a card whose reference was not
                    // in the installation before must have been added.
                    QSet<QString> had;
                    for (const CardRow& row : layout.cards)
                        had.insert(row.front().second.toString());
                    for (const auto& row :
                         tellavo::transfer::testing::ReadCardsWithEngine(rig.mdbPath())) {
                        if (had.contains(row.value(QStringLiteral("field1"))))
                            continue;
                        QStringList values;
                        for (const char* c : kColumns)
                            values << row.value(QLatin1String(c));
                        // The unit separator keeps commas and spaces inside an address from
                        // splitting a value. An entry must not contain a line break, because the
                        // parent splits the file at those.
                        out << QStringLiteral("I ") + values.join(QChar(0x1f));
                    }
                    // Saved while this turn's rig still exists; the next turn has a rig of its own
                    // and reads this copy.
                    writeAll(file + QStringLiteral(".mdb"), readAll(rig.mdbPath()));
                }
            }
            writeAll(file, out.join(u'\n').toUtf8());
            (void)reg;
            // Ends the child at once. Returning would let it carry on with the parent's work, and
            // a normal exit would also flush output buffers copied from the parent.
            _exit(0);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "taking the writes: %s\n", e.what());
            _exit(2);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Catches a child that crashed as well as one that reported failure; in either case the list
    // of writes would be incomplete.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the in-process pass failed");
    Writes w;
    for (const QString& line : QString::fromUtf8(readAll(file)).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("U0 ")))
            w.firstUpdates << line.mid(3);
        else if (line.startsWith(QLatin1String("U1 ")))
            w.secondUpdates << line.mid(3);
        else if (line.startsWith(QLatin1String("I "))) {
            // Empty parts are kept here, unlike in the split into lines. A card without a town or
            // number would otherwise shift the later values into the wrong columns.
            const QStringList values = line.mid(2).split(QChar(0x1f));
            QMap<QString, QString> row;
            for (int i = 0; i < int(std::size(kColumns)) && i < values.size(); ++i)
                row[QLatin1String(kColumns[i])] = values[i];
            w.firstInserts.push_back(row);
        }
    }
    return w;
}

// Times cover all statements of a pass together. The commits are the number of statements run, and
// stand in the syncs column of the printed table.
struct SqliteFigures {
    double firstMs = 0;
    long firstCommits = 0;
    double secondMs = 0;
    long secondCommits = 0;
};

// WAL, synchronous=FULL, one transaction per statement, on the disk of the
// installation: the cards before the pass (not timed), then the first pass's
// updates and inserts, then the second pass's updates.
SqliteFigures sqlitePasses(const QString& file, const std::vector<CardRow>& before,
                           const Writes& w) {
    // A log left by an interrupted run belongs to another database, so it is removed together with
    // the main file.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(file + QLatin1String(suffix));
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(file).constData(), &db);
    sqliteExec(db, QStringLiteral("pragma journal_mode=wal; pragma synchronous=full"));
    QString create = QStringLiteral("create table Details (ID integer primary key");
    QStringList names;
    QString placeholders;
    for (const char* c : kColumns) {
        create += QStringLiteral(", %1 text").arg(QLatin1String(c));
        names << QLatin1String(c);
        placeholders += placeholders.isEmpty() ? QStringLiteral("?") : QStringLiteral(",?");
    }
    // The updates find their card by field1. Without the index each would read the whole table,
    // 20,000 rows at 10,000 students.
    sqliteExec(db, create + QStringLiteral("); create index f1 on Details(field1)"));
    const QByteArray insertSql = QStringLiteral("insert into Details (%1) values (%2)")
                                     .arg(names.join(u','), placeholders)
                                     .toUtf8();
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, insertSql.constData(), -1, &ins, nullptr);
    // Takes a function from column name to value, so one prepared statement serves both the card
    // lists and the maps of added rows. A column the row lacks is bound as empty text, not as
    // NULL.
    auto insertRow = [&](const std::function<QString(const QString&)>& value) {
        for (int i = 0; i < int(names.size()); ++i) {
            const QByteArray v = value(names[i]).toUtf8();
            // Parameters count from 1. SQLite must take its own copy, because v is gone at the end
            // of this turn of the loop.
            sqlite3_bind_text(ins, i + 1, v.constData(), int(v.size()), SQLITE_TRANSIENT);
        }
        sqlite3_step(ins);
        // Makes the statement ready for the next row; its bindings are then overwritten one by
        // one.
        sqlite3_reset(ins);
    };
    // One transaction for all the old cards keeps the untimed part short. It must be committed
    // before the clock starts, or the timed statements would join it and none would commit alone.
    sqliteExec(db, QStringLiteral("begin"));
    for (const CardRow& row : before)
        insertRow([&](const QString& name) {
            for (const auto& [k, v] : row)
                if (k == name)
                    return v.toString();
            return QString();
        });
    sqliteExec(db, QStringLiteral("commit"));
    SqliteFigures f;
    QElapsedTimer t;
    t.start();
    for (const QString& u : w.firstUpdates)
        sqliteExec(db, forSqlite(u));
    for (const auto& row : w.firstInserts)
        insertRow([&](const QString& name) { return row.value(name); });
    f.firstMs = double(t.nsecsElapsed()) / 1e6;
    f.firstCommits = long(w.firstUpdates.size() + w.firstInserts.size());
    t.restart();
    for (const QString& u : w.secondUpdates)
        sqliteExec(db, forSqlite(u));
    f.secondMs = double(t.nsecsElapsed()) / 1e6;
    f.secondCommits = long(w.secondUpdates.size());
    // The statement goes first: sqlite3_close refuses to close a connection that still has one.
    sqlite3_finalize(ins);
    sqlite3_close(db);
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(file + QLatin1String(suffix));
    return f;
}

// Set in main before it forks, so each size's child sees it.
bool countCalls = false;

// Measures one size. The order is fixed: lay out and prepare, keep the pristine bytes, set the
// environment, take the writes, then the rounds. main calls it in a child process, so the
// environment it sets ends with that size.
int runSize(int students, int rounds) {
    QElapsedTimer setup;
    setup.start();
    PassRig rig(students);
    layOut(rig, students);
    rig.Prepare();
    // Times are divided by this number rather than by the size asked for.
    const int listed = rig.sis().listedRowCount();
    const QString registryFile = rig.registryFolder() + QStringLiteral("hklm.reg");
    // Read after Prepare and before any run of the program, since the first pass of each round has
    // to start from these bytes.
    const QByteArray pristineMdb = readAll(rig.mdbPath());
    const QByteArray pristineReg = readAll(registryFile);
    const QString conf = rig.root() + QStringLiteral("/tellavo.conf");
    writeAll(conf,
             (QStringLiteral("[sis]\nStudentConnectionString=") + rig.studentConnectionString +
              QStringLiteral("\n\n[registry]\nFile=") + registryFile + u'\n')
                 .toUtf8());
    QFile::setPermissions(conf, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qputenv("TELLAVO_CONF", QFile::encodeName(conf));
    // unixODBC wants a folder in ODBCSYSINI but a file in ODBCINI, hence the path without its file
    // name here.
    qputenv("ODBCSYSINI", QFile::encodeName(QFileInfo(rig.sis().odbcinstIniPath()).path()));
    qputenv("ODBCINI", QFile::encodeName(rig.sis().odbcIniPath()));
    const Writes writes = takeWrites(rig, students, pristineMdb, pristineReg);
    std::printf(
        "%d students (%d listed), %zu cards, Patron.mdb %.1f MiB; setup %.0f s; SQLite runs "
        "%lld + %lld statements, then %lld\n",
        students, listed, rig.cards.size(), double(pristineMdb.size()) / 1048576.0,
        double(setup.elapsed()) / 1000.0, (long long)writes.firstUpdates.size(),
        (long long)writes.firstInserts.size(), (long long)writes.secondUpdates.size());
    std::printf("  %-5s %-22s %10s %10s %8s %9s %10s\n", "round", "run", "pass s", "ms/student",
                "syncs", "peak MiB", "/ SQLite");
    std::fflush(stdout);
    for (int round = 1; round <= rounds; ++round) {
        ProgramFigures first, second;
        SqliteFigures sql;
        // The first run needs the restored files, otherwise from the second round on it would find
        // its work already done. The second run needs exactly what the first one left, so nothing
        // is restored between them.
        auto program = [&] {
            writeAll(rig.mdbPath(), pristineMdb);
            writeAll(registryFile, pristineReg);
            QFile::remove(rig.workFolder() + QStringLiteral("/query.log"));
            first = runProgram(rig.workFolder());
            second = runProgram(rig.workFolder());
        };
        auto sqlite = [&] {
            sql =
                sqlitePasses(rig.root() + QStringLiteral("/same-writes.sqlite"), rig.cards, writes);
        };
        // Odd rounds start with the program and even ones with SQLite, so over several rounds
        // neither side has the place after the other each time.
        if (round % 2) {
            program();
            sqlite();
        } else {
            sqlite();
            program();
        }
        // Called after both sides have run, as the ratio needs SQLite's time. With 2,500 listed,
        // 12,000 ms against SQLite's 8,000 gives 4.800 ms per student and 1.50x. If SQLite's time
        // is zero the ratio prints as 0.
        auto row = [&](const char* run, double ms, long syncs, double peak, double sqliteMs) {
            std::printf("  %-5d %-22s %10.3f %10.3f %8ld %9.1f %9.2fx\n", round, run, ms / 1000.0,
                        ms / listed, syncs, peak, sqliteMs > 0 ? ms / sqliteMs : 0.0);
        };
        row("program, first pass", first.passMs, first.syncs, first.peakMiB, sql.firstMs);
        // SQLite is set against itself, so this row shows 1.00x; its memory is not measured and
        // prints as 0.
        row("SQLite WAL FULL", sql.firstMs, sql.firstCommits, 0, sql.firstMs);
        row("program, no change", second.passMs, second.syncs, second.peakMiB, sql.secondMs);
        row("SQLite WAL FULL", sql.secondMs, sql.secondCommits, 0, sql.secondMs);
        if (first.boxes != 1 || second.boxes != 1)
            std::printf("  (boxes after the notice: %d and %d; the students' boxes count in)\n",
                        first.boxes, second.boxes);
        // The child ends with _exit, which drops text still in the buffer, so a round's rows are
        // pushed out as soon as they are complete.
        std::fflush(stdout);
    }
    if (countCalls) {
        // The same start as a measured round, so the counts belong to a real first pass.
        writeAll(rig.mdbPath(), pristineMdb);
        writeAll(registryFile, pristineReg);
        qputenv("TELLAVO_COUNT_CALLS", "1");
        std::fprintf(stderr, "%d students, first pass, every system call:\n", students);
        const ProgramFigures first = runProgram(rig.workFolder());
        std::fprintf(stderr, "%d students, pass with no change, every system call:\n", students);
        const ProgramFigures second = runProgram(rig.workFolder());
        qunsetenv("TELLAVO_COUNT_CALLS");
        std::printf("  system calls counted: syncs %ld and %ld (tables on standard error)\n",
                    first.syncs, second.syncs);
    }
    return 0;
}

}  // namespace

// Options and sizes may be mixed in any order. Each size then runs in a child of its own, so a
// size that fails does not stop the next ones, and neither its memory nor its environment carries
// over.
int main(int argc, char** argv) {
    std::vector<int> sizes;
    int rounds = 3;
    int bigRounds = 1;
    for (int i = 1; i < argc; ++i) {
        // Nine is the length of "--rounds=", so the number begins at argv[i] + 9.
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::atoi(argv[i] + 9);
        else if (std::strcmp(argv[i], "--count-calls") == 0)
            countCalls = true;
        else if (std::strncmp(argv[i], "--big-rounds=", 13) == 0)
            bigRounds = std::atoi(argv[i] + 13);
        else
            sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty())
        sizes = {2500, 10000};
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr,
                     "tellavo_program_bench: no DISPLAY; run it under scripts/xvfb-session\n");
        return 2;
    }
    int status = 0;
    for (int size : sizes) {
        const pid_t child = fork();
        if (child == 0) {
            // Created after the fork, so the parent holds no Qt application while it forks.
            QCoreApplication app(argc, argv);
            try {
                // 10,000 itself still gets the normal number of rounds; 10,001 is the first size
                // to get the smaller one.
                _exit(runSize(size, size > 10000 ? bigRounds : rounds));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%d students: %s\n", size, e.what());
                _exit(2);
            }
        }
        int childStatus = 0;
        waitpid(child, &childStatus, 0);
        // One failed size is enough for status 1, whatever the sizes after it do.
        if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0)
            status = 1;
    }
    return status;
}
