// Linux: /etc/tellavo/tellavo.conf, read with the system's calls; "every user
// may read it" is the file's mode bit for others.
#include "settings/installation_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tellavo::settings {
namespace detail {

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise stay private to this source file.
const bool kSettingsInRegistryFile = true;

QString defaultInstallationFile() {
    return QStringLiteral("/etc/tellavo/tellavo.conf");
}

InstallationFileRead readInstallationFile(const QString& file) {
    struct stat st {};
    const QByteArray path = QFile::encodeName(file);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT) {
            fail(file, QStringLiteral("does not exist"));
        }
        fail(file,
             QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(e))));
    }
    QByteArray bytes;
    int e = 0;
    // Asks the open descriptor, not the path, so the type and mode belong to the very file whose
    // bytes are read, even if the name goes to another file meanwhile.
    if (::fstat(fd, &st) != 0) {
        e = errno;
    } else if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(file, QStringLiteral("is not a regular file"));
    }
    char buf[8192];
    // Does not run when fstat failed, as e is then set; the descriptor is still closed before the
    // failure is raised.
    while (e == 0) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            e = errno;
            break;
        }
        if (n == 0) {
            break;
        }
        bytes.append(buf, n);
        // Checked after each block, so at most 8192 bytes beyond the limit are held in memory.
        if (bytes.size() > kMaxInstallationFileSize) {
            ::close(fd);
            fail(file, QStringLiteral("is larger than %1 bytes").arg(kMaxInstallationFileSize));
        }
    }
    ::close(fd);
    if (e != 0) {
        fail(file,
             QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(e))));
    }
    // Mode 0644 gives true, 0640 false.
    return {bytes, (st.st_mode & S_IROTH) != 0};
}

}  // namespace detail

// One arg call fills both places, as it replaces every occurrence of the lowest-numbered marker.
QString readableByOthersAdvice(const QString& file) {
    return QStringLiteral("chmod 640 %1 (and chown root:tellavo %1 for a group tellavo)").arg(file);
}

}  // namespace tellavo::settings
