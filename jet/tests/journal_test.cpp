// The rollback journal: a commit cut off after its pages reached the file in
// part is rolled back by the next open and by tellavo-mdbcheck --recover; a
// journal that does not belong to the file is never applied but set aside; a
// statement that changes nothing writes and syncs nothing.
#include "jet/database.h"
#include "jet/engine.h"
#include "testing/child_process.h"
#include "testing/fault_env.h"
#include "testing/jet/card_database.h"
#include "testing/jet/engine_text.h"
#include "testing/qt_print.h"
#include "testing/recording_io.h"
#include "testing/sample_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include <functional>

using namespace tellavo::jet;
using namespace tellavo::jet::test;
using namespace tellavo::testing;

namespace {

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void putBytes(const QString& path, const QByteArray& b) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(b);
}

bool isDatabase(const FileOp& op) {
    return op.path.endsWith(QStringLiteral(".mdb"));
}

#ifdef _WIN32
// As a process that died just before the database file was synced: from that
// sync on, every file call fails, so nothing of the commit is synced, rolled
// back or closed off; closing its handles then lets its locks go, as the
// system does for a process that died.
struct DeadFromFileSync : FaultEnv {
    DeadFromFileSync() {
        hook = [this](const FileOp& op) -> std::optional<tellavo::os::Status> {
            if (op.kind == FileOp::Sync && isDatabase(op))
                dead = true;
            if (dead)
                return tellavo::os::Status(tellavo::os::Status::Other,
                                           QStringLiteral("the process has died"));
            return std::nullopt;
        };
    }
    bool dead = false;
};
#else
// Dies (as a crash would) just before the database file is synced.
struct DieBeforeFileSync : FaultEnv {
    DieBeforeFileSync() {
        hook = [](const FileOp& op) -> std::optional<tellavo::os::Status> {
            if (op.kind == FileOp::Sync && isDatabase(op))
                _exit(0);
            return std::nullopt;
        };
    }
};
#endif

class JournalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("Patron.mdb"));
        journal = path + QStringLiteral(".tellavo-journal");
        auto db = createCardDatabase(path);
        for (int i = 0; i < 30; ++i)
            db->insertRow(QStringLiteral("Details"), cardRow(i, {.surnameWidth = 200}));
        db.reset();
        before = bytesOf(path);
        rowsBefore = engineTable(*Database::open(path), QStringLiteral("Details")).rows;
    }

    // A child process runs an update and dies after writing its pages,
    // before syncing them. Windows has no fork: there the update runs here,
    // on an environment that dies at that sync.
    void cutOffACommit() {
#ifdef _WIN32
        {
            DeadFromFileSync die;
            try {
                auto db = Database::open(path, die);
                db->execute(QStringLiteral("update Details set field1 = 'X' where field1 = 'S3'"));
            } catch (...) {
            }
            ASSERT_TRUE(die.dead) << "the commit did not reach its sync";
        }
#else
        const tellavo::testing::ChildResult child = tellavo::testing::runInChild([&] {
            DieBeforeFileSync die;
            try {
                auto db = Database::open(path, die);
                db->execute(QStringLiteral("update Details set field1 = 'X' where field1 = 'S3'"));
            } catch (...) {
            }
            return std::string("the commit did not die before its sync");
        });
        // The child died at the sync, with nothing said.
        ASSERT_EQ(child.exitCode, 0);
        ASSERT_EQ(child.output, "");
#endif
        ASSERT_NE(bytesOf(path), before) << "the cut-off commit should have left torn pages";
        ASSERT_EQ(journalBeside(path).state, JournalReport::Hot);
    }

    QStringList setAside() const {
        return QDir(dir.path()).entryList({QStringLiteral("*.rejected-*")}, QDir::Files);
    }

    QTemporaryDir dir;
    QString path, journal;
    QByteArray before;
    std::vector<QStringList> rowsBefore;
};

TEST_F(JournalTest, OpenRollsBackACommitCutOffAfterItsPagesWereWritten) {
    cutOffACommit();
    {
        auto db = Database::open(path);
        EXPECT_EQ(engineTable(*db, QStringLiteral("Details")).rows, rowsBefore);
        EXPECT_EQ(static_cast<Engine&>(*db).pager().recoveryNotes().size(), 1);
    }
    EXPECT_EQ(bytesOf(path), before);
    EXPECT_TRUE(checkDatabase(path).ok());
    EXPECT_FALSE(QFileInfo::exists(journal)) << "a dead journal is removed at close";
    // And the file takes the statement again.
    EXPECT_EQ(Database::open(path)->execute(
                  QStringLiteral("update Details set field1 = 'X' where field1 = 'S3'")),
              1);
    EXPECT_TRUE(checkDatabase(path).ok());
}

TEST_F(JournalTest, AConnectionOpenMeanwhileNeverReadsTheTornPages) {
    auto reader = Database::open(path);
    EXPECT_EQ(engineTable(*reader, QStringLiteral("Details")).rows, rowsBefore);
    cutOffACommit();
    EXPECT_EQ(engineTable(*reader, QStringLiteral("Details")).rows, rowsBefore);
    EXPECT_EQ(bytesOf(path), before);
    EXPECT_EQ(journalBeside(path).state, JournalReport::None);
}

TEST_F(JournalTest, CheckerToolReportsAHotJournalWithoutWritingAndRecoversOnRequest) {
    cutOffACommit();
    const QByteArray torn = bytesOf(path);
    const QString tool = QStringLiteral(TELLAVO_BINARY_DIR "/jet/tellavo-mdbcheck");
    QProcess check;
    check.start(tool, {path});
    ASSERT_TRUE(check.waitForFinished(60000));
    EXPECT_EQ(check.exitCode(), 1);
    const QString out = QString::fromLocal8Bit(check.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("cut off")) &&
                out.contains(QStringLiteral("--recover")))
        << out.toStdString();
    EXPECT_EQ(bytesOf(path), torn) << "a check without --recover writes nothing";
    QProcess recover;
    recover.start(tool, {QStringLiteral("--recover"), path});
    ASSERT_TRUE(recover.waitForFinished(60000));
    const QString rout = QString::fromLocal8Bit(recover.readAllStandardOutput());
    EXPECT_EQ(recover.exitCode(), 0) << rout.toStdString();
    EXPECT_TRUE(rout.contains(QStringLiteral("rolled back"))) << rout.toStdString();
    EXPECT_EQ(bytesOf(path), before);
}

struct BadJournal {
    const char* name;
    std::function<void(const QString& db, const QString& journal)> spoil;
    bool opens;        // false: the open refuses, naming the journal kept aside
    const char* says;  // in the refusal or the recovery note
};

void PrintTo(const BadJournal& c, std::ostream* os) {
    *os << c.name << (c.opens ? ", opens" : ", refused") << ", says \"" << c.says << '"';
}

class BadJournalTest : public JournalTest, public ::testing::WithParamInterface<BadJournal> {};

TEST_P(BadJournalTest, IsNeverAppliedButSetAsideWithAClearMessage) {
    cutOffACommit();
    GetParam().spoil(path, journal);
    const QByteArray spoiled = bytesOf(path);
    const QByteArray journalBytes = bytesOf(journal);
    QString message;
    try {
        auto db = Database::open(path);
        EXPECT_TRUE(GetParam().opens) << "the open should have refused";
        message = static_cast<Engine&>(*db).pager().recoveryNotes().join(QLatin1Char('\n'));
    } catch (const JetError& e) {
        EXPECT_FALSE(GetParam().opens) << e.what();
        message = e.text();
        EXPECT_TRUE(message.contains(QStringLiteral("tellavo-mdbcheck"))) << e.what();
    }
    EXPECT_TRUE(message.contains(QLatin1String(GetParam().says))) << message.toStdString();
    EXPECT_EQ(bytesOf(path), spoiled) << "nothing of the journal was applied";
    EXPECT_FALSE(QFileInfo::exists(journal));
    const QStringList kept = setAside();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(message.contains(kept.first())) << message.toStdString();
    EXPECT_EQ(bytesOf(dir.filePath(kept.first())), journalBytes);
}

void flipByte(const QString& file, qint64 at) {
    QByteArray b = bytesOf(file);
    b[at] = char(b[at] ^ 0x5A);
    putBytes(file, b);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadJournalTest,
    ::testing::Values(
        BadJournal{"FileShorterThanBefore",
                   [](const QString& db, const QString&) { QFile(db).resize(3 * kPageSize); },
                   false, "outside the journal's"},
        BadJournal{"FileChangedSince",
                   [](const QString& db, const QString&) {
                       // Another program wrote the file after the cut: the last
                       // byte of every page past the catalog differs.
                       QByteArray b = bytesOf(db);
                       for (qint64 p = 3; p * kPageSize < b.size(); ++p)
                           b[p * kPageSize + kPageSize - 1] ^= 0x11;
                       putBytes(db, b);
                   },
                   false, "neither its image before nor after"},
        BadJournal{
            "JournalCutShort",
            [](const QString&, const QString& j) { QFile(j).resize(QFileInfo(j).size() - 1); },
            true, "cut off before its commit began"},
        BadJournal{"JournalImageDamaged",
                   [](const QString&, const QString& j) { flipByte(j, 512 + 64 + 100); }, true,
                   "is cut off or damaged"},
        BadJournal{"JournalHeaderDamaged",
                   [](const QString&, const QString& j) { flipByte(j, 40); }, true,
                   "header is cut off or damaged"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JournalTest, AReadOnlyOpenRefusesAHotJournalNamingTheRecovery) {
    cutOffACommit();
    // The file may only be read (through the environment: tests run as root).
    FaultEnv readOnly;
    readOnly.hook = [](const FileOp& op) -> std::optional<tellavo::os::Status> {
        if (op.kind == FileOp::Open && isDatabase(op) &&
            op.options->access != tellavo::os::Access::Read)
            return tellavo::os::Status(tellavo::os::Status::Denied,
                                       QStringLiteral("Permission denied"));
        return std::nullopt;
    };
    QString message;
    try {
        (void)Database::open(path, readOnly);
    } catch (const JetError& e) {
        message = e.text();
    }
    EXPECT_TRUE(message.contains(QStringLiteral("--recover"))) << message.toStdString();
    EXPECT_EQ(journalBeside(path).state, JournalReport::Hot);
    EXPECT_EQ(recoverFile(path).size(), 1);
    EXPECT_EQ(bytesOf(path), before);
}

TEST_F(JournalTest, StatementsThatChangeNoByteWriteAndSyncNothing) {
    RecordingEnv io;
    auto db = Database::open(path, io);
    // The same values again, a row no statement matches, a refused statement.
    EXPECT_EQ(db->execute(QStringLiteral("update Details set field1 = 'S4', ParentConsent = yes "
                                         "where field1 = 'S4'")),
              1);
    EXPECT_EQ(db->execute(QStringLiteral("update Details set field1 = 'Q' where field1 = 'none'")),
              0);
    EXPECT_THROW(db->execute(QStringLiteral("update Details set ID = 1 where field1 = 'S4'")),
                 JetError);
    EXPECT_TRUE(io.ops.empty()) << io.ops.size() << " writes or syncs";
    // A change writes: journal, pages, journal closed off, three syncs.
    db->execute(QStringLiteral("update Details set field1 = 'Q' where field1 = 'S4'"));
    int syncs = 0;
    for (const IoOp& op : io.ops)
        syncs += op.kind == IoOp::Sync;
    EXPECT_EQ(syncs, 3);
}

TEST_F(JournalTest, AFailedPageWriteLeavesTheFileByteIdenticalAndNoHotJournal) {
    // The journal is written, then the file refuses a page (a full disk).
    FaultEnv fail;
    bool failing = true;
    fail.hook = [&failing](const FileOp& op) -> std::optional<tellavo::os::Status> {
        if (op.kind == FileOp::Write && isDatabase(op) && failing) {
            failing = false;  // the rollback's own writes go through
            return tellavo::os::Status(tellavo::os::Status::NoSpace,
                                       QStringLiteral("No space left on device"));
        }
        return std::nullopt;
    };
    {
        auto db = Database::open(path, fail);
        EXPECT_THROW(db->insertRow(QStringLiteral("Details"), cardRow(99, {.surnameWidth = 200})),
                     JetError);
        EXPECT_EQ(engineTable(*db, QStringLiteral("Details")).rows, rowsBefore);
    }
    EXPECT_EQ(bytesOf(path), before);
    EXPECT_EQ(journalBeside(path).state, JournalReport::None);
}

}  // namespace

namespace {

// Whether another process could take the file's write lock now. On Windows,
// whose locks are a handle's, another handle of this process stands for it.
bool lockFreeForOthers(const QString& path) {
#ifdef _WIN32
    tellavo::os::OpenOptions readWrite;
    readWrite.access = tellavo::os::Access::ReadWrite;
    std::unique_ptr<tellavo::os::File> other;
    if (!tellavo::os::Env::system().open(path, readWrite, &other))
        return false;
    return other
        ->lock(tellavo::os::LockKind::Exclusive, tellavo::os::LockRange::whole(),
               tellavo::os::LockWait::none())
        .ok();
#else
    const tellavo::testing::ChildResult child = tellavo::testing::runInChild([&] {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        return std::string(fcntl(fd, F_SETLK, &fl) == 0 ? "free" : "held");
    });
    return child.output == "free";
#endif
}

TEST_F(JournalTest, AGroupHoldsTheLockKeepsEarlierStatementsOfARefusedOneAndCommitsAtClose) {
    auto db = Database::open(path);
    db->setCommitGrouping(1000, std::chrono::hours(1));
    db->insertRow(QStringLiteral("Details"), cardRow(100, {.surnameWidth = 200}));
    EXPECT_FALSE(lockFreeForOthers(path)) << "the group's lock is held between its statements";
    EXPECT_EQ(bytesOf(path), before) << "nothing is written before the group's commit";
    // Refused: a row with an ID already given.
    auto dup = cardRow(101, {.surnameWidth = 200});
    dup.emplace_back(QStringLiteral("ID"), 31);
    EXPECT_THROW(db->insertRow(QStringLiteral("Details"), dup), JetError);
    // A statement that fails after changing pages goes back to its start.
    Pager& pager = static_cast<Engine&>(*db).pager();
    pager.begin();
    pager.writePage(2, QByteArray(kPageSize, 'J'));
    allocateUnownedPage(pager);
    pager.rollback();
    EXPECT_TRUE(pager.groupOpen());
    db->insertRow(QStringLiteral("Details"), cardRow(102, {.surnameWidth = 200}));
    EXPECT_EQ(db->readAll(QStringLiteral("Details")).rows.size(), rowsBefore.size() + 2);
    // What the hook throws refuses the commit: the file stays as it was.
    db->setBeforeCommit([] { throw JetError(QStringLiteral("the counter cannot be flushed")); });
    EXPECT_THROW(db->commitPending(), JetError);
    EXPECT_EQ(bytesOf(path), before);
    EXPECT_TRUE(lockFreeForOthers(path));
    EXPECT_EQ(db->readAll(QStringLiteral("Details")).rows.size(), rowsBefore.size());
    int hooked = 0;
    db->setBeforeCommit([&] { ++hooked; });
    db->insertRow(QStringLiteral("Details"), cardRow(100, {.surnameWidth = 200}));
    db->insertRow(QStringLiteral("Details"), cardRow(102, {.surnameWidth = 200}));
    db.reset();  // closing commits
    EXPECT_EQ(hooked, 1);
    EXPECT_TRUE(checkDatabase(path).ok());
    const auto rows = engineTable(*Database::open(path), QStringLiteral("Details")).rows;
    ASSERT_EQ(rows.size(), rowsBefore.size() + 2);
    EXPECT_TRUE(rows.back().join(QLatin1Char('|')).contains(QStringLiteral("S102")));
}

}  // namespace
