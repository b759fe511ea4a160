/*
 * Hands each file call straight to the system's function of the same name, so results and errno
 * reach the caller untouched and a short or interrupted read or write is not retried here.
 */
#include "settings/registry_io.h"

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace tellavo::settings {

int RegistryIo::stat(const char* path, struct stat* st) {
    // The leading :: is needed here and below: a bare name would find the method itself and
    // recurse.
    return ::stat(path, st);
}

int RegistryIo::open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

int RegistryIo::close(int fd) {
    return ::close(fd);
}

ssize_t RegistryIo::read(int fd, void* buf, size_t n) {
    return ::read(fd, buf, n);
}

ssize_t RegistryIo::write(int fd, const void* buf, size_t n) {
    return ::write(fd, buf, n);
}

int RegistryIo::fsync(int fd) {
    return ::fsync(fd);
}

int RegistryIo::rename(const char* from, const char* to) {
    return ::rename(from, to);
}

int RegistryIo::unlink(const char* path) {
    return ::unlink(path);
}

RegistryIo& RegistryIo::system() {
    static RegistryIo io;
    return io;
}

}  // namespace tellavo::settings
