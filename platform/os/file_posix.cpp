// The file environment on POSIX systems.
#include "platform/os/file.h"

#include "platform/os/lock_wait.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace tellavo::os {

namespace {

// Locks of the open file description, not of the process: a second open of
// the file in this process is kept out too, and closing one descriptor drops
// no other's locks. Older kernels have only the process's locks.
#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
constexpr int kSetLockWait = F_OFD_SETLKW;
#else
constexpr int kSetLock = F_SETLK;
constexpr int kSetLockWait = F_SETLKW;
#endif

// Groups errno values by what a caller can act on. A quota (EDQUOT) and a file size limit (EFBIG)
// count as NoSpace alongside a full disk. What has no case here ends as Other, with the raw number
// still in native().
Status::Code codeOf(int e) {
    switch (e) {
        case 0:
            return Status::Ok;
        case ENOENT:
        case ENOTDIR:
            return Status::NotFound;
        case EEXIST:
            return Status::Exists;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return Status::NoSpace;
        case EROFS:
            return Status::ReadOnly;
        case EACCES:
        case EPERM:
            return Status::Denied;
        case ETXTBSY:
            return Status::InUse;
        default:
            return Status::Other;
    }
}

// Takes the number as an argument, so it is fixed before strerror or the string conversion can
// change errno.
Status fromErrno(int e) {
    return Status(codeOf(e), QString::fromLocal8Bit(std::strerror(e)), e);
}

// Call this straight after the failing system call; another call in between may overwrite errno.
Status lastError() {
    return fromErrno(errno);
}

Status endOfFile() {
    return Status(Status::EndOfFile, QStringLiteral("end of file"));
}

// The cast comes before the multiplication so that the product is 64-bit even where time_t is
// narrower. 2 s and 5 ns give 2000000005.
qint64 nanoseconds(const timespec& t) {
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileInfo infoOf(const struct stat& st) {
    FileInfo i;
    i.size = st.st_size;
    i.modifiedNs = nanoseconds(st.st_mtim);
    i.device = quint64(st.st_dev);
    i.fileId = quint64(st.st_ino);
    i.regular = S_ISREG(st.st_mode);
    return i;
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// Offsets count from the start of the file, whatever the descriptor's position. A length of 0 is
// passed on as it is, since fcntl itself takes it as "to the end, however far the file grows".
struct flock lockRecord(short type, LockRange range) {
    // The zeroed record matters: open file description locks are refused with EINVAL unless l_pid
    // is 0.
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(range.start);
    fl.l_len = off_t(range.length);
    return fl;
}

// true when the lock is had; false with errno set otherwise (EAGAIN or
// EACCES: another owner holds a conflicting lock).
bool tryLock(int fd, struct flock fl) {
    while (::fcntl(fd, kSetLock, &fl) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Ask this before codeOf when a lock fails: codeOf turns EACCES into Denied and EAGAIN into Other,
// while from fcntl both mean a conflicting lock.
bool heldElsewhere(int e) {
    return e == EAGAIN || e == EACCES;
}

class PosixFile : public File {
  public:
    // Takes over the descriptor, which the destructor closes.
    PosixFile(QString path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~PosixFile() override { ::close(fd_); }

    QString path() const override { return path_; }

    // A short count is an error here, unlike in readUpTo. Reading 40 bytes at 80 of a 100-byte
    // file puts 20 bytes in the buffer and returns EndOfFile.
    Status read(char* buf, qint64 n, qint64 at) override {
        qint64 got = 0;
        if (Status s = readUpTo(buf, n, at, &got); !s)
            return s;
        return got == n ? Status() : endOfFile();
    }

    // pread may return less than asked before the end, so only a result of 0 counts as the end. If
    // 4096 bytes are wanted and 1000 arrive, the next turn asks for 3096 at at + 1000. On failure
    // *got still tells how many bytes came before it.
    Status readUpTo(char* buf, qint64 n, qint64 at, qint64* got) override {
        qint64 done = 0;
        while (done < n) {
            const ssize_t r = ::pread(fd_, buf + done, size_t(n - done), off_t(at + done));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                *got = done;
                return lastError();
            }
            if (r == 0)
                break;
            done += r;
        }
        *got = done;
        return Status();
    }

    // Not atomic: when a later pwrite fails, the bytes of the earlier ones stay in the file and
    // the count is not reported.
    Status write(const char* buf, qint64 n, qint64 at) override {
        qint64 done = 0;
        while (done < n) {
            const ssize_t r = ::pwrite(fd_, buf + done, size_t(n - done), off_t(at + done));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return lastError();
            // A result of 0 sets no errno and would keep the loop turning without progress, so it
            // is reported as a full disk.
            if (r == 0)
                return fromErrno(ENOSPC);
            done += r;
        }
        return Status();
    }

    Status sync() override { return ::fdatasync(fd_) == 0 ? Status() : lastError(); }

    Status info(FileInfo* out) override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            return lastError();
        *out = infoOf(st);
        return Status();
    }

    Status truncate(qint64 size) override {
        while (::ftruncate(fd_, off_t(size)) != 0) {
            if (errno != EINTR)
                return lastError();
        }
        return Status();
    }

    Status lock(LockKind kind, LockRange range, const LockWait& wait) override {
        return lockHandle(fd_, kind, range, wait);
    }

    Status unlock(LockRange range) override { return unlockHandle(fd_, range); }

  private:
    QString path_;
    int fd_;
};

class PosixEnv : public Env {
  public:
    Status open(const QString& path, const OpenOptions& o, std::unique_ptr<File>* out) override {
        const QByteArray name = native(path);
        // Close-on-exec keeps the descriptor out of programs started from this one; an inherited
        // copy would keep the file description, and its locks, alive after our close.
        int flags = O_CLOEXEC | (o.access == Access::ReadWrite ? O_RDWR : O_RDONLY);
        if (o.noFollow)
            flags |= O_NOFOLLOW;
        int fd = -1;
        bool made = false;
        if (o.create == Create::No) {
            fd = ::open(name.constData(), flags);
        } else {
            const mode_t mode = o.modeLike.isEmpty() ? 0644 : 0666;
            // O_EXCL makes the call succeed only when it created the file, which is how `made` is
            // known. With IfMissing, EEXIST leads to a plain open, and the existing file keeps its
            // permissions.
            fd = ::open(name.constData(), flags | O_CREAT | O_EXCL, mode);
            made = fd >= 0;
            if (fd < 0 && errno == EEXIST && o.create == Create::IfMissing)
                fd = ::open(name.constData(), flags);
        }
        if (fd < 0)
            return lastError();
        // fchmod is not subject to the umask. With a model of 0664 and a umask of 022 the file is
        // created 0644 and then set to 0664. The mask 0666 drops execute and set-id bits, so 0750
        // becomes 0640. If stat or fchmod fails, the open still succeeds with the creation mode.
        if (made && !o.modeLike.isEmpty()) {
            struct stat like {};
            if (::stat(native(o.modeLike).constData(), &like) == 0)
                (void)::fchmod(fd, like.st_mode & 0666);
        }
        *out = std::make_unique<PosixFile>(path, fd);
        return Status();
    }

    Status info(const QString& path, FileInfo* out) override {
        struct stat st {};
        if (::stat(native(path).constData(), &st) != 0)
            return lastError();
        *out = infoOf(st);
        return Status();
    }

    Status replace(const QString& from, const QString& to) override {
        return ::rename(native(from).constData(), native(to).constData()) == 0 ? Status()
                                                                               : lastError();
    }

    Status remove(const QString& path) override {
        return ::unlink(native(path).constData()) == 0 ? Status() : lastError();
    }

    Status syncFolder(const QString& path) override {
        const int fd = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return lastError();
        const bool synced = ::fsync(fd) == 0;
        // The status is built before close, which may change errno.
        const Status s = synced ? Status() : lastError();
        ::close(fd);
        return s;
    }
};

}  // namespace

Env& Env::system() {
    static PosixEnv env;
    return env;
}

Status lockHandle(NativeHandle fd, LockKind kind, LockRange range, const LockWait& wait) {
    const struct flock fl = lockRecord(kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK, range);
    // The kernel can do the waiting only when there is neither a limit nor a callback; a blocked
    // fcntl could not call `waiting`. A signal merely restarts the wait.
    if (wait.bound == LockWait::unbounded().bound && !wait.waiting) {
        struct flock w = fl;
        while (::fcntl(fd, kSetLockWait, &w) != 0) {
            if (errno != EINTR)
                return lastError();
        }
        return Status();
    }
    return detail::waitForLock(
        [&] {
            if (tryLock(fd, fl))
                return Status();
            // Saved first, because building the status text may change errno.
            const int e = errno;
            if (heldElsewhere(e))
                return Status(Status::Locked, QStringLiteral("another program holds a lock on it"),
                              e);
            return fromErrno(e);
        },
        wait);
}

Status unlockHandle(NativeHandle fd, LockRange range) {
    const struct flock fl = lockRecord(F_UNLCK, range);
    return tryLock(fd, fl) ? Status() : lastError();
}

std::chrono::nanoseconds timeGranule(const QString& path) {
    constexpr std::chrono::nanoseconds kFine{20'000'000};
    constexpr std::chrono::nanoseconds kCoarse{2'100'000'000};
    struct statfs fs {};
    if (::statfs(QFile::encodeName(path).constData(), &fs) != 0) {
        return kCoarse;
    }
    // The cast evens out the type of f_type, which differs between architectures; 0x9123683E does
    // not fit a signed 32-bit value.
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x58465342:  // xfs
        case 0x9123683E:  // btrfs
        case 0x01021994:  // tmpfs
        case 0x858458F6:  // ramfs
        case 0xF2F52010:  // f2fs
        case 0x794C7630:  // overlayfs (a container's), whose times are its layers'
            return kFine;
        // An unknown file system gets the larger value: a granule taken too small would let a
        // second change go unnoticed.
        default:
            return kCoarse;
    }
}

}  // namespace tellavo::os
