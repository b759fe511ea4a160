// One transfer at a time per card database. The lock on its own, then whole
// runs in two real processes on one engine-made Patron.mdb and one registry
// file: the second run finds the first at work (paused between two students)
// and writes nothing; the first one's lock dies with it when it is killed.
#include "transfer/run_lock.h"
#include "testing/child_process.h"
#include "testing/pass/pass_rig.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>

namespace tellavo::transfer {
namespace {

using testing::CardFor;
using testing::CardTable;
using testing::PassRig;
using testing::RecordingPanel;
using testing::RecordingServices;
using testing::Student;

// An unreadable or missing file gives the text <absent>, so it differs from a file that is there
// but empty. The checks for a released lock need this: they expect an empty lock file, not a
// removed one.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

// The ASSERT in here ends only this helper. A caller goes on after a failed open, with the failure
// recorded against its test.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// --- The lock and its file ---------------------------------------------------

class RunLockFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The file holds plain text and no real database: these tests use only its path and its
        // permissions.
        database_ = dir_.filePath(QStringLiteral("Patron.mdb"));
        WriteFile(database_, "card database");
    }
    // A new fixture, and with it a new folder, is made for each test, so no lock file or record
    // carries over from one test to the next.
    QTemporaryDir dir_;
    QString database_;
};

TEST_F(RunLockFileTest, HolderIsRecordedAndASecondTakeIsRefusedEvenInTheSameProcess) {
    // 0640 is not the usual 0644 of a newly made file, so the permission check below can tell a
    // copied mode from a default one.
    ASSERT_EQ(::chmod(QFile::encodeName(database_).constData(), 0640), 0);
    RunHolder nobody;
    // The lock must stay in a named variable: the refusal further down depends on this object
    // still holding it.
    RunLock first = RunLock::take(database_, &nobody);
    ASSERT_TRUE(first.held());
    EXPECT_FALSE(nobody.known());

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(RunLockFile(database_)).constData(), &st), 0);
    // The mask drops the file type bits: a regular file's 0100640 becomes 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the lock file takes the card database's permissions";
    const QString record = QString::fromUtf8(ReadFile(RunLockFile(database_)));
    EXPECT_TRUE(record.contains(QStringLiteral("process: %1\n").arg(::getpid())))
        << record.toStdString();

    RunHolder other;
    // POSIX record locks (fcntl with F_SETLK) belong to the process: a second take here would
    // succeed, and the close in ReadFile above would already have dropped the first. This step
    // fails for a lock of that kind.
    const RunLock second = RunLock::take(database_, &other);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(other.process, ::getpid());
    EXPECT_EQ(other.host, QSysInfo::machineHostName());
    EXPECT_FALSE(other.started.isEmpty());
    // Compared with the whole text read before the refused take, so a take that empties or
    // rewrites the file before it knows whether it has the lock is caught.
    EXPECT_EQ(QString::fromUtf8(ReadFile(RunLockFile(database_))), record)
        << "a refused take leaves the holder's record";

    // Release empties the file and leaves it in place. Had it been removed, ReadFile would return
    // <absent> and the next check would fail.
    first.release();
    EXPECT_EQ(ReadFile(RunLockFile(database_)), QByteArray()) << "a released lock names no one";
    EXPECT_TRUE(RunLock::take(database_, &other).held());
}

// A record left by a run that was killed names a process that holds nothing.
TEST_F(RunLockFileTest, RecordOfADeadHolderDoesNotBlock) {
    // Only the text is planted, with no lock behind it. The take must go by the lock alone, even
    // if some process 99999 happens to be running.
    WriteFile(RunLockFile(database_),
              "Tellavo transfer into x\nhost: elsewhere\nprocess: 99999\nstarted: then\n");
    RunHolder other;
    const RunLock lock = RunLock::take(database_, &other);
    EXPECT_TRUE(lock.held());
    // The new holder's record replaces the old one, so a later refused run is told of this process
    // and not of the dead one.
    EXPECT_TRUE(QString::fromUtf8(ReadFile(RunLockFile(database_)))
                    .contains(QStringLiteral("process: %1\n").arg(::getpid())));
}

struct PlantedRow {
    const char* name;
    // Compared as text in the test: symlink and folder have a branch each, and any other value
    // makes a FIFO.
    const char* planted;  // what stands at the lock file's path
    // Holds a %1 where the lock file's path belongs; the test fills it in, as the path lies in a
    // temporary folder and is known only at run time.
    const char* reason;   // the failure's reason, after the file's path
};

// GoogleTest finds this overload by the argument's type and prints the row's name in its messages
// instead of the struct's raw bytes.
void PrintTo(const PlantedRow& row, std::ostream* os) {
    *os << row.name;
}

// The fixture already derives from ::testing::Test, so WithParamInterface adds just the parameter;
// TestWithParam would bring in a second Test base.
class PlantedLockFile : public RunLockFileTest, public ::testing::WithParamInterface<PlantedRow> {};

TEST_P(PlantedLockFile, IsRefusedNamingTheFile) {
    const QString file = RunLockFile(database_);
    const QByteArray path = QFile::encodeName(file);
    // Nothing in the test creates this file, so the link dangles. An open with O_CREAT that
    // followed the link would make the target, which is how the last check notices it.
    const QString target = dir_.filePath(QStringLiteral("target"));
    // A std::string, so that the comparisons below compare characters and not the addresses of two
    // literals.
    const std::string planted = GetParam().planted;
    if (planted == "symlink") {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), path.constData()), 0);
    } else if (planted == "folder") {
        ASSERT_EQ(::mkdir(path.constData(), 0755), 0);
    } else {
        // Here the reason is the kind of file and not an error text of the system. Nothing opens
        // the other end of the FIFO, so a take that waited for one would hang the test.
        ASSERT_EQ(::mkfifo(path.constData(), 0644), 0);
    }
    // Stays empty when take throws nothing, so the comparison below also fails for a planted file
    // that was accepted.
    std::string message;
    try {
        RunHolder other;
        RunLock::take(database_, &other);
    } catch (const RunLockError& e) {
        message = e.what();
    }
    // The inner arg puts the path into the reason first. The outer call then fills %1 and %2 in a
    // single pass, so a percent sign in the database path is not taken for a place marker.
    EXPECT_EQ(QString::fromStdString(message),
              QStringLiteral("The card database %1 cannot be locked for this run: %2. Nothing "
                             "has been changed.")
                  .arg(database_, QString::fromUtf8(GetParam().reason).arg(file)));
    EXPECT_FALSE(QFile::exists(target)) << "a planted link is never followed";
}

// The last argument turns each row's name into the end of the test's name, as in
// IsRefusedNamingTheFile/Fifo. Such names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    RunLock, PlantedLockFile,
    ::testing::Values(PlantedRow{"SymbolicLink", "symlink",
                                 "cannot open %1: Too many levels of symbolic links"},
                      PlantedRow{"Folder", "folder", "cannot open %1: Is a directory"},
                      PlantedRow{"Fifo", "fifo", "%1 is not a regular file"}),
    [](const ::testing::TestParamInfo<PlantedRow>& info) { return std::string(info.param.name); });

struct TextRow {
    const char* name;
    // An empty pair of braces gives a holder about whom nothing is known; a holder may also be
    // known without its start time. The expected text differs for each of these cases.
    RunHolder holder;
    const char* expected;
};

void PrintTo(const TextRow& row, std::ostream* os) {
    *os << row.name;
}

class RunLockText : public ::testing::TestWithParam<TextRow> {};

TEST_P(RunLockText, NamesTheCardDatabaseAndTheOtherRun) {
    EXPECT_EQ(RunLockTakenText(QStringLiteral("/srv/velmora/data/Patron.mdb"), GetParam().holder),
              QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    RunLock, RunLockText,
    ::testing::Values(
        TextRow{"Known",
                {QStringLiteral("office-pc"), 4321, QStringLiteral("2024-03-05 08:15:00")},
                "Another Tellavo run is transferring students into the card database "
                "/srv/velmora/data/Patron.mdb: process 4321 on host office-pc, started "
                "2024-03-05 08:15:00. This run has changed nothing and ends now; start it "
                "again when the other run has ended."},
        TextRow{"KnownWithoutStart",
                {QStringLiteral("office-pc"), 4321, QString()},
                "Another Tellavo run is transferring students into the card database "
                "/srv/velmora/data/Patron.mdb: process 4321 on host office-pc. This run has "
                "changed nothing and ends now; start it again when the other run has ended."},
        TextRow{"NotKnown",
                {},
                "Another Tellavo run is transferring students into the card database "
                "/srv/velmora/data/Patron.mdb (its lock file "
                "/srv/velmora/data/Patron.mdb.tellavo-lock does not say which run). This run "
                "has changed nothing and ends now; start it again when the other run has "
                "ended."}),
    [](const ::testing::TestParamInfo<TextRow>& info) { return std::string(info.param.name); });

// --- Whole runs ----------------------------------------------------------------

// One run of the Connect action on a prepared rig's SIS and card database,
// with dialog services of the test's choosing and a registry file that two
// runs may share, as two runs on one machine do.
class OwnRun {
  public:
    // The rig and the services are held by reference or pointer and must outlive the run. The
    // context points at this object's own members, so an OwnRun has to stay where it was made.
    OwnRun(PassRig& rig, const QString& registryFile, platform::AppServices& services)
        : rig_(rig), registry_(registryFile) {
        ADOConnection1_ =
            std::make_unique<platform::TADOConnection>(QStringLiteral("ADOConnection1"));
        ADOConnection1_->setConnectionString(rig.studentConnectionString);
        ADOQuery1_ = std::make_unique<platform::TADOQuery>(QStringLiteral("ADOQuery1"),
                                                           ADOConnection1_.get());
        ADOConnection2_ =
            std::make_unique<platform::TADOConnection>(QStringLiteral("ADOConnection2"));
        // Queries 2 and 3 share the second connection, which gets no connection string here,
        // unlike the first.
        ADOQuery2_ = std::make_unique<platform::TADOQuery>(QStringLiteral("ADOQuery2"),
                                                           ADOConnection2_.get());
        ADOQuery3_ = std::make_unique<platform::TADOQuery>(QStringLiteral("ADOQuery3"),
                                                           ADOConnection2_.get());
        ctx_.ADOConnection1 = ADOConnection1_.get();
        ctx_.ADOQuery1 = ADOQuery1_.get();
        ctx_.ADOConnection2 = ADOConnection2_.get();
        ctx_.ADOQuery2 = ADOQuery2_.get();
        ctx_.ADOQuery3 = ADOQuery3_.get();
        ctx_.fields = &fields_;
        ctx_.registry = &registry_;
        ctx_.panel = &panel;
        ctx_.services = &services;
    }

    // Button1Click in the rig's working folder; true when it ended the program.
    bool Go() {
        return testing::RunInFolder(rig_.workFolder(), [this] { Button1Click(ctx_); });
    }

    // Public because the tests read its events after the run, and PausingServices watches its
    // counter while the run is going.
    RecordingPanel panel;

  private:
    PassRig& rig_;
    settings::Registry registry_;
    settings::VelmoraSettings fields_;
    // Each connection is declared before the queries that use it. Members are destroyed in reverse
    // order, so the queries go first and never outlive their connection.
    std::unique_ptr<platform::TADOConnection> ADOConnection1_;
    std::unique_ptr<platform::TADOQuery> ADOQuery1_;
    std::unique_ptr<platform::TADOConnection> ADOConnection2_;
    std::unique_ptr<platform::TADOQuery> ADOQuery2_;
    std::unique_ptr<platform::TADOQuery> ADOQuery3_;
    transfer::TransferContext ctx_;
};

// Services that stop the pass after its first student, in the middle of the
// pass and holding its lock, until the parent process says go on.
class PausingServices : public RecordingServices {
  public:
    PausingServices(int toParent, int fromParent) : toParent_(toParent), fromParent_(fromParent) {}
    void ProcessMessages() override {
        RecordingServices::ProcessMessages();
        // Calls before the first counter update pass straight through. The flag is set before the
        // wait, so the run stops once and later calls do not block.
        if (!paused_ && panel != nullptr && panel->counterUpdates > 0) {
            paused_ = true;
            char c = 'P';
            [[maybe_unused]] ssize_t n = ::write(toParent_, &c, 1);
            // Blocks until the parent writes a byte or closes its end of the pipe. The byte's
            // value is not looked at.
            n = ::read(fromParent_, &c, 1);
        }
    }

    // Set after construction, because the run that owns the panel needs the services first. While
    // it is null the pass does not pause.
    const RecordingPanel* panel = nullptr;  // the run's

  private:
    int toParent_;
    int fromParent_;
    bool paused_ = false;
};

// A first run in a child process, stopped after its first student.
class FirstRunInChild {
  public:
    FirstRunInChild(PassRig& rig, const QString& registryFile) {
        // up carries the child's P to the parent, down carries the go-ahead back; index 0 is the
        // reading end and 1 the writing end.
        int up[2];
        int down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) {
            throw std::runtime_error("no pipe");
        }
        // The closure runs in the child, and the string it returns comes back as the child's
        // output. Each side closes the pipe ends it does not use: with a spare writing end of up
        // left open in the parent, a child that died early would not show as end of file, and
        // Paused would wait its full minute.
        child_ = tellavo::testing::startChild([&] {
            ::close(up[0]);
            ::close(down[1]);
            PausingServices services(up[1], down[0]);
            OwnRun run(rig, registryFile, services);
            services.panel = &run.panel;
            const bool ended = run.Go();
            // The first line says whether the run ended the program; the dialog boxes follow, one
            // to a line.
            const QString out = (ended ? "ENDED\n" : "RETURNED\n") + services.boxes().join(u'\n');
            return out.toStdString();
        });
        ::close(up[1]);
        ::close(down[0]);
        fromChild_ = up[0];
        toChild_ = down[1];
        if (child_.pid < 0) {
            throw std::runtime_error("no fork");
        }
    }
    ~FirstRunInChild() {
        // Reached with a live child when a test leaves early, for instance at a failed ASSERT. The
        // kill comes first because a paused child would otherwise keep finishChild waiting.
        if (child_.pid > 0) {
            tellavo::testing::killChild(child_);
            tellavo::testing::finishChild(child_);
        }
        ::close(fromChild_);
        ::close(toChild_);
    }

    // Becomes -1 once Finish or Kill has waited for the child, so a test that needs the number
    // afterwards must copy it before.
    pid_t pid() const { return child_.pid; }

    // Whether the child stopped after its first student (within a minute).
    bool Paused() {
        // poll also returns 1 when the child closes its end without pausing; the read then gives 0
        // bytes and the result is false, as it is on a timeout.
        pollfd p{fromChild_, POLLIN, 0};
        char c = 0;
        return ::poll(&p, 1, 60000) == 1 && ::read(fromChild_, &c, 1) == 1 && c == 'P';
    }
    // Lets the child go on and waits for it; what its run reported.
    QString Finish() {
        char c = 'G';
        [[maybe_unused]] const ssize_t n = ::write(toChild_, &c, 1);
        return Wait();
    }
    // Sends no go-ahead, so a paused child dies inside its wait, in the middle of the pass and
    // with the lock held.
    QString Kill() {
        tellavo::testing::killChild(child_);
        return Wait();
    }

  private:
    QString Wait() {
        const tellavo::testing::ChildResult result = tellavo::testing::finishChild(child_);
        // Tells the destructor that the child has been waited for. Its process number may be
        // reused from here on, and a second kill could hit another process.
        child_.pid = -1;
        if (result.exitCode == -1) {
            return QStringLiteral("KILLED");
        }
        return QString::fromStdString(result.output);
    }

    tellavo::testing::Child child_;
    int fromChild_ = -1;
    int toChild_ = -1;
};

// Six students without cards; every one is given a card number.
void PrepareSixNewStudents(PassRig& rig, const QString& registryFile) {
    for (int i = 1; i <= 6; ++i) {
        Student s;
        // Pads the number with zeros to three places: 1 becomes S001.
        s.reference = QStringLiteral("S%1").arg(i, 3, 10, QChar(u'0'));
        s.surname = QStringLiteral("Pupil%1").arg(i);
        rig.students.push_back(s);
    }
    rig.settings.autogenerate = true;
    rig.recordStatements = false;
    // Students and settings must be complete before this call, as the rig builds the SIS and the
    // card database from them.
    rig.Prepare();
    testing::WriteRegistryFile(registryFile, testing::RegistryValues(rig.settings));
}

// Every student has exactly one card, and no two cards share a card number.
void ExpectOneCardEachAndDistinctNumbers(const PassRig& rig, const CardTable& cards) {
    // A list and not a set, so that a student with two cards leaves a duplicate and the comparison
    // at the end fails. Both lists are sorted because the order of the cards does not matter.
    QStringList references;
    QSet<QString> numbers;
    for (const auto& row : cards) {
        references << row.value(QStringLiteral("field1"));
        const QString number = row.value(QStringLiteral("field10"));
        EXPECT_FALSE(number.isEmpty()) << "a card without a number";
        EXPECT_FALSE(numbers.contains(number))
            << "card number on two cards: " << number.toStdString();
        numbers.insert(number);
    }
    references.sort();
    QStringList expected;
    for (const Student& s : rig.students) {
        expected << s.reference;
    }
    expected.sort();
    EXPECT_EQ(references, expected);
}

QString LastNo(const QString& registryFile) {
    // Uses a Registry made for this call and not the one inside a run, so the value is not taken
    // from a run's own object.
    return settings::Registry(registryFile)
        .RegReadString(QStringLiteral("Velmora\\fields\\barcode"), QStringLiteral("lastno"));
}

TEST(TwoRuns, SecondRunFindsTheFirstAtWorkAndWritesNothing) {
    PassRig rig;
    const QString registryFile = rig.registryFolder() + QStringLiteral("shared.reg");
    PrepareSixNewStudents(rig, registryFile);

    FirstRunInChild first(rig, registryFile);
    // The streamed part is evaluated only when the assertion fails, so Kill runs just for a child
    // that did not pause and supplies the message.
    ASSERT_TRUE(first.Paused()) << first.Kill().toStdString();
    // Taken while the first run stands still, so any difference found after the second run is the
    // second run's doing.
    const QByteArray cardsBefore = ReadFile(rig.mdbPath());
    const QByteArray registryBefore = ReadFile(registryFile);
    const QByteArray lockRecord = ReadFile(RunLockFile(rig.mdbPath()));
    ASSERT_TRUE(lockRecord.contains("process: " + QByteArray::number(first.pid()) + '\n'));

    RecordingServices services;
    OwnRun second(rig, registryFile, services);
    EXPECT_TRUE(second.Go());
    ASSERT_EQ(services.boxes().size(), 1) << services.boxes().join(u'\n').toStdString();
    const QString box = services.boxes().front();
    // The start time of the first run is not known here, so the text is checked up to it and then
    // from the full stop after it.
    const QString start = QStringLiteral(
                              "error: Another Tellavo run is transferring students into the "
                              "card database %1: process %2 on host %3, started ")
                              .arg(rig.mdbPath())
                              .arg(first.pid())
                              .arg(QSysInfo::machineHostName());
    EXPECT_TRUE(box.startsWith(start)) << box.toStdString();
    EXPECT_TRUE(box.endsWith(QStringLiteral(
        ". This run has changed nothing and ends now; start it again when the other run has "
        "ended.")))
        << box.toStdString();
    // The last event is the end of the program, so the message box came before it.
    EXPECT_EQ(services.events.last(), QStringLiteral("terminate"));
    // It stopped before reporting the card database connected.
    EXPECT_EQ(second.panel.lineEvents.last(), QStringLiteral("progress 3"));
    EXPECT_EQ(second.panel.counterUpdates, 0);
    // Nothing written: no card, no card number, no log line, the lock's record kept.
    EXPECT_TRUE(ReadFile(rig.mdbPath()) == cardsBefore) << "the card database was written";
    // The comparison is made inside EXPECT_TRUE so that a failure does not print the bytes of both
    // files, as EXPECT_EQ would.
    EXPECT_TRUE(ReadFile(registryFile) == registryBefore) << "the registry file was written";
    // Both runs work in this folder, so the check covers the paused first run as well: it too must
    // have written no log so far.
    EXPECT_FALSE(QFile::exists(rig.workFolder() + QStringLiteral("/query.log")));
    EXPECT_EQ(ReadFile(RunLockFile(rig.mdbPath())), lockRecord);

    // The paused run goes on and inserts all six, so the refused run took neither a student nor
    // the lock from it.
    EXPECT_EQ(first.Finish(), QStringLiteral("ENDED\ninformation: Update complete, 6 new Records "
                                             "Inserted, 0 Records Modified"));
    ExpectOneCardEachAndDistinctNumbers(rig, rig.cardsAfter());
    // Six numbers were issued, 1001 to 1006. A number used up by the refused run would show here
    // as a higher value.
    EXPECT_EQ(LastNo(registryFile), QStringLiteral("1006"));
    // A run that ends in the normal way clears its record, unlike the killed run in the next test.
    EXPECT_EQ(ReadFile(RunLockFile(rig.mdbPath())), QByteArray());
}

TEST(TwoRuns, LockOfAKilledRunDoesNotBlock) {
    PassRig rig;
    const QString registryFile = rig.registryFolder() + QStringLiteral("shared.reg");
    PrepareSixNewStudents(rig, registryFile);

    FirstRunInChild first(rig, registryFile);
    ASSERT_TRUE(first.Paused()) << first.Kill().toStdString();
    // Copied now because Kill resets the stored process number to -1.
    const pid_t dead = first.pid();
    ASSERT_EQ(first.Kill(), QStringLiteral("KILLED"));
    // Its record stays behind, naming a process that holds nothing.
    ASSERT_TRUE(ReadFile(RunLockFile(rig.mdbPath()))
                    .contains("process: " + QByteArray::number(dead) + '\n'));

    RecordingServices services;
    OwnRun second(rig, registryFile, services);
    EXPECT_TRUE(second.Go());
    // The killed run's first card was still in its open commit: not in the
    // file, so this run writes all six. The number it had issued (1001) was
    // kept in memory until that commit, so it reached no disk either and is
    // issued again; no card carries a number lastno has not recorded.
    EXPECT_EQ(services.boxes(),
              QStringList(QStringLiteral(
                  "information: Update complete, 6 new Records Inserted, 0 Records Modified")));
    ExpectOneCardEachAndDistinctNumbers(rig, rig.cardsAfter());
    // 1006 and not 1007: the killed run's 1001 was issued again, so the six new cards again take
    // 1001 to 1006.
    EXPECT_EQ(LastNo(registryFile), QStringLiteral("1006"));
}

TEST(TwoRuns, LockFileThatCannotBeMadeRefusesTheRunAndWritesNothing) {
    PassRig rig;
    const QString registryFile = rig.registryFolder() + QStringLiteral("shared.reg");
    PrepareSixNewStudents(rig, registryFile);
    // A folder in the lock file's place makes the open fail for every user; taking away write
    // permission would not stop root.
    ASSERT_TRUE(QDir().mkdir(RunLockFile(rig.mdbPath())));
    const QByteArray cardsBefore = ReadFile(rig.mdbPath());
    const QByteArray registryBefore = ReadFile(registryFile);

    RecordingServices services;
    OwnRun run(rig, registryFile, services);
    EXPECT_TRUE(run.Go());
    // Comparing the whole list also shows that this error is the only box, with no completion
    // message after it.
    EXPECT_EQ(services.boxes(),
              QStringList(QStringLiteral("error: The card database %1 cannot be locked for this "
                                         "run: cannot open %2: Is a directory. Nothing has been "
                                         "changed.")
                              .arg(rig.mdbPath(), RunLockFile(rig.mdbPath()))));
    EXPECT_TRUE(ReadFile(rig.mdbPath()) == cardsBefore) << "the card database was written";
    EXPECT_TRUE(ReadFile(registryFile) == registryBefore) << "the registry file was written";
    EXPECT_FALSE(QFile::exists(rig.workFolder() + QStringLiteral("/query.log")));
}

}  // namespace
}  // namespace tellavo::transfer
