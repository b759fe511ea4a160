// A copy put in place of a file, on POSIX systems: the copy is given the
// file's owner, group, permissions and extended attributes before it is
// renamed over the file.
#include "platform/os/file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tellavo::os {

namespace {

QString errnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

Status refused(Status::Code code, const QString& why) {
    return Status(code, why, errno);
}

}  // namespace

Status Env::replaceable(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat named {};
    // lstat looks at the name itself; stat would follow a link, and the symbolic link test below
    // could never hold.
    if (::lstat(native.constData(), &named) != 0)
        return refused(Status::Other,
                       QStringLiteral("its name cannot be looked at: %1").arg(errnoText()));
    if (S_ISLNK(named.st_mode))
        return Status(Status::Other,
                      QStringLiteral("its name is a symbolic link, which a copy put in its place "
                                     "would replace"));
    if (named.st_nlink > 1)
        return Status(Status::Other,
                      QStringLiteral("it has %1 names (hard links), and a copy put in its place "
                                     "would leave the others on the file as it was")
                          .arg(named.st_nlink));
    return {};
}

// Works in the order owner, mode, extended attributes, and stops at the first step that fails,
// which leaves the copy with part of them. `path` itself is only read.
Status Env::keepAttributes(const QString& path, const QString& copy) {
    const QByteArray from = QFile::encodeName(path), to = QFile::encodeName(copy);
    struct stat st {
    }, mine{};
    if (::stat(from.constData(), &st) != 0)
        return refused(Status::Other,
                       QStringLiteral("its attributes cannot be read: %1").arg(errnoText()));
    if (::stat(to.constData(), &mine) != 0)
        return refused(Status::Other,
                       QStringLiteral("the copy's attributes cannot be read: %1").arg(errnoText()));
    // An ordinary user may not give a file away, so chown is called only when owner or group
    // really differs.
    if ((mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) &&
        ::chown(to.constData(), st.st_uid, st.st_gid) != 0)
        return refused(Status::Denied, QStringLiteral("it belongs to user %1 and group %2, which "
                                                      "a copy made by this user (%3) cannot "
                                                      "keep: %4")
                                           .arg(st.st_uid)
                                           .arg(st.st_gid)
                                           .arg(::geteuid())
                                           .arg(errnoText()));
    // Comes after chown, which can clear the set-user-ID and set-group-ID bits. The mask drops the
    // file type and keeps those bits: 0100660 becomes 0660.
    if (::chmod(to.constData(), st.st_mode & 07777) != 0)
        return refused(Status::Denied, QStringLiteral("its permissions cannot be given to a "
                                                      "copy: %1")
                                           .arg(errnoText()));
    // Extended attributes, POSIX ACLs among them (system.posix_acl_access).
    ssize_t listed = ::listxattr(from.constData(), nullptr, 0);
    // A file system without extended attributes has none to carry over, so this counts as success;
    // other errors go on to the check below.
    if (listed < 0 && (errno == ENOTSUP || errno == ENOSYS))
        return {};
    // The extra byte keeps the buffer from being empty, also when listed is 0 or -1.
    std::vector<char> names(size_t(std::max<ssize_t>(listed, 0)) + 1, '\0');
    // The first call only asked for the size. If the list has outgrown the buffer since, this one
    // fails and the copy is refused.
    if (listed > 0)
        listed = ::listxattr(from.constData(), names.data(), names.size());
    if (listed < 0)
        return refused(
            Status::Other,
            QStringLiteral("its extended attributes cannot be listed: %1").arg(errnoText()));
    // Names lie end to end, each closed by a zero byte: "user.a" and "user.b" give listed = 14,
    // and `at` goes 0, 7, 14.
    for (ssize_t at = 0; at < listed;) {
        const char* name = names.data() + at;
        at += ssize_t(std::strlen(name)) + 1;
        ssize_t size = ::getxattr(from.constData(), name, nullptr, 0);
        // An empty value still gets one byte of buffer, because a size of 0 would make the second
        // getxattr a mere size query.
        std::vector<char> value(size > 0 ? size_t(size) : 1);
        if (size >= 0)
            size = ::getxattr(from.constData(), name, value.data(), value.size());
        if (size < 0 || ::setxattr(to.constData(), name, value.data(), size_t(size), 0) != 0)
            return refused(Status::Denied,
                           QStringLiteral("its extended attribute %1 cannot be given to a copy: %2")
                               .arg(QString::fromLocal8Bit(name), errnoText()));
    }
    return {};
}

// A plain rename carries nothing over, so keepAttributes has to have run on the copy before this.
Status Env::replaceKeeping(const QString& copy, const QString& path) {
    return replace(copy, path);
}

// A POSIX rename succeeds while others have the old file open; they keep reading the old one
// through their handles.
bool Env::openFilesBlockReplace() {
    return false;
}

}  // namespace tellavo::os
