#include "log/error_log.h"

#include "log/error_log_platform.h"

namespace tellavo::errorlog {
namespace detail {

// The folder part of a path: search backwards for the last delimiter.
// driveColon: a separator right after a colon is kept (a drive's root).
QString folderPart(const QString& path, QChar separator, const QString& delimiters,
                   bool driveColon) {
    qsizetype i = path.size() - 1;
    while (i >= 0 && !delimiters.contains(path[i])) {
        --i;
    }
    if (i < 0) {
        return QString();
    }
    if (i == 0) {
        return path.left(1);
    }
    if (path[i] == separator) {
        if (driveColon && path[i - 1] == u':') {
            return path.left(i + 1);
        }
        return path.left(i);
    }
    return path.left(i + 1);
}

}  // namespace detail

QString PathDirectoryWindows(const QString& path) {
    return detail::folderPart(path, u'\\', QStringLiteral("\\:") + QChar(u'\0'), true);
}

}  // namespace tellavo::errorlog
