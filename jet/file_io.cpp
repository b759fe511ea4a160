/*
 * Forwards file operations to the POSIX calls and builds whole-buffer transfers on top of them.
 * The transfer loops go through the current layer, so a replacement set with setFileIo sees every
 * piece of a split read or write. Failures travel in errno, so ioErrorText has to run before
 * another call changes it.
 */
#include "jet/file_io.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tellavo::jet {

namespace {

FileIo systemIo;
FileIo* current = &systemIo;

}  // namespace

int FileIo::open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

int FileIo::close(int fd) {
    return ::close(fd);
}

ssize_t FileIo::pread(int fd, void* buf, size_t n, off_t at) {
    return ::pread(fd, buf, n, at);
}

ssize_t FileIo::pwrite(int fd, const void* buf, size_t n, off_t at) {
    return ::pwrite(fd, buf, n, at);
}

int FileIo::fdatasync(int fd) {
    return ::fdatasync(fd);
}

int FileIo::ftruncate(int fd, off_t size) {
    return ::ftruncate(fd, size);
}

int FileIo::rename(const char* from, const char* to) {
    return ::rename(from, to);
}

int FileIo::unlink(const char* path) {
    return ::unlink(path);
}

int FileIo::replace(const char* from, const char* to) {
    // Calls the virtual rename, so a subclass that overrides only that also changes replace.
    return rename(from, to);
}

int FileIo::syncDirectory(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int rc = ::fsync(fd);
    // close may overwrite errno, and the caller needs the reason fsync failed.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return rc;
}

FileIo& fileIo() {
    return *current;
}

void setFileIo(FileIo* io) {
    current = io ? io : &systemIo;
}

bool readFully(int fd, char* buf, qint64 n, qint64 at) {
    qint64 done = 0;
    while (done < n) {
        // If 60 of 100 bytes at 4096 arrive, the next pass asks for 40 at 4156.
        const ssize_t r = current->pread(fd, buf + done, size_t(n - done), off_t(at + done));
        if (r < 0 && errno == EINTR)
            continue;
        // End of file leaves errno untouched, so a stale error would otherwise be reported.
        if (r == 0)
            errno = 0;
        if (r <= 0)
            return false;
        done += r;
    }
    return true;
}

bool writeFully(int fd, const char* buf, qint64 n, qint64 at) {
    qint64 done = 0;
    while (done < n) {
        const ssize_t r = current->pwrite(fd, buf + done, size_t(n - done), off_t(at + done));
        if (r < 0 && errno == EINTR)
            continue;
        // A zero-byte write sets no errno; left at 0, it would read as "end of file".
        if (r == 0)
            errno = ENOSPC;
        if (r <= 0)
            return false;
        done += r;
    }
    return true;
}

QString ioErrorText() {
    if (errno == 0)
        return QStringLiteral("end of file");
    return QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace tellavo::jet
