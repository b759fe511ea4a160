#include "transfer/run_lock.h"

#include "platform/os/file.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QSysInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tellavo::transfer {

namespace {

// A holder writes its record straight after taking the lock; a run that finds
// the lock taken and no record yet looks again for this long.
constexpr int kRecordTries = 50;
constexpr auto kRecordWait = std::chrono::milliseconds(2);
constexpr qint64 kMaxRecord = 4096;

const QByteArray kHostField = "host: ";
const QByteArray kProcessField = "process: ";
const QByteArray kStartedField = "started: ";

QString errnoText(int e) {
    return QString::fromLocal8Bit(std::strerror(e));
}

// 0 when the lock is held now, EAGAIN when another run holds it, else the
// errno of the failure. A lock of the open file, not of the process: kept
// apart from a second handle in the same process, and dropped by the kernel
// with its holder.
int tryLock(int fd) {
    const os::Status s =
        os::lockHandle(fd, os::LockKind::Exclusive, os::LockRange::whole(), os::LockWait::none());
    if (s.code() == os::Status::Locked) {
        return EAGAIN;
    }
    return s.ok() ? 0 : s.native() != 0 ? int(s.native()) : EIO;
}

QByteArray readRecord(int fd) {
    QByteArray bytes(kMaxRecord, '\0');
    qint64 done = 0;
    while (done < kMaxRecord) {
        const ssize_t n = ::pread(fd, bytes.data() + done, size_t(kMaxRecord - done), done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

RunHolder parseRecord(const QByteArray& bytes) {
    RunHolder holder;
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.startsWith(kHostField)) {
            holder.host = QString::fromUtf8(line.mid(kHostField.size())).trimmed();
        } else if (line.startsWith(kProcessField)) {
            bool ok = false;
            const qint64 pid = line.mid(kProcessField.size()).trimmed().toLongLong(&ok);
            holder.process = ok && pid > 0 ? pid : 0;
        } else if (line.startsWith(kStartedField)) {
            holder.started = QString::fromUtf8(line.mid(kStartedField.size())).trimmed();
        }
    }
    return holder;
}

QByteArray ownRecord(const QString& database) {
    return "Tellavo transfer into " + QFile::encodeName(database) + '\n' + kHostField +
           QSysInfo::machineHostName().toUtf8() + '\n' + kProcessField +
           QByteArray::number(qint64(::getpid())) + '\n' + kStartedField +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toUtf8() +
           '\n';
}

// Writes the whole record at the start of the file, in place of what was there.
void writeRecord(int fd, const QByteArray& record) {
    if (::ftruncate(fd, 0) != 0) {
        return;
    }
    qint64 done = 0;
    while (done < record.size()) {
        const ssize_t n =
            ::pwrite(fd, record.constData() + done, size_t(record.size() - done), done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // the record only informs a run that is refused; the lock stands
        }
        done += n;
    }
}

}  // namespace

QString RunLockFile(const QString& database) {
    return database + QStringLiteral(".tellavo-lock");
}

QString RunLockTakenText(const QString& database, const RunHolder& holder) {
    QString who;
    if (holder.known()) {
        who = QStringLiteral(": process %1 on host %2")
                  .arg(holder.process)
                  .arg(holder.host.isEmpty() ? QStringLiteral("(not named)") : holder.host);
        if (!holder.started.isEmpty()) {
            who += QStringLiteral(", started %1").arg(holder.started);
        }
    } else {
        who =
            QStringLiteral(" (its lock file %1 does not say which run)").arg(RunLockFile(database));
    }
    return QStringLiteral(
               "Another Tellavo run is transferring students into the card database %1%2. "
               "This run has changed nothing and ends now; start it again when the other "
               "run has ended.")
        .arg(database, who);
}

RunLock::~RunLock() {
    release();
}

RunLock::RunLock(RunLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void RunLock::release() {
    if (fd_ < 0) {
        return;
    }
    // Emptied first, while still held: a record always names a live holder
    // or a dead one, never the next run's predecessor by mistake.
    [[maybe_unused]] const int emptied = ::ftruncate(fd_, 0);
    ::close(fd_);  // releases the lock
    fd_ = -1;
}

RunLock RunLock::take(const QString& database, RunHolder* holder) {
    const QString file = RunLockFile(database);
    const QByteArray path = QFile::encodeName(file);
    const auto failure = [&](const QString& why) {
        return RunLockError(
            QStringLiteral("The card database %1 cannot be locked for this run: %2. "
                           "Nothing has been changed.")
                .arg(database, why));
    };

    // Made with the card database's own permissions, so that whoever may
    // write the card database may lock it.
    struct stat databaseSt {};
    const bool databaseThere = ::stat(QFile::encodeName(database).constData(), &databaseSt) == 0;
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
        if (databaseThere) {
            ::fchmod(fd, databaseSt.st_mode & 0666);
        }
    } else if (errno == EEXIST) {
        fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        const int e = errno;
        const QString why = QStringLiteral("cannot open %1: %2").arg(file, errnoText(e));
        if (e == EROFS) {
            throw RunLockReadOnlyError(
                QStringLiteral("The card database %1 cannot be locked for this run: %2")
                    .arg(database, why));
        }
        throw failure(why);
    }
    // Closed on every way out but the one that holds the lock.
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        throw failure(QStringLiteral("%1 is not a regular file").arg(file));
    }

    for (int attempt = 1;; ++attempt) {
        const int e = tryLock(fd);
        if (e == 0) {
            writeRecord(fd, ownRecord(database));
            closer.fd = -1;
            return RunLock(fd);
        }
        if (e != EAGAIN && e != EACCES) {
            throw failure(QStringLiteral("cannot lock %1: %2").arg(file, errnoText(e)));
        }
        const RunHolder other = parseRecord(readRecord(fd));
        if (other.known() || attempt >= kRecordTries) {
            if (holder != nullptr) {
                *holder = other;
            }
            return RunLock();
        }
        std::this_thread::sleep_for(kRecordWait);
    }
}

}  // namespace tellavo::transfer
