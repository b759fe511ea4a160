// Runs a piece of a test in a forked child process, for faults that need a
// process of their own: another uid, a private mount namespace with a
// read-only or full file system, a second program holding a lock.
#pragma once

#include <QString>

#include <functional>
#include <string>

namespace tellavo::testing {

struct ChildResult {
    int exitCode = -1;   // -1: killed by a signal
    std::string output;  // what the body returned
};

// A child started and not yet waited for.
struct Child {
    int pid = -1;
    int fd = -1;  // reads what the body returns
};

// body runs in the child; its result (or "EXCEPTION: " + what(), exit code 1)
// comes back. Fork only from the test's one thread: a child forked beside
// other threads may find a lock of theirs taken for ever. Pipes the caller
// opens before starting the child reach it too, for a body that reports
// progress or waits for a word from the parent.
ChildResult runInChild(const std::function<std::string()>& body);
Child startChild(const std::function<std::string()>& body);  // pid -1: no fork
// Waits for the child to end (the output read to its end first).
ChildResult finishChild(Child child);
// Kills a started child at once (SIGKILL), for a crash at a moment the parent
// chooses; finishChild then reports it killed (exitCode -1).
void killChild(const Child& child);

// In the child: a private mount namespace, so mounts stay in this process.
// Returns "" or the reason it is not possible here.
std::string enterPrivateMountNamespace();
// In the child (after enterPrivateMountNamespace): make folder read-only.
std::string remountReadOnly(const std::string& folder);
// In the child: mount a tmpfs of the given size on folder.
std::string mountTmpfs(const std::string& folder, const std::string& size);
// In the child: become the unprivileged user nobody (uid/gid 65534).
std::string dropToNobody();

// Fills the file system that holds folder, leaving no free byte.
std::string fillFileSystem(const std::string& folder);

// Another program holding the fcntl write lock on a whole file: a child that
// opens the file (creating it when missing), takes the lock and keeps it
// until release() or the end of the holder. The constructor returns once the
// child holds the lock, or has said why it cannot (failure()).
class LockHolder {
  public:
    // wait: wait for the lock while someone else holds it; else give up at once.
    explicit LockHolder(const QString& path, bool wait = false);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // "" while the lock is held, else what went wrong.
    const std::string& failure() const { return failure_; }
    // Lets the lock go and waits for the child to end.
    void release();

  private:
    int pid_ = -1;
    int release_ = -1;  // the child ends when this is written or closed
    std::string failure_;
};

}  // namespace tellavo::testing
