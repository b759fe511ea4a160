// Runs a piece of a test in a forked child process, for faults that need a
// process of their own: another uid, a private mount namespace with a
// read-only or full file system, a second program holding a lock.
#pragma once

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

// body runs in the child; its result (or "EXCEPTION: " + what()) comes back.
// Fork only from the test's one thread: a child forked beside other threads
// may find a lock of theirs taken for ever.
ChildResult runInChild(const std::function<std::string()>& body);
Child startChild(const std::function<std::string()>& body);
ChildResult finishChild(Child child);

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

}  // namespace tellavo::testing
