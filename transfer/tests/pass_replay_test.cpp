// Crash replay of a real pass: every write and sync the pass makes on the
// card database and its journal is recorded, then replayed onto copies cut
// at its points (every write before the cut; the writes since a file's last
// sync dropped at random, as a disk may reorder them; the last write torn at
// a 512-byte boundary): each sync's cut and a sample of the others, every cut
// with TELLAVO_REPLAY_ALL set. Each copy is opened, which rolls a cut-off commit
// back, and must pass the checker with the rows of some commit: at most as
// many cards as the pass wrote, never fewer than before it.
#include "jet/database.h"
#include "jet/tests/recording_io.h"
#include "platform/jet/jet_session.h"
#include "sample/testing/sis_fixture.h"
#include "transfer/tests/pass_rig.h"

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
    int flagged = 0;
    QStringList faults;
};

void replayPass(const char* title, int pageBudget) {
    platform::jetprovider::setCommitGrouping(pageBudget, std::chrono::milliseconds(100));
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
    const int cardsBefore = int(testing::ReadCardsWithEngine(rig.mdbPath()).size());
    std::vector<IoOp> ops;
    {
        jet::test::RecordingEnv io;
        rig.cardFiles.env = &io;
        ASSERT_TRUE(rig.Run());
        ops = std::move(io.ops);
    }
    platform::jetprovider::setCommitGrouping(256, std::chrono::milliseconds(100));
    const int cardsAfter = int(testing::ReadCardsWithEngine(rig.mdbPath()).size());
    QTemporaryDir copy;
    ASSERT_TRUE(copy.isValid());
    const QString path = copy.path() + QStringLiteral("/Patron.mdb");
    QRandomGenerator rng(4242);
    Tally prefix, dropped, torn;
    int syncs = 0;
    auto tryCut = [&](size_t cut, CutKind kind, Tally& t) {
        ++t.tried;
        jet::test::writeFolder(copy.path(), jet::test::replay(start, ops, cut, kind, rng));
        QString fault;
        try {
            const jet::CheckReport r = jet::checkDatabase(path);
            if (!r.ok())
                fault = r.faults.first();
            else {
                const int n = int(testing::ReadCardsWithEngine(path).size());
                if (n < cardsBefore || n > cardsAfter)
                    fault = QStringLiteral("%1 cards").arg(n);
            }
        } catch (const std::exception& e) {
            fault = QString::fromStdString(e.what());
        }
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
        const bool atSync = cut < ops.size() && ops[cut].kind == IoOp::Sync;
        if (atSync)
            ++syncs;
        if (all || atSync || cut % 4 == 0)
            tryCut(cut, CutKind::Prefix, prefix);
        if (atSync && (all || syncs % 2 == 0))
            for (int n = 0; n < (all ? 3 : 1); ++n)
                tryCut(cut, CutKind::Dropped, dropped);
        if (cut > 0 && ops[cut - 1].kind == IoOp::Write && ops[cut - 1].bytes.size() >= 4096 &&
            (all || ++bigWrites % 3 == 0))
            tryCut(cut, CutKind::Torn, torn);
    }
    std::printf(
        "\n%s: a pass of %d students (%d cards before, %d after), %zu writes and syncs "
        "(%d syncs)\n",
        title, rig.sis().listedRowCount(), cardsBefore, cardsAfter, ops.size(), syncs);
    std::printf("  %-44s %6s %8s\n", "cut", "tried", "flagged");
    std::printf("  %-44s %6d %8d\n", "before a sync or a write", prefix.tried, prefix.flagged);
    std::printf("  %-44s %6d %8d\n", "unsynced writes dropped/reordered", dropped.tried,
                dropped.flagged);
    std::printf("  %-44s %6d %8d\n", "a 4 KiB+ write torn at 512 bytes", torn.tried, torn.flagged);
    std::fflush(stdout);
    for (const Tally* t : {&prefix, &dropped, &torn})
        EXPECT_EQ(t->flagged, 0) << t->faults.join(u'\n').toStdString();
    EXPECT_GT(cardsAfter, cardsBefore);
}

TEST(PassReplay, EveryCutOfAPassWithCommitsOfAFewPagesRecoversToASoundFile) {
    replayPass("commit groups of at most 8 pages", 8);
}

TEST(PassReplay, EveryCutOfAPassWithTheProgramsCommitGroupsRecoversToASoundFile) {
    replayPass("commit groups of at most 256 pages, 100 ms", 256);
}

}  // namespace
}  // namespace tellavo::transfer
