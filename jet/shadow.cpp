/*
 * Decides whether a file may be replaced by a copy, and gives the copy the file's owner, mode and
 * extended attributes. Both checks work on open descriptors and return a reason as text, where an
 * empty string means success, so callers must test for empty.
 */
#include "jet/shadow.h"

#include <QFile>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tellavo::jet {

namespace {

// Reads errno, so it must run before another call can overwrite it.
QString errnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

// The copy sits in the same directory, since an atomic rename works only within one file system.
QString shadowPathFor(const QString& dbPath) {
    return dbPath + QStringLiteral(".tellavo-shadow");
}

QString whyNotReplaceable(const QString& path, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return QStringLiteral("its attributes cannot be read: %1").arg(errnoText());
    if (st.st_nlink > 1)
        return QStringLiteral(
                   "it has %1 names (hard links), and a copy put in its place would leave "
                   "the others on the file as it was")
            .arg(st.st_nlink);
    struct stat named {};
    // lstat looks at the name itself; stat would follow a symbolic link and find the very file
    // that is open.
    if (::lstat(QFile::encodeName(path).constData(), &named) != 0)
        return QStringLiteral("its name cannot be looked at: %1").arg(errnoText());
    if (S_ISLNK(named.st_mode))
        return QStringLiteral(
            "its name is a symbolic link, which a copy put in its place would replace");
    // Inode numbers are unique only within a device, so both must match.
    if (named.st_dev != st.st_dev || named.st_ino != st.st_ino)
        return QStringLiteral("its name now leads to another file");
    return {};
}

QString keepAttributes(int fd, int copyFd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return QStringLiteral("its attributes cannot be read: %1").arg(errnoText());
    struct stat mine {};
    if (::fstat(copyFd, &mine) != 0)
        return QStringLiteral("the copy's attributes cannot be read: %1").arg(errnoText());
    // Skipped when owner and group already match. It comes before fchmod because a change of owner
    // can clear the set-user-ID and set-group-ID bits.
    if ((mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) &&
        ::fchown(copyFd, st.st_uid, st.st_gid) != 0)
        return QStringLiteral(
                   "it belongs to user %1 and group %2, which a copy made by this user "
                   "(%3) cannot keep: %4")
            .arg(st.st_uid)
            .arg(st.st_gid)
            .arg(::geteuid())
            .arg(errnoText());
    // The mask drops the file type bits: 0100640 becomes 0640.
    if (::fchmod(copyFd, st.st_mode & 07777) != 0)
        return QStringLiteral("its permissions cannot be given to a copy: %1").arg(errnoText());
    // Extended attributes, POSIX ACLs among them (system.posix_acl_access).
    ssize_t listed = ::flistxattr(fd, nullptr, 0);
    // A file system without extended attributes has none to keep, which is success.
    if (listed < 0) {
        if (errno == ENOTSUP)
            return {};
        return QStringLiteral("its extended attributes cannot be listed: %1").arg(errnoText());
    }
    // The extra byte keeps the size above zero, which would ask for the length again instead of
    // the names.
    std::vector<char> names(size_t(listed) + 1, '\0');
    listed = ::flistxattr(fd, names.data(), names.size());
    if (listed < 0)
        return QStringLiteral("its extended attributes cannot be listed: %1").arg(errnoText());
    // Names follow one another, each ended by a zero byte: for "user.a" and "user.bc", `at` goes
    // 0, 7, 15.
    for (ssize_t at = 0; at < listed;) {
        const char* name = names.data() + at;
        at += ssize_t(std::strlen(name)) + 1;
        ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        // An empty value still gets a one-byte buffer, for the same reason as the names; it is
        // then set with length 0.
        std::vector<char> value(size > 0 ? size_t(size) : 1);
        if (size >= 0)
            size = ::fgetxattr(fd, name, value.data(), value.size());
        if (size < 0 || ::fsetxattr(copyFd, name, value.data(), size_t(size), 0) != 0)
            return QStringLiteral("its extended attribute %1 cannot be given to a copy: %2")
                .arg(QString::fromLocal8Bit(name), errnoText());
    }
    return {};
}

}  // namespace tellavo::jet
