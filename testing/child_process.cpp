/*
 * Forks children that run a piece of a test and report back as text through a pipe, whose end
 * tells the parent that the report is complete. startChild and finishChild are two halves of one
 * run: finishChild closes the pipe and reaps the process. The mount, user and disk-filling helpers
 * act on the process that calls them and return either an empty string or the failed step with its
 * errno text, so a body can return that directly. LockHolder uses two pipes, one for the child's
 * report and one for the order to let go.
 */
#include "testing/child_process.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tellavo::testing {
namespace {

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

Child startChild(const std::function<std::string()>& body) {
    // What the test has printed so far goes out once, from this process, not
    // a second time from the child's copy of the buffers.
    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    if (::pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {};
    }
    // The child has to leave through _exit: returning would run the rest of the test a second
    // time, and a plain exit would run handlers inherited from the parent.
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        int code = 0;
        try {
            out = body();
        } catch (const std::exception& e) {
            out = std::string("EXCEPTION: ") + e.what();
            code = 1;
        } catch (...) {
            out = "EXCEPTION: unknown";
            code = 1;
        }
        // A pipe may take only part of a long result. If 65536 of 70000 bytes go out first, done
        // is 65536 and the next write offers the remaining 4464.
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        ::close(fds[1]);
        ::_exit(code);
    }
    ::close(fds[1]);
    // The parent's copy of the write end is closed by now; left open, it would keep the read in
    // finishChild from ever meeting the end of the output.
    return {pid, fds[0]};
}

ChildResult finishChild(Child child) {
    if (child.pid < 0) {
        return {-1, errnoText("fork")};
    }
    ChildResult r;
    char buf[4096];
    ssize_t n;
    // Reading comes before waitpid because a child with more output than the pipe holds blocks in
    // write; waiting first would leave both processes stuck.
    while ((n = ::read(child.fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            r.output.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(child.fd);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

void killChild(const Child& child) {
    // kill() takes -1 as every process it may signal and 0 as the caller's own group, so a child
    // that never started must not get through.
    if (child.pid > 0) {
        ::kill(child.pid, SIGKILL);
    }
}

ChildResult runInChild(const std::function<std::string()>& body) {
    return finishChild(startChild(body));
}

std::string enterPrivateMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) {
        return errnoText("unshare(CLONE_NEWNS)");
    }
    // The new namespace inherits the propagation of the old one, and under shared propagation
    // later mounts would still reach the host. MS_REC covers the mounts below / as well.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return errnoText("mount --make-rprivate /");
    }
    return "";
}

std::string remountReadOnly(const std::string& folder) {
    // Binding the folder onto itself makes it a mount of its own, so the remount affects this
    // folder and not the whole file system it lies on.
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return errnoText("bind mount");
    }
    // A second call is needed because Linux ignores the read-only flag on the bind itself.
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        return errnoText("read-only remount");
    }
    return "";
}

std::string mountTmpfs(const std::string& folder, const std::string& size) {
    const std::string options = "size=" + size + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        return errnoText("mount tmpfs");
    }
    return "";
}

std::string dropToNobody() {
    // Groups and gid go first: once setuid has given up root, the process may no longer change
    // them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        return errnoText("setuid nobody");
    }
    return "";
}

std::string fillFileSystem(const std::string& folder) {
    const std::string path = folder + "/filler";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        return errnoText("create filler");
    }
    std::vector<char> block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // Then byte by byte, up to the very last one.
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
    return "";
}

LockHolder::LockHolder(const QString& path, bool wait) {
    const QByteArray file = QFile::encodeName(path);
    int ready[2];
    int letGo[2];
    if (::pipe(ready) != 0) {
        failure_ = errnoText("pipe");
        return;
    }
    if (::pipe(letGo) != 0) {
        // The text is taken before the closes, which could change errno.
        failure_ = errnoText("pipe");
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    // fcntl locks belong to a process and do not conflict with its own, so the holder has to be
    // another process.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(letGo[1]);
        std::string said = "y";
        const int fd = ::open(file.constData(), O_RDWR | O_CREAT, 0644);
        // l_start and l_len stay zero; a length of zero reaches to the end of the file, however
        // far it grows.
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (fd < 0) {
            said = errnoText("open");
        } else if (::fcntl(fd, wait ? F_SETLKW : F_SETLK, &fl) != 0) {
            said = errnoText("fcntl(F_WRLCK)");
        }
        [[maybe_unused]] ssize_t w = ::write(ready[1], said.data(), said.size());
        ::close(ready[1]);
        char c;
        // Blocks while the lock is to be kept; the system drops the lock when the process ends.
        [[maybe_unused]] ssize_t r = ::read(letGo[0], &c, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(letGo[0]);
    if (pid < 0) {
        failure_ = errnoText("fork");
        ::close(ready[0]);
        ::close(letGo[1]);
        return;
    }
    pid_ = pid;
    release_ = letGo[1];
    std::string said;
    char buf[256];
    ssize_t n;
    while ((n = ::read(ready[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            said.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(ready[0]);
    if (said != "y") {
        failure_ = said.empty() ? std::string("the child ended without taking the lock") : said;
        release();
    }
}

LockHolder::~LockHolder() {
    release();
}

void LockHolder::release() {
    // pid_ marks a child still to be reaped, so the destructor does nothing after an explicit
    // release().
    if (pid_ < 0) {
        return;
    }
    [[maybe_unused]] ssize_t w = ::write(release_, "x", 1);
    ::close(release_);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    release_ = -1;
}

}  // namespace tellavo::testing
