// The error log: one line appended per failed student, CR LF ended, in the
// locale's character set (Linux) or the active ANSI code page (Windows). The
// file is opened and closed for every line. error_log_posix.cpp and
// error_log_windows.cpp hold what differs.
#pragma once

#include <QString>

#include <stdexcept>

namespace tellavo::errorlog {

// The run time's input/output failure.
class InOutError : public std::runtime_error {
  public:
    explicit InOutError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// Appends line + CR LF to the file, creating its folder and the file when
// missing; raises InOutError on failure. Returns true whenever it returns.
bool AppendLogLine(const QString& path, const QString& line);

// The folder part of a path with this platform's delimiters ('/' and NUL on
// Linux; on Windows those of PathDirectoryWindows).
QString PathDirectory(const QString& path);
// The same with the Windows delimiters ('\\', ':' and NUL).
QString PathDirectoryWindows(const QString& path);

// The log file of a pass: the folder, the separator and "query.log" (no test
// whether the folder ends in one: a drive's root C:\ gives C:\\query.log).
QString LogFilePath(const QString& folder);

// The process's current folder, as this platform writes it (C:\Users\... on
// Windows): the log folder a pass takes.
QString CurrentFolder();

}  // namespace tellavo::errorlog
