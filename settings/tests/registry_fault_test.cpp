// The registry file under real faults: a folder the process may not write, a
// full file system, two programs writing at once, a writer killed mid-write.
#include "settings/registry.h"
#include "settings/registry_file.h"

#include "testing/child_process.h"
#include "testing/reg_files.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <random>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace tellavo::settings {
namespace {

using testing::readBytes;
using testing::runInChild;
using testing::utf16Reg;
using testing::velmoraExport;
using testing::writeBytes;

// Puts Registry through real faults and checks both what its calls report and what is left on
// disk. Faults that need another user or a private mount are made in a forked child, which joins
// its results with '|' into one string for the parent to compare; a machine that cannot make the
// fault answers with "SKIP: " and the test is skipped. The concurrency tests use two forked
// writers, a lock held from outside, and a writer that is killed. The tests start from the same
// export, in which lastno is 1000.
const QString kBarcode = QStringLiteral("Velmora\\fields\\barcode");

// Turns a returned value or an exception into text, so that a run can go on after a failure and
// report both kinds of outcome in one string.
std::string attempt(const std::function<QString()>& op) {
    try {
        return op().toStdString();
    } catch (const std::exception& e) {
        return std::string("raised: ") + e.what();
    }
}

// The operations of a run against a registry file that may not be written.
std::string readOnlyRun(const QString& path) {
    Registry reg(path);
    // Four operations: a write, a string read from a missing key, a flag read from a missing key,
    // and a read of an existing value. With the write refused, none of them changes the file, so
    // the order in which they run does not affect the result.
    return attempt([&] {
               reg.RegWriteString(kBarcode, QStringLiteral("lastno"), QStringLiteral("1001"));
               return QStringLiteral("written");
           }) +
           "|" + attempt([&] {
               return reg.RegReadString(QStringLiteral("Velmora\\missing"), QStringLiteral("x"));
           }) +
           "|" + attempt([&] {
               return reg.RegReadBool(QStringLiteral("Velmora\\missing"), QStringLiteral("Flag"))
                          ? QStringLiteral("on")
                          : QStringLiteral("off");
           }) +
           "|" + attempt([&] { return reg.RegReadString(kBarcode, QStringLiteral("lastno")); });
}

// One way of making the registry file unwritable.
struct ReadOnlyRow {
    const char* name;
    bool unprivileged;  // else: a read-only mount
    // Taking a lock on an existing file and creating a new one can fail in different ways, so both
    // states are covered.
    bool lockFilePresent;
    // Used with the unprivileged user. In a writable folder a file can be replaced by renaming
    // another over it, whatever its own mode, so this row checks that a read-only file is still
    // respected.
    bool onlyTheFile = false;  // the folder may be written, the file not
};

void PrintTo(const ReadOnlyRow& row, std::ostream* os) {
    *os << (row.unprivileged ? "an unprivileged user" : "a read-only mount")
        << (row.onlyTheFile ? ", only the file read-only" : "")
        << (row.lockFilePresent ? ", lock file present" : ", no lock file");
}

class ReadOnlyFolder : public ::testing::TestWithParam<ReadOnlyRow> {};

// Fork, lose the right to write, run the operations, then compare the result, the file's bytes and
// the folder's listing from the parent.
TEST_P(ReadOnlyFolder, WriteFailsToCreateKeyAndFileIsUnchanged) {
    const ReadOnlyRow& row = GetParam();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The fault is put on a subfolder, so the temporary folder around it keeps its normal rights.
    const QString folder = tmp.filePath(QStringLiteral("ro"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/velmora.reg");
    const QByteArray original = utf16Reg(velmoraExport());
    writeBytes(path, original);
    if (row.lockFilePresent) {
        writeBytes(path + QStringLiteral(".lock"), QByteArray());
    }
    ::chmod(QFile::encodeName(tmp.path()).constData(), 0755);
    ::chmod(QFile::encodeName(path).constData(), row.onlyTheFile ? 0444 : 0644);
    // The mount rows leave the folder's mode alone; there the read-only remount alone must refuse
    // the write.
    if (row.unprivileged) {
        ::chmod(QFile::encodeName(folder).constData(), row.onlyTheFile ? 0777 : 0555);
    }
    // The lock file may appear where the folder may be written.
    const auto listing = [&] {
        // Hidden entries are included so that a temporary file whose name begins with a dot would
        // show up as well.
        QStringList l =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        l.removeAll(QStringLiteral("velmora.reg.lock"));
        return l;
    };
    const QStringList before = listing();

    const std::string folderName = QFile::encodeName(folder).toStdString();
    const testing::ChildResult r = runInChild([&]() -> std::string {
        std::string why;
        if (row.unprivileged) {
            why = testing::dropToNobody();
        } else {
            // The namespace must come first, or the remount would take effect outside this child.
            why = testing::enterPrivateMountNamespace();
            if (why.empty()) {
                why = testing::remountReadOnly(folderName);
            }
        }
        if (!why.empty()) {
            return "SKIP: " + why;
        }
        return readOnlyRun(path);
    });
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // Checked after the folder's mode is put back, so QTemporaryDir can empty the folder whether
    // the test is skipped or goes on.
    if (r.output.rfind("SKIP: ", 0) == 0) {
        GTEST_SKIP() << "this machine cannot make the fault: " << r.output;
    }
    // The refused write is reported as a failed key creation although the key exists. The nothing
    // between the two bars is the empty string read from the missing key; a missing flag raises
    // instead. The last part shows that reading still works.
    EXPECT_EQ(r.output,
              "raised: Failed to create key \\Software\\Halvorix\\Velmora\\fields\\barcode"
              "||raised: Failed to get data for 'Flag'|1000");
    EXPECT_EQ(readBytes(path), original);
    // Apart from the lock file, the failed write must leave nothing behind, such as a half-made
    // temporary file.
    EXPECT_EQ(listing(), before);
}

INSTANTIATE_TEST_SUITE_P(
    RegistryFault, ReadOnlyFolder,
    ::testing::Values(
        ReadOnlyRow{.name = "unprivileged_user", .unprivileged = true, .lockFilePresent = false},
        ReadOnlyRow{.name = "unprivileged_user_lock_file_present",
                    .unprivileged = true,
                    .lockFilePresent = true},
        ReadOnlyRow{.name = "unprivileged_user_read_only_file",
                    .unprivileged = true,
                    .lockFilePresent = false,
                    .onlyTheFile = true},
        ReadOnlyRow{.name = "read_only_mount", .unprivileged = false, .lockFilePresent = false},
        ReadOnlyRow{.name = "read_only_mount_lock_file_present",
                    .unprivileged = false,
                    .lockFilePresent = true}),
    [](const auto& info) { return std::string(info.param.name); });

// A key to write below and the message expected when no space is left.
struct FullRow {
    const char* name;
    const char* subkey;
    const char* failure;
};

void PrintTo(const FullRow& row, std::ostream* os) {
    *os << "writing below " << row.subkey << " fails: \"" << row.failure << "\"";
}

class FullFileSystem : public ::testing::TestWithParam<FullRow> {};

TEST_P(FullFileSystem, WriteFailsAndOldFileSurvivesWhole) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The folder has to exist before the fork, because the child mounts its small file system over
    // it.
    const std::string folder = QFile::encodeName(tmp.path()).toStdString() + "/full";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const FullRow& row = GetParam();
    const testing::ChildResult r = runInChild([&]() -> std::string {
        std::string why = testing::enterPrivateMountNamespace();
        if (why.empty()) {
            // A small size keeps the filling quick. The mount belongs to the child's private
            // namespace and goes away with it, so the parent has nothing to unmount.
            why = testing::mountTmpfs(folder, "64k");
        }
        if (!why.empty()) {
            return "SKIP: " + why;
        }
        // Written after the mount, since a file put in the folder earlier would be hidden beneath
        // it.
        const QString path = QString::fromStdString(folder) + QStringLiteral("/velmora.reg");
        const QByteArray original = utf16Reg(velmoraExport());
        writeBytes(path, original);
        Registry reg(path);
        // Done before the space is used up, so that creating the lock file is not the step that
        // fails.
        reg.RegReadString(kBarcode, QStringLiteral("lastno"));  // the lock file exists
        why = testing::fillFileSystem(folder);
        if (!why.empty()) {
            return "SKIP: " + why;
        }
        // The value is 3000 characters, 6000 bytes in UTF-16, so the new file needs more room than
        // the old one.
        std::string out = attempt([&] {
            reg.RegWriteString(QString::fromUtf8(row.subkey), QStringLiteral("lastno"),
                               QString(3000, u'9'));
            return QStringLiteral("written");
        });
        out += readBytes(path) == original ? "|file whole" : "|file changed";
        // Lists what is left in name order. A temporary file that was not cleaned up would appear
        // in this list and break the comparison in the parent.
        const QStringList left =
            QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden);
        out += "|" + left.join(u' ').toStdString();
        // Reading must still work on the same Registry object after its write has failed.
        out += "|" + attempt([&] { return reg.RegReadString(kBarcode, QStringLiteral("lastno")); });
        return out;
    });
    if (r.output.rfind("SKIP: ", 0) == 0) {
        GTEST_SKIP() << "this machine cannot make the fault: " << r.output;
    }
    EXPECT_EQ(r.output, std::string("raised: ") + row.failure +
                            "|file whole|filler velmora.reg velmora.reg.lock|1000");
}

// The message depends on the key: for an existing one the value is what could not be set, for a
// new one the key could not be created.
INSTANTIATE_TEST_SUITE_P(
    RegistryFault, FullFileSystem,
    ::testing::Values(
        FullRow{"existing_key", "Velmora\\fields\\barcode", "Failed to set data for 'lastno'"},
        FullRow{"new_key", "Velmora\\fields\\barcode\\new",
                "Failed to create key \\Software\\Halvorix\\Velmora\\fields\\barcode\\new"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each writer counts its own value up and reads it back before every write,
// while both write lastno: a write merged into a stale copy of the file would
// take the other writer's count back.
TEST(RegistryFault, TwoProcessesWritingInALoopLoseNoWrite) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("velmora.reg"));
    writeBytes(path, utf16Reg(velmoraExport()));
    constexpr int kRounds = 150;
    // Builds the body for one child. The name is captured by value because the returned function
    // outlives the parameter; the path is a local of the test and may be captured by reference.
    const auto writer = [&](const QString& me) {
        return [&, me]() -> std::string {
            // Created after the fork, so each process has a Registry of its own.
            Registry reg(path);
            for (int i = 1; i <= kRounds; ++i) {
                const QString mine = reg.RegReadString(QStringLiteral("Velmora\\writers"), me);
                // Round 1 expects no value yet, round i expects i - 1: in round 5 the writer must
                // find its own 4. A lower number means the other process overwrote it from a stale
                // copy.
                if (mine != (i == 1 ? QString() : QString::number(i - 1))) {
                    return QStringLiteral("%1 round %2 read '%3'")
                        .arg(me)
                        .arg(i)
                        .arg(mine)
                        .toStdString();
                }
                reg.RegWriteString(QStringLiteral("Velmora\\writers"), me, QString::number(i));
                // Both writers may read 1007 here and both write 1008, so two rounds can raise the
                // number by one.
                const qint32 last = StrToInt(reg.RegReadString(kBarcode, QStringLiteral("lastno")));
                reg.RegWriteString(kBarcode, QStringLiteral("lastno"), QString::number(last + 1));
            }
            return "done";
        };
    };
    // Both are started before either is waited for; otherwise they would run one after the other
    // and never compete.
    const testing::Child childA = testing::startChild(writer(QStringLiteral("A")));
    const testing::Child childB = testing::startChild(writer(QStringLiteral("B")));
    const std::string a = testing::finishChild(childA).output;
    const std::string b = testing::finishChild(childB).output;
    EXPECT_EQ(a, "done");
    EXPECT_EQ(b, "done");
    // A new object in the parent reads what the children left on disk.
    Registry reg(path);
    EXPECT_EQ(reg.RegReadString(QStringLiteral("Velmora\\writers"), QStringLiteral("A")),
              QString::number(kRounds));
    EXPECT_EQ(reg.RegReadString(QStringLiteral("Velmora\\writers"), QStringLiteral("B")),
              QString::number(kRounds));
    // lastno's read and write are two operations: the other writer may come
    // between them, so only a range is certain.
    const qint32 last = StrToInt(reg.RegReadString(kBarcode, QStringLiteral("lastno")));
    EXPECT_GE(last, 1000 + kRounds);
    // Two writers of 150 rounds add at most 300 to the initial 1000, so 1300 is the ceiling.
    EXPECT_LE(last, 1000 + 2 * kRounds);
    // A value that neither writer touched must have come through all the rewrites.
    EXPECT_EQ(reg.RegReadString(QStringLiteral("Velmora"), QStringLiteral("DatabaseDir")),
              QStringLiteral("/srv/velmora/data/"));
}

TEST(RegistryFault, OperationWaitsWhileAnotherProgramHoldsTheLock) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("velmora.reg"));
    writeBytes(path, utf16Reg(velmoraExport()));
    // Another program: a classic fcntl lock on the lock file, held a while.
    testing::LockHolder other(path + QStringLiteral(".lock"));
    // Without this check a lock that was not obtained would leave the write nothing to wait for.
    ASSERT_EQ(other.failure(), "");
    std::atomic<bool> released{false};
    // Were the flag set after the release, the write could finish in between and the check below
    // would fail although it had waited.
    std::thread releaser([&] {
        // Gives the main thread time to reach the lock while it is still held.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        released = true;  // said before the lock is released
        other.release();
    });
    Registry reg(path);
    EXPECT_TRUE(reg.RegWriteString(kBarcode, QStringLiteral("lastno"), QStringLiteral("1001")));
    // The write waited for the release, so the word said before it is there.
    EXPECT_TRUE(released.load());
    // Must be reached before the thread object is destroyed, since destroying a joinable thread
    // ends the program. The checks before it are therefore EXPECT and not ASSERT.
    releaser.join();
    EXPECT_EQ(reg.RegReadString(kBarcode, QStringLiteral("lastno")), QStringLiteral("1001"));
}

// Kills a looping writer again and again, and after each kill reads the file as a later program
// would.
TEST(RegistryFault, WriterKilledMidWriteLeavesAWholeFile) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("velmora.reg"));
    writeBytes(path, utf16Reg(velmoraExport()));
    // The fixed seed repeats the same delays in each run, though the moment a kill lands still
    // depends on the machine.
    std::mt19937 rng(7);
    int killedMidWrite = 0;
    int rounds = 0;
    // Stops after three kills inside a write, or after 80 rounds on a machine where they are hard
    // to hit.
    for (; rounds < 80 && killedMidWrite < 3; ++rounds) {
        // Carries one byte from the writer for each completed pass, so the parent knows when the
        // loop is running.
        int writing[2];
        ASSERT_EQ(::pipe(writing), 0);
        const testing::Child writer = testing::startChild([&]() -> std::string {
            Registry reg(path);
            for (int i = 0;; ++i) {
                // Large values, so that a kill lands inside a write often.
                reg.RegWriteString(kBarcode, QStringLiteral("big"), QString(200000 + i, u'x'));
                reg.RegWriteString(kBarcode, QStringLiteral("lastno"), QString::number(i));
                [[maybe_unused]] ssize_t w = ::write(writing[1], "w", 1);
            }
        });
        ::close(writing[1]);  // a writer that ends early ends the wait below
        ASSERT_GE(writer.pid, 0);
        // Once the writer is in its loop: a kill as soon as its temporary file
        // is seen (the new file is being written), or at a random moment.
        char c;
        // Blocks until the first pass is complete, so the lock file and both values exist from
        // here on. If the writer ended instead, read returns 0 and its output is shown as the
        // reason.
        ASSERT_EQ(::read(writing[0], &c, 1), 1) << testing::finishChild(writer).output;
        const bool atWrite = rounds % 2 == 0;
        // Bounds the wait below, so that a temporary file too short-lived to be seen does not hang
        // the test.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Two files are the normal state, the registry file and its lock; a third is the temporary
        // one. The loop does not sleep because the third may exist only briefly. It relies on the
        // first pass having cleared any leftover from an earlier kill.
        while (atWrite && QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size() <= 2 &&
               std::chrono::steady_clock::now() < until) {
        }
        // Even rounds wait 0 to 499 microseconds after the file was seen, odd rounds up to about
        // 20 milliseconds from any point of the loop.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (atWrite ? 500 : 20000)));
        testing::killChild(writer);
        ::close(writing[0]);
        // The child must be gone before the folder is examined, or it might still be changing it.
        testing::finishChild(writer);
        if (QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size() > 2) {
            ++killedMidWrite;  // a temporary file was left: the kill landed inside a write
        }
        Registry reg(path);
        // StrToInt raises if lastno is missing or damaged, so this checks the content as well as
        // the parsing.
        ASSERT_NO_THROW(StrToInt(reg.RegReadString(kBarcode, QStringLiteral("lastno"))))
            << "round " << rounds;
        EXPECT_EQ(reg.RegReadString(QStringLiteral("Velmora"), QStringLiteral("DatabaseDir")),
                  QStringLiteral("/srv/velmora/data/"));
        // Each value written has at least 200000 characters. A shorter one that is not empty would
        // be a value cut off by the kill.
        EXPECT_TRUE(reg.RegReadString(kBarcode, QStringLiteral("big")).size() >= 200000 ||
                    reg.RegReadString(kBarcode, QStringLiteral("big")).isEmpty());
    }
    // Without at least one such kill the checks above would have shown nothing about an
    // interrupted write.
    EXPECT_GT(killedMidWrite, 0);
    std::cout << "[ figures  ] " << killedMidWrite << " of " << rounds
              << " kills landed inside a write\n";
    // The next write clears what the killed writers left behind.
    Registry(path).RegWriteString(kBarcode, QStringLiteral("lastno"), QStringLiteral("1"));
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("velmora.reg"), QStringLiteral("velmora.reg.lock")}));
}

}  // namespace
}  // namespace tellavo::settings
