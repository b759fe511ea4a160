// The pass's statements on the card database share commits, and a commit
// never carries a card number the registry file has not flushed: every
// commit begins after the flush of each lastno write before it, and the
// registry file is flushed at most once per commit. Both ways the card
// database is written: in place through the journal, and into a copy put in
// place at the end of the pass.
#include "platform/jet/jet_session.h"
#include "settings/registry.h"
#include "testing/fault_env.h"
#include "testing/pass/pass_rig.h"
#include "testing/sis/sis_fixture.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace tellavo::transfer {
namespace {

using testing::PassRig;

// Counts the commits on the card database (each begins with its journal's
// header) and asks, as each begins, whether the registry holds unflushed writes.
struct CommitProbe : tellavo::testing::FaultEnv {
    std::function<bool()> registryUnflushed;
    int commits = 0;
    int beforeFlush = 0;  // commits that began while a lastno write was unflushed

    CommitProbe() {
        using tellavo::testing::FileOp;
        hook = [this](const FileOp& op) -> std::optional<os::Status> {
            if (op.kind == FileOp::Write && op.path.endsWith(QStringLiteral(".tellavo-journal")) &&
                op.at == 0 && op.size >= 512 && op.bytes[0] != 0) {
                ++commits;
                if (registryUnflushed())
                    ++beforeFlush;
            }
            return std::nullopt;
        };
    }
};

TEST(CommitGroups, NoCommitCarriesACardNumberTheRegistryHasNotFlushed) {
    const int students = 300;
    PassRig rig(students);
    rig.recordStatements = false;
    rig.settings.autogenerate = true;
    rig.Prepare();
    platform::jetprovider::setShadowWrites(false);
    CommitProbe probe;
    probe.registryUnflushed = [&rig] { return rig.registry().HasUnsyncedWrites(); };
    rig.cardFiles.env = &probe;
    const bool ended = rig.Run();
    platform::jetprovider::setShadowWrites(true);
    ASSERT_TRUE(ended);
    EXPECT_GT(probe.commits, 0);
    EXPECT_EQ(probe.beforeFlush, 0) << "a commit began before the card numbers it carries "
                                       "were flushed to the registry file";
    // Grouped: far fewer commits than statements, and the registry file
    // flushed at most once per commit (and once at the end).
    const int listed = rig.sis().listedRowCount();
    EXPECT_LT(probe.commits, listed / 4)
        << probe.commits << " commits for " << listed << " students";
    EXPECT_LE(rig.registry().PendingFlushes(), probe.commits + 1);
    // Every card carries its own number, none above lastno.
    const auto cards = rig.cardsAfter();
    ASSERT_EQ(int(cards.size()), listed);
    QSet<QString> numbers;
    const qint64 last = rig.lastno().toLongLong();
    for (const auto& c : cards) {
        const QString n = c.value(QStringLiteral("field10"));
        EXPECT_FALSE(numbers.contains(n)) << n.toStdString();
        numbers.insert(n);
        EXPECT_LE(n.toLongLong(), last);
    }
}

// Watches the copy: the card database itself is never written, the copy is
// put in place once, after the registry file flushed every number the copy
// carries, and the journal is never made.
struct ShadowProbe : tellavo::testing::FaultEnv {
    std::function<bool()> registryUnflushed;
    int replaces = 0, replacedBeforeFlush = 0, writesToFile = 0, journalsMade = 0;
    int copySyncs = 0;

    ShadowProbe() {
        using tellavo::testing::FileOp;
        hook = [this](const FileOp& op) -> std::optional<os::Status> {
            const bool file = op.path.endsWith(QStringLiteral("/Patron.mdb"));
            const bool copy = op.path.endsWith(QStringLiteral(".tellavo-shadow"));
            if (op.kind == FileOp::Open && op.path.endsWith(QStringLiteral(".tellavo-journal")) &&
                op.options->create != os::Create::No)
                ++journalsMade;
            if (op.kind == FileOp::Write && file)
                ++writesToFile;
            if (op.kind == FileOp::Sync && copy)
                ++copySyncs;
            if (op.kind == FileOp::Replace && copy) {
                ++replaces;
                if (registryUnflushed())
                    ++replacedBeforeFlush;
            }
            return std::nullopt;
        };
    }
};

TEST(CommitGroups, TheCopyIsPutInPlaceOnceAfterTheRegistryFlushedItsNumbers) {
    PassRig rig(300);
    rig.recordStatements = false;
    rig.settings.autogenerate = true;
    rig.Prepare();
    ShadowProbe probe;
    probe.registryUnflushed = [&rig] { return rig.registry().HasUnsyncedWrites(); };
    rig.cardFiles.env = &probe;
    const bool ended = rig.Run();
    ASSERT_TRUE(ended);
    EXPECT_EQ(probe.replaces, 1);
    EXPECT_EQ(probe.replacedBeforeFlush, 0)
        << "the copy was put in place before the card numbers it carries were flushed";
    EXPECT_EQ(probe.writesToFile, 0) << "the card database itself was written during the pass";
    EXPECT_EQ(probe.journalsMade, 0);
    EXPECT_EQ(probe.copySyncs, 2);  // once made, and before it is put in place
    EXPECT_FALSE(QFile::exists(rig.mdbPath() + QStringLiteral(".tellavo-shadow")));
    EXPECT_FALSE(QFile::exists(rig.mdbPath() + QStringLiteral(".tellavo-journal")));
    EXPECT_TRUE(rig.services.diagnostics.isEmpty())
        << rig.services.diagnostics.join(u'\n').toStdString();
    const auto cards = rig.cardsAfter();
    ASSERT_EQ(int(cards.size()), rig.sis().listedRowCount());
    QSet<QString> numbers;
    const qint64 last = rig.lastno().toLongLong();
    for (const auto& c : cards) {
        const QString n = c.value(QStringLiteral("field10"));
        EXPECT_FALSE(numbers.contains(n)) << n.toStdString();
        numbers.insert(n);
        EXPECT_LE(n.toLongLong(), last);
    }
}

// When the copy cannot be synced to be put in place, none of the pass's
// writes is in the card database: every student is reported with its own values, the card
// number it was given included, and the counts go back to nothing.
TEST(CommitGroups, ACopyThatCannotBeSyncedReportsEveryStudentWithItsOwnValues) {
    PassRig rig(4);
    rig.settings.autogenerate = true;
    rig.Prepare();
    tellavo::testing::FaultEnv files;
    int copySyncs = 0;
    files.hook = [&](const tellavo::testing::FileOp& op) -> std::optional<os::Status> {
        // The copy's sync before it would be put in place (the first is as
        // it is made).
        if (op.kind == tellavo::testing::FileOp::Sync &&
            op.path.endsWith(QStringLiteral(".tellavo-shadow")) && ++copySyncs == 2)
            return os::Status(os::Status::NoSpace, QStringLiteral("No space left on device"));
        return std::nullopt;
    };
    rig.cardFiles.env = &files;
    ASSERT_TRUE(rig.Run());
    const QString line = QStringLiteral("Error inserting into Velmora ");
    EXPECT_EQ(rig.logLines(),
              QStringList({line + QStringLiteral("Singh Isla   04/02/2018 100000 50000000 33 "
                                                 "Canning Highway Fremantle 6116 Year 12 1001"),
                           line + QStringLiteral("Smith Noah   09/07/2016 100001 50000001 124 Hay "
                                                 "Street Joondalup 6052 Year 11 1002"),
                           line + QStringLiteral("Martin Archie   10/10/2018 100002 50000002 111 "
                                                 "Stirling Road Fremantle 6185 Year 9 1003"),
                           line + QStringLiteral("Ryan Noah   17/01/2016 100003 50000003 22 Marine "
                                                 "Parade Subiaco 6194 Year 7 1004")}))
        << rig.services.diagnostics.join(u'\n').toStdString();
    const QStringList boxes = rig.services.boxes();
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_EQ(boxes.last(),
              QStringLiteral("information: Update complete, 0 new Records Inserted, 0 Records "
                             "Modified"));
}

}  // namespace
}  // namespace tellavo::transfer
