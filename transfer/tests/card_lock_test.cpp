// A card database another program holds a lock on: a whole pass on the
// sample SIS and an engine-made Patron.mdb, with a real second process
// holding the lock. The pass waits at the card database's opening (once it
// holds the run lock, so that another Tellavo run is named as such), saying so
// on status line 3, and then ends as a card database connection failure
// with the cause on the diagnostic output: nothing is written, no card, no
// card number, no log line. A lock let go within the wait lets the pass go
// on as usual.
#include "testing/child_process.h"
#include "testing/fault_env.h"
#include "testing/pass/pass_rig.h"
#include "testing/sis/sis_fixture.h"
#include "transfer/transfer.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tellavo::transfer {
namespace {

using namespace std::chrono_literals;
using testing::CardFor;
using testing::PassRig;

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

class CardLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        rig.settings.autogenerate = true;  // every new card would take a number
        testing::Student kept;
        kept.reference = QStringLiteral("LOCK1");
        rig.students.push_back(kept);
        rig.cards.push_back(CardFor(kept));
        testing::Student added;
        added.reference = QStringLiteral("LOCK2");
        rig.students.push_back(added);
        rig.Prepare();
        mdbBefore = ReadFile(rig.mdbPath());
        lastnoBefore = rig.lastno();
        rig.cardLockWait = 600ms;
    }
    QStringList waitingTexts() const {
        QStringList out;
        for (const QString& e : rig.panel.lineEvents)
            if (e.startsWith(QLatin1String("waiting 3:")))
                out << e.mid(10);
        return out;
    }
    PassRig rig{4};
    QByteArray mdbBefore;
    QString lastnoBefore;
};

TEST_F(CardLockTest, ALockHeldPastTheWaitEndsAsACardDatabaseFailureWritingNothing) {
    ::tellavo::testing::LockHolder other(rig.mdbPath());
    ASSERT_EQ(other.failure(), "");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.Run());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);

    EXPECT_EQ(rig.services.boxes(),
              QStringList{QStringLiteral("error: ") + kCardDatabaseFailedText});
    const QStringList waits = waitingTexts();
    ASSERT_GE(waits.size(), 2) << rig.panel.lineEvents.join(u'\n').toStdString();
    EXPECT_EQ(waits.first(), CardLockWaitText(rig.mdbPath(), 0ms, 600ms));
    EXPECT_TRUE(waits.first().startsWith(
        QStringLiteral("Waiting for the card database %1: another program holds it")
            .arg(rig.mdbPath())));
    EXPECT_EQ(waits.last(), QString()) << "the line gives back its caption after the wait";
    // Line 3 never became connected, line 4 never began.
    EXPECT_FALSE(rig.panel.lineEvents.join(u'\n').contains(QLatin1String("done 3:")));
    EXPECT_FALSE(rig.panel.lineEvents.contains(QStringLiteral("progress 4")));
    // The cause names the file and the other program.
    ASSERT_EQ(rig.services.diagnostics.size(), 1)
        << rig.services.diagnostics.join(u'\n').toStdString();
    const QString cause = rig.services.diagnostics.first();
    EXPECT_TRUE(cause.startsWith(QStringLiteral("the card database could not be opened: ")))
        << cause.toStdString();
    EXPECT_TRUE(cause.contains(rig.mdbPath())) << cause.toStdString();
    EXPECT_TRUE(cause.contains(QStringLiteral("another program holds a lock on the file")))
        << cause.toStdString();
    // Nothing written: the file, the counter, the log, the run lock.
    other.release();
    EXPECT_EQ(ReadFile(rig.mdbPath()), mdbBefore);
    EXPECT_EQ(rig.lastno(), lastnoBefore);
    EXPECT_EQ(rig.logText(), QString());
    EXPECT_FALSE(QFileInfo::exists(rig.mdbPath() + QStringLiteral(".tellavo-journal")));
    EXPECT_EQ(ReadFile(rig.mdbPath() + QStringLiteral(".tellavo-lock")), QByteArray())
        << "the run lock is let go with its record emptied";
}

TEST_F(CardLockTest, ALockLetGoWithinTheWaitLetsThePassGoOn) {
    rig.cardLockWait = 20s;
    ::tellavo::testing::LockHolder other(rig.mdbPath());
    ASSERT_EQ(other.failure(), "");
    std::thread letGo([&] {
        std::this_thread::sleep_for(400ms);
        other.release();
    });
    const bool ended = rig.Run();
    letGo.join();
    ASSERT_TRUE(ended);
    const QStringList waits = waitingTexts();
    ASSERT_GE(waits.size(), 2);
    EXPECT_EQ(waits.last(), QString());
    const QString lines = rig.panel.lineEvents.join(u'\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("waiting 3:\ndone 3: - Connected ")))
        << lines.toStdString();
    EXPECT_TRUE(rig.services.diagnostics.isEmpty())
        << rig.services.diagnostics.join(u'\n').toStdString();
    const QStringList boxes = rig.services.boxes();
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_TRUE(boxes.last().startsWith(QStringLiteral("information: Update complete, ")))
        << boxes.last().toStdString();
    EXPECT_EQ(int(rig.cardsAfter().size()), rig.sis().listedRowCount());
}

// Where the system has sharing rules (Windows), the pass opens the card
// database denying other writers, and another program that has it open for
// writing (the card product through Jet) makes that open fail: the same
// failure, said as such, before anything is written.
TEST_F(CardLockTest, ACardDatabaseOpenInAnotherProgramForWritingIsRefusedWritingNothing) {
    ::tellavo::testing::FaultEnv files;
    int refused = 0;
    files.hook = [&](const ::tellavo::testing::FileOp& op) -> std::optional<os::Status> {
        if (op.kind == ::tellavo::testing::FileOp::Open && op.path == rig.mdbPath() &&
            op.options->access == os::Access::ReadWrite && op.options->denyOtherWriters) {
            ++refused;
            return os::Status(
                os::Status::InUse,
                QStringLiteral("it is open in another program; close it there first"));
        }
        return std::nullopt;
    };
    rig.cardFiles.env = &files;
    ASSERT_TRUE(rig.Run());
    EXPECT_EQ(refused, 1) << "opened once, and never again read-only instead";
    EXPECT_EQ(rig.services.boxes(),
              QStringList{QStringLiteral("error: ") + kCardDatabaseFailedText});
    ASSERT_EQ(rig.services.diagnostics.size(), 1);
    const QString cause = rig.services.diagnostics.first();
    EXPECT_TRUE(cause.contains(rig.mdbPath())) << cause.toStdString();
    EXPECT_TRUE(cause.contains(QStringLiteral("open in another program; close it there first")))
        << cause.toStdString();
    EXPECT_EQ(ReadFile(rig.mdbPath()), mdbBefore);
    EXPECT_EQ(rig.lastno(), lastnoBefore);
    EXPECT_EQ(rig.logText(), QString());
    EXPECT_FALSE(QFileInfo::exists(rig.mdbPath() + QStringLiteral(".tellavo-lock")));
}

// A lock another program takes after the opening is met at a write: waited
// for as long, then that write fails as any failure of a student's step
// does (logged, reported, the pass going on), and the card database keeps
// no byte of it.
TEST_F(CardLockTest, ALockMetAtALaterWriteFailsThatStudentsStepAndThePassGoesOn) {
    ::tellavo::testing::FaultEnv files;
    int locks = 0;
    files.hook = [&](const ::tellavo::testing::FileOp& op) -> std::optional<os::Status> {
        // The opening's wait finds the file free; every write after it does not.
        if (op.kind == ::tellavo::testing::FileOp::Lock && op.path == rig.mdbPath() && ++locks > 1)
            return ::tellavo::testing::heldByAnotherOwner();
        return std::nullopt;
    };
    rig.cardFiles.env = &files;
    ASSERT_TRUE(rig.Run());
    const QStringList boxes = rig.services.boxes();
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_EQ(boxes.last(),
              QStringLiteral("information: Update complete, 0 new Records Inserted, 0 Records "
                             "Modified"));
    int insertErrors = 0;
    for (const QString& b : boxes)
        insertErrors += b.startsWith(QStringLiteral("information: Insert Error for student"));
    EXPECT_EQ(insertErrors, rig.sis().listedRowCount()) << boxes.join(u'\n').toStdString();
    EXPECT_EQ(rig.logLines().size(), insertErrors);
    // Every student's own values, the card number it was given included.
    const QString line = QStringLiteral("Error inserting into Velmora ");
    EXPECT_EQ(rig.logLines(),
              QStringList({line + QStringLiteral("Singh Isla   04/02/2018 100000 50000000 33 "
                                                 "Canning Highway Fremantle 6116 Year 12 1001"),
                           line + QStringLiteral("Smith Noah   09/07/2016 100001 50000001 124 Hay "
                                                 "Street Joondalup 6052 Year 11 1002"),
                           line + QStringLiteral("Martin Archie   10/10/2018 100002 50000002 111 "
                                                 "Stirling Road Fremantle 6185 Year 9 1003"),
                           line + QStringLiteral("Ryan Noah   17/01/2016 100003 50000003 22 Marine "
                                                 "Parade Subiaco 6194 Year 7 1004"),
                           line + QStringLiteral("Smith Anna   01/04/2010 LOCK1  1 High Street "
                                                 "Lowton LT1 1AA Year 7 1005"),
                           line + QStringLiteral("Smith Anna   01/04/2010 LOCK2  1 High Street "
                                                 "Lowton LT1 1AA Year 7 1006")}));
    ASSERT_FALSE(rig.services.diagnostics.isEmpty());
    EXPECT_TRUE(rig.services.diagnostics.first().contains(
        QStringLiteral("another program holds a lock on the file and did not let it go within "
                       "0.6 seconds")))
        << rig.services.diagnostics.first().toStdString();
    EXPECT_EQ(ReadFile(rig.mdbPath()), mdbBefore);
}

}  // namespace
}  // namespace tellavo::transfer
