// The file calls of the registry file store, behind one small interface, so
// that a test can record every write, sync and rename the store makes (and
// replay a power cut at any of them), or make one fail.
//
// Thread: the program's one thread. A Registry keeps the pointer it is given;
// the RegistryIo must outlive it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace tellavo::settings {

class RegistryIo {
  public:
    virtual ~RegistryIo() = default;
    // The system calls of the same names, errno set on failure.
    virtual int stat(const char* path, struct stat* st);
    virtual int open(const char* path, int flags, mode_t mode);
    virtual int close(int fd);
    virtual ssize_t read(int fd, void* buf, size_t n);
    virtual ssize_t write(int fd, const void* buf, size_t n);
    virtual int fsync(int fd);  // of a file, or of a folder opened with O_DIRECTORY
    virtual int rename(const char* from, const char* to);
    virtual int unlink(const char* path);

    // The system's calls.
    static RegistryIo& system();
};

}  // namespace tellavo::settings
