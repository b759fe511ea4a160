/*
 * Puts a hook in front of file operations, so that a test can watch them and decide their outcome.
 * FaultEnv asks about operations on names and, after a successful open, wraps the file in a
 * FaultFile that puts its writes, syncs, truncations and locks to the same hook. An empty answer
 * passes the call on to the wrapped environment or file; a status is returned in its place.
 */
#include "testing/fault_env.h"

namespace tellavo::testing {

namespace {

class FaultFile : public os::FileWrapper {
  public:
    FaultFile(const FaultEnv& env, std::unique_ptr<os::File> target)
        : FileWrapper(std::move(target)), env_(env) {}

    os::Status write(const char* buf, qint64 n, qint64 at) override {
        FileOp op{FileOp::Write, path()};
        op.at = at;
        // Points into the caller's buffer, so a hook that wants the data after the call has to
        // copy it.
        op.bytes = buf;
        op.size = n;
        if (auto s = env_.ask(op))
            return *s;
        return FileWrapper::write(buf, n, at);
    }
    os::Status sync() override {
        if (auto s = env_.ask({FileOp::Sync, path()}))
            return *s;
        return FileWrapper::sync();
    }
    os::Status truncate(qint64 size) override {
        FileOp op{FileOp::Truncate, path()};
        op.at = size;
        if (auto s = env_.ask(op))
            return *s;
        return FileWrapper::truncate(size);
    }
    os::Status lock(os::LockKind kind, os::LockRange range, const os::LockWait& wait) override {
        // The wait is not part of the question: a status from the hook comes back without any
        // waiting done here.
        FileOp op{FileOp::Lock, path()};
        op.lockKind = kind;
        op.range = range;
        if (auto s = env_.ask(op))
            return *s;
        return FileWrapper::lock(kind, range, wait);
    }
    os::Status unlock(os::LockRange range) override {
        FileOp op{FileOp::Unlock, path()};
        op.range = range;
        if (auto s = env_.ask(op))
            return *s;
        return FileWrapper::unlock(range);
    }

  private:
    // A reference, so the environment must outlive the files opened through it.
    const FaultEnv& env_;
};

}  // namespace

// Calling an empty std::function throws, hence the test; without a hook the operations go ahead.
std::optional<os::Status> FaultEnv::ask(const FileOp& op) const {
    if (!hook)
        return std::nullopt;
    return hook(op);
}

os::Status FaultEnv::open(const QString& path, const os::OpenOptions& options,
                          std::unique_ptr<os::File>* out) {
    FileOp op{FileOp::Open, path};
    op.options = &options;
    if (auto s = ask(op))
        return *s;
    // Opened into a local first, so out is left untouched when the open fails.
    std::unique_ptr<os::File> file;
    if (os::Status s = EnvWrapper::open(path, options, &file); !s)
        return s;
    *out = std::make_unique<FaultFile>(*this, std::move(file));
    return {};
}

os::Status FaultEnv::replace(const QString& from, const QString& to) {
    FileOp op{FileOp::Replace, from};
    op.to = to;
    if (auto s = ask(op))
        return *s;
    return EnvWrapper::replace(from, to);
}

os::Status FaultEnv::replaceKeeping(const QString& copy, const QString& path) {
    FileOp op{FileOp::Replace, copy};
    op.to = path;
    if (auto r = ask(op))
        return *r;
    return EnvWrapper::replaceKeeping(copy, path);
}

os::Status FaultEnv::remove(const QString& path) {
    if (auto s = ask({FileOp::Remove, path}))
        return *s;
    return EnvWrapper::remove(path);
}

os::Status FaultEnv::syncFolder(const QString& path) {
    if (auto s = ask({FileOp::SyncFolder, path}))
        return *s;
    return EnvWrapper::syncFolder(path);
}

// Carries the code Locked where lockRefused() carries Other, so a caller can tell a held lock from
// a system that grants none.
os::Status heldByAnotherOwner() {
    return os::Status(os::Status::Locked, QStringLiteral("another program holds a lock on it"));
}

os::Status lockRefused() {
    return os::Status(os::Status::Other, QStringLiteral("No locks available"));
}

}  // namespace tellavo::testing
