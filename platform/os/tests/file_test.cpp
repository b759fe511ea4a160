// The system's file environment: positioned reads and writes, sizes,
// truncation, replacing renames, and byte-range locks between open files of
// one process and against another program.
#include "platform/os/file.h"
#include "testing/child_process.h"
#include "testing/fault_env.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tellavo::os {
namespace {

using namespace std::chrono_literals;

OpenOptions options(Access access, Create create = Create::No) {
    OpenOptions o;
    o.access = access;
    o.create = create;
    return o;
}

// Uses EXPECT because ASSERT needs a function that returns void. A failed open is recorded, and
// the pointer comes back null if nothing was opened.
std::unique_ptr<File> openOrFail(const QString& path, const OpenOptions& o) {
    std::unique_ptr<File> f;
    const Status s = Env::system().open(path, o, &f);
    EXPECT_TRUE(s.ok()) << path.toStdString() << ": " << s.text().toStdString();
    return f;
}

// Gives each test a fresh temporary folder, removed along with the fixture, and a path in it where
// no file exists yet. A test therefore makes the file itself, usually with Create::New.
class FileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("Patron.mdb"));
    }
    QTemporaryDir dir;
    QString path;
};

TEST_F(FileTest, PositionedWritesAndReadsMeetAtTheirOffsetsAndAReadPastTheEndSaysSo) {
    auto f = openOrFail(path, options(Access::ReadWrite, Create::New));
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write("abcd", 4, 8192).ok());
    // Goes back to a lower offset after the write at 8192, so a write that followed a file
    // position instead of its offset would show. The size stays 8192 + 4 = 8196.
    ASSERT_TRUE(f->write("xy", 2, 1).ok());
    FileInfo info;
    ASSERT_TRUE(f->info(&info).ok());
    EXPECT_EQ(info.size, 8196);
    EXPECT_TRUE(info.regular);
    char buf[4] = {};
    ASSERT_TRUE(f->read(buf, 4, 8192).ok());
    EXPECT_EQ(QByteArray(buf, 4), QByteArray("abcd"));
    // Byte 0 was never written and lies in a gap, which reads as zero. The expected array is given
    // its length because its text starts with a zero byte.
    ASSERT_TRUE(f->read(buf, 3, 0).ok());
    EXPECT_EQ(QByteArray(buf, 3), QByteArray("\0xy", 3));
    // From 8194 only 2 of the 4 bytes are left before the end at 8196. `read` treats that as a
    // failure, while `readUpTo` below succeeds and reports the 2.
    const Status past = f->read(buf, 4, 8194);
    EXPECT_EQ(past.code(), Status::EndOfFile);
    EXPECT_EQ(past.text(), QStringLiteral("end of file"));
    qint64 got = -1;
    ASSERT_TRUE(f->readUpTo(buf, 4, 8194, &got).ok());
    EXPECT_EQ(got, 2);
    ASSERT_TRUE(f->truncate(4096).ok());
    ASSERT_TRUE(f->sync().ok());
    ASSERT_TRUE(f->info(&info).ok());
    EXPECT_EQ(info.size, 4096);
    // Asks by name through Qt as well, so the new size is not just what the open handle reports.
    EXPECT_EQ(QFileInfo(path).size(), 4096);
}

TEST_F(FileTest, OpeningSaysWhyItFails) {
    std::unique_ptr<File> f;
    EXPECT_EQ(Env::system().open(path, options(Access::Read), &f).code(), Status::NotFound);
    EXPECT_FALSE(f);
    // The returned file is a temporary and closes at the end of this statement; what stays is the
    // file on disk, which makes the next Create::New fail.
    ASSERT_TRUE(openOrFail(path, options(Access::ReadWrite, Create::New)));
    const Status again = Env::system().open(path, options(Access::ReadWrite, Create::New), &f);
    EXPECT_EQ(again.code(), Status::Exists);
    EXPECT_FALSE(again.text().isEmpty());
    // The same existing file is no obstacle to IfMissing, which creates only when there is nothing
    // to open.
    EXPECT_TRUE(Env::system().open(path, options(Access::ReadWrite, Create::IfMissing), &f).ok());
    // A symbolic link is refused where the caller asked for no link.
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(path, link));
    // The link's target was just opened for reading and writing, so it is the link that makes the
    // open below fail.
    OpenOptions noLink = options(Access::ReadWrite);
    noLink.noFollow = true;
    EXPECT_FALSE(Env::system().open(link, noLink, &f).ok());
}

TEST_F(FileTest, ANewFileTakesThePermissionsOfTheFileItIsMadeLike) {
    ASSERT_TRUE(openOrFail(path, options(Access::ReadWrite, Create::New)));
    // Group write is the telling bit: under the common umask 022, a file created with mode 0660
    // would end up as 0640. Only a mode really taken from `modeLike` gives 0660 below.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0660), 0);
    OpenOptions o = options(Access::ReadWrite, Create::IfMissing);
    o.modeLike = path;
    const QString lock = path + QStringLiteral(".tellavo-lock");
    ASSERT_TRUE(openOrFail(lock, o));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(lock).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(FileTest, ReplaceRenamesOverAnotherFileAndRemoveAndInfoFollowTheName) {
    const QString tmp = path + QStringLiteral(".new");
    auto a = openOrFail(path, options(Access::ReadWrite, Create::New));
    ASSERT_TRUE(a->write("old", 3, 0).ok());
    auto b = openOrFail(tmp, options(Access::ReadWrite, Create::New));
    ASSERT_TRUE(b->write("newer", 5, 0).ok());
    FileInfo held, atTmp;
    ASSERT_TRUE(b->info(&held).ok());
    ASSERT_TRUE(Env::system().info(tmp, &atTmp).ok());
    // One identity comes from the open handle, the other from the name; both must lead to the same
    // file.
    EXPECT_TRUE(held.sameFileAs(atTmp));
    // Both files are still open here, which a POSIX rename allows.
    ASSERT_TRUE(Env::system().replace(tmp, path).ok());
    ASSERT_TRUE(Env::system().syncFolder(dir.path()).ok());
    FileInfo atPath;
    ASSERT_TRUE(Env::system().info(path, &atPath).ok());
    // The handle opened under the temporary name now matches `path`: the file itself moved, its
    // contents were not copied. Size 5 is "newer", where "old" had 3.
    EXPECT_TRUE(held.sameFileAs(atPath));
    EXPECT_EQ(atPath.size, 5);
    EXPECT_EQ(Env::system().info(tmp, &atTmp).code(), Status::NotFound);
    ASSERT_TRUE(Env::system().remove(path).ok());
    EXPECT_EQ(Env::system().remove(path).code(), Status::NotFound);
}

// Locks belong to the open file: a second open in this process is another owner.
TEST_F(FileTest, TwoOpenFilesOfOneProcessAreKeptApartByTheirLocks) {
    auto a = openOrFail(path, options(Access::ReadWrite, Create::New));
    auto b = openOrFail(path, options(Access::ReadWrite));
    // Open for reading only, so it asks just for a shared lock below; a POSIX write lock needs a
    // descriptor open for writing.
    auto c = openOrFail(path, options(Access::Read));
    ASSERT_TRUE(a->lock(LockKind::Exclusive, LockRange::whole(), LockWait::none()).ok());
    EXPECT_EQ(b->lock(LockKind::Exclusive, LockRange::whole(), LockWait::none()).code(),
              Status::Locked);
    EXPECT_EQ(c->lock(LockKind::Shared, LockRange::whole(), LockWait::none()).code(),
              Status::Locked);
    // Closing another open file of the same path drops none of a's locks.
    c.reset();
    // With classic process-owned fcntl locks this would succeed, since closing any descriptor of a
    // file drops all locks the process has on it.
    EXPECT_EQ(b->lock(LockKind::Exclusive, LockRange::whole(), LockWait::none()).code(),
              Status::Locked);
    ASSERT_TRUE(a->unlock(LockRange::whole()).ok());
    ASSERT_TRUE(a->lock(LockKind::Shared, LockRange::whole(), LockWait::none()).ok());
    EXPECT_TRUE(b->lock(LockKind::Shared, LockRange::whole(), LockWait::none()).ok());
    // What stands in the way is a's shared lock; b's own would simply be converted.
    EXPECT_EQ(b->lock(LockKind::Exclusive, LockRange::whole(), LockWait::none()).code(),
              Status::Locked);
    a.reset();  // its lock ends with it
    // Only b's own shared lock is left now, and an owner's own lock does not conflict with its new
    // one.
    EXPECT_TRUE(b->lock(LockKind::Exclusive, LockRange::whole(), LockWait::none()).ok());
}

TEST_F(FileTest, RangesThatDoNotOverlapDoNotConflict) {
    auto a = openOrFail(path, options(Access::ReadWrite, Create::New));
    auto b = openOrFail(path, options(Access::ReadWrite));
    // Ranges far past the end of the file, as lock bytes are placed.
    const LockRange first{0x10000000, 1}, second{0x10000001, 1}, both{0x10000000, 2};
    ASSERT_TRUE(a->lock(LockKind::Exclusive, first, LockWait::none()).ok());
    // Starts at the byte right after a's single byte, so a range length taken one too long would
    // show as a conflict.
    EXPECT_TRUE(b->lock(LockKind::Exclusive, second, LockWait::none()).ok());
    // b already holds the second of these two bytes, so the refusal comes from the first, which is
    // a's.
    EXPECT_EQ(b->lock(LockKind::Exclusive, both, LockWait::none()).code(), Status::Locked);
    ASSERT_TRUE(a->unlock(first).ok());
    // With a's byte free, b's range may overlap the byte it holds itself.
    EXPECT_TRUE(b->lock(LockKind::Exclusive, both, LockWait::none()).ok());
}

TEST_F(FileTest, ALockAnotherProgramHoldsIsWaitedForUpToTheBoundAndSaidWhileWaited) {
    ASSERT_TRUE(openOrFail(path, options(Access::ReadWrite, Create::New)));
    testing::LockHolder other(path);
    ASSERT_EQ(other.failure(), "");
    auto f = openOrFail(path, options(Access::ReadWrite));
    int told = 0;
    // Below any real wait, so the first tell passes even at 0 ms; after that the times may not go
    // backwards.
    std::chrono::milliseconds lastWaited{-1};
    LockWait wait = LockWait::upTo(400ms);
    wait.waiting = [&](std::chrono::milliseconds waited) {
        ++told;
        EXPECT_GE(waited, lastWaited);
        lastWaited = waited;
    };
    const auto start = std::chrono::steady_clock::now();
    const Status s = f->lock(LockKind::Exclusive, LockRange::whole(), wait);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(s.code(), Status::Locked);
    EXPECT_FALSE(s.text().isEmpty());
    // The bound is a minimum as well: `waitForLock` gives up only once the full 400 ms have
    // passed.
    EXPECT_GE(took, 400ms);
    // Tells come at about 0, 100, 200 and 300 ms; asking for two leaves room for a slow machine.
    EXPECT_GE(told, 2) << "told once at the start and again at least every tenth of a second";
    // A shared lock conflicts with the other program's write lock too, and
    // without a wait the answer comes at once.
    EXPECT_EQ(f->lock(LockKind::Shared, LockRange::whole(), LockWait::none()).code(),
              Status::Locked);
    told = 0;
    EXPECT_EQ(f->lock(LockKind::Shared, LockRange::whole(), LockWait::none()).code(),
              Status::Locked);
    EXPECT_EQ(told, 0);
}

TEST_F(FileTest, AWaitEndsWithTheLockOnceTheOtherProgramLetsItGo) {
    ASSERT_TRUE(openOrFail(path, options(Access::ReadWrite, Create::New)));
    testing::LockHolder other(path);
    ASSERT_EQ(other.failure(), "");
    auto f = openOrFail(path, options(Access::ReadWrite));
    std::thread letGo([&] {
        std::this_thread::sleep_for(200ms);
        other.release();
    });
    // 30 s is far more than the 200 ms the holder needs, so a success here comes from the release
    // and not from the bound.
    const Status bounded = f->lock(LockKind::Exclusive, LockRange::whole(), LockWait::upTo(30s));
    // Joined before any check, because an ASSERT that left the test with the thread still joinable
    // would end the whole program.
    letGo.join();
    EXPECT_TRUE(bounded.ok()) << bounded.text().toStdString();
    // Has to be let go here, or the second holder could not get its lock.
    ASSERT_TRUE(f->unlock(LockRange::whole()).ok());
    // The wait without limit blocks until the holder goes, as before.
    testing::LockHolder again(path);
    ASSERT_EQ(again.failure(), "");
    std::thread letGoAgain([&] {
        std::this_thread::sleep_for(100ms);
        again.release();
    });
    // No bound ends this call, so the test would hang if the holder's lock were never released.
    const Status unbounded =
        f->lock(LockKind::Exclusive, LockRange::whole(), LockWait::unbounded());
    letGoAgain.join();
    EXPECT_TRUE(unbounded.ok()) << unbounded.text().toStdString();
}

TEST_F(FileTest, AHandleOfTheCallersOwnTakesTheSameLocks) {
    ASSERT_TRUE(openOrFail(path, options(Access::ReadWrite, Create::New)));
    // A separate open of the file, and so another lock owner than `f`, although both are in this
    // process.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto f = openOrFail(path, options(Access::ReadWrite));
    ASSERT_TRUE(lockHandle(fd, LockKind::Exclusive, LockRange::whole(), LockWait::none()).ok());
    EXPECT_EQ(f->lock(LockKind::Shared, LockRange::whole(), LockWait::none()).code(),
              Status::Locked);
    ASSERT_TRUE(unlockHandle(fd, LockRange::whole()).ok());
    ASSERT_TRUE(f->lock(LockKind::Exclusive, LockRange::whole(), LockWait::none()).ok());
    // Now the other way round: `f` holds the lock, and the bare descriptor waits out its 50 ms in
    // vain.
    EXPECT_EQ(lockHandle(fd, LockKind::Exclusive, LockRange::whole(), LockWait::upTo(50ms)).code(),
              Status::Locked);
    ::close(fd);
}

// A test environment makes a lock fail as another owner's or the system's
// refusal would, and the open file passes that on.
TEST_F(FileTest, AFaultEnvironmentMakesLocksFailAsItIsTold) {
    testing::FaultEnv env;
    int locks = 0;
    // Returning nullopt lets an operation go through: the open below really creates the file,
    // which `other` later opens without creating it. Lock calls get an answer by kind, Locked for
    // exclusive and Other for shared.
    env.hook = [&](const testing::FileOp& op) -> std::optional<Status> {
        if (op.kind != testing::FileOp::Lock)
            return std::nullopt;
        ++locks;
        return op.lockKind == LockKind::Exclusive ? testing::heldByAnotherOwner()
                                                  : testing::lockRefused();
    };
    std::unique_ptr<File> f;
    ASSERT_TRUE(env.open(path, options(Access::ReadWrite, Create::New), &f).ok());
    EXPECT_EQ(f->lock(LockKind::Exclusive, LockRange::whole(), LockWait::none()).code(),
              Status::Locked);
    const Status refused = f->lock(LockKind::Shared, LockRange::whole(), LockWait::none());
    EXPECT_EQ(refused.code(), Status::Other);
    // Two lock calls, two questions to the hook: with LockWait::none() a Locked answer is not
    // tried again.
    EXPECT_EQ(locks, 2);
    // The file itself was never locked.
    auto other = openOrFail(path, options(Access::ReadWrite));
    // `f` is still open here, so a lock really taken through it would make this one fail.
    EXPECT_TRUE(other->lock(LockKind::Exclusive, LockRange::whole(), LockWait::none()).ok());
}

}  // namespace
}  // namespace tellavo::os
