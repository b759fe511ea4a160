// The pass's statements on the card database share commits, and a commit
// never carries a card number the registry file has not flushed: every
// commit begins after the flush of each lastno write before it, and the
// registry file is flushed at most once per commit.
#include "sample/testing/sis_fixture.h"
#include "settings/registry.h"
#include "testing/fault_env.h"
#include "transfer/tests/pass_rig.h"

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
    CommitProbe probe;
    probe.registryUnflushed = [&rig] { return rig.registry().HasUnsyncedWrites(); };
    rig.cardFiles.env = &probe;
    const bool ended = rig.Run();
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

}  // namespace
}  // namespace tellavo::transfer
