/*
 * Guards a card database with an exclusive lock on a file beside it and leaves a short text record
 * there for whoever is refused. RunLock::take opens the file, tries the lock without waiting, and
 * on success writes the record and hands the open file to the returned RunLock. When the lock is
 * taken, it reads the holder's record instead, trying again for a moment if no process can be read
 * from it. The lock lasts as long as the RunLock owns the file, and release empties the record
 * before letting go.
 */
#include "transfer/run_lock.h"

#include "platform/os/file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QSysInfo>

#include <chrono>
#include <thread>
#include <utility>

namespace tellavo::transfer {

namespace {

// A holder writes its record straight after taking the lock; a run that finds
// the lock taken and no record yet looks again for this long.
constexpr int kRecordTries = 50;
// The last of the 50 tries returns without sleeping, so a run that never finds a record sleeps 49
// times, at least 98 ms in all.
constexpr auto kRecordWait = std::chrono::milliseconds(2);
constexpr qint64 kMaxRecord = 4096;

const QByteArray kHostField = "host: ";
const QByteArray kProcessField = "process: ";
const QByteArray kStartedField = "started: ";

// A failed read gives the same empty result as a record not written yet, so take simply tries
// again.
QByteArray readRecord(os::File& file) {
    QByteArray bytes(kMaxRecord, '\0');
    qint64 got = 0;
    if (!file.readUpTo(bytes.data(), kMaxRecord, 0, &got)) {
        got = 0;
    }
    bytes.truncate(got);
    return bytes;
}

// Lines with none of the three prefixes, such as the title line, are skipped. A process that is
// not a number above 0 ("abc", "-5") becomes 0, which leaves the holder unknown.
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

// Uses the prefixes and line ends that parseRecord looks for; the two must change together.
QByteArray ownRecord(const QString& database) {
    return "Tellavo transfer into " + QFile::encodeName(database) + '\n' + kHostField +
           QSysInfo::machineHostName().toUtf8() + '\n' + kProcessField +
           QByteArray::number(QCoreApplication::applicationPid()) + '\n' + kStartedField +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toUtf8() +
           '\n';
}

// Writes the whole record at the start of the file, in place of what was
// there. The record only informs a run that is refused; the lock stands
// without it.
void writeRecord(os::File& file, const QByteArray& record) {
    if (file.truncate(0)) {
        (void)file.write(record.constData(), record.size(), 0);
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
    // One arg call fills both places, so a "%2" inside the database path is not mistaken for the
    // place of the second text.
    return QStringLiteral(
               "Another Tellavo run is transferring students into the card database %1%2. "
               "This run has changed nothing and ends now; start it again when the other "
               "run has ended.")
        .arg(database, who);
}

RunLock::~RunLock() {
    release();
}

// The moved-from lock is left without a file, so its destructor releases nothing.
RunLock::RunLock(RunLock&& other) noexcept : file_(std::move(other.file_)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
    // Moving a lock onto itself would otherwise release it.
    if (this != &other) {
        release();
        file_ = std::move(other.file_);
    }
    return *this;
}

void RunLock::release() {
    if (!file_) {
        return;
    }
    // Emptied first, while still held: a record always names a live holder
    // or a dead one, never the next run's predecessor by mistake.
    (void)file_->truncate(0);
    file_.reset();  // releases the lock
}

RunLock RunLock::take(const QString& database, RunHolder* holder, os::Env& env) {
    const QString file = RunLockFile(database);
    const auto failure = [&](const QString& why) {
        return RunLockError(
            QStringLiteral("The card database %1 cannot be locked for this run: %2. "
                           "Nothing has been changed.")
                .arg(database, why));
    };

    // Made with the card database's own permissions, so that whoever may
    // write the card database may lock it.
    os::OpenOptions options;
    options.access = os::Access::ReadWrite;
    options.create = os::Create::IfMissing;
    options.modeLike = database;
    options.noFollow = true;
    std::unique_ptr<os::File> lockFile;
    if (const os::Status s = env.open(file, options, &lockFile); !s) {
        const QString why = QStringLiteral("cannot open %1: %2").arg(file, s.text());
        // This text has no closing full stop because TakeRunLock continues the sentence and lets
        // the pass go on.
        if (s.code() == os::Status::ReadOnly) {
            throw RunLockReadOnlyError(
                QStringLiteral("The card database %1 cannot be locked for this run: %2")
                    .arg(database, why));
        }
        throw failure(why);
    }
    os::FileInfo info;
    // Checked before the lock is tried, since writeRecord would empty whatever file was opened.
    if (!lockFile->info(&info) || !info.regular) {
        throw failure(QStringLiteral("%1 is not a regular file").arg(file));
    }

    for (int attempt = 1;; ++attempt) {
        const os::Status locked =
            lockFile->lock(os::LockKind::Exclusive, os::LockRange::whole(), os::LockWait::none());
        if (locked) {
            // Written only once the lock is had, or a refused run would overwrite the holder's
            // record.
            writeRecord(*lockFile, ownRecord(database));
            return RunLock(std::move(lockFile));
        }
        // Only a lock held elsewhere leads to another try; other failures end the attempt at once.
        if (locked.code() != os::Status::Locked) {
            throw failure(QStringLiteral("cannot lock %1: %2").arg(file, locked.text()));
        }
        const RunHolder other = parseRecord(readRecord(*lockFile));
        if (other.known() || attempt >= kRecordTries) {
            if (holder != nullptr) {
                *holder = other;
            }
            return RunLock();
        }
        // The record is also empty while a holder is releasing, so the next try may get the lock
        // itself.
        std::this_thread::sleep_for(kRecordWait);
    }
}

}  // namespace tellavo::transfer
