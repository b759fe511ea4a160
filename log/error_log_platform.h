// What the log's platform files share (error_log_posix.cpp, error_log_windows.cpp).
#pragma once

#include <QString>

namespace tellavo::errorlog::detail {

// The folder part of a path: search backwards for the last delimiter.
// driveColon: a separator right after a colon is kept (a drive's root).
QString folderPart(const QString& path, QChar separator, const QString& delimiters,
                   bool driveColon);

}  // namespace tellavo::errorlog::detail
