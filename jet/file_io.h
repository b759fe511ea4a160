// The engine's file I/O on card databases and their journals: every read,
// write, sync, truncation, rename and removal the pager makes goes through
// one FileIo, so a test can record each write and sync of a real run and
// replay any cut of it (jet/tests/crash_replay_test.cpp).
//
// Thread: the process's FileIo is set before any engine runs and not changed
// while one does.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace tellavo::jet {

class FileIo {
  public:
    virtual ~FileIo() = default;
    // The system calls of the same names, errno set on failure.
    virtual int open(const char* path, int flags, mode_t mode);
    virtual int close(int fd);
    virtual ssize_t pread(int fd, void* buf, size_t n, off_t at);
    virtual ssize_t pwrite(int fd, const void* buf, size_t n, off_t at);
    virtual int fdatasync(int fd);
    virtual int ftruncate(int fd, off_t size);
    virtual int rename(const char* from, const char* to);
    virtual int unlink(const char* path);
    // Puts `from` in the place of `to` in one atomic step, keeping what is
    // `to`'s own besides its bytes where the system has more than rename()
    // keeps; here rename().
    virtual int replace(const char* from, const char* to);
    // fsync of the folder itself, so that a new, renamed or removed name in it
    // survives a power cut.
    virtual int syncDirectory(const char* path);
};

// The process's file layer: the system's unless a test set another.
FileIo& fileIo();
// Tests only: `io` (not owned) until called again; nullptr restores the system's.
void setFileIo(FileIo* io);

// Whole-buffer forms through fileIo(), retrying short transfers and EINTR:
// false with errno set on failure; a read past the end fails with errno 0.
bool readFully(int fd, char* buf, qint64 n, qint64 at);
bool writeFully(int fd, const char* buf, qint64 n, qint64 at);
// strerror of errno, or "end of file" when errno is 0.
QString ioErrorText();

}  // namespace tellavo::jet
