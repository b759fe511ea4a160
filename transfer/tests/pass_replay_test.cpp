// Crash replay of a real pass: every write and sync the pass makes on the
// card database, its journal or its copy is recorded, then replayed onto
// copies cut at its points (every write before the cut; the writes since a
// file's last sync dropped at random, as a disk may reorder them, and of the
// renames since the folder's last sync only a first few landed; the last write
// torn at a 512-byte boundary): each sync's cut and a sample of the others,
// every cut with TELLAVO_REPLAY_ALL set. Each cut is looked at twice:
// - before any recovery, Patron.mdb alone, as the card product opens it (it
//   knows nothing of our journal): written through a copy, it must be the
//   file before the pass or the file after it, byte for byte; written in place,
//   the table says how often it is not sound;
// - after recovery (the folder opened, which rolls a cut-off commit back and
//   removes a leftover copy): it must pass the checker with the rows of some
//   commit, at most as many cards as the pass wrote, never fewer than before.
#include "jet/database.h"
#include "jet/tests/recording_io.h"
#include "platform/jet/jet_session.h"
#include "sample/testing/sis_fixture.h"
#include "transfer/tests/pass_rig.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace tellavo::transfer {
namespace {

using jet::test::CutKind;
using jet::test::IoOp;
using testing::PassRig;

struct Tally {
    int tried = 0;
    int flagged = 0;  // after recovery
    int torn = 0;     // before recovery, as the card product opens the file
    QStringList faults;
};

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What is wrong with the card database at `path`: "" when the checker passes
// it and it holds between `least` and `most` cards.
QString faultOf(const QString& path, int least, int most) {
    try {
        const jet::CheckReport r = jet::checkDatabase(path);
        if (!r.ok())
            return r.faults.first();
        const int n = int(testing::ReadCardsWithEngine(path).size());
        if (n < least || n > most)
            return QStringLiteral("%1 cards").arg(n);
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    }
    return {};
}

void replayPass(const char* title, int pageBudget, bool shadow) {
    platform::jetprovider::setCommitGrouping(pageBudget, std::chrono::milliseconds(100));
    platform::jetprovider::setShadowWrites(shadow);
    PassRig rig(300);
    rig.recordStatements = false;
    rig.settings.autogenerate = true;
    // Every second student has a card, half of those differ from the SIS,
    // and as many cards belong to nobody listed: inserts and updates.
    int n = 0;
    for (const auto& s : rig.sis().students()) {
        if (n++ % 2)
            continue;
        rig.cards.push_back({{QStringLiteral("field1"), s.reference},
                             {QStringLiteral("field2"), s.surname},
                             {QStringLiteral("field6"), n % 4 ? s.town : QStringLiteral("X")},
                             {QStringLiteral("ParentConsent"), true}});
        rig.cards.push_back({{QStringLiteral("field1"), QStringLiteral("OTHER%1").arg(n)},
                             {QStringLiteral("field2"), QStringLiteral("Nobody")},
                             {QStringLiteral("ParentConsent"), true}});
    }
    rig.Prepare();
    const auto start = jet::test::readFolder(rig.cardFolder());
    const QByteArray before = bytesOf(rig.mdbPath());
    const int cardsBefore = int(testing::ReadCardsWithEngine(rig.mdbPath()).size());
    std::vector<IoOp> ops;
    {
        jet::test::RecordingEnv io;
        rig.cardFiles.env = &io;
        ASSERT_TRUE(rig.Run());
        ops = std::move(io.ops);
    }
    platform::jetprovider::setCommitGrouping(256, std::chrono::milliseconds(100));
    platform::jetprovider::setShadowWrites(true);
    const QByteArray after = bytesOf(rig.mdbPath());
    const int cardsAfter = int(testing::ReadCardsWithEngine(rig.mdbPath()).size());
    QTemporaryDir copy, alone;
    ASSERT_TRUE(copy.isValid() && alone.isValid());
    const QString path = copy.path() + QStringLiteral("/Patron.mdb");
    const QString alonePath = alone.path() + QStringLiteral("/Patron.mdb");
    QRandomGenerator rng(4242);
    Tally prefix, dropped, torn;
    int syncs = 0;
    auto tryCut = [&](size_t cut, CutKind kind, Tally& t) {
        ++t.tried;
        const jet::test::FolderImage image = jet::test::replay(start, ops, cut, kind, rng);
        // Before recovery: the file alone, as the card product finds it.
        const auto file = image.find(QStringLiteral("Patron.mdb"));
        const QByteArray bytes = file == image.end() ? QByteArray() : file->second;
        QString seen;
        if (shadow) {
            if (bytes != before && bytes != after)
                seen = QStringLiteral("neither the file before the pass nor the file after it");
        } else {
            jet::test::writeFolder(alone.path(), {{QStringLiteral("Patron.mdb"), bytes}});
            seen = faultOf(alonePath, cardsBefore, cardsAfter);
        }
        if (!seen.isEmpty()) {
            ++t.torn;
            if (shadow && t.faults.size() < 3)
                t.faults << QStringLiteral("cut %1, before recovery: %2").arg(cut).arg(seen);
        }
        // After recovery.
        jet::test::writeFolder(copy.path(), image);
        const QString fault = faultOf(path, cardsBefore, cardsAfter);
        if (!fault.isEmpty()) {
            ++t.flagged;
            if (t.faults.size() < 3)
                t.faults << QStringLiteral("cut %1: %2").arg(cut).arg(fault);
        }
    };
    // Every cut with TELLAVO_REPLAY_ALL set; else each sync's and a sample
    // of the others, so that the test stays short.
    const bool all = qEnvironmentVariableIsSet("TELLAVO_REPLAY_ALL");
    int bigWrites = 0;
    for (size_t cut = 0; cut <= ops.size(); ++cut) {
        const bool atSync =
            cut < ops.size() && (ops[cut].kind == IoOp::Sync || ops[cut].kind == IoOp::SyncDir ||
                                 ops[cut].kind == IoOp::Rename);
        if (atSync)
            ++syncs;
        if (all || atSync || cut % 4 == 0)
            tryCut(cut, CutKind::Prefix, prefix);
        if (atSync && (all || syncs % 2 == 0 || shadow))
            for (int n = 0; n < (shadow ? (all ? 24 : 8) : all ? 3 : 1); ++n)
                tryCut(cut, CutKind::Dropped, dropped);
        if (cut > 0 && ops[cut - 1].kind == IoOp::Write && ops[cut - 1].bytes.size() >= 4096 &&
            (all || ++bigWrites % 3 == 0))
            tryCut(cut, CutKind::Torn, torn);
    }
    std::printf(
        "\n%s: a pass of %d students (%d cards before, %d after), %zu writes, syncs and "
        "renames (%d syncs and renames)\n",
        title, rig.sis().listedRowCount(), cardsBefore, cardsAfter, ops.size(), syncs);
    std::printf("  %-40s %6s %18s %16s\n", "cut", "tried", "before recovery", "after recovery");
    std::printf("  %-40s %6s %18s %16s\n", "", "", "(file not sound)", "(flagged)");
    for (const auto& [name, t] : {std::pair{"before a sync, rename or write", &prefix},
                                  std::pair{"unsynced writes/renames dropped", &dropped},
                                  std::pair{"a 4 KiB+ write torn at 512 bytes", &torn}})
        std::printf("  %-40s %6d %18d %16d\n", name, t->tried, t->torn, t->flagged);
    std::fflush(stdout);
    for (const Tally* t : {&prefix, &dropped, &torn}) {
        EXPECT_EQ(t->flagged, 0) << t->faults.join(u'\n').toStdString();
        if (shadow) {
            EXPECT_EQ(t->torn, 0) << t->faults.join(u'\n').toStdString();
        }
    }
    EXPECT_GT(cardsAfter, cardsBefore);
}

TEST(PassReplay, EveryCutOfAPassWithCommitsOfAFewPagesRecoversToASoundFile) {
    replayPass("in place, commit groups of at most 8 pages", 8, false);
}

TEST(PassReplay, EveryCutOfAPassWithTheProgramsCommitGroupsRecoversToASoundFile) {
    replayPass("in place, commit groups of at most 256 pages, 100 ms", 256, false);
}

TEST(PassReplay, EveryCutOfAPassThroughACopyLeavesTheFileBeforeOrAfterForEveryReader) {
    replayPass("through a copy put in place at the end", 256, true);
}

TEST(PassReplay, EveryCutOfAPassThroughACopyWithGroupsOfAFewPagesLeavesTheFileBeforeOrAfter) {
    replayPass("through a copy, groups of at most 8 pages", 8, true);
}

}  // namespace
}  // namespace tellavo::transfer
