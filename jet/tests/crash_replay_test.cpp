// Crash replay: every write and sync of a series of statements on a card
// database made by the engine is recorded, then replayed onto copies cut at
// each point, as a crash or a power cut would leave the disk (every write
// before the cut; unsynced writes lost in any order; the last write torn at a
// 512-byte boundary). Each copy is opened (which rolls a hot journal back) and
// checked: the checker flags nothing, and the rows are those after one of the
// commits, never losing one that had finished. The table of cuts is printed.
#include "jet/database.h"
#include "jet/engine.h"
#include "testing/jet/card_database.h"
#include "testing/jet/engine_text.h"
#include "testing/qt_print.h"
#include "testing/recording_io.h"
#include "testing/sample_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

using namespace tellavo::jet;
using namespace tellavo::jet::test;
using namespace tellavo::testing;

namespace {

// Long rows, so that a few students fill a page.
const CardColumns kStudentColumns{.surnameWidth = 120, .studentNumber = true, .photoConsent = true};

QString rowsText(Database& db) {
    QStringList lines;
    for (const QStringList& r : engineTable(db, QStringLiteral("Details")).rows)
        lines << r.join(QLatin1Char('|'));
    return lines.join(QLatin1Char('\n'));
}

struct Recorded {
    FolderImage start;
    std::vector<IoOp> ops;
    std::vector<QString> states;                  // rows after statement i (0: before the first)
    std::vector<size_t> statementEnd;             // ops.size() when statement i returned
    std::vector<std::pair<size_t, int>> commits;  // ops.size() after it, statements in it
    int refused = 0;
};

// `statements` on a card database of 40 rows; grouped: commits of up to
// `groupPages` pages (no time bound), the last at close.
Recorded record(const QString& dir, int statements, int groupPages) {
    const QString path = dir + QStringLiteral("/Patron.mdb");
    {
        auto db = createCardDatabase(path);
        for (int i = 0; i < 40; ++i)
            db->insertRow(QStringLiteral("Details"), cardRow(i, kStudentColumns));
    }
    Recorded r;
    r.start = readFolder(dir);
    RecordingEnv io;
    auto db = Database::open(path, io);
    r.states.push_back(rowsText(*db));
    r.statementEnd.push_back(0);
    if (groupPages > 0)
        static_cast<Engine&>(*db).pager().setGrouping(groupPages, std::chrono::hours(1));
    int next = 40;
    for (int i = 1; i <= statements; ++i) {
        const size_t before = io.ops.size();
        try {
            switch (i % 5) {
                case 0:  // a key changes
                    db->execute(QStringLiteral("update Details set field1 = 'K%1' where field1 = "
                                               "'S%2'")
                                    .arg(i)
                                    .arg(i));
                    break;
                case 1:  // nothing changes
                    db->execute(QStringLiteral("update Details set field9 = '%1' where field1 = "
                                               "'S%2'")
                                    .arg(10000000 + i)
                                    .arg(i));
                    break;
                case 2:  // refused before any write
                    db->execute(
                        QStringLiteral("update Details set ID = 5 where field1 = 'S%1'").arg(i));
                    break;
                default:
                    db->insertRow(QStringLiteral("Details"), cardRow(next++, kStudentColumns));
            }
        } catch (const JetError&) {
            ++r.refused;
        }
        io.recording = false;
        r.states.push_back(rowsText(*db));
        io.recording = true;
        r.statementEnd.push_back(io.ops.size());
        if (io.ops.size() > before)
            r.commits.emplace_back(io.ops.size(), i);
    }
    const size_t before = io.ops.size();
    db.reset();  // commits the open group
    if (io.ops.size() > before)
        r.commits.emplace_back(io.ops.size(), statements);
    r.ops = std::move(io.ops);
    return r;
}

struct Tally {
    int tried = 0;
    int flagged = 0;        // open refused, checker faults, or rows of no commit
    int committedLost = 0;  // a finished commit's statements missing
    int maxLost = 0;        // statements that had returned, missing
    QStringList firstFaults;
};

void tryCut(const Recorded& r, const QString& dir, size_t cut, CutKind kind, QRandomGenerator& rng,
            Tally& t) {
    ++t.tried;
    writeFolder(dir, replay(r.start, r.ops, cut, kind, rng));
    const QString path = dir + QStringLiteral("/Patron.mdb");
    int durable = 0, inFlight = 0, returned = 0;
    for (const auto& [end, stmt] : r.commits) {
        if (end <= cut)
            durable = stmt;
        else if (inFlight == 0)
            inFlight = stmt;
    }
    for (size_t i = 0; i < r.statementEnd.size(); ++i)
        if (r.statementEnd[i] <= cut)
            returned = int(i);
    QString fault;
    int found = -1;
    try {
        auto db = Database::open(path);
        const QString rows = rowsText(*db);
        db.reset();
        const CheckReport rep = checkDatabase(path);
        if (!rep.ok())
            fault = rep.faults.first();
        for (int j = durable; j <= std::max(durable, inFlight); ++j)
            if (r.states[size_t(j)] == rows)
                found = j;
        if (fault.isEmpty() && found < 0)
            fault = QStringLiteral("rows of no commit");
    } catch (const JetError& e) {
        fault = e.text();
    }
    if (!fault.isEmpty()) {
        ++t.flagged;
        if (t.firstFaults.size() < 3)
            t.firstFaults << QStringLiteral("cut %1: %2").arg(cut).arg(fault);
        return;
    }
    if (found < durable)
        ++t.committedLost;
    t.maxLost = std::max(t.maxLost, returned - found);
}

void runSeries(const char* title, int groupPages) {
    QTemporaryDir work, copy;
    ASSERT_TRUE(work.isValid() && copy.isValid());
    const Recorded r = record(work.path(), 30, groupPages);
    ASSERT_GT(r.commits.size(), 3u);
    // At most the statements of the group open at the cut may be lost.
    int maxGroupStatements = 0;
    for (size_t i = 0, prev = 0; i < r.commits.size(); prev = size_t(r.commits[i++].second))
        maxGroupStatements = std::max(maxGroupStatements, r.commits[i].second - int(prev));
    QRandomGenerator rng(20261221);
    Tally prefix, atSync, dropped, torn;
    for (size_t cut = 0; cut <= r.ops.size(); ++cut) {
        const bool syncNext = cut < r.ops.size() && r.ops[cut].kind == IoOp::Sync;
        tryCut(r, copy.path(), cut, CutKind::Prefix, rng, syncNext ? atSync : prefix);
        if (syncNext)
            for (int n = 0; n < 4; ++n)
                tryCut(r, copy.path(), cut, CutKind::Dropped, rng, dropped);
        if (cut > 0 && r.ops[cut - 1].kind == IoOp::Write && r.ops[cut - 1].bytes.size() >= 4096)
            for (int n = 0; n < 2; ++n)
                tryCut(r, copy.path(), cut, CutKind::Torn, rng, torn);
    }
    int syncs = 0;
    for (const IoOp& op : r.ops)
        syncs += op.kind == IoOp::Sync;
    std::printf(
        "\n%s: 30 statements (%d refused), %zu commits (at most %d statements each), "
        "%zu writes and syncs (%d syncs)\n",
        title, r.refused, r.commits.size(), maxGroupStatements, r.ops.size(), syncs);
    std::printf("  %-42s %6s %8s %15s %14s\n", "cut", "tried", "flagged", "committed lost",
                "max stmts lost");
    auto row = [](const char* name, const Tally& t) {
        std::printf("  %-42s %6d %8d %15d %14d\n", name, t.tried, t.flagged, t.committedLost,
                    t.maxLost);
    };
    row("at each sync (before it)", atSync);
    row("between syncs (every other write)", prefix);
    row("unsynced writes dropped/reordered (x4)", dropped);
    row("a 4 KiB+ write torn at 512 bytes (x2)", torn);
    std::fflush(stdout);
    for (const Tally* t : {&atSync, &prefix, &dropped, &torn}) {
        EXPECT_EQ(t->flagged, 0) << t->firstFaults.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(t->committedLost, 0);
        EXPECT_LE(t->maxLost, maxGroupStatements);
    }
}

TEST(CrashReplayTest, EveryCutOfStatementsCommittedOneByOneRecoversToACommit) {
    runSeries("one commit per statement", 0);
}

TEST(CrashReplayTest, EveryCutOfGroupedCommitsRecoversToACommitLosingAtMostTheOpenGroup) {
    // Groups of up to 5 pages: a few statements each.
    runSeries("grouped commits (5 pages)", 5);
}

}  // namespace
