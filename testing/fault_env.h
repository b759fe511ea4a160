// A file environment for tests that passes every operation to the system's
// and first asks a hook about it: the hook may watch (record, count, kill the
// process at a point), skip it, or make it fail with a status of its
// choosing, as a full disk, a read-only file system or another program's
// lock would. Given to the engine or the pass in place of the system's.
//
// Thread: the hook runs on the thread of the operation; set it before the
// environment is used.
#pragma once

#include "platform/os/file.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace tellavo::testing {

struct FileOp {
    enum Kind {
        Open,
        Write,
        Sync,
        Truncate,
        Lock,
        Unlock,
        Replace,
        Remove,
        SyncFolder
    } kind = Open;
    FileOp(Kind k, QString p) : kind(k), path(std::move(p)) {}
    QString path;                                     // the file (Replace: the one renamed)
    QString to;                                       // Replace: the new name
    qint64 at = 0;                                    // Write: offset; Truncate: size
    const char* bytes = nullptr;                      // Write
    qint64 size = 0;                                  // Write: byte count
    const os::OpenOptions* options{};                 // Open
    os::LockKind lockKind = os::LockKind::Exclusive;  // Lock
    os::LockRange range{};                            // Lock, Unlock
};

class FaultEnv : public os::EnvWrapper {
  public:
    explicit FaultEnv(os::Env& target = os::Env::system()) : EnvWrapper(target) {}

    // Called before each operation; a status returned is the operation's
    // outcome, without doing it (a failure, or an ok that skips it).
    std::function<std::optional<os::Status>(const FileOp&)> hook;

    os::Status open(const QString& path, const os::OpenOptions& options,
                    std::unique_ptr<os::File>* out) override;
    os::Status replace(const QString& from, const QString& to) override;
    // Asks the hook as a Replace.
    os::Status replaceKeeping(const QString& copy, const QString& path) override;
    os::Status remove(const QString& path) override;
    os::Status syncFolder(const QString& path) override;

    // What the hook asks before the operation; empty to let it happen.
    std::optional<os::Status> ask(const FileOp& op) const;
};

// Statuses a hook returns for the faults of lock taking: another owner holds
// the lock (as another program's would, after its wait), or the system
// refuses the lock outright.
os::Status heldByAnotherOwner();
os::Status lockRefused();

}  // namespace tellavo::testing
