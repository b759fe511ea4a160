// Linux: the log in the locale's character set (iconv), appended under an
// fcntl lock; '/' is the only folder delimiter.
#include "log/error_log.h"

#include "log/error_log_platform.h"
#include "platform/os/file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tellavo::errorlog {
namespace {

QString errnoText(int e) {
    return QString::fromLocal8Bit(std::strerror(e));
}

// The line in the locale's character set: the best fit where the character
// set has one, otherwise '?'.
QByteArray toLocaleCharset(const QString& text) {
    const char* codeset = ::nl_langinfo(CODESET);
    const QByteArray target =
        QByteArray(codeset && *codeset ? codeset : "ANSI_X3.4-1968") + "//TRANSLIT";
    iconv_t cd = ::iconv_open(target.constData(), "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // A character set iconv does not know: keep ASCII, '?' for the rest.
        QByteArray out;
        for (QChar c : text) {
            out.append(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?');
        }
        return out;
    }
    QByteArray in(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    QByteArray out;
    char* inPtr = in.data();
    size_t inLeft = static_cast<size_t>(in.size());
    char buf[1024];
    while (true) {
        char* outPtr = buf;
        size_t outLeft = sizeof buf;
        const size_t r = ::iconv(cd, inLeft ? &inPtr : nullptr, &inLeft, &outPtr, &outLeft);
        const int e = errno;
        out.append(buf, static_cast<qsizetype>(outPtr - buf));
        if (r != static_cast<size_t>(-1)) {
            if (inLeft == 0) {
                break;
            }
            continue;
        }
        if (e == E2BIG) {
            continue;
        }
        // No fit at all (EILSEQ), or half a surrogate pair at the end (EINVAL):
        // the default character, then on past the one character.
        out.append('?');
        size_t skip = 2;
        if (inLeft >= 4) {
            const auto hi = static_cast<char16_t>(static_cast<unsigned char>(inPtr[0]) |
                                                  (static_cast<unsigned char>(inPtr[1]) << 8));
            const auto lo = static_cast<char16_t>(static_cast<unsigned char>(inPtr[2]) |
                                                  (static_cast<unsigned char>(inPtr[3]) << 8));
            if (hi >= 0xD800 && hi < 0xDC00 && lo >= 0xDC00 && lo < 0xE000) {
                skip = 4;
            }
        }
        skip = std::min(skip, inLeft);
        inPtr += skip;
        inLeft -= skip;
        if (inLeft == 0) {
            break;
        }
    }
    // The shift state flushed, once all the text is in.
    char* outPtr = buf;
    size_t outLeft = sizeof buf;
    ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buf, static_cast<qsizetype>(outPtr - buf));
    ::iconv_close(cd);
    return out;
}

// Creates the folder and every missing folder above it, as mkdir -p does;
// 0, or the reason the first folder that could not be made was not made.
int makeFolders(const QByteArray& folder) {
    for (qsizetype i = 1; i <= folder.size(); ++i) {
        if (i < folder.size() && folder[i] != '/') {
            continue;
        }
        const QByteArray part = folder.left(i);
        if (::mkdir(part.constData(), 0777) == 0) {
            continue;
        }
        const int e = errno;
        struct stat st {};
        if (e == EEXIST && ::stat(part.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            continue;
        }
        return e;
    }
    return 0;
}

}  // namespace

QString PathDirectory(const QString& path) {
    return detail::folderPart(path, u'/', QStringLiteral("/") + QChar(u'\0'), false);
}

QString LogFilePath(const QString& folder) {
    return folder + QStringLiteral("/query.log");
}

QString CurrentFolder() {
    return QDir::currentPath();
}

bool AppendLogLine(const QString& path, const QString& line) {
    // 1-2: the folder, when it is missing; whether that worked shows when
    // opening, and why it did not is kept for that report.
    const QString folder = PathDirectory(path);
    int folderError = 0;
    if (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        folderError = makeFolders(QFile::encodeName(folder));
    }
    const QByteArray name = QFile::encodeName(path);
    // 3: the file, empty, when there is none (a folder of that name does not count).
    int createError = 0;
    struct stat st {};
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
        } else if (errno != EEXIST) {
            createError = errno;
        }
    }

    // 4: open for appending; the file must exist. Readers may read meanwhile;
    // a second writer finds the lock taken and fails at once.
    const int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        // A file that is missing because it could not be made: the reason is
        // why it could not be made (a folder without write permission), not
        // that it is missing.
        if (e == ENOENT && folderError != 0) {
            throw InOutError(QStringLiteral("Cannot create the folder %1 for the log file %2: %3")
                                 .arg(folder, path, errnoText(folderError)));
        }
        if (e == ENOENT && createError != 0) {
            throw InOutError(QStringLiteral("Cannot create the log file %1: %2")
                                 .arg(path, errnoText(createError)));
        }
        throw InOutError(QStringLiteral("Cannot open the log file %1: %2").arg(path, errnoText(e)));
    }
    QString failure;
    // A lock of the open file, not of the process, so that a second writer in
    // this process is kept out as well. Never waits.
    os::Status locked;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        failure = QStringLiteral("Cannot open the log file %1: it is a folder").arg(path);
    } else if (!(locked = os::lockHandle(fd, os::LockKind::Exclusive, os::LockRange::whole(),
                                         os::LockWait::none()))) {
        failure = locked.code() == os::Status::Locked
                      ? QStringLiteral(
                            "Cannot write the log file %1: another program is "
                            "writing it")
                            .arg(path)
                      : QStringLiteral("Cannot lock the log file %1: %2").arg(path, locked.text());
    } else {
        // 5-6: the line and CR LF, then flushed to the disk.
        const QByteArray bytes = toLocaleCharset(line) + "\r\n";
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                failure = QStringLiteral("Cannot write the log file %1: %2")
                              .arg(path, errnoText(n == 0 ? ENOSPC : errno));
                break;
            }
            done += n;
        }
        if (failure.isEmpty() && ::fdatasync(fd) != 0) {
            failure =
                QStringLiteral("Cannot flush the log file %1: %2").arg(path, errnoText(errno));
        }
    }
    // 7: the close runs in every case; the first failure is the one reported.
    if (::close(fd) != 0 && failure.isEmpty()) {
        failure = QStringLiteral("Cannot close the log file %1: %2").arg(path, errnoText(errno));
    }
    if (!failure.isEmpty()) {
        throw InOutError(failure);
    }
    return true;
}

}  // namespace tellavo::errorlog
