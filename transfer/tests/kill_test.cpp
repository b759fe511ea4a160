// kill -9 of a real pass at random moments: after each kill Patron.mdb
// alone, as the card product opens it before any recovery, must pass the
// checker (the pass writes a copy and puts it in place whole); then the card
// database is opened (which rolls a cut-off commit back, and removes a
// leftover copy) and must pass the checker; a rerun to completion then leaves every listed student
// on exactly one card and no two cards with one card number. Chains of kills start from the same
// files each time: the first kill of a chain at a random write or sync of the card database (inside
// a commit), the second at a random moment. TELLAVO_KILL_CHAINS sets the number of chains (25 of
// two kills by default).
#include "jet/database.h"
#include "sample/testing/sis_fixture.h"
#include "settings/registry.h"
#include "testing/fault_env.h"
#include "transfer/tests/pass_rig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>

namespace tellavo::transfer {
namespace {

using testing::PassRig;

QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& b) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(b) != b.size())
        throw std::runtime_error("cannot restore " + path.toStdString());
}

// Counts the card database's writes, syncs and truncations and kills the
// process at the `dieAt`-th (never when 0): a kill inside a commit.
struct KillAtWrite : tellavo::testing::FaultEnv {
    int dieAt = 0;
    int count = 0;
    KillAtWrite() {
        using tellavo::testing::FileOp;
        hook = [this](const FileOp& op) -> std::optional<os::Status> {
            if (op.kind == FileOp::Write || op.kind == FileOp::Sync || op.kind == FileOp::Truncate)
                if (++count == dieAt)
                    raise(SIGKILL);
            return std::nullopt;
        };
    }
};

// Runs the pass in a child process; killed after `killAfterUs` unless
// negative, or at its `dieAt`-th write or sync. Returns whether the child was
// killed before it ended; `writes` gets the count of a pass that ended.
bool runChild(PassRig& rig, qint64 killAfterUs, int dieAt = 0, int* writes = nullptr) {
    std::fflush(stdout);
    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        throw std::runtime_error("no pipe");
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFd[0]);
        KillAtWrite io;
        io.dieAt = dieAt;
        rig.cardFiles.env = &io;
        try {
            rig.Run();
        } catch (...) {
            _exit(3);
        }
        (void)!write(pipeFd[1], &io.count, sizeof io.count);
        _exit(0);
    }
    close(pipeFd[1]);
    if (killAfterUs >= 0) {
        usleep(useconds_t(killAfterUs));
        kill(child, SIGKILL);
    }
    int count = 0;
    if (read(pipeFd[0], &count, sizeof count) == sizeof count && writes)
        *writes = count;
    close(pipeFd[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return true;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the pass failed in its child process");
    return false;
}

TEST(KilledPass, EveryKillLeavesASoundFileAndARerunGivesEachStudentOneCardAndNumber) {
    int chains = qEnvironmentVariableIntValue("TELLAVO_KILL_CHAINS");
    if (chains <= 0)
        chains = 25;
    const int killsPerChain = 2;
    PassRig rig(200);
    rig.recordStatements = false;
    rig.settings.autogenerate = true;
    rig.Prepare();
    const QString registryFile = rig.registryFolder() + QStringLiteral("hklm.reg");
    const QByteArray mdb = readBytes(rig.mdbPath()), registry = readBytes(registryFile);
    auto restore = [&] {
        for (const QString& name : QDir(rig.cardFolder()).entryList(QDir::Files))
            QFile::remove(rig.cardFolder() + name);
        writeBytes(rig.mdbPath(), mdb);
        writeBytes(registryFile, registry);
        QFile::remove(rig.workFolder() + QStringLiteral("/query.log"));
    };
    // How long a whole first pass takes here.
    QElapsedTimer timer;
    timer.start();
    int passWrites = 0;
    ASSERT_FALSE(runChild(rig, -1, 0, &passWrites));
    ASSERT_GT(passWrites, 0);
    const qint64 passUs = timer.nsecsElapsed() / 1000;
    const int listed = rig.sis().listedRowCount();
    ASSERT_EQ(int(rig.cardsAfter().size()), listed);

    QRandomGenerator rng(20261221);
    int kills = 0, killedMidPass = 0, hot = 0, flagged = 0, badChains = 0, tornAlone = 0,
        leftCopies = 0;
    QTemporaryDir alone;
    ASSERT_TRUE(alone.isValid());
    const QString alonePath = alone.path() + QStringLiteral("/Patron.mdb");
    QStringList faults;
    for (int c = 0; c < chains; ++c) {
        restore();
        for (int k = 0; k < killsPerChain; ++k) {
            ++kills;
            // The first kill of a chain at a random moment, the second at a
            // random write or sync, inside a commit.
            killedMidPass += k == 0 ? runChild(rig, qint64(rng.bounded(quint32(passUs * 6 / 5))))
                                    : runChild(rig, -1, 1 + int(rng.bounded(quint32(passWrites))));
            hot += jet::journalBeside(rig.mdbPath()).state == jet::JournalReport::Hot;
            leftCopies += QFile::exists(rig.mdbPath() + QStringLiteral(".tellavo-shadow"));
            QFile::remove(alonePath);
            writeBytes(alonePath, readBytes(rig.mdbPath()));
            const jet::CheckReport seen = jet::checkDatabase(alonePath);
            if (!seen.ok()) {
                ++tornAlone;
                faults << QStringLiteral("before recovery: ") + seen.faults.first();
            }
            const jet::CheckReport report = jet::checkDatabase(rig.mdbPath());
            if (!report.ok()) {
                ++flagged;
                faults << report.faults.first();
            }
            (void)rig.lastno();  // the registry file still reads
        }
        EXPECT_FALSE(runChild(rig, -1));
        // The rerun removed a copy a killed pass left.
        EXPECT_FALSE(QFile::exists(rig.mdbPath() + QStringLiteral(".tellavo-shadow")));
        const auto cards = rig.cardsAfter();
        QSet<QString> references, numbers;
        for (const auto& card : cards) {
            references.insert(card.value(QStringLiteral("field1")));
            numbers.insert(card.value(QStringLiteral("field10")));
        }
        const bool ok = int(cards.size()) == listed && int(references.size()) == listed &&
                        int(numbers.size()) == listed && !numbers.contains(QString());
        if (!ok) {
            ++badChains;
            faults << QStringLiteral(
                          "chain %1: %2 cards, %3 references, %4 numbers for %5 "
                          "students")
                          .arg(c)
                          .arg(cards.size())
                          .arg(references.size())
                          .arg(numbers.size())
                          .arg(listed);
        }
    }
    std::printf(
        "\nkill -9 of a pass of %d students (%.0f ms, %d writes and syncs whole): %d kills "
        "in %d chains (half at a random write or sync, half at a random moment), %d "
        "before the pass ended, %d left a hot journal, %d a copy not put in place; files "
        "not sound before recovery: %d, flagged after recovery: %d; chains wrong after "
        "the rerun: %d\n",
        listed, passUs / 1000.0, passWrites, kills, chains, killedMidPass, hot, leftCopies,
        tornAlone, flagged, badChains);
    std::fflush(stdout);
    EXPECT_EQ(tornAlone, 0) << faults.join(u'\n').toStdString();
    EXPECT_EQ(flagged, 0) << faults.join(u'\n').toStdString();
    EXPECT_EQ(badChains, 0) << faults.join(u'\n').toStdString();
}

}  // namespace
}  // namespace tellavo::transfer
