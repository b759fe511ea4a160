// The file's lock as writers meet it: another owner's lock (another program,
// or a second connection of this process) is waited for as long as the
// database was told, then the statement is refused naming the file, with no
// byte written; a lock the system refuses is said in the system's words.
#include "jet/database.h"
#include "testing/child_process.h"
#include "testing/fault_env.h"
#include "testing/jet/card_database.h"
#include "testing/qt_print.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

using namespace tellavo::jet;
using namespace tellavo::testing;
using namespace std::chrono_literals;
namespace os = tellavo::os;

namespace {

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class LockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("Patron.mdb"));
        auto db = createCardDatabase(path);
        for (int i = 0; i < 5; ++i)
            db->insertRow(QStringLiteral("Details"), cardRow(i));
        db.reset();
        before = bytesOf(path);
    }

    // The text of the JetError the insert raises; empty when it went in.
    static QString insertRefusal(Database& db, int i) {
        try {
            db.insertRow(QStringLiteral("Details"), cardRow(i));
        } catch (const JetError& e) {
            return e.text();
        }
        return QString();
    }

    void expectUnchanged() const {
        EXPECT_EQ(bytesOf(path), before);
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tellavo-journal")))
            << "a refused statement makes no journal";
        EXPECT_EQ(Database::open(path)->readAll(QStringLiteral("Details")).rows.size(), 5u);
    }

    QTemporaryDir dir;
    QString path;
    QByteArray before;
};

struct InjectedLockFault {
    const char* name;
    os::Status (*status)();
    const char* said;
};

class InjectedLockFaults : public LockTest,
                           public ::testing::WithParamInterface<InjectedLockFault> {};

TEST_P(InjectedLockFaults, RefuseTheStatementNamingTheFileAndWriteNothing) {
    FaultEnv env;
    int asked = 0;
    env.hook = [&](const FileOp& op) -> std::optional<os::Status> {
        if (op.kind == FileOp::Lock && op.path == path) {
            ++asked;
            return GetParam().status();
        }
        return std::nullopt;
    };
    {
        auto db = Database::open(path, env);
        const QString refusal = insertRefusal(*db, 10);
        EXPECT_EQ(refusal, QStringLiteral("%1: cannot take the file lock: %2")
                               .arg(path, QString::fromLatin1(GetParam().said)));
        EXPECT_GE(asked, 1);
        // The connection stays usable for reading, and writes once the lock
        // is had again.
        EXPECT_EQ(db->readAll(QStringLiteral("Details")).rows.size(), 5u);
    }
    expectUnchanged();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InjectedLockFaults,
    ::testing::Values(InjectedLockFault{"HeldByAnotherOwner", heldByAnotherOwner,
                                        "another program holds a lock on it"},
                      InjectedLockFault{"RefusedByTheSystem", lockRefused, "No locks available"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LockTest, AnotherProgramsLockIsWaitedForUpToTheBoundThenTheStatementIsRefused) {
    LockHolder other(path);
    ASSERT_EQ(other.failure(), "");
    auto db = Database::open(path);
    int told = 0;
    os::LockWait wait = os::LockWait::upTo(300ms);
    wait.waiting = [&](std::chrono::milliseconds) { ++told; };
    db->setLockWait(wait);
    const auto start = std::chrono::steady_clock::now();
    const QString refusal = insertRefusal(*db, 10);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(refusal, QStringLiteral("%1: another program holds a lock on the file and did not "
                                      "let it go within 0.3 seconds")
                           .arg(path));
    EXPECT_GE(told, 1);
    other.release();
    db.reset();
    expectUnchanged();
    // Once the other program let go, the same statement goes in.
    auto again = Database::open(path);
    again->setLockWait(wait);
    EXPECT_EQ(insertRefusal(*again, 10), QString());
}

// Two connections of one process are two owners: one's open commit group
// keeps the other's writes out until it commits, and the other then writes
// on top of it.
TEST_F(LockTest, ASecondConnectionOfTheProcessWaitsForTheFirstsCommit) {
    auto first = Database::open(path);
    first->setCommitGrouping(1000, std::chrono::hours(1));
    first->insertRow(QStringLiteral("Details"), cardRow(10));
    auto second = Database::open(path);
    second->setLockWait(os::LockWait::upTo(100ms));
    EXPECT_EQ(insertRefusal(*second, 11),
              QStringLiteral("%1: another program holds a lock on the file and did not let it go "
                             "within 0.1 seconds")
                  .arg(path));
    first->commitPending();
    EXPECT_EQ(insertRefusal(*second, 11), QString());
    first.reset();
    second.reset();
    EXPECT_TRUE(checkDatabase(path).ok());
    EXPECT_EQ(Database::open(path)->readAll(QStringLiteral("Details")).rows.size(), 7u);
}

}  // namespace
