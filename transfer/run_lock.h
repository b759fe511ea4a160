// One transfer at a time per card database. A run holds an exclusive lock on
// the file "<card database>.tellavo-lock" beside the card database for its
// whole synchronisation pass, and writes into it who holds it (host, process,
// start). The pass reads the Details table once and looks cards up in that
// copy, so a second run at the same time would see none of the first run's
// new cards and give the same students second cards and numbers; it is
// refused instead.
//
// The lock is a lock of the open file (platform/os/file.h, through the Env
// given, the system's by default): a second lock in
// the same process is kept out too, and the kernel drops the lock of a
// process that dies, so a lock left by a killed run never blocks. The lock
// file stays; its record is emptied when a run releases it.
//
// Thread: any one thread per RunLock.
#pragma once

#include "platform/os/file.h"

#include <QString>

#include <memory>
#include <stdexcept>

namespace tellavo::transfer {

// The lock file could not be made, opened or locked; the text names the card
// database, the file and why.
class RunLockError : public std::runtime_error {
  public:
    explicit RunLockError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// The lock file cannot be made because the card database lies on a read-only
// file system. No run can write the card database there either, so a run may
// go on without the lock: each of its writes fails and is reported as such.
class RunLockReadOnlyError : public RunLockError {
  public:
    using RunLockError::RunLockError;
};

// Who holds the lock, as the holder wrote it; empty when not known.
struct RunHolder {
    QString host;
    qint64 process = 0;
    QString started;  // local time, "yyyy-MM-dd hh:mm:ss"
    bool known() const { return process > 0; }
};

// "<database>.tellavo-lock".
QString RunLockFile(const QString& database);

// The text shown to a run that finds the lock of `database` taken.
QString RunLockTakenText(const QString& database, const RunHolder& holder);

class RunLock {
  public:
    RunLock() = default;
    ~RunLock();
    RunLock(RunLock&& other) noexcept;
    RunLock& operator=(RunLock&& other) noexcept;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Takes the lock of the card database `database` without waiting and
    // records this process in it. When another run holds it, the result
    // holds nothing and *holder tells who. Raises RunLockError when the lock
    // file cannot be made, opened or locked (RunLockReadOnlyError when the
    // file system is read-only); nothing else is written then.
    static RunLock take(const QString& database, RunHolder* holder,
                        os::Env& env = os::Env::system());

    bool held() const { return file_ != nullptr; }
    // Empties the record and releases the lock (also done on destruction).
    void release();

  private:
    explicit RunLock(std::unique_ptr<os::File> file) : file_(std::move(file)) {}
    std::unique_ptr<os::File> file_;
};

}  // namespace tellavo::transfer
